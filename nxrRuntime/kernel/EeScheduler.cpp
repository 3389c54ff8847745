/*
 * Runs guest threads one at a time on the host thread that enters the scheduler. Each pass polls
 * events, picks a thread if none is current, runs its stored continuation and then calls the host
 * function for its pc. Callbacks are frames stacked on a thread, or on a carrier with a negative
 * id when no thread is ready; a pc of 0 means the top frame or the thread's own code has returned.
 * Blocking and yielding inside a call unwind to the loop by throwing EeDispatcherTransfer, so a
 * thread's status and queue place must be set before the throw.
 */
#include <cinttypes>
#include <cstdio>

#include "nxrRuntime/ee/RecentGuestPcs.h"
#include "nxrRuntime/kernel/EeKernel.h"

namespace nxr {

namespace {

// The thread has no frames: it is a carrier bound for a host-side call, with nothing to resume.
bool isBareCarrier(const EeThread& thread) {
    return thread.id < 0 && thread.frames.empty();
}

} // namespace

void EeKernel::runScheduler() {
    schedulerRunning_.store(true, std::memory_order_release);
    auto leave = [this] {
        inGuestCode_.store(false, std::memory_order_release);
        schedulerRunning_.store(false, std::memory_order_release);
    };
    // The flags are cleared on both ways out. An exception goes on to the caller and skips the
    // final copy of thread 1's context to the host.
    try {
        schedulerLoop();
    } catch (...) {
        leave();
        throw;
    }
    leave();
    if (EeThread* boot = findThread(1)) {
        host_->storeMainContext(boot->baseContext);
    }
}

void EeKernel::schedulerLoop() {
    while (!stop_.load(std::memory_order_acquire)) {
        pollEvents();
        if (stop_.load(std::memory_order_acquire)) {
            break;
        }
        // Ready threads go before carriers even when callbacks are pending: dispatchCurrent starts
        // a callback on the chosen thread if its interrupts are enabled. A carrier is used only
        // when no thread is ready.
        if (currentThreadId_ == 0) {
            if (EeThread* next = takeFirstReadyThread()) {
                next->status = kThreadRunning;
                currentThreadId_ = next->id;
                restartTimeSlice();
            } else if (pendingInvocations_.empty()) {
                if (EeThread* boot = findThread(1)) {
                    host_->storeMainContext(boot->baseContext);
                }
                mirrorGuestRegisters();
                host_->schedulerIdle();
                idleWait();
                continue;
            } else {
                EeThread& carrier = acquireInvocationCarrier();
                carrier.status = kThreadRunning;
                currentThreadId_ = carrier.id;
                restartTimeSlice();
                startPendingInvocation(carrier);
            }
        }
        EeThread* thread = currentThread();
        if (!thread) {
            currentThreadId_ = 0;
            continue;
        }
        if (thread->continuation) {
            // The slot is emptied before the call, so a continuation that leaves by an exception
            // is not run a second time on a later pass.
            EeCompletion continuation = std::move(thread->continuation);
            thread->continuation = nullptr;
            try {
                continuation(thread->currentContext());
            } catch (const EeDispatcherTransfer&) {
            }
            // The continuation may have blocked or yielded, which leaves no current thread, or
            // another thread may now be current. The pointer from before the call is therefore
            // looked up again.
            if (currentThreadId_ == 0) {
                continue;
            }
            thread = currentThread();
            if (!thread) {
                currentThreadId_ = 0;
                continue;
            }
        }
        // Thread 1's context is copied once in 4096 passes through here: a copy sets the count to
        // 4095, that many passes bring it down to 0, and the next one copies again.
        if (contextCopyCountdown_ == 0) {
            if (EeThread* boot = findThread(1)) {
                host_->storeMainContext(boot->baseContext);
            }
            contextCopyCountdown_ = 4095;
        } else {
            --contextCopyCountdown_;
        }
        R5900Context& ctx = thread->currentContext();
        host_->publishGuestState(ctx.pc, ctx.gpr32(kRegRa), ctx.gpr32(kRegSp), ctx.gpr32(kRegGp));
        if (ctx.pc != 0) {
            dispatchCurrent(*thread);
            continue;
        }
        if (!thread->frames.empty()) {
            // The frame is taken off before its completion runs, so the completion receives both
            // the finished context and the one the thread falls back to. The id is saved because
            // the completion may leave another thread, or none, current.
            EeInvocation finished = std::move(thread->frames.back());
            thread->frames.pop_back();
            const int32_t id = thread->id;
            if (finished.completion) {
                try {
                    finished.completion(finished.context, thread->currentContext());
                } catch (const EeDispatcherTransfer&) {
                }
            }
            // The outermost handler returned: what it decided for this thread takes effect now.
            if (finished.interruptContext && currentThreadId_ == id) {
                applyPendingReschedule();
            }
            continue;
        }
        // The thread's own code returned. Carriers end here after every callback: no line for them.
        if (thread->id > 0) {
            std::fprintf(stderr, "[thread:returned] id=%d entry=0x%x sp=0x%x ra=0x%x v0=0x%x trace=%s\n",
                         thread->id, thread->entry, ctx.gpr32(kRegSp), ctx.gpr32(kRegRa), ctx.gpr32(kRegV0),
                         formatRecentGuestPcs().c_str());
        }
        // This also recycles carriers: they become dormant with no frames, which is the state
        // acquireInvocationCarrier searches for.
        exitThread(*thread);
        releaseProcessor();
        if (EeThread* boot = findThread(1)) {
            host_->storeMainContext(boot->baseContext);
        }
        mirrorGuestRegisters();
    }
}

// One step of the current thread at a non-zero pc: start a pending callback on it, or call the host
// function for its pc. Returns after the call (or without one when the kernel has work first).
bool EeKernel::dispatchCurrent(EeThread& thread) {
    R5900Context& ctx = thread.currentContext();
    heldForInterrupts_ = nullptr;
    if (!pendingInvocations_.empty() && thread.frames.empty()) {
        // Callbacks are interrupts to the guest: a thread that disabled them keeps running alone
        // until it enables them again (or blocks, when a carrier takes them).
        if (interruptsEnabled(ctx)) {
            startPendingInvocation(thread);
            return false;
        }
        // advanceTicks watches this context and returns true once its interrupts are enabled. The
        // zero threshold makes every inline charge ask the kernel, so the held callbacks are not
        // kept waiting for the rest of a time slice.
        heldForInterrupts_ = &ctx;
        chargeThreshold_.store(0);
    }
    const GuestFunction function = host_->findGuestFunction(ctx.pc);
    if (!function) {
        if (!thread.frames.empty()) {
            ctx.pc = 0; // the callback counts as returned
            return false;
        }
        endThreadWithoutCode(thread, ctx.pc, true);
        return false;
    }
    // The dispatch charge and its checks are those of a yield check: the kernel may have work first.
    if (advanceTicks(8)) {
        // The pc is unchanged, so the same function is found again when this thread is next
        // dispatched.
        return false;
    }
    inGuestCode_.store(true, std::memory_order_release);
    try {
        function(rdram_, &ctx, runtime_);
    } catch (const EeDispatcherTransfer&) {
    } catch (...) {
        heldForInterrupts_ = nullptr;
        throw; // the scheduler clears the other flags as it leaves
    }
    inGuestCode_.store(false, std::memory_order_release);
    heldForInterrupts_ = nullptr;
    // Translated code met a target without code and left it as pc: without this the thread would be
    // dispatched to the same dead end on every pass.
    uint32_t missing = 0;
    // The signal is taken first, so it does not linger when the other two tests fail. They make
    // sure that the thread is still current and still stands at the dead end before it is ended.
    if (host_->takeMissingCode(missing) && currentThreadId_ == thread.id && ctx.pc == missing) {
        if (!thread.frames.empty()) {
            ctx.pc = 0;
        } else {
            endThreadWithoutCode(thread, missing, false);
        }
    }
    pollEvents();
    return true;
}

void EeKernel::endThreadWithoutCode(EeThread& thread, uint32_t pc, bool report) {
    if (report) {
        host_->reportMissingCode(rdram_, thread.currentContext(), pc);
        uint32_t signalled = 0;
        host_->takeMissingCode(signalled); // the report raises the signal again; this ending answers it
    }
    std::fprintf(stderr, "[thread] id=%d has no translated code at pc=0x%x (entry=0x%x); thread ended\n",
                 thread.id, pc, thread.entry);
    exitThread(thread);
    // Releasing the processor clears the global current id, so it must not happen on behalf of a
    // thread that is not current.
    if (currentThreadId_ == thread.id) {
        releaseProcessor();
    }
}

// A stack pointer of 0 means that the caller chose no stack, and one is assigned before the frame
// becomes the thread's top context.
void EeKernel::pushFrame(EeThread& thread, EeInvocation invocation) {
    if (invocation.context.gpr32(kRegSp) == 0) {
        invocation.context.setGpr32(kRegSp, invocationStackFor(thread));
    }
    thread.frames.push_back(std::move(invocation));
}

bool EeKernel::inInterruptContext() {
    if (syncHandlerNesting_ > 0) {
        return true;
    }
    const EeThread* thread = currentThread();
    // The outermost frame decides: an ordinary callback stacked on top of an interrupt handler
    // still counts as interrupt context.
    return thread && !thread->frames.empty() && thread->frames.front().interruptContext;
}

// Callers settle the thread's status and queue place first, since currentThread() no longer leads
// to it afterwards. Both requests are dropped because they concerned the thread that is leaving.
void EeKernel::releaseProcessor() {
    currentThreadId_ = 0;
    rescheduleRequested_ = rotate_ = false;
}

bool EeKernel::currentThreadCanBlock() {
    EeThread* thread = currentThread();
    // A carrier that is running a callback has a frame to resume and may block; a bare one may
    // not. On false, callers such as blockForVSync return at once without waiting.
    if (thread && !isBareCarrier(*thread) && syncHandlerNesting_ == 0) {
        return true;
    }
    static bool reported = false;
    if (!reported) {
        reported = true;
        std::fprintf(stderr,
                     "[thread] blocking call with no guest thread to block; answered without waiting\n");
    }
    return false;
}

// Does not return: every path throws to the dispatcher. The wait is stored before the processor is
// released, and wakeThread later delivers the result and turns the wait's completion into the
// continuation.
void EeKernel::blockCurrentThread(EeWaitState wait) {
    EeThread* thread = currentThread();
    if (!thread) {
        throw EeDispatcherTransfer{};
    }
    thread->wait = std::move(wait);
    thread->status = thread->suspendCount != 0 ? kThreadWaitSuspended : kThreadWaiting;
    releaseProcessor();
    throw EeDispatcherTransfer{};
}

// The completion is moved out before the wait is reset, which would discard it. The result goes
// into the context now, and the completion runs later, when the scheduler next picks the thread. A
// suspended thread stops waiting but enters no queue. Waiter lists of semaphores and event flags
// are not touched here.
void EeKernel::wakeThread(EeThread& thread, int32_t result, bool fromInterrupt) {
    EeCompletion completion = std::move(thread.wait.completion);
    thread.wait = EeWaitState{};
    setKernelResult(thread.currentContext(), result);
    thread.continuation = std::move(completion);
    if (thread.suspendCount != 0) {
        thread.status = kThreadSuspended;
        return;
    }
    thread.status = kThreadReady;
    readyQueues_[thread.currentPriority & 127].push_back(thread.id);
    checkPreemption(thread, fromInterrupt);
}

// Takes the thread off the waiter list of its semaphore or event flag, if that object still
// exists; other kinds of wait are simply cleared. The completion is dropped with the wait, and the
// status is left for the caller to set.
void EeKernel::cancelWait(EeThread& thread) {
    auto eraseFirst = [&](std::deque<int32_t>& waiters) {
        for (auto it = waiters.begin(); it != waiters.end(); ++it) {
            if (*it == thread.id) {
                waiters.erase(it);
                return;
            }
        }
    };
    if (thread.wait.kind == kWaitSemaphore) {
        if (EeSemaphore* sema = findSemaphore(std::get<int32_t>(thread.wait.data))) {
            eraseFirst(sema->waiters);
        }
    } else if (thread.wait.kind == kWaitEventFlag) {
        if (EeEventFlag* flag = findEventFlag(std::get<EeEventFlagWait>(thread.wait.data).id)) {
            eraseFirst(flag->waiters);
        }
    }
    thread.wait = EeWaitState{};
}

// A preempted thread goes to the front and keeps its turn among equals; one whose time slice ran
// out goes to the back.
void EeKernel::requeueThread(EeThread& thread, bool toFront) {
    thread.status = kThreadReady;
    auto& queue = readyQueues_[thread.currentPriority & 127];
    if (toFront) {
        queue.push_front(thread.id);
    } else {
        queue.push_back(thread.id);
    }
}

void EeKernel::removeFromReadyQueue(EeThread& thread) {
    if (thread.status != kThreadReady) {
        return;
    }
    // The queue is found from the current priority, so a queued thread must be removed before its
    // priority changes.
    auto& queue = readyQueues_[thread.currentPriority & 127];
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (*it == thread.id) {
            queue.erase(it);
            return;
        }
    }
}

