#include <cstdio>
#include <mutex>
#include <string>

#include "nxrRuntime/ee/BranchDebugAids.h"
#include "nxrRuntime/ee/GuestFunctionTable.h"
#include "nxrRuntime/ee/GuestSchedulerHooks.h"
#include "nxrRuntime/ee/MissingTargetReport.h"
#include "nxrRuntime/ee/RecentGuestPcs.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {
namespace {

// Every dispatched transfer costs the scheduler this many EE cycles.
constexpr uint32_t kDispatchTicks = 8;

} // namespace

// PS2Runtime::dispatchGuestBranch, which translated code calls directly.
bool dispatchGuestBranch(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                         uint32_t source, uint32_t returnPc, GuestBranchKind kind, const char* op) {
    ctx->pc = target;
    GuestSchedulerHooks* const hooks = runtime->schedulerHooks;
    static BranchDebugAids& aids = BranchDebugAids::process();
    if (aids.active()) [[unlikely]] {
        aids.onTransfer(rdram, *ctx, source, target, hooks);
    }
    // The scheduler has work: leave with pc at the target; it resumes the thread there later.
    if (hooks != nullptr && hooks->countTicks(kDispatchTicks)) {
        return false;
    }

    const GuestFunction callee = activeGuestFunctionTable().find(target);
    if (callee == nullptr) [[unlikely]] {
        runtime->reportMissingBranchTarget(rdram, ctx, target, source, kind, op);
        ctx->pc = target;
        return false;
    }
    // Jumps never run their target here: the translated caller returns and the scheduler runs it.
    if (!isGuestCallKind(kind)) {
        return false;
    }

    recordRecentGuestPc(target);
    callee(rdram, ctx, runtime);
    if (runtime->stopRequested.load(std::memory_order_relaxed)) {
        return false;
    }
    const uint32_t after = ctx->pc;
    if (after == 0) {
        return false;
    }
    // A callee that left pc at its own entry has returned.
    if (after == target) {
        ctx->pc = returnPc;
    }
    // Anything else (a thread switch, a guest exception, a jump away): the scheduler continues at pc.
    return ctx->pc == returnPc;
}

int64_t PS2Runtime::refillTickBudget(uint32_t cost, int64_t budget) {
    if (schedulerHooks != nullptr)
        return schedulerHooks->refillTickBudget(cost, budget);
    return stopRequested.load(std::memory_order_relaxed) ? GuestSchedulerHooks::kYieldNow
                                                         : GuestSchedulerHooks::kTickBudgetCap - 1;
}

void PS2Runtime::reportMissingBranchTarget(uint8_t* rdram, R5900Context* ctx, uint32_t target,
                                           uint32_t source, GuestBranchKind kind, const char* op) {
    missingGuestCodeTarget.store(target, std::memory_order_relaxed);
    missingGuestCodePending.store(true, std::memory_order_release);
    if (!missingTargetReported.exchange(true)) {
        const MissingTargetInfo info{
            target, source, kind, op, memory.isCodeAddress(target), missingTargetPolicy};
        const std::string line = formatMissingTargetReport(rdram, ctx, info);
        static std::mutex reportMutex;
        std::lock_guard<std::mutex> lock(reportMutex);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    if (ctx != nullptr) {
        ctx->pc = target;
    }
}

bool PS2Runtime::takeMissingGuestCode(uint32_t* target) {
    if (!missingGuestCodePending.exchange(false, std::memory_order_acquire)) {
        return false;
    }
    if (target != nullptr) {
        *target = missingGuestCodeTarget.load(std::memory_order_relaxed);
    }
    return true;
}

} // namespace nxr
