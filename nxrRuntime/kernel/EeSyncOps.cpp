/*
 * Carries out the semaphore, event flag, alarm and interrupt handler operations of the emulated EE
 * kernel on tables keyed by object id. A wait that cannot be met at once puts the current thread
 * in the object's queue and blocks it; a later signal, set or delete takes it out and hands over
 * its result through wakeThread. Alarms become timed events that carry the alarm id, which is how
 * a cancel finds them again. The calls that remove, mask or enable interrupt handlers answer 0
 * even when nothing matched.
 */
#include <cstring>

#include "nxrRuntime/kernel/EeGuestMemory.h"
#include "nxrRuntime/kernel/EeKernel.h"

namespace nxr {

// Every thread that waited on a deleted object, in queue order, sees -425.
void EeKernel::wakeWaitersOfDeleted(const std::deque<int32_t>& waiters, bool fromInterrupt) {
    for (int32_t waiter : waiters) {
        // The queue holds ids, not pointers, so an id whose thread no longer exists is simply
        // skipped.
        if (EeThread* thread = findThread(waiter)) {
            wakeThread(*thread, kEeErrorWaitDeleted, fromInterrupt);
        }
    }
}

// ---- Semaphores ---------------------------------------------------------------------------------

int32_t EeKernel::createSemaphore(int32_t initialCount, int32_t maxCount, uint32_t attribute,
                                  uint32_t option) {
    // Keeps 0 <= count <= maxCount with maxCount at least 1: (0, 1) and (3, 3) pass, (2, 1) and
    // (0, 0) are refused before an id is used up.
    if (maxCount <= 0 || initialCount < 0 || initialCount > maxCount) {
        return kEeErrorGeneric;
    }
    const int32_t id = allocateObjectId(semaphores_, nextSemaphoreId_);
    if (id < 0) {
        return kEeErrorGeneric;
    }
    EeSemaphore& sema = semaphores_[id];
    sema.id = id;
    sema.count = sema.initialCount = initialCount;
    sema.maxCount = maxCount;
    sema.attribute = attribute;
    sema.option = option;
    return id;
}

int32_t EeKernel::deleteSemaphore(int32_t id, bool fromInterrupt) {
    auto it = semaphores_.find(id);
    if (it == semaphores_.end()) {
        return kEeErrorUnknownSemaphore;
    }
    // The queue is moved out first because erase destroys it along with the semaphore. Erasing
    // before waking means the id no longer resolves by the time a waiter is made ready.
    std::deque<int32_t> waiters = std::move(it->second.waiters);
    semaphores_.erase(it);
    wakeWaitersOfDeleted(waiters, fromInterrupt);
    return id;
}

int32_t EeKernel::signalSemaphore(int32_t id, bool fromInterrupt) {
    EeSemaphore* sema = findSemaphore(id);
    if (!sema) {
        return kEeErrorUnknownSemaphore;
    }
    // A signal goes straight to the first waiter that still exists, and the count stays as it was.
    // With count 0 and threads 5 and 7 queued, one signal wakes 5 and leaves 7 waiting at count 0.
    // Ids without a thread are dropped on the way, and if none is left the signal falls through to
    // the count.
    while (!sema->waiters.empty()) {
        const int32_t waiter = sema->waiters.front();
        sema->waiters.pop_front();
        if (EeThread* thread = findThread(waiter)) {
            wakeThread(*thread, id, fromInterrupt);
            return id;
        }
    }
    // Tested after the queue, so a signal that finds a waiter cannot overflow.
    if (sema->count >= sema->maxCount) {
        return kEeErrorSemaOverflow;
    }
    ++sema->count;
    return id;
}

int32_t EeKernel::waitSemaphore(int32_t id) {
    EeSemaphore* sema = findSemaphore(id);
    if (!sema) {
        return kEeErrorUnknownSemaphore;
    }
    if (sema->count > 0) {
        --sema->count;
        return id;
    }
    // Checked before queueing, so a refused wait leaves no entry behind in the waiter queue.
    if (!currentThreadCanBlock()) {
        return kEeErrorGeneric;
    }
    sema->waiters.push_back(currentThreadId_);
    EeWaitState wait;
    wait.kind = kWaitSemaphore;
    wait.data = id;
    // No return follows, so this call must not come back here. The guest's result is the value
    // given to wakeThread: the semaphore id after a signal, kEeErrorWaitDeleted after a delete.
    blockCurrentThread(std::move(wait));
}

int32_t EeKernel::pollSemaphore(int32_t id) {
    EeSemaphore* sema = findSemaphore(id);
    if (!sema) {
        return kEeErrorUnknownSemaphore;
    }
    if (sema->count == 0) {
        return kEeErrorSemaZero;
    }
    --sema->count;
    return id;
}

// ---- Event flags --------------------------------------------------------------------------------

int32_t EeKernel::createEventFlag(uint32_t initialBits, uint32_t attribute, uint32_t option) {
    const int32_t id = allocateObjectId(eventFlags_, nextEventFlagId_);
    if (id < 0) {
        return kEeErrorGeneric;
    }
    EeEventFlag& flag = eventFlags_[id];
    flag.id = id;
    flag.attribute = attribute;
    flag.option = option;
    flag.initialBits = flag.bits = initialBits;
    return id;
}

int32_t EeKernel::deleteEventFlag(int32_t id, bool fromInterrupt) {
    auto it = eventFlags_.find(id);
    if (it == eventFlags_.end()) {
        return kEeErrorUnknownEventFlag;
    }
    std::deque<int32_t> waiters = std::move(it->second.waiters);
    eventFlags_.erase(it);
    wakeWaitersOfDeleted(waiters, fromInterrupt);
    return 0;
}

// Stores one word at a guest address, or returns false and writes nothing when the address cannot
// be translated.
bool EeKernel::writeGuestWord(uint32_t address, uint32_t value) {
    uint8_t* p = guestObjectPtr(rdram_, host_->scratchpad(), address, 4, 4);
    if (!p) {
        return false;
    }
    std::memcpy(p, &value, 4);
    return true;
}

namespace {

// Applies the clear part of a wait mode once the wait is met. Bit 0x20 wins over 0x10: with bits
// 0x0F and pattern 0x03, mode 0x10 leaves 0x0C, while 0x20 or 0x30 leaves 0.
void clearForMode(uint32_t& bits, uint32_t pattern, uint32_t mode) {
    if (mode & 0x20u) {
        bits = 0;
    } else if (mode & 0x10u) {
        bits &= ~pattern;
    }
}

} // namespace

int32_t EeKernel::setEventFlag(int32_t id, uint32_t bits, bool fromInterrupt) {
    EeEventFlag* flag = findEventFlag(id);
    if (!flag) {
        return kEeErrorUnknownEventFlag;
    }
    // Bits add up over successive sets, and they must be merged before the waiters are tested
    // against them.
    flag->bits |= bits;
    wakeEventFlagWaiters(*flag, fromInterrupt);
    return 0;
}

// Walks the queue from the front and wakes each thread whose condition holds. The bits are tested
// afresh for each waiter, so an earlier one can use them up: with bits 0x1 and two waiters on
// pattern 0x1, a first waiter with mode 0x10 clears the bit and the second stays queued.
void EeKernel::wakeEventFlagWaiters(EeEventFlag& flag, bool fromInterrupt) {
    for (auto it = flag.waiters.begin(); it != flag.waiters.end();) {
        EeThread* thread = findThread(*it);
        // The kind test also protects the std::get below, which throws if the wait data holds
        // another type.
        if (!thread || thread->wait.kind != kWaitEventFlag) {
            it = flag.waiters.erase(it);
            continue;
        }
        const EeEventFlagWait wait = std::get<EeEventFlagWait>(thread->wait.data);
        if (!eventFlagMatches(flag.bits, wait.pattern, wait.mode)) {
            ++it;
            continue;
        }
        // The waiter receives the bits as they were when its condition was met, so this store has
        // to precede the clearing.
        if (wait.resultAddress != 0) {
            writeGuestWord(wait.resultAddress, flag.bits);
        }
        clearForMode(flag.bits, wait.pattern, wait.mode);
        it = flag.waiters.erase(it);
        wakeThread(*thread, 0, fromInterrupt);
    }
}

int32_t EeKernel::clearEventFlag(int32_t id, uint32_t mask) {
    EeEventFlag* flag = findEventFlag(id);
    if (!flag) {
        return kEeErrorUnknownEventFlag;
    }
    // The mask names the bits to keep: bits 0x0F with mask 0xFFFFFFFE become 0x0E, and mask 0
    // clears them all.
    flag->bits &= mask;
    return 0;
}

int32_t EeKernel::waitEventFlag(int32_t id, uint32_t pattern, uint32_t mode, uint32_t resultAddress) {
    EeEventFlag* flag = findEventFlag(id);
    if (!flag) {
        return kEeErrorUnknownEventFlag;
    }
    if (eventFlagMatches(flag->bits, pattern, mode)) {
        if (resultAddress != 0) {
            writeGuestWord(resultAddress, flag->bits);
        }
        clearForMode(flag->bits, pattern, mode);
        return 0;
    }
    if (!currentThreadCanBlock()) {
        return kEeErrorGeneric;
    }
    flag->waiters.push_back(currentThreadId_);
    EeWaitState wait;
    wait.kind = kWaitEventFlag;
    // The result address is kept in guest form and translated when wakeEventFlagWaiters completes
    // the wait.
    wait.data = EeEventFlagWait{id, pattern, mode, resultAddress};
    blockCurrentThread(std::move(wait));
}

int32_t EeKernel::pollEventFlag(int32_t id, uint32_t pattern, uint32_t mode, uint32_t& bits) {
    EeEventFlag* flag = findEventFlag(id);
    if (!flag) {
        return kEeErrorUnknownEventFlag;
    }
    if (!eventFlagMatches(flag->bits, pattern, mode)) {
        return kEeErrorEventFlagCondition;
    }
    // The caller gets the bits from before the clearing; on a failed poll its variable is left
    // untouched.
    bits = flag->bits;
    clearForMode(flag->bits, pattern, mode);
    return 0;
}

// ---- Alarms -------------------------------------------------------------------------------------

int32_t EeKernel::setAlarm(uint16_t time, uint32_t handler, uint32_t argument, uint32_t gp, uint32_t sp) {
    if (handler == 0 || !host_->findGuestFunction(handler)) {
        return kEeErrorGeneric;
    }
    const int32_t id = allocateObjectId(alarms_, nextAlarmId_);
    if (id < 0) {
        return kEeErrorGeneric;
    }
    alarms_[id] = EeAlarm{id, time, handler, argument, gp, sp, false};
    // A time of 0 counts as one unit, so the due point lies at least one unit ahead; a time of 3
    // gives tick_ + 3 * kAlarmUnitTicks.
    const uint64_t units = time == 0 ? 1 : time;
    EeHostEvent event;
    event.kind = kEventFireAlarm;
    event.arg1 = static_cast<uint32_t>(id);
    // Ticks counted so far are settled before tick_ is read as the base of the due point.
    settleCountedTicks();
    scheduleTimedEvent(tick_ + units * kAlarmUnitTicks, clock_->nowNs() + units * kAlarmUnitNs, event);
    return id;
}

int32_t EeKernel::cancelAlarm(int32_t id) {
    if (!alarms_.erase(id)) {
        return kEeErrorGeneric;
    }
    // A firing that came due but whose handler has not started (held by a DI section, or queued
    // behind another handler) is withdrawn with the alarm.
    std::erase_if(pendingInvocations_, [id](const EeInvocation& invocation) {
        return invocation.kind == kInvocationAlarm && invocation.auxiliary == static_cast<uint32_t>(id);
    });
    // Taken for timedEvents_ and held through refreshTickLimit, which therefore must not lock
    // mutex_ itself.
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(timedEvents_, [id](const EeTimedEvent& e) {
        return e.event.kind == kEventFireAlarm && e.event.arg1 == static_cast<uint32_t>(id);
    });
    refreshTickLimit();
    return 0;
}

// ---- Interrupt handlers -------------------------------------------------------------------------

int32_t EeKernel::addInterruptHandler(int controller, int32_t cause, uint32_t handler, bool atEnd,
                                      uint32_t argument, uint32_t gp, uint32_t sp) {
    controller &= 1;
    const int32_t id = allocateObjectId(handlers_[controller], nextHandlerId_[controller]);
    if (id < 0) {
        return kEeErrorGeneric;
    }
    // Numbers grow outwards from both ends. From counters at 0, two handlers added at the end get
    // 1 and 2 and one added at the front gets -1, so ascending order is -1, 1, 2. The id is
    // allocated first so that a failure does not move the counters.
    const int32_t order = atEnd ? ++handlerOrderHigh_[controller] : --handlerOrderLow_[controller];
    handlers_[controller][id] = EeInterruptHandler{id, cause, handler, argument, gp, sp, 1, order};
    return id;
}

int32_t EeKernel::removeInterruptHandler(int controller, int32_t cause, int32_t id) {
    auto& table = handlers_[controller & 1];
    // The handler goes only if it was registered for this cause; a wrong cause or unknown id
    // changes nothing.
    if (auto it = table.find(id); it != table.end() && it->second.cause == cause) {
        table.erase(it);
    }
    return 0;
}

int32_t EeKernel::setInterruptMaskBit(int controller, uint32_t cause, bool enable) {
    // Shifting a 32-bit value by 32 or more is undefined, so larger causes are ignored. Cause 3
    // touches bit 0x8.
    if (cause < 32) {
        if (enable) {
            interruptMasks_[controller & 1] |= 1u << cause;
        } else {
            interruptMasks_[controller & 1] &= ~(1u << cause);
        }
    }
    return 0;
}

int32_t EeKernel::setInterruptHandlerEnabled(int controller, int32_t id, uint8_t enabled) {
    if (EeInterruptHandler* handler = findInterruptHandler(controller, id)) {
        handler->enabled = enabled;
    }
    return 0;
}

} // namespace nxr
