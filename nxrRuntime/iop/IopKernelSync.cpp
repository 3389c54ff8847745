// Semaphores and event flags of the IOP kernel. Waiters are found by scanning the thread table; a
// deleted object releases its waiters with the deletion error rather than leaving them parked.

#include <algorithm>

#include "nxrRuntime/iop/IopKernel.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop::detail {
namespace {

// Serves the semaphore and event flag calls of IOP modules. The two dispatch methods take
// arguments from the argument registers, find the object by id and leave the answer in v0; a false
// return means the index is not served here. A wait that cannot finish at once parks the calling
// IOP thread, whose state and wait fields record what it waits for, or goes through waitFromHost
// when callerThread finds no thread. Signalling, setting and deleting later end matching waits
// through releaseWait.
bool conditionHolds(uint32_t wanted, uint32_t mode, uint32_t bits) {
    // An empty pattern is refused here because the all-bits test below would hold for it with any
    // flag value.
    if (wanted == 0) {
        return false;
    }
    // With wanted 0x3 and bits 0x1, the any mode holds because one bit is shared, but the all mode
    // does not.
    return (mode & kIopEventWaitAny) != 0 ? (wanted & bits) != 0 : (wanted & bits) == wanted;
}

} // namespace

const IopSemaphore* IopKernel::findSemaphore(int32_t id) const {
    const auto it = semaphores_.find(id);
    return it == semaphores_.end() ? nullptr : &it->second;
}

const IopEventFlag* IopKernel::findEventFlag(int32_t id) const {
    const auto it = eventFlags_.find(id);
    return it == eventFlags_.end() ? nullptr : &it->second;
}

// Callers pass the wait state as well as the id because semaphores and event flags are numbered by
// separate counters, so one number can name an object of each kind.
void IopKernel::releaseObjectWaiters(IopThreadState state, int32_t id, int32_t result) {
    for (auto& [tid, thread] : threads_) {
        // A thread suspended during its wait keeps the wait state in suspendedFrom. It has to
        // match too, or it would go on waiting for an id that no longer exists.
        const bool waits = thread.state == state ||
                           (thread.state == IopThreadState::Suspended && thread.suspendedFrom == state);
        if (waits && thread.waitId == id) {
            releaseWait(thread, result);
        }
    }
}

// Gives one count to a thread whose waitId must name an existing semaphore, as at() throws
// otherwise. With no count left it returns false and the thread stays parked.
bool IopKernel::takeSemaphoreForWaiter(IopThread& thread) {
    IopSemaphore& semaphore = semaphores_.at(thread.waitId);
    if (semaphore.count <= 0) {
        return false;
    }
    --semaphore.count;
    releaseWait(thread, 0);
    return true;
}

// Raises the count first, then hands it to at most one waiter. From count 0 and maxCount 1, a
// signal makes it 1 and the chosen waiter takes it back to 0; with no waiter it stays 1.
void IopKernel::signalSemaphore(IopSemaphore& semaphore) {
    if (semaphore.count < semaphore.maxCount) {
        ++semaphore.count;
    }
    IopThread* chosen = nullptr;
    for (auto& [tid, thread] : threads_) {
        if (thread.state != IopThreadState::WaitingSemaphore || thread.waitId != semaphore.id) {
            continue;
        }
        // The lowest currentPriority wins and the lowest queueOrder breaks ties: of waiters with
        // (20, 3), (10, 9) and (10, 4), the last is chosen.
        if (chosen == nullptr || thread.currentPriority < chosen->currentPriority ||
            (thread.currentPriority == chosen->currentPriority && thread.queueOrder < chosen->queueOrder)) {
            chosen = &thread;
        }
    }
    if (chosen != nullptr) {
        takeSemaphoreForWaiter(*chosen);
    }
}

void IopKernel::waitSemaphore(int32_t id, IopCpuState& cpu) {
    IopSemaphore& semaphore = semaphores_.at(id);
    if (semaphore.count > 0) {
        --semaphore.count;
        cpu.gpr[kIopV0] = 0;
        return;
    }
    // For a parked thread v0 is not written here; its result is the value handed to releaseWait
    // when the wait ends.
    if (IopThread* t = callerThread(cpu)) {
        t->waitId = id;
        enterWait(*t, IopThreadState::WaitingSemaphore, cpu);
        return;
    }
    // The condition also holds once the semaphore is gone, so a deletion ends the wait. It
    // searches by id each time because the reference taken above dangles after an erase.
    const bool waited = waitFromHost([&] {
        const auto it = semaphores_.find(id);
        return it == semaphores_.end() || it->second.count > 0;
    });
    const auto it = semaphores_.find(id);
    // A failed wait is tested first and reports the same error as an unsuccessful poll. The count
    // is taken only after a successful wait on a semaphore that still exists.
    if (!waited) {
        cpu.gpr[kIopV0] = uint32_t(kIopErrorSemaphoreZero);
    } else if (it == semaphores_.end()) {
        cpu.gpr[kIopV0] = uint32_t(kIopErrorWaitDeleted);
    } else {
        --it->second.count;
        cpu.gpr[kIopV0] = 0;
    }
}

