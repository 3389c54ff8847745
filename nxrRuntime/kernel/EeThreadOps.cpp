/*
 * Moves guest threads between their states: created dormant, queued as ready by a start, then
 * suspended, put to sleep, woken, ended or deleted. Records live in threads_, and readyQueues_
 * holds one first-in, first-out queue of ids per priority from 0 to 127, so a thread's status and
 * its place in a queue must change together. Most switches are not made on the spot: a method sets
 * rescheduleRequested_ or asks checkPreemption, and the switch follows later. Sleeping and exiting
 * are different, since they leave the caller's code at once. Stacks the runtime allocated are
 * handed back through stackToFree, or freed directly when the current thread deletes itself.
 */
#include <cstring>

#include "nxrRuntime/kernel/EeKernel.h"

namespace nxr {

// Checks in the order the calls report them: id 0 (refused, or the caller), the caller itself, an
// unknown id.
EeThread* EeKernel::threadForCall(int32_t id, ZeroId zero, bool refuseCurrent, int32_t& error) {
    // A null result means that error has been set; on success error is left alone. Zero under
    // ZeroId::Current reaches the caller even when refuseCurrent is set, since that test covers
    // explicit ids.
    if (id == 0) {
        if (zero == ZeroId::Refused) {
            error = kEeErrorIllegalThreadId;
            return nullptr;
        }
        id = currentThreadId_;
    } else if (refuseCurrent && id == currentThreadId_) {
        error = kEeErrorIllegalThreadId;
        return nullptr;
    }
    EeThread* thread = findThread(id);
    if (!thread) {
        error = kEeErrorUnknownThread;
    }
    return thread;
}

// Answers the new id, or an error code. The thread is dormant and in no queue until startThread.
int32_t EeKernel::createThread(const EeThreadParams& params) {
    // The unsigned cast covers both ends in one test: -1 becomes 0xFFFFFFFF and is refused like
    // 128.
    if (static_cast<uint32_t>(params.initialPriority) > 127) {
        return kEeErrorIllegalPriority;
    }
    const int32_t id = allocateThreadId();
    if (id == 0) {
        return kEeErrorGeneric;
    }
    // A reissued id starts without the handlers of the thread that had it before.
    host_->clearExitHandlers(id);
    EeThread& thread = threads_[id];
    // The slot may hold an earlier thread's record, so every field goes back to its default before
    // the parameters are filled in.
    thread = EeThread{};
    thread.id = id;
    thread.entry = params.entry;
    thread.stack = params.stack;
    thread.stackSize = params.stackSize;
    thread.gp = params.gp;
    thread.attribute = params.attribute;
    thread.option = params.option;
    thread.initialPriority = thread.currentPriority = params.initialPriority;
    thread.status = kThreadDormant;
    return id;
}

// Removes a dormant thread. stackToFree is set only if the runtime allocated the stack; memory the
// guest supplied stays the guest's.
int32_t EeKernel::deleteThread(int32_t id, uint32_t& stackToFree) {
    stackToFree = 0;
    // Thread 1 can never be deleted; exitCurrentThread keeps its record too.
    if (id <= 1) {
        return kEeErrorIllegalThreadId;
    }
    EeThread* thread = findThread(id);
    if (!thread) {
        return kEeErrorUnknownThread;
    }
    if (thread->status != kThreadDormant) {
        return kEeErrorNotDormant;
    }
    // Must be read before the removal, after which the record is gone.
    if (thread->ownsStack) {
        stackToFree = thread->stack;
    }
    removeThreadRecord(id);
    return 0;
}

// Builds a fresh register set for a dormant thread and queues it. Where the thread has no gp or
// stack of its own, it takes over the caller's register.
int32_t EeKernel::startThread(int32_t id, uint32_t argument, const R5900Context& caller, bool fromInterrupt) {
    EeThread* thread = findThread(id);
    if (!thread) {
        return kEeErrorUnknownThread;
    }
    if (thread->status != kThreadDormant) {
        return kEeErrorNotDormant;
    }
    R5900Context& ctx = thread->baseContext;
    ctx = R5900Context{};
    ctx.pc = thread->entry;
    ctx.setGpr32(kRegA0, argument);
    ctx.setGpr32(kRegGp, thread->gp != 0 ? thread->gp : caller.gpr32(kRegGp));
    if (thread->stack != 0) {
        // The stack grows down from its aligned end: 0x200000 with size 0x1008 gives sp 0x201000.
        ctx.setGpr32(kRegSp, (thread->stack + static_cast<uint32_t>(thread->stackSize)) & ~15u);
    } else {
        ctx.setGpr32(kRegSp, caller.gpr32(kRegSp));
    }
    // There is no guest caller to return to.
    ctx.setGpr32(kRegRa, 0);
    thread->startArgument = argument;
    // A dormant thread may have run before; counts and wait state of that run must not affect this
    // one.
    thread->suspendCount = thread->wakeupCount = 0;
    thread->wait = EeWaitState{};
    thread->status = kThreadReady;
    // Queued before the preemption check, so the thread can already be picked if it is to run
    // next.
    readyQueues_[thread->currentPriority & 127].push_back(id);
    checkPreemption(*thread, fromInterrupt);
    return 0;
}

// Ends the calling thread and never returns: every path throws EeDispatcherTransfer, which unwinds
// to the dispatcher.
void EeKernel::exitCurrentThread(bool deleteRecord) {
    EeThread* thread = currentThread();
    if (!thread) {
        throw EeDispatcherTransfer{};
    }
    uint32_t stack = 0;
    if (deleteRecord && thread->ownsStack) {
        stack = thread->stack;
    }
    // Id and stack are copied first because the record may be removed before they are used.
    const int32_t id = thread->id;
    exitThread(*thread);
    releaseProcessor();
    if (deleteRecord) {
        if (id != 1) {
            removeThreadRecord(id);
        }
        if (stack != 0) {
            host_->guestFree(stack);
        }
    }
    throw EeDispatcherTransfer{};
}

// Ends another thread; id 0 and the caller's own id are refused. The record remains for a later
// delete.
int32_t EeKernel::terminateThread(int32_t id, uint32_t& stackToFree) {
    stackToFree = 0;
    int32_t error = 0;
    EeThread* thread = threadForCall(id, ZeroId::Refused, true, error);
    if (!thread) {
        return error;
    }
    if (thread->status == kThreadDormant) {
        return kEeErrorDormant;
    }
    if (thread->ownsStack) {
        stackToFree = thread->stack;
        // Ownership passes to the caller here. Were the flag to stay set, deleteThread would hand
        // out the same stack a second time.
        thread->ownsStack = 0;
    }
    exitThread(*thread);
    return 0;
}

int32_t EeKernel::suspendThread(int32_t id, bool fromInterrupt) {
    int32_t error = 0;
    EeThread* thread = threadForCall(id, ZeroId::Current, false, error);
    if (!thread) {
        return error;
    }
    if (thread->status == kThreadDormant) {
        return kEeErrorDormant;
    }
    // Suspensions nest: each call adds one, and resumeThread must be called as often. A thread
    // that is already suspended only gets the higher count.
    ++thread->suspendCount;
    switch (thread->status) {
        case kThreadRunning:
            // A handler runs on to its end on the thread it interrupted; the thread leaves after it.
            thread->status = kThreadSuspended;
            if (!inInterruptContext()) {
                currentThreadId_ = 0;
            }
            rescheduleRequested_ = true;
            break;
        case kThreadReady:
            removeFromReadyQueue(*thread);
            thread->status = kThreadSuspended;
            break;
        case kThreadWaiting:
            // The wait goes on underneath; the thread needs both its wake-up and its resume before
            // it can run.
            thread->status = kThreadWaitSuspended;
            break;
        default:
            break;
    }
    if (fromInterrupt && inInterruptContext()) {
        rescheduleRequested_ = true;
    }
    return 0;
}

int32_t EeKernel::resumeThread(int32_t id, bool fromInterrupt) {
    int32_t error = 0;
    EeThread* thread = threadForCall(id, ZeroId::Refused, false, error);
    if (!thread) {
        return error;
    }
    if (thread->status != kThreadSuspended && thread->status != kThreadWaitSuspended) {
        return kEeErrorNotSuspended;
    }
    // With a count of 2 the first resume leaves 1 and the thread stays suspended, yet the call
    // succeeds.
    if (--thread->suspendCount > 0) {
        return 0;
    }
    thread->suspendCount = 0;
    if (thread->status == kThreadWaitSuspended) {
        // Its wait has not ended, so it goes back to waiting and not into a ready queue.
        thread->status = kThreadWaiting;
    } else if (id == currentThreadId_) {
        thread->status = kThreadRunning; // a handler suspended it and has not returned yet
    } else {
        thread->status = kThreadReady;
        readyQueues_[thread->currentPriority & 127].push_back(id);
        checkPreemption(*thread, fromInterrupt);
    }
    return 0;
}

int32_t EeKernel::changeThreadPriority(int32_t id, int32_t priority, bool fromInterrupt,
                                       int32_t& oldPriority) {
    if (static_cast<uint32_t>(priority) > 127) {
        return kEeErrorIllegalPriority;
    }
    int32_t error = 0;
    EeThread* thread = threadForCall(id, ZeroId::Current, false, error);
    if (!thread) {
        return error;
    }
    // Id 0 was resolved to the caller; the queue and the comparison below need the real id.
    id = thread->id;
    oldPriority = thread->currentPriority;
    if (thread->status == kThreadReady) {
        // Taken out while currentPriority still names the queue the thread is in, then appended to
        // the new one.
        removeFromReadyQueue(*thread);
        thread->currentPriority = priority;
        readyQueues_[priority].push_back(id);
        checkPreemption(*thread, fromInterrupt);
        return 0;
    }
    thread->currentPriority = priority;
    // Lower numbers are more urgent. After a change to 10 the caller gives way only to a ready
    // thread at 9 or better; an equal one does not displace it, and nothing outranks 0.
    if (id == currentThreadId_ && priority > 0 && hasReadyThreadAtOrAbove(priority - 1)) {
        rescheduleRequested_ = true;
    }
    return 0;
}

int32_t EeKernel::rotateReadyQueue(int32_t priority) {
    EeThread* current = currentThread();
    // Zero stands for the caller's own priority.
    if (priority == 0) {
        priority = current ? current->currentPriority : 0;
    }
    if (static_cast<uint32_t>(priority) > 127) {
        return kEeErrorIllegalPriority;
    }
    if (current && current->currentPriority == priority) {
        // The caller goes to the back of its queue: a thread at the end of the call, the thread a
        // handler interrupted once the handler returns.
        rescheduleRequested_ = rotate_ = true;
        if (!inInterruptContext()) {
            raiseWake(); // an interrupt form from thread code has no reschedule point of its own
        }
        return 0;
    }
    auto& queue = readyQueues_[priority];
    // Queue 5, 7, 9 becomes 7, 9, 5; with fewer than two threads there is nothing to rotate.
    if (queue.size() > 1) {
        const int32_t front = queue.front();
        queue.pop_front();
        queue.push_back(front);
    }
    return 0;
}

int32_t EeKernel::sleepCurrentThread() {
    EeThread* thread = currentThread();
    if (!thread) {
        return kEeErrorGeneric;
    }
    // A wakeup that came early is used up and the call returns at once. This precedes the check
    // for blocking, so it also works where the thread could not block.
    if (thread->wakeupCount > 0) {
        --thread->wakeupCount;
        return 0;
    }
    if (!currentThreadCanBlock()) {
        return kEeErrorGeneric;
    }
    EeWaitState wait;
    wait.kind = kWaitSleep;
    // Control does not come back past this call, which is why no return follows.
    blockCurrentThread(std::move(wait));
}

int32_t EeKernel::wakeupThread(int32_t id, bool fromInterrupt) {
    int32_t error = 0;
    EeThread* thread = threadForCall(id, ZeroId::Refused, true, error);
    if (!thread) {
        return error;
    }
    if (thread->status == kThreadDormant) {
        return kEeErrorDormant;
    }
    // Only a sleep is ended. A thread waiting for something else, or not waiting, saves the
    // wakeup: two of them let its next two sleeps return immediately.
    if ((thread->status == kThreadWaiting || thread->status == kThreadWaitSuspended) &&
        thread->wait.kind == kWaitSleep) {
        wakeThread(*thread, 0, fromInterrupt);
    } else {
        ++thread->wakeupCount;
    }
    return 0;
}

// Answers how many saved wakeups were dropped.
int32_t EeKernel::cancelWakeup(int32_t id) {
    int32_t error = 0;
    EeThread* thread = threadForCall(id, ZeroId::Current, false, error);
    if (!thread) {
        return error;
    }
    const int32_t count = thread->wakeupCount;
    thread->wakeupCount = 0;
    return count;
}

int32_t EeKernel::releaseWait(int32_t id, bool fromInterrupt) {
    int32_t error = 0;
    EeThread* thread = threadForCall(id, ZeroId::Refused, false, error);
    if (!thread) {
        return error;
    }
    if (thread->status != kThreadWaiting && thread->status != kThreadWaitSuspended) {
        return kEeErrorNotWaiting;
    }
    // The wait is withdrawn before the thread is woken with kEeErrorReleaseWait, which tells it
    // that the wait was broken off and not fulfilled.
    cancelWait(*thread);
    wakeThread(*thread, kEeErrorReleaseWait, fromInterrupt);
    return 0;
}

// Changes only the record; the registers are the caller's concern. Without a current thread it
// does nothing.
void EeKernel::setCurrentThreadStack(uint32_t stack, int32_t stackSize, uint32_t gp) {
    if (EeThread* thread = currentThread()) {
        thread->stack = stack;
        thread->stackSize = stackSize;
        thread->gp = gp;
    }
}

// Gives the current thread its block on first use and the same address afterwards. Answers 0 with
// no thread, no memory or no free block.
uint32_t EeKernel::threadLocalBlock() {
    EeThread* thread = currentThread();
    if (!thread || !rdram_) {
        return 0;
    }
    if (thread->tlsBlock != 0) {
        return thread->tlsBlock;
    }
    for (uint32_t n = 0; n < kTlsBlockCount; ++n) {
        if (!tlsBlockUsed_[n]) {
            tlsBlockUsed_[n] = 1;
            thread->tlsBlock = kTlsAreaBase + n * kTlsBlockSize;
            // The block may have served another thread before, so it is cleared before it is
            // handed out.
            std::memset(rdram_ + thread->tlsBlock, 0, kTlsBlockSize);
            return thread->tlsBlock;
        }
    }
    return 0;
}

} // namespace nxr
