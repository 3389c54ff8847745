/*
 * Brings host events and timed events into the EE kernel. postEvent and scheduleTimedEvent file
 * them under mutex_; pollEvents later collects what is due and hands it to handleEvent, which
 * turns it into vblank work, alarms, interrupts or thread wake-ups. Events are handled with mutex_
 * released, because handling one can file further events. Guest handlers and callbacks are not
 * called from here but queued as invocations. tickLimit_, chargeThreshold_ and wake_ are
 * recomputed whenever the set of waiting events may have changed.
 */
#include <algorithm>
#include <cstring>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/kernel/EeGuestMemory.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/kernel/EeMemoryDump.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

// A stop skips the queue. Other events are stored and the wake raised under one lock; pollEvents
// recomputes wake_ under the same lock, so it either sees the event or has finished before the
// wake is raised.
void EeKernel::postEvent(const EeHostEvent& event) {
    if (event.kind == kEventStop) {
        requestStop();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hostEvents_.push_back(event);
        raiseWake();
    }
    // Notified after unlocking, so that a thread sleeping in processTimedEvents does not wake
    // straight into a held mutex.
    cv_.notify_one();
}

// Takes mutex_ itself, so a caller must not hold it. The sequence number records filing order, the
// last tie-break when several events come due together.
void EeKernel::scheduleTimedEvent(uint64_t dueTick, uint64_t dueNs, const EeHostEvent& event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timedEvents_.push_back(EeTimedEvent{dueTick, dueNs, event, ++timedEventSequence_});
        refreshTickLimit();
    }
    cv_.notify_one();
}

// Call with mutex_ held, since it walks timedEvents_. An empty list stores 0, which pollEvents
// reads as no limit.
void EeKernel::refreshTickLimit() {
    uint64_t earliest = 0;
    for (const EeTimedEvent& e : timedEvents_) {
        if (earliest == 0 || e.dueTick < earliest) {
            earliest = e.dueTick;
        }
    }
    // A due tick of 0 still has to stop the guest: keep the limit non-zero.
    if (!timedEvents_.empty() && earliest == 0) {
        earliest = 1;
    }
    tickLimit_.store(earliest);
    chargeThreshold_.store(0); // the limit may have come nearer
}

void EeKernel::pollEvents() {
    settleCountedTicks();
    processTimedEvents();
    // Taken and cleared before anything is raised. Bit b stands for INTC cause 9 + b, so a mask of
    // 5 raises causes 9 and 11.
    const uint32_t causes = pendingTimerCauses_;
    pendingTimerCauses_ = 0;
    for (uint32_t b = 0; b < 4; ++b) {
        if (causes & (1u << b)) {
            raiseInterrupt(kIntc, 9 + b);
        }
    }
    // Swapped with a member so that a pass with no events allocates nothing.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        takenEvents_.swap(hostEvents_);
    }
    // Events posted by a handler go to hostEvents_, not to the vector being walked, so they wait
    // for the next pass.
    for (const EeHostEvent& event : takenEvents_) {
        handleEvent(event);
    }
    // Must be empty before the next swap, or handled events would return to the queue. Clearing
    // keeps the capacity for reuse.
    takenEvents_.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t limit = tickLimit_.load(std::memory_order_relaxed);
        // Leaves the wake raised if work is left: the tick limit has been reached, an event was
        // posted during this pass, or a stop was requested.
        wake_.store((limit != 0 && tick_ >= limit) || !hostEvents_.empty() || stop_.load(),
                    std::memory_order_release);
        chargeThreshold_.store(0);
    }
    applyPendingReschedule();
}

