// Guest functions run from host code: a fresh context with a stack of its own at the top of IOP RAM,
// stepped until it returns or its budget runs out; and the run-ahead that lets urgent IOP threads
// run before an RPC server function.

#include <atomic>
#include <cstdio>

#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/iop/IopEmulatorImpl.h"

namespace nxr::iop::detail {
namespace {

// Depths 0-6 get 8 KiB each below 0x1FFEE0; deeper calls 832 bytes each below those, so that every
// stack stays inside the top 64 KiB that sysmem never hands out.
constexpr uint32_t kShallowStackTop = 0x1FFEE0;
constexpr uint32_t kShallowStackSize = 0x2000;
constexpr int32_t kShallowDepths = 7;
// Works out to 0x1FFEE0 - 7 * 0x2000 = 0x1F1EE0.
constexpr uint32_t kDeepStackTop = kShallowStackTop - kShallowDepths * kShallowStackSize;
constexpr uint32_t kDeepStackSize = 0x340;
// Raising kIopMaxGuestCallDepth or a stack size until the deepest stack would reach into sysmem's
// range stops the build here.
static_assert(kDeepStackTop - (kIopMaxGuestCallDepth - kShallowDepths) * kDeepStackSize >= kSysMemoryEnd);

constexpr int kRunAheadPasses = 4096;

} // namespace

// Gives the initial sp, from which the stack grows down. Depth 0 gets 0x1FFEE0, depth 6 0x1F3EE0,
// depth 7 0x1F1EE0 and depth 8 0x1F1BA0. Two calls at different depths never share a stack, so an
// inner call leaves the outer one's frames intact.
uint32_t IopEmulator::Impl::guestCallStack(int32_t depth) {
    if (depth < kShallowDepths) {
        return kShallowStackTop - uint32_t(depth) * kShallowStackSize;
    }
    return kDeepStackTop - uint32_t(depth - kShallowDepths) * kDeepStackSize;
}

// The common path of the three public variants. The context is local to the call, so a function
// that is cut short cannot be resumed later; whatever it had written to IOP memory by then stays.
IopGuestCallResult IopEmulator::Impl::callGuest(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
                                                uint32_t a3, uint32_t gp, uint32_t budget) {
    const int32_t depth = guestCallDepth;
    if (depth >= kIopMaxGuestCallDepth) {
        ++faults.refusedGuestCalls;
        static LogRateLimiter limiter(1000);
        if (limiter.shouldLog()) {
            std::fprintf(stderr, "[iop:guest-call] call of 0x%x refused: %d calls are already nested\n",
                         unsigned(function), int(depth));
        }
        return {0, IopGuestCallStatus::Refused};
    }
    IopCpuState context;
    context.pc = function;
    context.gpr[kIopA0] = a0;
    context.gpr[kIopA1] = a1;
    context.gpr[kIopA2] = a2;
    context.gpr[kIopA3] = a3;
    context.gpr[kIopGp] = gp;
    context.gpr[kIopSp] = guestCallStack(depth);
    // When the function jumps to ra, the pc lands on this sentinel and executeStep ends the
    // context.
    context.gpr[kIopRa] = kIopGuestCallReturnAddress;
    // Restores the depth also when an exception passes. Otherwise it would stay raised,
    // runRpcAhead would do nothing from then on and later calls would be refused sooner.
    struct DepthScope {
        int32_t& slot;
        int32_t saved;
        ~DepthScope() { slot = saved; }
    } depthScope{guestCallDepth, depth};
    guestCallDepth = depth + 1;

    const uint64_t ran = runContext(context, budget);
    IopGuestCallStatus status = IopGuestCallStatus::Ended;
    // Tested first, so a function whose last budgeted step lands on the sentinel counts as
    // returned and not as out of budget. A run stopped by a reschedule request keeps the status
    // Ended.
    if (context.pc == kIopGuestCallReturnAddress) {
        status = IopGuestCallStatus::Returned;
    } else if (!context.exitRequested && !context.rescheduleRequested && ran >= budget) {
        status = IopGuestCallStatus::OutOfBudget;
        ++faults.abandonedGuestCalls;
        static LogRateLimiter limiter(1000);
        if (limiter.shouldLog()) {
            std::fprintf(
                stderr,
                "[iop:guest-call] function 0x%x did not return within %u steps: abandoned at pc=0x%x\n",
                unsigned(function), unsigned(budget), unsigned(context.pc));
        }
    }
    // v0 is handed back whatever the status, but it is the function's answer only for Returned.
    return {context.gpr[kIopV0], status};
}

// Drops the status: a refused call looks like a function that returned 0. Callers that must tell
// the two apart use callGuestChecked.
uint32_t IopEmulator::Impl::callGuestFunction(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
                                              uint32_t a3, uint32_t gp) {
    return callGuest(function, a0, a1, a2, a3, gp, kIopDefaultGuestCallBudget).v0;
}

uint32_t IopEmulator::Impl::callGuestFunctionWithBudget(uint32_t function, uint32_t a0, uint32_t a1,
                                                        uint32_t a2, uint32_t a3, uint32_t gp,
                                                        uint32_t budget) {
    return callGuest(function, a0, a1, a2, a3, gp, budget).v0;
}

// Replaces the base class's version, which reports Returned for every call, with the real status.
IopGuestCallResult IopEmulator::Impl::callGuestChecked(uint32_t function, uint32_t a0, uint32_t a1,
                                                       uint32_t a2, uint32_t a3, uint32_t gp,
                                                       uint32_t budget) {
    return callGuest(function, a0, a1, a2, a3, gp, budget);
}

void IopEmulator::Impl::runRpcAhead(int32_t serverThreadId) {
    // Runs only from plain host code. Inside a guest call or a thread's slice, switching threads
    // here would disturb the one that is running.
    if (guestCallDepth != 0 || kernel.currentThread() != nullptr) {
        return;
    }
    IopThread* const server = kernel.findThread(serverThreadId);
    if (server == nullptr) {
        return;
    }
    // Read once, so the limit stays put even if a thread run below changes the server's priority.
    const uint32_t bound = server->currentPriority;
    static std::atomic<int> lines{0};
    // Each pass runs one slice and then searches again, since that slice may have blocked its
    // thread or woken another. The pass limit ends the loop when an urgent thread never blocks.
    for (int pass = 0; pass < kRunAheadPasses; ++pass) {
        IopThread* const thread = kernel.findPreemptingThread(bound, serverThreadId);
        if (thread == nullptr) {
            return;
        }
        if (pass == 0 && lines.fetch_add(1, std::memory_order_relaxed) < 8) {
            std::fprintf(
                stderr,
                "[iop:rpc-ahead] thread %d (priority %u) runs before the server thread %d (priority %u)\n",
                thread->id, unsigned(thread->currentPriority), serverThreadId, unsigned(bound));
        }
        // Threads are chosen here without pickReadyThread, so the choice is made current by hand;
        // noteAdvanceException looks the thread up that way if the slice throws.
        kernel.setCurrentThread(*thread);
        const uint64_t start = cycles;
        runContext(thread->cpu, kIopSliceSteps);
        kernel.endSlice(*thread, kIopThreadReturnAddress);
        // Keeps time moving when the thread stopped before its first step.
        if (cycles == start) {
            ++cycles;
        }
    }
}

} // namespace nxr::iop::detail
