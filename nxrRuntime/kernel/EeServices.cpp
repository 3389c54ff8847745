#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nxrRuntime/kernel/EeGuestMemory.h"
#include "nxrRuntime/kernel/EeKernel.h"

namespace nxr {

void EeKernel::bindCurrentThread(R5900Context& ctx, uint8_t* rdram) {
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
    tick_ += n;
    pendingTimerCauses_ |= host_->advanceTimers(n);
    host_->advanceIop(n);
    if (pendingTimerCauses_) {
        wake_.store(true, std::memory_order_release);
    }
    if (wake_.load(std::memory_order_acquire) || stop_.load(std::memory_order_acquire)) {
        return true;
    }
    const uint64_t limit = tickLimit_.load(std::memory_order_acquire);
    if (limit != 0 && tick_ >= limit) {
        wake_.store(true, std::memory_order_release);
        return true;
    }
    // Callbacks held by a DI section start as soon as the guest enables interrupts again.
    if (heldForInterrupts_ && interruptsEnabled(*heldForInterrupts_)) {
        return true;
    }
    if (tick_ >= nextPreemptionCheck_) {
        EeThread* current = currentThread();
        if (current && hasReadyThreadAtOrAbove(current->currentPriority)) {
            rescheduleRequested_ = rotate_ = true;
            return true;
        }
        restartTimeSlice();
    }
    return false;
}

R5900Context* EeKernel::currentContext() {
    EeThread* thread = currentThread();
    return thread ? &thread->currentContext() : nullptr;
}

void EeKernel::requestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true, std::memory_order_release);
        wake_.store(true, std::memory_order_release);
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
