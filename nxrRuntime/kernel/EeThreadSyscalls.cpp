/*
 * Connects the guest's thread calls to EeKernel: a handler reads a0 and a1, binds the kernel to
 * the calling context, runs the kernel operation and writes the result. Operations that can change
 * which thread should run end in finish(), which is told whether the call was the interrupt form;
 * the others set the result directly. Plain and i-prefixed calls mostly share one helper and
 * differ only in that flag. A thread that exits by itself first runs its registered exit handlers
 * as guest code, and only the completion of the last one ends it. This layer also allocates
 * missing stacks at start and frees those the kernel gives back.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "nxrRuntime/kernel/EeGuestMemory.h"
#include "nxrRuntime/kernel/EeSyscallSupport.h"

namespace ps2_syscalls {

using namespace nxr;
using namespace detail;

namespace {

// The "[thread]" trace: exits, terminations and deletions always; other calls among the first 400,
// priority changes among the first 20.
void traceThreadCall(const char* name, const R5900Context* ctx) {
    // Both counters are shared by all guest threads and are never reset.
    static int priorityCalls = 0;
    static int otherCalls = 0;
    const std::string_view n(name);
    if (n.find("Priority") != std::string_view::npos) {
        if (priorityCalls >= 20) {
            return;
        }
        // A priority call goes on to the general limit below and uses that up as well, so it is
        // printed only while both have room.
        ++priorityCalls;
    }
    if (n.find("Exit") == std::string_view::npos && n.find("Terminate") == std::string_view::npos &&
        n.find("Delete") == std::string_view::npos) {
        if (otherCalls >= 400) {
            return;
        }
        ++otherCalls;
    }
    std::fprintf(stderr, "[thread] %s a0=0x%x a1=0x%x ra=0x%x\n", name, arg(ctx, 0), arg(ctx, 1),
                 ctx->gpr32(kRegRa));
    std::fflush(stderr);
}

// Maps the kernel's states to the status bits the guest expects: 4 for waiting and 8 for
// suspended, hence 12 for both at once. Everything not listed counts as dormant, 16.
uint32_t statusWord(uint8_t status) {
    switch (status) {
        case kThreadRunning:
            return 1;
        case kThreadReady:
            return 2;
        case kThreadWaiting:
            return 4;
        case kThreadWaitSuspended:
            return 12;
        case kThreadSuspended:
            return 8;
        default:
            return 16;
    }
}

// Fills a 48-byte block of twelve words, at offsets 0 to 44, with a snapshot of the thread. Id 0
// means the caller. The id is checked before the block address, so an unknown id is reported even
// if the address is bad too.
void referThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    int32_t id = static_cast<int32_t>(arg(ctx, 0));
    if (id == 0) {
        id = kernel.currentThreadId();
    }
    EeThread* thread = kernel.findThread(id);
    if (!thread) {
        setKernelResult(*ctx, kEeErrorUnknownThread);
        return;
    }
    uint8_t* block = guestObjectPtr(rdram, kernel.host().scratchpad(), arg(ctx, 1), 48, 4);
    if (!block) {
        setKernelResult(*ctx, kEeErrorGeneric);
        return;
    }
    std::memset(block, 0, 48);
    storeWord(block, 0, statusWord(thread->status));
    storeWord(block, 4, thread->entry);
    storeWord(block, 8, thread->stack);
    storeWord(block, 12, static_cast<uint32_t>(thread->stackSize));
    storeWord(block, 16, thread->gp);
    storeWord(block, 20, static_cast<uint32_t>(thread->initialPriority));
    storeWord(block, 24, static_cast<uint32_t>(thread->currentPriority));
    storeWord(block, 28, thread->attribute);
    storeWord(block, 32, thread->option);
    const uint8_t kind = thread->wait.kind;
    // Wait kinds from kWaitHostKey upwards belong to the runtime and mean nothing to the guest, so
    // they are all reported as 5; smaller kinds pass through unchanged.
    storeWord(block, 36, kind >= kWaitHostKey ? 5u : kind);
    storeWord(block, 40, static_cast<uint32_t>(EeKernel::waitObjectId(thread->wait)));
    storeWord(block, 44, static_cast<uint32_t>(thread->wakeupCount));
    setKernelResult(*ctx, 0);
}

// The kernel answers 0 for success, but the guest gets the id of the woken thread. Id 0 is refused
// by the kernel, so the two cannot be confused.
void wakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    const int32_t id = static_cast<int32_t>(arg(ctx, 0));
    const int32_t result = kernel.wakeupThread(id, fromInterrupt);
    finish(kernel, ctx, result == 0 ? id : result, fromInterrupt);
}

void changePriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    int32_t old = 0;
    const int32_t result = kernel.changeThreadPriority(static_cast<int32_t>(arg(ctx, 0)),
                                                       static_cast<int32_t>(arg(ctx, 1)), fromInterrupt, old);
    // Success answers the priority the thread had before; old is only meaningful when the result
    // is 0.
    finish(kernel, ctx, result == 0 ? old : result, fromInterrupt);
}

void rotateQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    finish(kernel, ctx, kernel.rotateReadyQueue(static_cast<int32_t>(arg(ctx, 0))), fromInterrupt);
}

void releaseWait(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    const int32_t id = static_cast<int32_t>(arg(ctx, 0));
    const int32_t result = kernel.releaseWait(id, fromInterrupt);
    // As with a wakeup, success answers the id.
    finish(kernel, ctx, result == 0 ? id : result, fromInterrupt);
}

// Zero means that there is nothing to free: the call failed or the guest supplied the stack.
void freeStack(EeKernel& kernel, uint32_t stack) {
    if (stack != 0) {
        kernel.host().guestFree(stack);
    }
}

} // namespace

// Reads the 36-byte parameter block and creates a dormant thread from it. The offsets match those
// ReferThreadStatus writes; the words at 0 and 24, status and current priority there, are not
// read.
void CreateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("CreateThread", ctx);
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    const uint32_t address = arg(ctx, 0);
    const uint8_t* block =
        address ? guestObjectPtr(rdram, kernel.host().scratchpad(), address, 36, 4) : nullptr;
    if (!block) {
        setKernelResult(*ctx, kEeErrorGeneric);
        return;
    }
    EeThreadParams params;
    params.entry = loadWord(block, 4);
    params.stack = loadWord(block, 8);
    params.stackSize = static_cast<int32_t>(loadWord(block, 12));
    params.gp = loadWord(block, 16);
    params.initialPriority = static_cast<int32_t>(loadWord(block, 20));
    params.attribute = loadWord(block, 28);
    params.option = loadWord(block, 32);
    // A stack the guest names must lie wholly in memory. Address 0 is accepted and leaves the
    // allocation to StartThread.
    if (params.stackSize < 0 ||
        (params.stack != 0 &&
         !guestRangeInMemory(params.stack, static_cast<uint32_t>(params.stackSize)).valid)) {
        setKernelResult(*ctx, kEeErrorGeneric);
        return;
    }
    setKernelResult(*ctx, kernel.createThread(params));
}

void DeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("DeleteThread", ctx);
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    uint32_t stack = 0;
    const int32_t result = kernel.deleteThread(static_cast<int32_t>(arg(ctx, 0)), stack);
    // The kernel sets stack to 0 before its checks, so a refused delete frees nothing.
    freeStack(kernel, stack);
    setKernelResult(*ctx, result);
}

// Starts a dormant thread with a1 as its argument. The checks run before the allocation, so a
// start refused by them costs no memory.
void StartThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("StartThread", ctx);
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    const int32_t id = static_cast<int32_t>(arg(ctx, 0));
    EeThread* thread = kernel.findThread(id);
    int32_t result = 0;
    if (!thread) {
        result = kEeErrorUnknownThread;
    } else if (thread->status != kThreadDormant) {
        result = kEeErrorNotDormant;
    } else if (!kernel.host().findGuestFunction(thread->entry)) {
        result = kEeErrorGeneric;
    } else if (thread->stack == 0 && thread->stackSize > 0) {
        const uint32_t stack = kernel.host().guestMalloc(static_cast<uint32_t>(thread->stackSize), 16);
        if (stack == 0) {
            result = kEeErrorGeneric;
        } else {
            thread->stack = stack;
            // Marks the stack as the runtime's, which lets delete, terminate and exit-delete give
            // it back.
            thread->ownsStack = 1;
        }
    }
    // The stack must be in the record by now, because startThread derives the initial sp from its
    // address and size.
    if (result == 0) {
        result = kernel.startThread(id, arg(ctx, 1), *ctx, false);
    }
    finish(kernel, ctx, result, false);
}

// Runs the thread's exit handlers in guest code and then ends the thread; it does not return. The
// kernel pointer is used unchecked, so callers bind the kernel first.
void exitThreadWithHandlers(int32_t threadId, R5900Context* ctx, PS2Runtime* runtime, bool deleteRecord) {
    EeKernel& kernel = *eeKernelOf(runtime);
    std::vector<EeInvocation> invocations;
    for (const EeExitHandler& handler : kernel.host().exitHandlers(threadId)) {
        // A handler without a callable guest function is skipped, so it cannot stop the thread
        // from exiting.
        if (handler.function == 0 || !kernel.host().findGuestFunction(handler.function)) {
            continue;
        }
        EeInvocation invocation;
        invocation.kind = kInvocationExitHandler;
        // Each handler starts from a copy of the exiting thread's registers, so it keeps values
        // such as gp; pc, a0, sp and ra are then replaced.
        invocation.context = *ctx;
        invocation.context.pc = handler.function;
        // The argument is sign-extended, the form in which the EE keeps 32-bit values: 0x80000000
        // becomes 0xFFFFFFFF80000000.
        invocation.context.setGpr64(
            kRegA0, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(handler.argument))));
        invocation.context.setGpr64(kRegSp, 0); // each handler gets the stack of the depth it runs at
        invocation.context.setGpr64(kRegRa, 0);
        invocations.push_back(std::move(invocation));
    }
    // Nothing to run, so the thread ends here. exitCurrentThread throws, which keeps an empty list
    // from reaching back() below.
    if (invocations.empty()) {
        kernel.exitCurrentThread(deleteRecord);
    }
    EeKernel* k = &kernel;
    // Attached to the last registered handler, since it ends the thread and no handler could run
    // after it. Pointer and flag are captured by value because this frame is gone by the time it
    // runs.
    invocations.back().completion = [k, deleteRecord](R5900Context&, R5900Context&) {
        k->exitCurrentThread(deleteRecord);
    };
    // The list is entered with the first handler at its end: A, B, C becomes C, B, A. A then runs
    // first, and C, carrying the completion, last.
    std::reverse(invocations.begin(), invocations.end());
    kernel.enterGuestInvocations(std::move(invocations));
}

// The record is kept, so the thread can be started again or deleted by another.
void ExitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("ExitThread", ctx);
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    exitThreadWithHandlers(kernel.currentThreadId(), ctx, runtime, false);
}

// Same path as ExitThread, but the record goes too, along with a stack the runtime allocated;
// thread 1 keeps its record.
void ExitDeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("ExitDeleteThread", ctx);
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    exitThreadWithHandlers(kernel.currentThreadId(), ctx, runtime, true);
}

// Ends another thread without going through exitThreadWithHandlers, so that thread's exit handlers
// are not entered from here.
void TerminateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("TerminateThread", ctx);
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    uint32_t stack = 0;
    const int32_t result = kernel.terminateThread(static_cast<int32_t>(arg(ctx, 0)), stack);
    freeStack(kernel, stack);
    setKernelResult(*ctx, result);
}

// The caller may name itself, by id or with 0, so finish() has to be able to switch away. Success
// answers a0 as it was passed, which is 0 for the short form.
void SuspendThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("SuspendThread", ctx);
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    const int32_t id = static_cast<int32_t>(arg(ctx, 0));
    const int32_t result = kernel.suspendThread(id, false);
    finish(kernel, ctx, result == 0 ? id : result, false);
}

// Success answers the id even when nested suspensions still hold the thread.
void ResumeThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("ResumeThread", ctx);
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    const int32_t id = static_cast<int32_t>(arg(ctx, 0));
    const int32_t result = kernel.resumeThread(id, false);
    finish(kernel, ctx, result == 0 ? id : result, false);
}

void GetThreadId(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setKernelResult(*ctx, bindKernel(rdram, ctx, runtime).currentThreadId());
}

void ReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referThreadStatus(rdram, ctx, runtime);
}

void iReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referThreadStatus(rdram, ctx, runtime);
}

void SleepThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("SleepThread", ctx);
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    // Reached with a value only if a saved wakeup was used or the thread could not sleep; a real
    // sleep leaves through the kernel.
    setKernelResult(*ctx, kernel.sleepCurrentThread());
}

void WakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("WakeupThread", ctx);
    wakeupThread(rdram, ctx, runtime, false);
}

void iWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("iWakeupThread", ctx);
    wakeupThread(rdram, ctx, runtime, true);
}

// Answers the number of wakeups dropped; id 0 means the caller.
void CancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    setKernelResult(*ctx, kernel.cancelWakeup(static_cast<int32_t>(arg(ctx, 0))));
}

void iCancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The interrupt form takes no short form for the caller, so 0 is refused here before the
    // shared code would accept it.
    if (arg(ctx, 0) == 0) {
        setKernelResult(*ctx, kEeErrorIllegalThreadId);
        return;
    }
    CancelWakeupThread(rdram, ctx, runtime);
}

void ChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("ChangeThreadPriority", ctx);
    changePriority(rdram, ctx, runtime, false);
}

void iChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("iChangeThreadPriority", ctx);
    changePriority(rdram, ctx, runtime, true);
}

void RotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    traceThreadCall("RotateThreadReadyQueue", ctx);
    rotateQueue(rdram, ctx, runtime, false);
}

void iRotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    rotateQueue(rdram, ctx, runtime, true);
}

void ReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    releaseWait(rdram, ctx, runtime, false);
}

void iReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    releaseWait(rdram, ctx, runtime, true);
}

// Needs no setup here and answers the constant 1.
void InitThread(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setKernelResult(*ctx, 1);
}

// Answers the guest address of the caller's block, allocated on the first call, or 0 if there is
// none to give.
void GetThreadTLS(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    setKernelResult(*ctx, static_cast<int32_t>(kernel.threadLocalBlock()));
}

// Adds a function (a0) and its argument (a1) to the calling thread's exit handlers, which
// ExitThread and ExitDeleteThread run. They are kept by thread id, and createThread clears them
// when an id is issued again.
void RegisterExitHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (arg(ctx, 0) == 0) {
        setKernelResult(*ctx, kEeErrorGeneric);
        return;
    }
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    kernel.host().registerExitHandler(kernel.currentThreadId(), arg(ctx, 0), arg(ctx, 1));
    setKernelResult(*ctx, 0);
}

} // namespace ps2_syscalls