bool IopKernel::dispatchSemaphoreImport(uint16_t index, IopCpuState& cpu) {
    uint32_t* const r = cpu.gpr;
    auto answer = [&](int32_t value) {
        r[kIopV0] = uint32_t(value);
        return true;
    };
    if (index == 4) { // CreateSema
        const uint32_t param = r[kIopA0];
        IopSemaphore semaphore;
        semaphore.id = nextSemaphoreId_++;
        semaphore.attr = memory_->read32(param);
        semaphore.option = memory_->read32(param + 4);
        semaphore.count = int32_t(memory_->read32(param + 8));
        // A limit of zero or below becomes 1, since signalSemaphore could otherwise never raise
        // the count from 0.
        semaphore.maxCount = std::max<int32_t>(int32_t(memory_->read32(param + 12)), 1);
        semaphores_.emplace(semaphore.id, semaphore);
        return answer(semaphore.id);
    }
    if (index < 5 || index > 12 || index == 10) {
        return false;
    }
    const int32_t id = int32_t(r[kIopA0]);
    const auto it = semaphores_.find(id);
    if (it == semaphores_.end()) {
        return answer(kIopErrorUnknownId);
    }
    IopSemaphore& semaphore = it->second;
    switch (index) {
        case 5: // DeleteSema
            // Erasing invalidates both the iterator and the semaphore reference, so only the
            // copied id may be used from here on.
            semaphores_.erase(it);
            releaseObjectWaiters(IopThreadState::WaitingSemaphore, id, kIopErrorWaitDeleted);
            return answer(0);
        case 6:
        case 7: // SignalSema
            signalSemaphore(semaphore);
            return answer(0);
        case 8: // WaitSema
            waitSemaphore(id, cpu);
            return true;
        case 9: // PollSema
            if (semaphore.count <= 0) {
                return answer(kIopErrorSemaphoreZero);
            }
            --semaphore.count;
            return answer(0);
        default: { // 11, 12: ReferSemaStatus
            const uint32_t address = r[kIopA1];
            // A null address skips the status block, and the call still answers 0.
            if (address != 0) {
                uint32_t waiting = 0;
                for (const auto& [tid, thread] : threads_) {
                    waiting += thread.state == IopThreadState::WaitingSemaphore && thread.waitId == id;
                }
                const uint32_t words[6] = {semaphore.attr,
                                           semaphore.option,
                                           0,
                                           uint32_t(semaphore.maxCount),
                                           uint32_t(semaphore.count),
                                           waiting};
                for (uint32_t i = 0; i < 6; ++i) {
                    memory_->write32(address + 4 * i, words[i]);
                }
            }
            return answer(0);
        }
    }
}

// ---- Event flags ----------------------------------------------------------------------------------

int32_t IopKernel::createEventFlag(uint32_t attr, uint32_t option, uint32_t bits) {
    IopEventFlag flag;
    flag.id = nextEventFlagId_++;
    flag.attr = attr;
    flag.option = option;
    flag.bits = bits;
    eventFlags_.emplace(flag.id, flag);
    return flag.id;
}

// Ends one thread's wait if the flag meets its stored pattern, otherwise changes nothing. The bits
// are written out before any clear, so the thread receives the value that satisfied it.
bool IopKernel::satisfyEventWaiter(IopThread& thread, IopEventFlag& flag) {
    if (!conditionHolds(thread.waitBits, thread.waitMode, flag.bits)) {
        return false;
    }
    if (thread.waitResultAddress != 0) {
        memory_->write32(thread.waitResultAddress, flag.bits);
    }
    // The clear drops the whole flag, not just the wanted bits: a wait for 0x1 on bits 0x7 leaves
    // 0.
    if ((thread.waitMode & kIopEventWaitClear) != 0) {
        flag.bits = 0;
    }
    releaseWait(thread, 0);
    return true;
}

// Waiters are tried in thread table order, each against the bits that earlier ones left. If two
// threads wait for 0x1 and the first asks for a clear, the second stays parked.
bool IopKernel::setEventFlag(int32_t id, uint32_t bits) {
    const auto it = eventFlags_.find(id);
    if (it == eventFlags_.end()) {
        return false;
    }
    IopEventFlag& flag = it->second;
    flag.bits |= bits;
    for (auto& [tid, thread] : threads_) {
        // No pattern can hold on zero bits, so the scan stops once a clearing waiter has emptied
        // the flag.
        if (flag.bits == 0) {
            break;
        }
        if (thread.state == IopThreadState::WaitingEventFlag && thread.waitId == id) {
            satisfyEventWaiter(thread, flag);
        }
    }
    return true;
}

