/*
 * Turns guest system calls for semaphores, event flags and alarms into EeKernel calls. A handler
 * binds the kernel to the calling thread, reads its arguments from registers or from a record in
 * guest memory, and writes the outcome back with setKernelResult. Calls that may ready another
 * thread go through finish, which stores the result and then lets the kernel reschedule. Most
 * exported entry points are thin wrappers that pick a shared helper, passing fromInterrupt where
 * the two forms differ.
 */
#include <cstring>

#include "nxrRuntime/kernel/EeGuestMemory.h"
#include "nxrRuntime/kernel/EeSyscallSupport.h"

namespace ps2_syscalls {

using namespace nxr;
using namespace detail;

namespace {

// Translates the address of a guest record of the given size. Null means address 0 or a failed
// translation, which the callers report as kEeErrorGeneric.
uint8_t* record(EeKernel& kernel, uint8_t* rdram, uint32_t address, uint32_t size) {
    return address ? guestObjectPtr(rdram, kernel.host().scratchpad(), address, size, 4) : nullptr;
}

void deleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    // Deleting can ready the threads that waited, so the result is stored first and the switch
    // comes after; a switch before it could leave the caller without its value.
    finish(kernel, ctx, kernel.deleteSemaphore(sarg(ctx, 0), fromInterrupt), fromInterrupt);
}

void signalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    finish(kernel, ctx, kernel.signalSemaphore(sarg(ctx, 0), fromInterrupt), fromInterrupt);
}

void pollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    // A poll takes a count and wakes nobody, so there is no reschedule to offer and both call
    // forms can share this helper.
    setKernelResult(*ctx, kernel.pollSemaphore(sarg(ctx, 0)));
}

void referSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    // The id is looked up before the record address, so an unknown semaphore is reported as such
    // even when the address is bad too.
    EeSemaphore* sema = kernel.findSemaphore(sarg(ctx, 0));
    if (!sema) {
        setKernelResult(*ctx, kEeErrorUnknownSemaphore);
        return;
    }
    uint8_t* block = record(kernel, rdram, arg(ctx, 1), 24);
    if (!block) {
        setKernelResult(*ctx, kEeErrorGeneric);
        return;
    }
    // Six words: count at 0, maximum at 4, initial count at 8, number of waiters at 12, attribute
    // at 16, option at 20. CreateSema reads its settings from the same offsets, so the two layouts
    // must change together.
    storeWord(block, 0, static_cast<uint32_t>(sema->count));
    storeWord(block, 4, static_cast<uint32_t>(sema->maxCount));
    storeWord(block, 8, static_cast<uint32_t>(sema->initialCount));
    // Counts queue entries, including any whose thread has gone and which a signal has not yet
    // dropped.
    storeWord(block, 12, static_cast<uint32_t>(sema->waiters.size()));
    storeWord(block, 16, sema->attribute);
    storeWord(block, 20, sema->option);
    setKernelResult(*ctx, 0);
}

void setEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    finish(kernel, ctx, kernel.setEventFlag(sarg(ctx, 0), arg(ctx, 1), fromInterrupt), fromInterrupt);
}

void clearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    setKernelResult(*ctx, kernel.clearEventFlag(sarg(ctx, 0), arg(ctx, 1)));
}

// The checks WaitEventFlag and PollEventFlag share; 0 when the call may go on. `result` receives the
// translated result word (null when the address is 0).
int32_t checkEventFlagWait(EeKernel& kernel, uint8_t* rdram, const R5900Context* ctx, uint8_t*& result) {
    const uint32_t mode = arg(ctx, 2);
    // Leaves 0x01, 0x10 and 0x20 as the permitted bits: mode 0x11 passes, 0x02 is refused. The
    // order of these tests decides which error a call with several faults receives.
    if (mode & ~0x31u) {
        return kEeErrorIllegalMode;
    }
    if (arg(ctx, 1) == 0) {
        return kEeErrorEventFlagPatternZero;
    }
    EeEventFlag* flag = kernel.findEventFlag(sarg(ctx, 0));
    if (!flag) {
        return kEeErrorUnknownEventFlag;
    }
    // Without attribute bit 2 the flag takes a single waiter. While one is queued, a further wait
    // or poll fails here, even if the current bits would satisfy it.
    if (!flag->waiters.empty() && !(flag->attribute & 2u)) {
        return kEeErrorEventFlagMultiWait;
    }
    result = nullptr;
    if (arg(ctx, 3) != 0) {
        // Translating the address up front makes a bad one fail before the thread is queued or any
        // bits are cleared.
        result = guestObjectPtr(rdram, kernel.host().scratchpad(), arg(ctx, 3), 4, 4);
        if (!result) {
            return kEeErrorGeneric;
        }
    }
    return 0;
}

void pollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    uint8_t* result = nullptr;
    int32_t status = checkEventFlagWait(kernel, rdram, ctx, result);
    if (status == 0) {
        uint32_t bits = 0;
        status = kernel.pollEventFlag(sarg(ctx, 0), arg(ctx, 1), arg(ctx, 2), bits);
        // The guest word is written only after a successful poll, so a failed one leaves its old
        // contents.
        if (status == 0 && result) {
            std::memcpy(result, &bits, 4);
        }
    }
    setKernelResult(*ctx, status);
}

void referEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    EeEventFlag* flag = kernel.findEventFlag(sarg(ctx, 0));
    if (!flag) {
        setKernelResult(*ctx, kEeErrorUnknownEventFlag);
        return;
    }
    uint8_t* block = record(kernel, rdram, arg(ctx, 1), 28);
    if (!block) {
        setKernelResult(*ctx, kEeErrorGeneric);
        return;
    }
    // The record is 28 bytes but five words are stored, so bytes 20 to 27 read as zero.
    std::memset(block, 0, 28);
    storeWord(block, 0, flag->attribute);
    storeWord(block, 4, flag->option);
    storeWord(block, 8, flag->initialBits);
    storeWord(block, 12, flag->bits);
    storeWord(block, 16, static_cast<uint32_t>(flag->waiters.size()));
    setKernelResult(*ctx, 0);
}

void setAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    // The time is cut to its low 16 bits, so 0x12345 becomes 0x2345. The caller's gp and sp are
    // kept with the alarm, next to its handler and argument.
    setKernelResult(*ctx, kernel.setAlarm(static_cast<uint16_t>(arg(ctx, 0) & 0xFFFFu), arg(ctx, 1),
                                          arg(ctx, 2), ctx->gpr32(kRegGp), ctx->gpr32(kRegSp)));
}

void cancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    setKernelResult(*ctx, kernel.cancelAlarm(sarg(ctx, 0)));
}

} // namespace

// Reads the initial count at offset 8 and the maximum at 4, in the opposite order to their places
// in the record. The words at 0 and 12, where ReferSemaStatus puts the live count and the waiters,
// are not used. Range errors are left to createSemaphore.
void CreateSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    const uint8_t* block = record(kernel, rdram, arg(ctx, 0), 24);
    if (!block) {
        setKernelResult(*ctx, kEeErrorGeneric);
        return;
    }
    setKernelResult(*ctx, kernel.createSemaphore(static_cast<int32_t>(loadWord(block, 8)),
                                                 static_cast<int32_t>(loadWord(block, 4)),
                                                 loadWord(block, 16), loadWord(block, 20)));
}

void DeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    deleteSema(rdram, ctx, runtime, false);
}
void interruptDeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    deleteSema(rdram, ctx, runtime, true);
}
void SignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    signalSema(rdram, ctx, runtime, false);
}
void iSignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    signalSema(rdram, ctx, runtime, true);
}

void WaitSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    // The result is written here when the wait ends at once or is refused. If the thread blocks,
    // waitSemaphore does not come back, and the value comes from the wakeThread call that ends the
    // wait.
    setKernelResult(*ctx, kernel.waitSemaphore(sarg(ctx, 0)));
}

void PollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    pollSema(rdram, ctx, runtime);
}
void iPollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    pollSema(rdram, ctx, runtime);
}
void ReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referSema(rdram, ctx, runtime);
}
void iReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referSema(rdram, ctx, runtime);
}

// The record holds attribute, option and initial bits at 0, 4 and 8, the same places as the first
// three words that ReferEventFlagStatus writes.
void CreateEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    const uint8_t* block = record(kernel, rdram, arg(ctx, 0), 12);
    if (!block) {
        setKernelResult(*ctx, kEeErrorGeneric);
        return;
    }
    setKernelResult(*ctx, kernel.createEventFlag(loadWord(block, 8), loadWord(block, 0), loadWord(block, 4)));
}

void DeleteEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    // Waiters of the deleted flag become ready with an error, so the caller may have to give way
    // to one of them.
    finish(kernel, ctx, kernel.deleteEventFlag(sarg(ctx, 0), false), false);
}

void SetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setEventFlag(rdram, ctx, runtime, false);
}
void iSetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setEventFlag(rdram, ctx, runtime, true);
}
void ClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    clearEventFlag(rdram, ctx, runtime);
}
void iClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    clearEventFlag(rdram, ctx, runtime);
}

// Uses the checks shared with the poll, then may block in the kernel. If it does, the status comes
// from the wake: 0 once the pattern is met, kEeErrorWaitDeleted if the flag is deleted.
void WaitEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    uint8_t* result = nullptr;
    int32_t status = checkEventFlagWait(kernel, rdram, ctx, result);
    if (status == 0) {
        // The translated pointer served only as a check. The kernel gets the guest address,
        // because it may write the word much later, when another thread sets the flag.
        status = kernel.waitEventFlag(sarg(ctx, 0), arg(ctx, 1), arg(ctx, 2), arg(ctx, 3));
    }
    setKernelResult(*ctx, status);
}

void PollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    pollEventFlag(rdram, ctx, runtime);
}
void iPollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    pollEventFlag(rdram, ctx, runtime);
}
void ReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referEventFlag(rdram, ctx, runtime);
}
void iReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referEventFlag(rdram, ctx, runtime);
}

void SetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setAlarm(rdram, ctx, runtime);
}
void iSetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setAlarm(rdram, ctx, runtime);
}
void CancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    cancelAlarm(rdram, ctx, runtime);
}
void iCancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    cancelAlarm(rdram, ctx, runtime);
}
// Shares the path of CancelAlarm, so releasing an alarm whose entry is already gone yields
// kEeErrorGeneric.
void ReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    cancelAlarm(rdram, ctx, runtime);
}
void iReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    cancelAlarm(rdram, ctx, runtime);
}
void InitAlarm(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setKernelResult(*ctx, 0);
}

} // namespace ps2_syscalls