EeThread* EeKernel::takeFirstReadyThread() {
    // Queues are walked from index 0 upward, so the smallest priority number wins. The returned
    // thread is out of its queue but still marked ready, and the caller must make it running.
    for (auto& queue : readyQueues_) {
        while (!queue.empty()) {
            const int32_t id = queue.front();
            queue.pop_front();
            if (EeThread* thread = findThread(id)) {
                return thread;
            }
            // A stale id would hide every queue behind it for good: drop it.
            static bool reported = false;
            if (!reported) {
                reported = true;
                std::fprintf(stderr, "[thread] ready queue held id %d without a thread; dropped\n", id);
            }
        }
    }
    return nullptr;
}

void EeKernel::restartTimeSlice() {
    // Ticks counted inline are not yet in tick_, so they are charged first. With tick_ at 1000 and
    // 50 counted, the slice ends at 1050 plus kTimeSliceTicks; otherwise the new thread would pay
    // for those 50.
    settleCountedTicks();
    rotate_ = false;
    nextPreemptionCheck_ = tick_ + kTimeSliceTicks;
}

void EeKernel::checkPreemption(EeThread& readied, bool fromInterrupt) {
    EeThread* current = currentThread();
    // A smaller number is more urgent and equals do not preempt: 10 readied against a current 20
    // requests a switch, 20 against 20 does not.
    if (!current || readied.currentPriority >= current->currentPriority) {
        return;
    }
    rescheduleRequested_ = true;
    // An interrupt form called by thread code switches at the next check; a handler runs to its end.
    if (fromInterrupt && !inInterruptContext()) {
        raiseWake();
    }
}