void IopKernel::waitEventFlag(int32_t id, IopCpuState& cpu, bool poll) {
    uint32_t* const r = cpu.gpr;
    const uint32_t wanted = r[kIopA1];
    const uint32_t mode = r[kIopA2];
    const uint32_t resultAddress = r[kIopA3];
    if (wanted == 0) { // could never be satisfied
        r[kIopV0] = uint32_t(kIopErrorIllegalPattern);
        return;
    }
    // Does for the running caller what satisfyEventWaiter does for a parked thread, in the same
    // order: bits out, then the clear, then the result.
    auto take = [&](IopEventFlag& flag) {
        if (resultAddress != 0) {
            memory_->write32(resultAddress, flag.bits);
        }
        if ((mode & kIopEventWaitClear) != 0) {
            flag.bits = 0;
        }
        r[kIopV0] = 0;
    };
    IopEventFlag& flag = eventFlags_.at(id);
    if (conditionHolds(wanted, mode, flag.bits)) {
        take(flag);
        return;
    }
    if (poll) {
        r[kIopV0] = uint32_t(kIopErrorEventPoll);
        return;
    }
    if (IopThread* t = callerThread(cpu)) {
        // A later setEventFlag judges the parked thread by these fields, so pattern, mode and
        // result address must all be stored with the id.
        t->waitId = id;
        t->waitBits = wanted;
        t->waitMode = mode;
        t->waitResultAddress = resultAddress;
        enterWait(*t, IopThreadState::WaitingEventFlag, cpu);
        return;
    }
    const bool waited = waitFromHost([&] {
        const auto found = eventFlags_.find(id);
        return found == eventFlags_.end() || conditionHolds(wanted, mode, found->second.bits);
    });
    // Looked up afresh because the flag may have been deleted during the wait, which would leave
    // the earlier reference dangling.
    const auto found = eventFlags_.find(id);
    if (!waited) {
        r[kIopV0] = uint32_t(kIopErrorEventPoll);
    } else if (found == eventFlags_.end()) {
        r[kIopV0] = uint32_t(kIopErrorWaitDeleted);
    } else {
        take(found->second);
    }
}

bool IopKernel::dispatchEventImport(uint16_t index, IopCpuState& cpu) {
    uint32_t* const r = cpu.gpr;
    auto answer = [&](int32_t value) {
        r[kIopV0] = uint32_t(value);
        return true;
    };
    if (index == 4) { // CreateEventFlag
        const uint32_t param = r[kIopA0];
        return answer(
            createEventFlag(memory_->read32(param), memory_->read32(param + 4), memory_->read32(param + 8)));
    }
    if (index < 5 || index > 14 || index == 12) {
        return false;
    }
    const int32_t id = int32_t(r[kIopA0]);
    const auto it = eventFlags_.find(id);
    if (it == eventFlags_.end()) {
        return answer(kIopErrorUnknownId);
    }
    IopEventFlag& flag = it->second;
    switch (index) {
        case 5: // DeleteEventFlag
            eventFlags_.erase(it);
            releaseObjectWaiters(IopThreadState::WaitingEventFlag, id, kIopErrorWaitDeleted);
            return answer(0);
        case 6:
        case 7: // SetEventFlag
            setEventFlag(id, r[kIopA1]);
            return answer(0);
        case 8:
        case 9: // ClearEventFlag: a1 holds the bits to keep
            // Removing bits cannot make a waiter's pattern come true, so no scan follows. Bits 0x7
            // with a1 0x5 leave 0x5.
            flag.bits &= r[kIopA1];
            return answer(0);
        case 10: // WaitEventFlag
        case 11: // PollEventFlag
            waitEventFlag(id, cpu, index == 11);
            return true;
        default: { // 13, 14: ReferEventFlagStatus
            const uint32_t address = r[kIopA1];
            if (address != 0) {
                uint32_t waiting = 0;
                for (const auto& [tid, thread] : threads_) {
                    waiting += thread.state == IopThreadState::WaitingEventFlag && thread.waitId == id;
                }
                const uint32_t words[5] = {flag.attr, flag.option, flag.bits, flag.bits, waiting};
                for (uint32_t i = 0; i < 5; ++i) {
                    memory_->write32(address + 4 * i, words[i]);
                }
            }
            return answer(0);
        }
    }
}

} // namespace nxr::iop::detail
