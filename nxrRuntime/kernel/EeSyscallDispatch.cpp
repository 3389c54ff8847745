/*
 * Routes a guest system call to the code that serves it. dispatchSyscall tries a guest-installed
 * override first, then the built-in switch, then the table of area handlers, and returns false
 * when none of them takes the number. reportUnimplementedSyscall logs such a call at a limited
 * rate and gives the guest a result of 0. An override runs as a guest invocation on its own stack,
 * and completing it copies v0 back into the interrupted context. The area table is atomic, and the
 * counters behind the log are guarded by a mutex.
 */
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "nxrRuntime/kernel/EeSyscalls.h"

namespace nxr {

namespace {

using namespace ps2_syscalls;

constexpr uint64_t kReportEvery = 5000;

// The host handler for a call number, null for numbers without one.
GuestFunction syscallHandler(int32_t number) {
    // The sign is part of the key and must not be dropped: 90 is Copy while -90 is
    // iReferEventFlagStatus. Negative numbers mostly select the interrupt forms, and where a
    // handler serves both signs, the two cases share one return.
    switch (number) {
        case 1:
            return ResetEE;
        case 2:
            return GsSetCrt;
        // Call 4 ends just the calling thread here, exactly as 35 does.
        case 4:
        case 35:
            return ExitThread;
        case 16:
            return AddIntcHandler;
        case 17:
            return RemoveIntcHandler;
        case 18:
            return AddDmacHandler;
        case 19:
            return RemoveDmacHandler;
        case 20:
            return EnableIntc;
        case -26:
            return iEnableIntc;
        case 21:
            return DisableIntc;
        case -27:
            return iDisableIntc;
        case 22:
            return EnableDmac;
        case -28:
            return iEnableDmac;
        case 23:
            return DisableDmac;
        case -29:
            return iDisableDmac;
        // Two numbers lead to the same alarm call, and its interrupt form has two as well, -30 and
        // -253.
        case 24:
        case 252:
            return SetAlarm;
        case -30:
        case -253:
            return iSetAlarm;
        case 25:
        case 254:
            return CancelAlarm;
        case -31:
        case -255:
            return iCancelAlarm;
        case 32:
            return CreateThread;
        case 33:
            return DeleteThread;
        case 34:
            return StartThread;
        case 36:
            return ExitDeleteThread;
        case 37:
        case -38:
            return TerminateThread;
        case 41:
            return ChangeThreadPriority;
        case -42:
            return iChangeThreadPriority;
        case 43:
            return RotateThreadReadyQueue;
        case -44:
            return iRotateThreadReadyQueue;
        case 45:
            return ReleaseWaitThread;
        case -46:
            return iReleaseWaitThread;
        case 47:
        case -47:
            return GetThreadId;
        case 48:
            return ReferThreadStatus;
        case -49:
            return iReferThreadStatus;
        case 50:
            return SleepThread;
        case 51:
            return WakeupThread;
        case -52:
            return iWakeupThread;
        case 53:
            return CancelWakeupThread;
        case -54:
            return iCancelWakeupThread;
        case 55:
        case -56:
            return SuspendThread;
        case 57:
        case -58:
            return ResumeThread;
        case 60:
            return SetupThread;
        case 61:
            return setupHeapSyscall;
        case 62:
            return EndOfHeap;
        case 64:
            return CreateSema;
        case 65:
            return DeleteSema;
        // The interrupt form of DeleteSema sits at -73, not at -65, so it cannot be derived by
        // negating the plain number.
        case -73:
            return interruptDeleteSema;
        case 66:
            return SignalSema;
        case -67:
            return iSignalSema;
        case 68:
            return WaitSema;
        case 69:
            return PollSema;
        case -70:
            return iPollSema;
        case 71:
            return ReferSemaStatus;
        case -72:
            return iReferSemaStatus;
        case 74:
            return SetOsdConfigParam;
        case 75:
            return GetOsdConfigParam;
        case 80:
            return CreateEventFlag;
        case 81:
            return DeleteEventFlag;
        case 82:
            return SetEventFlag;
        case -83:
            return iSetEventFlag;
        case 84:
            return ClearEventFlag;
        case -85:
            return iClearEventFlag;
        case 86:
            return WaitEventFlag;
        case 87:
            return PollEventFlag;
        case -88:
            return iPollEventFlag;
        case 89:
            return ReferEventFlagStatus;
        case -90:
            return iReferEventFlagStatus;
        case 90:
            return Copy;
        case 91:
            return GetEntryAddress;
        case 92:
        case -92:
            return enableIntcHandlerById;
        case 93:
        case -93:
            return disableIntcHandlerById;
        case 94:
        case -94:
            return enableDmacHandlerById;
        case 95:
        case -95:
            return disableDmacHandlerById;
        case 97:
            return EnableCache;
        case 98:
            return DisableCache;
        case 100:
            return FlushCache;
        case -104:
            return iFlushCache;
        case 110:
            return SetOsdConfigParam2;
        case 111:
            return GetOsdConfigParam2;
        case 112:
        case -112:
            return GsGetIMR;
        case 113:
        case -113:
            return GsPutIMR;
        case 115:
            return SetVSyncFlag;
        case 116:
            return SetSyscall;
        case 127:
            return GetMemorySize;
        case 130:
            return InitTLB;
        case 131:
            return findWordInRange;
        case 133:
            return SetMemoryMode;
        // Null lets dispatchSyscall go on to the area table.
        default:
            return nullptr;
    }
}

std::mutex reportMutex;

// Call numbers -127..127 that an area above the kernel serves.
constexpr int32_t kAreaSyscallRange = 128;
// Being local to the function, the table is built on first use, so an install during static
// initialisation of another source file also finds it ready. Its slots start out null.
std::array<std::atomic<GuestFunction>, 2 * kAreaSyscallRange>& areaSyscalls() {
    static std::array<std::atomic<GuestFunction>, 2 * kAreaSyscallRange> table{};
    return table;
}

GuestFunction areaSyscall(int32_t number) {
    // Both ends are excluded, which keeps the index within the 256 slots: -127 maps to 1, 0 to 128
    // and 127 to 255.
    if (number <= -kAreaSyscallRange || number >= kAreaSyscallRange) {
        return nullptr;
    }
    // Pairs with the release store in installAreaSyscall: a thread that sees the handler also sees
    // what the installer wrote before it.
    return areaSyscalls()[number + kAreaSyscallRange].load(std::memory_order_acquire);
}

} // namespace

// Sets the handler for a number from -127 to 127, replacing an earlier one; null empties the slot,
// and other numbers are ignored. Built-in calls are tried first, so an entry for 64 would not be
// reached, since CreateSema takes that number.
void installAreaSyscall(int32_t number, GuestFunction handler) {
    if (number > -kAreaSyscallRange && number < kAreaSyscallRange) {
        areaSyscalls()[number + kAreaSyscallRange].store(handler, std::memory_order_release);
    }
}

bool dispatchSyscall(int32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Overrides come first so that a game can replace a built-in call. The cast to unsigned is
    // undone on the other side, so negative numbers survive the trip.
    if (dispatchSyscallOverride(static_cast<uint32_t>(number), rdram, ctx, runtime)) {
        return true;
    }
    if (const GuestFunction handler = syscallHandler(number)) {
        handler(rdram, ctx, runtime);
        return true;
    }
    if (const GuestFunction handler = areaSyscall(number)) {
        handler(rdram, ctx, runtime);
        return true;
    }
    // Deci2Call: the debug channel has no host behind it; the call does nothing and keeps v0.
    return number == 124 || number == -124;
}

// Logs a call that nothing served and completes it with result 0, except for number 4, which is
// passed to ExitThread.
void reportUnimplementedSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int32_t encoded) {
    const uint32_t v1 = ctx->gpr32(kRegV1);
    // A number encoded in the instruction wins; with encoded 0 the one in v1 is used. For encoded
    // 0 and v1 0x7A, 0x7A is what gets counted and printed.
    const uint32_t chosen = encoded != 0 ? static_cast<uint32_t>(encoded) : v1;
    uint64_t hits;
    {
        // Allocated once and not freed, so the map outlives static destruction and threads still
        // running at exit can use it.
        static std::unordered_map<uint32_t, uint64_t>* counts = new std::unordered_map<uint32_t, uint64_t>();
        std::lock_guard<std::mutex> lock(reportMutex);
        // The new count is copied out under the lock, so the slow printing below runs without
        // holding it.
        hits = ++(*counts)[chosen];
    }
    // Games wrap calls the kernel does not know: report each number on its first call and every
    // 5000th, not on every call.
    const bool report = hits == 1 || hits % kReportEvery == 0;
    if (report) {
        std::fprintf(stderr,
                     "[Syscall TODO] encoded=0x%x v1=0x%x v0=0x%x a0=0x%x a1=0x%x a2=0x%x a3=0x%x pc=0x%x\n",
                     static_cast<uint32_t>(encoded), v1, ctx->gpr32(kRegV0), ctx->gpr32(kRegA0),
                     ctx->gpr32(kRegA1), ctx->gpr32(kRegA2), ctx->gpr32(kRegA3), ctx->pc);
        std::fprintf(stderr,
                     "Warning: Unimplemented PS2 syscall called. PC=0x%x, RA=0x%x, Encoded=0x%x, v0=0x%x, "
                     "v1=0x%x, Chosen=0x%x\n",
                     ctx->pc, ctx->gpr32(kRegRa), static_cast<uint32_t>(encoded), ctx->gpr32(kRegV0), v1,
                     chosen);
        std::fprintf(stderr, "  Args: $a0=0x%x, $a1=0x%x, $a2=0x%x, $a3=0x%x\n", ctx->gpr32(kRegA0),
                     ctx->gpr32(kRegA1), ctx->gpr32(kRegA2), ctx->gpr32(kRegA3));
    }
    // Stands outside the rate limit, so each such call is logged. The result is left to
    // ExitThread.
    if (chosen == 4) {
        std::fprintf(stderr, "  -> Syscall is Exit(), calling ExitThread stub.\n");
        std::fflush(stderr);
        ExitThread(rdram, ctx, runtime);
        return;
    }
    if (report) {
        std::fprintf(stderr, "  -> Unknown syscallId=0x%x hits=%llu\n", chosen,
                     static_cast<unsigned long long>(hits));
    }
    std::fflush(stderr);
    nxr::setKernelResult(*ctx, 0);
}

} // namespace nxr