void EeKernel::yieldIfRescheduleRequested(bool fromInterrupt) {
    if (fromInterrupt || !rescheduleRequested_ || inInterruptContext()) {
        return;
    }
    if (EeThread* current = currentThread()) {
        if (isBareCarrier(*current)) {
            return; // a host-side call has no guest code to resume later
        }
        // rotate_ has to be read here, before releaseProcessor clears it.
        requeueThread(*current, !rotate_);
    }
    releaseProcessor();
    throw EeDispatcherTransfer{};
}

// Does the same switch as yieldIfRescheduleRequested, but by returning instead of throwing, as it
// is called from the scheduler loop where no guest call needs unwinding.
void EeKernel::applyPendingReschedule() {
    if (!rescheduleRequested_ || inInterruptContext()) {
        return;
    }
    EeThread* current = currentThread();
    if (current && isBareCarrier(*current)) {
        rescheduleRequested_ = rotate_ = false; // it ends at its next pass
        return;
    }
    // A thread that a handler suspended is in no queue: it only leaves.
    if (current && current->status == kThreadRunning) {
        requeueThread(*current, !rotate_);
    }
    releaseProcessor();
}

bool EeKernel::hasReadyThreadAtOrAbove(int32_t priority) const {
    const int32_t p = priority < 0 ? 0 : (priority > 127 ? 127 : priority);
    // The thread's own priority is included, which is what lets advanceTicks rotate between equals
    // at the end of a time slice.
    for (int32_t i = 0; i <= p; ++i) {
        if (!readyQueues_[i].empty()) {
            return true;
        }
    }
    return false;
}

