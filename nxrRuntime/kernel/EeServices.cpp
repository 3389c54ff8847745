#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nxrRuntime/kernel/EeGuestMemory.h"
#include "nxrRuntime/kernel/EeKernel.h"

namespace nxr {

void EeKernel::bindCurrentThread(R5900Context& ctx, uint8_t* rdram) {
    settleCountedTicks();
    if (!gameThreadSet_) {
        reset(rdram, ctx);
        EeThread* boot = takeFirstReadyThread();
        boot->status = kThreadRunning;
        currentThreadId_ = boot->id;
    } else {
        rdram_ = rdram;
        if (currentThreadId_ != 0) {
            return;
        }
        EeThread* boot = findThread(1);
        if (boot && boot->status == kThreadReady) {
            removeFromReadyQueue(*boot);
            boot->status = kThreadRunning;
            currentThreadId_ = 1;
        } else {
            // Thread 1 is waiting, suspended or dormant: it must not be made to run. A carrier stands
            // in for the host-side call; the scheduler ends it at its next pass.
            EeThread& carrier = acquireInvocationCarrier();
            carrier.status = kThreadRunning;
            currentThreadId_ = carrier.id;
        }
    }
    restartTimeSlice();
}

bool EeKernel::advanceTicks(uint32_t n) {
    if (n == 0) {
        n = 1;
    }
    // The ticks counted inline since the last call came first; none of them crossed the threshold.
    chargeTicks(takeCountedTicks() + n);
    if (wake_.load(std::memory_order_acquire) || stop_.load(std::memory_order_acquire)) {
        return true;
    }
    const uint64_t limit = tickLimit_.load(std::memory_order_acquire);
    if (limit != 0 && tick_ >= limit) {
        raiseWake();
        return true;
    }
    // Callbacks held by a DI section start as soon as the guest enables interrupts again.
    if (heldForInterrupts_ && interruptsEnabled(*heldForInterrupts_)) {
        return true;
    }
    if (tick_ >= nextPreemptionCheck_) {
        EeThread* current = currentThread();
        const bool rotateNow = current && hasReadyThreadAtOrAbove(current->currentPriority);
        if (inInterruptContext()) {
            // A handler is not time-sliced: the thread it interrupted rotates once it returns.
            if (rotateNow) {
                rescheduleRequested_ = rotate_ = true;
            }
            nextPreemptionCheck_ = tick_ + kTimeSliceTicks;
        } else if (rotateNow) {
            rescheduleRequested_ = rotate_ = true;
            return true;
        } else {
            restartTimeSlice();
        }
    }
    armChargeThreshold();
    return false;
}

void EeKernel::armChargeThreshold() {
    // The guest may enable interrupts at any instruction: every call asks while callbacks wait.
    if (heldForInterrupts_) {
        chargeThreshold_.store(0);
        return;
    }
    // Here tick < the preemption check and tick < the limit, so the room is at least 1 (and at most
    // a time slice).
    const uint64_t limit = tickLimit_.load();
    uint64_t room = nextPreemptionCheck_ - tick_;
    if (limit != 0) {
        room = std::min(room, limit - tick_);
    }
    room = std::min(room, host_->cyclesUntilTimerEvent());
    chargeThreshold_.store(room);
    // Another thread that set wake or moved the limit stored 0 after doing so, perhaps before the
    // store above: look again (all sequentially consistent, so one of the two sees the other).
    if (wake_.load() || stop_.load() || tickLimit_.load() != limit) {
        chargeThreshold_.store(0);
    }
}

void EeKernel::raiseWake() {
    wake_.store(true);
    chargeThreshold_.store(0);
}

void EeKernel::settleCountedTicks() {
    if (countedTicks_ != 0) {
        chargeTicks(takeCountedTicks());
        chargeThreshold_.store(0); // it was room from the tick before these
    }
}

void EeKernel::syncTimersForGuestAccess(bool written) {
    if (written) {
        chargeThreshold_.store(0); // the next timer interrupt may now come sooner
    } else {
        settleCountedTicks();
    }
}

R5900Context* EeKernel::currentContext() {
    EeThread* thread = currentThread();
    return thread ? &thread->currentContext() : nullptr;
}

void EeKernel::requestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true, std::memory_order_release);
        raiseWake();
    }
    cv_.notify_all();
}

void EeKernel::blockForVSync(uint64_t target, int32_t mode, EeCompletion completion) {
    if (!currentThreadCanBlock()) {
        return;
    }
    EeWaitState wait;
    wait.kind = kWaitVSync;
    wait.data = EeVSyncWait{target, mode};
    wait.completion = std::move(completion);
    blockCurrentThread(std::move(wait));
}

void EeKernel::blockOnHostKey(uint8_t kind, int32_t key, uint64_t value, EeCompletion completion) {
    if (!currentThreadCanBlock()) {
        return;
    }
    EeWaitState wait;
    wait.kind = kind == kWaitHostKeyMovie ? kWaitHostKeyMovie : kWaitHostKey;
    wait.data = EeHostKeyWait{key, value};
    wait.completion = std::move(completion);
    blockCurrentThread(std::move(wait));
}

void EeKernel::wakeHostWaiters(int32_t key, uint64_t value, int32_t result) {
    std::vector<int32_t> ids;
    for (const auto& [id, thread] : threads_) {
        if ((thread.status == kThreadWaiting || thread.status == kThreadWaitSuspended) &&
            (thread.wait.kind == kWaitHostKey || thread.wait.kind == kWaitHostKeyMovie)) {
            const EeHostKeyWait& wait = std::get<EeHostKeyWait>(thread.wait.data);
            if (wait.key == key && wait.value == value) {
                ids.push_back(id);
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    for (int32_t id : ids) {
        wakeThread(*findThread(id), result, false);
    }
}

uint32_t EeKernel::setVSyncCallback(uint32_t handler, uint32_t gp) {
    const uint32_t previous = vsyncCallback_;
    vsyncCallback_ = handler;
    vsyncCallbackGp_ = gp;
    return previous;
}

void EeKernel::setVSyncFlagAddresses(uint32_t flagAddress, uint32_t counterAddress) {
    vsyncFlagAddress_ = flagAddress;
    vsyncCounterAddress_ = counterAddress;
    uint8_t* spr = host_->scratchpad();
    if (flagAddress != 0) {
        if (uint8_t* p = guestObjectPtr(rdram_, spr, flagAddress, 4, 4)) {
            std::memset(p, 0, 4);
        }
    }
    if (counterAddress != 0) {
        if (uint8_t* p = guestObjectPtr(rdram_, spr, counterAddress, 8, 8)) {
            std::memset(p, 0, 8);
        }
    }
}

} // namespace nxr