// An event is delivered once both its guest tick and its host time have been reached. The outer
// loop starts over after each batch, since handling a vblank files new events that may already be
// due.
void EeKernel::processTimedEvents() {
    settleCountedTicks();
    for (;;) {
        std::vector<EeTimedEvent> due;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (timedEvents_.empty()) {
                tickLimit_.store(0, std::memory_order_release);
                return;
            }
            // Looks at host times of events whose tick has passed; a later-tick event must not
            // shorten the wait.
            uint64_t soonest = UINT64_MAX;
            bool anyByTick = false;
            for (const EeTimedEvent& e : timedEvents_) {
                if (e.dueTick <= tick_) {
                    anyByTick = true;
                    soonest = std::min(soonest, e.dueNs);
                }
            }
            if (!anyByTick) {
                refreshTickLimit();
                return;
            }
            // The guest reached the event's tick before real time did: wait for the host clock.
            for (;;) {
                // A posted event or a stop ends the wait early. The timed events stay in the list,
                // and pollEvents can go on to the host events.
                if (!hostEvents_.empty() || stop_.load()) {
                    refreshTickLimit();
                    return;
                }
                const uint64_t now = clock_->nowNs();
                if (now >= soonest) {
                    break;
                }
                // The loop tests everything again after waking, because cv_ is also notified for
                // newly filed events and not just at the deadline.
                clock_->waitFor(lock, cv_, soonest - now);
            }
            const uint64_t now = clock_->nowNs();
            // Moves the due events to the tail, where they are cut off. std::partition does not
            // keep their order, so the sort below restores one.
            auto keep = std::partition(timedEvents_.begin(), timedEvents_.end(), [&](const EeTimedEvent& e) {
                return !(e.dueTick <= tick_ && e.dueNs <= now);
            });
            due.assign(keep, timedEvents_.end());
            timedEvents_.erase(keep, timedEvents_.end());
            refreshTickLimit();
        }
        // Orders by tick, kind, first argument and filing order, so events delivered together run
        // in a repeatable order.
        std::sort(due.begin(), due.end(), [](const EeTimedEvent& a, const EeTimedEvent& b) {
            if (a.dueTick != b.dueTick) {
                return a.dueTick < b.dueTick;
            }
            if (a.event.kind != b.event.kind) {
                return a.event.kind < b.event.kind;
            }
            if (a.event.arg1 != b.event.arg1) {
                return a.event.arg1 < b.event.arg1;
            }
            return a.sequence < b.sequence;
        });
        for (const EeTimedEvent& e : due) {
            // A vblank start files its own end and its successor. Both are counted from the due
            // times, not from the present clock, so a late delivery does not shift later vblanks.
            // The end carries the number this vblank is about to get: with vblankCount_ at 7 it
            // carries 8.
            if (e.event.kind == kEventVblankStart) {
                EeHostEvent end;
                end.kind = kEventVblankEnd;
                end.arg2 = vblankCount_ + 1;
                scheduleTimedEvent(e.dueTick + kVblankEndTicks, e.dueNs + kVblankEndNs, end);
                scheduleTimedEvent(e.dueTick + kVblankPeriodTicks, e.dueNs + kVblankPeriodNs, e.event);
            }
            handleEvent(e.event);
        }
    }
}

void EeKernel::handleEvent(const EeHostEvent& event) {
    switch (event.kind) {
        case kEventStop:
            requestStop();
            break;
        case kEventVblankStart:
            handleVblankStart();
            break;
        case kEventVblankEnd:
            host_->iopVblank(false);
            raiseInterrupt(kIntc, 3);
            break;
        case kEventWakeHostKey:
            wakeHostWaiters(static_cast<int32_t>(event.arg1), event.arg2, 0);
            break;
        case kEventFireAlarm:
            fireAlarm(static_cast<int32_t>(event.arg1));
            break;
        case kEventRaiseInterrupt:
            raiseInterrupt(static_cast<int>(event.arg1), static_cast<uint32_t>(event.arg2));
            break;
        default:
            break;
    }
}