void EeKernel::exitThread(EeThread& thread) {
    // Both removals depend on the old status and wait, so they come before those are overwritten.
    // Clearing the frames ends the life of their contexts, so no reference to one may be used
    // after this call. The processor is not released here.
    removeFromReadyQueue(thread);
    cancelWait(thread);
    thread.wait = EeWaitState{};
    thread.status = kThreadDormant;
    thread.continuation = nullptr;
    thread.suspendCount = thread.wakeupCount = 0;
    thread.frames.clear();
}

// The carrier is returned dormant and without frames, so the caller must mark it running before
// another is acquired, or the same one would be handed out twice.
EeThread& EeKernel::acquireInvocationCarrier() {
    for (auto& [id, thread] : threads_) {
        if (id < 0 && thread.status == kThreadDormant && thread.frames.empty()) {
            return thread;
        }
    }
    const int32_t id = nextCarrierId_--;
    EeThread& carrier = threads_[id];
    carrier.id = id;
    carrier.status = kThreadDormant;
    return carrier;
}

void EeKernel::idleWait() {
    settleCountedTicks();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!hostEvents_.empty() || stop_.load()) {
        return;
    }
    const uint64_t timer = host_->cyclesUntilTimerEvent();
    const bool hasTimer = timer != UINT64_MAX;
    if (timedEvents_.empty() && !hasTimer) {
        // requestStop sets the flag under the same mutex, so a stop cannot slip in between this
        // test and the wait.
        cv_.wait(lock, [this] { return !hostEvents_.empty() || stop_.load(); });
        return;
    }
    uint64_t deadline = UINT64_MAX;
    uint64_t target = 0;
    if (!timedEvents_.empty()) {
        const EeTimedEvent* earliest = &timedEvents_[0];
        for (const EeTimedEvent& e : timedEvents_) {
            if (e.dueTick < earliest->dueTick ||
                (e.dueTick == earliest->dueTick && e.sequence < earliest->sequence)) {
                earliest = &e;
            }
        }
        deadline = earliest->dueNs;
        target = earliest->dueTick;
    }
    if (hasTimer) {
        const uint64_t timerNs =
            clock_->nowNs() + (timer * 1000000000ull + kEeTicksPerSecond - 1) / kEeTicksPerSecond;
        if (timerNs < deadline) {
            deadline = timerNs;
            target = tick_ + timer;
        }
    }
    while (hostEvents_.empty() && !stop_.load()) {
        // A wait may end early, so the clock is read again each time round. deadline is the host
        // time to wait for, and target is the guest tick that belongs to it.
        const uint64_t now = clock_->nowNs();
        if (now < deadline) {
            clock_->waitFor(lock, cv_, deadline - now);
            continue;
        }
        // chargeTicks calls into the host, so mutex_ is not held across it. The comparison guards
        // the unsigned subtraction; with tick_ at 1000 and target 1500, the idle gap is charged as
        // 500 ticks.
        lock.unlock();
        if (tick_ < target) {
            chargeTicks(target - tick_);
        }
        raiseWake();
        return;
    }
}

void EeKernel::chargeTicks(uint64_t n) {
    while (n > 0) {
        // The count is passed on in 32-bit pieces: 0x100000005 becomes 0xFFFFFFFF and then 6.
        // Timer causes are collected with OR, so those of an earlier piece are kept.
        const uint32_t piece = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
        tick_ += piece;
        pendingTimerCauses_ |= host_->advanceTimers(piece);
        host_->advanceIop(piece);
        n -= piece;
    }
    if (pendingTimerCauses_) {
        raiseWake();
    }
}

void EeKernel::mirrorGuestRegisters() {
    // Thread 1 is used whatever its status; without it, the first numbered thread found that is
    // not dormant stands in. With neither, the state published last stays in place.
    const EeThread* source = findThread(1);
    if (!source) {
        for (const auto& [id, thread] : threads_) {
            if (id > 0 && thread.status != kThreadDormant) {
                source = &thread;
                break;
            }
        }
    }
    if (!source) {
        return;
    }
    const R5900Context& ctx = source->frames.empty() ? source->baseContext : source->frames.back().context;
    host_->publishGuestState(ctx.pc, ctx.gpr32(kRegRa), ctx.gpr32(kRegSp), ctx.gpr32(kRegGp));
}

} // namespace nxr