namespace ps2_syscalls {

using namespace nxr;

// Attaches the caller's registers and guest memory to the current thread before a handler uses the
// kernel. The runtime must already have a kernel, as the pointer is not tested;
// dispatchSyscallOverride makes that test before it calls here.
EeKernel& bindKernel(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel* kernel = eeKernelOf(runtime);
    kernel->bindCurrentThread(*ctx, rdram);
    return *kernel;
}

// Runs the guest's own handler for a call if one is installed. Returning false means no override
// ran, and dispatchSyscall goes on to the built-in handler.
bool dispatchSyscallOverride(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (!runtime || !ctx) {
        return false;
    }
    EeKernel* kernel = eeKernelOf(runtime);
    if (!kernel) {
        return false;
    }
    const int32_t call = static_cast<int32_t>(number);
    uint32_t handler = 0;
    if (!kernel->host().findSyscallOverride(call, handler) || handler == 0) {
        return false;
    }
    bindKernel(rdram, ctx, runtime);
    // An override often calls the original under the same number. While its invocation is active,
    // that inner call is declined here and reaches the built-in handler instead of starting the
    // override again without end.
    if (kernel->isInvocationActive(kInvocationSyscallOverride, number)) {
        return false;
    }
    if (!kernel->host().findGuestFunction(handler)) {
        // Code copied at run time has no translation: the built-in call is the best stand-in.
        static std::mutex reportedMutex;
        static std::unordered_set<int32_t>* reported = new std::unordered_set<int32_t>();
        std::lock_guard<std::mutex> lock(reportedMutex);
        // insert reports true just the first time, so each call number is logged once however
        // often it is made.
        if (reported->insert(call).second) {
            std::fprintf(
                stderr,
                "[Syscall] override for syscall %d points at 0x%x, which has no translated code; the "
                "built-in handler runs instead\n",
                call, handler);
        }
        return false;
    }
    EeInvocation invocation;
    invocation.kind = kInvocationSyscallOverride;
    // Together with the kind, this is the key that the isInvocationActive test above looks for.
    invocation.auxiliary = number;
    // The handler starts from a copy of the caller's registers, so it sees the same arguments;
    // only pc, sp and ra are replaced.
    invocation.context = *ctx;
    invocation.context.pc = handler;
    invocation.context.r[kRegSp].u64[0] =
        static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(kernel->invocationStack())));
    invocation.context.r[kRegRa].u64[0] = 0;
    invocation.completion = [](R5900Context& finished, R5900Context& resumed) {
        // Only v0 passes back, as the whole register; the caller's other registers keep their
        // values from before the call.
        resumed.r[kRegV0] = finished.r[kRegV0];
    };
    // No return follows, so this call must not come back here; the interrupted context goes on
    // once the invocation completes.
    kernel->enterGuestInvocation(std::move(invocation));
}

} // namespace ps2_syscalls