// Raises the count first, because the registers, guest counter, waiters and callback all use the
// new value. The VSync callback is queued before INTC cause 2 is raised, so it stands ahead of
// that cause's handlers.
void EeKernel::handleVblankStart() {
    ++vblankCount_;
    if (GsPrivilegedRegisters* gs = host_->gsRegisters()) {
        gs->vblankCount = vblankCount_;
        // The bit follows the count's parity: 7 sets it, 8 clears it. Atomic operations leave the
        // other CSR bits alone.
        if (vblankCount_ & 1) {
            gs->csr.fetch_or(0x2000, std::memory_order_acq_rel);
        } else {
            gs->csr.fetch_and(~uint64_t{0x2000}, std::memory_order_acq_rel);
        }
    }
    uint8_t* spr = host_->scratchpad();
    if (vsyncFlagAddress_ != 0) {
        if (uint8_t* p = guestObjectPtr(rdram_, spr, vsyncFlagAddress_, 4, 4)) {
            const uint32_t one = 1;
            std::memcpy(p, &one, 4);
        }
    }
    if (vsyncCounterAddress_ != 0) {
        if (uint8_t* p = guestObjectPtr(rdram_, spr, vsyncCounterAddress_, 8, 8)) {
            std::memcpy(p, &vblankCount_, 8);
        }
    }
    // One-shot: both addresses are forgotten after one vblank, even if a write was skipped because
    // the address did not resolve.
    vsyncFlagAddress_ = vsyncCounterAddress_ = 0;
    host_->gsVblank();
    host_->iopVblank(true);
    const uint64_t n = globalVblankCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    static const bool speedAtVblank = envFlag("NXR_SPEED_VBLANK");
    if (speedAtVblank) {
        host_->speedReport();
    }
    dumpMemoryAtVblank(n);
    wakeVSyncWaiters(vblankCount_);
    if (vsyncCallback_ != 0 && host_->findGuestFunction(vsyncCallback_)) {
        EeInvocation invocation;
        invocation.kind = kInvocationVSyncCallback;
        invocation.context.pc = vsyncCallback_;
        invocation.context.setGpr32(kRegA0, static_cast<uint32_t>(vblankCount_));
        invocation.context.setGpr32(kRegGp, vsyncCallbackGp_);
        queueInvocation(std::move(invocation));
    }
    raiseInterrupt(kIntc, 2);
}

void EeKernel::dumpMemoryAtVblank(uint64_t n) {
    static const uint64_t period = ramDumpPeriod();
    // The zero test comes first, as it also guards the modulo. A period of 60 dumps at counts 60,
    // 120 and so on.
    if (period == 0 || !rdram_ || n % period != 0) {
        return;
    }
    writeMemoryDump("eeram", n, rdram_, 0x2000000);
    if (const uint8_t* vram = host_->gsVram()) {
        writeMemoryDump("gsvram", n, vram, 0x400000);
    }
}

void EeKernel::fireAlarm(int32_t id) {
    auto it = alarms_.find(id);
    if (it == alarms_.end() || it->second.fired) {
        return; // cancelled, or its handler is already queued
    }
    // The record stays until the handler starts, so that CancelAlarm can still withdraw the firing.
    EeAlarm& alarm = it->second;
    // Marks the alarm so that a repeated fire event does not queue it twice. The id travels in
    // auxiliary, by which startPendingInvocation erases the record.
    alarm.fired = true;
    EeInvocation invocation;
    invocation.kind = kInvocationAlarm;
    invocation.auxiliary = static_cast<uint32_t>(alarm.id);
    invocation.context.pc = alarm.handler;
    invocation.context.setGpr32(kRegA0, static_cast<uint32_t>(alarm.id));
    invocation.context.setGpr64(kRegA1, alarm.time);
    invocation.context.setGpr32(kRegA2, alarm.argument);
    invocation.context.setGpr32(kRegGp, alarm.gp);
    queueInvocation(std::move(invocation));
}

// Collects ids first and wakes afterwards, so threads_ is not being walked while threads change
// state. A target of 7 is released at count 8, not at 7.
void EeKernel::wakeVSyncWaiters(uint64_t count) {
    std::vector<int32_t> ids;
    for (const auto& [id, thread] : threads_) {
        if ((thread.status == kThreadWaiting || thread.status == kThreadWaitSuspended) &&
            thread.wait.kind == kWaitVSync && std::get<EeVSyncWait>(thread.wait.data).target < count) {
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    for (int32_t id : ids) {
        EeThread* thread = findThread(id);
        const int32_t mode = std::get<EeVSyncWait>(thread->wait.data).mode;
        // A non-negative mode is itself the result. Otherwise the parity decides: count 8 gives 1,
        // count 9 gives 0.
        const int32_t result = mode >= 0 ? mode : ((count & 1) == 0 ? 1 : 0);
        wakeThread(*thread, result, false);
    }
}

} // namespace nxr
