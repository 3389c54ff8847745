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

// What every transfer does before anything runs: the debugging aids, pc, the scheduler's charge.
// True when the scheduler has work: the caller returns with pc at the target, untested.
[[gnu::always_inline]] inline bool chargeTransfer(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                                  uint32_t target, uint32_t source) {
    ctx->pc = target;
    GuestSchedulerHooks* const hooks = runtime->schedulerHooks;
    if (BranchDebugAids* const aids = runtime->branchDebugAids) [[unlikely]] {
        aids->onTransfer(rdram, *ctx, source, target, hooks);
    }
    return hooks != nullptr && hooks->countTicks(kDispatchTicks);
}

[[gnu::cold, gnu::noinline]] bool reportMissing(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                                uint32_t target, uint32_t source, GuestBranchKind kind,
                                                const char* op) {
    runtime->reportMissingBranchTarget(rdram, ctx, target, source, kind, op);
    ctx->pc = target;
    return false;
}

// A charged call: runs the target's function and tells whether the caller goes on after the call.
[[gnu::always_inline]] inline bool runCall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                           uint32_t target, uint32_t source, uint32_t returnPc,
                                           GuestBranchKind kind, const char* op) {
    const GuestFunction callee = activeGuestFunctionTable().find(target);
    if (callee == nullptr) [[unlikely]] {
        return reportMissing(runtime, rdram, ctx, target, source, kind, op);
    }
    recordRecentGuestPc(target);
    callee(rdram, ctx, runtime);
    if (runtime->stopRequested.load(std::memory_order_relaxed)) {
        return false;
    }
    const uint32_t after = ctx->pc;
    // A callee that left pc at its own entry has returned, unless that entry is 0, which ends the
    // invocation as a return to 0 does.
    if (after == target) [[likely]] {
        if (after == 0) [[unlikely]]
            return false;
        ctx->pc = returnPc;
        return true;
    }
    // Anything else (a thread switch, a guest exception, a jump away, the end of the invocation at
    // pc 0): the scheduler continues at pc.
    return after == returnPc && after != 0;
}

// A charged jump: only pc moves (the scheduler runs the target once the caller has returned); a
// target without code is reported.
[[gnu::always_inline]] inline void takeJump(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                            uint32_t target, uint32_t source, GuestBranchKind kind,
                                            const char* op) {
    if (activeGuestFunctionTable().find(target) == nullptr) [[unlikely]] {
        reportMissing(runtime, rdram, ctx, target, source, kind, op);
    }
}

} // namespace

// PS2Runtime::dispatchGuestBranch, which translated code calls for the transfers that have no entry
// point of their own.
bool dispatchGuestBranch(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                         uint32_t source, uint32_t returnPc, GuestBranchKind kind, const char* op) {
    if (chargeTransfer(runtime, rdram, ctx, target, source)) {
        return false;
    }
    if (isGuestCallKind(kind)) {
        return runCall(runtime, rdram, ctx, target, source, returnPc, kind, op);
    }
    takeJump(runtime, rdram, ctx, target, source, kind, op);
    return false;
}

namespace {

// A call of translated code: its charge and the debugging aids go out of line when the aids are on
// or the charge must reach the kernel, so that the common path makes no call before the callee's.
template <GuestBranchKind kKind>
[[gnu::always_inline]] inline bool dispatchCall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                                uint32_t target, uint32_t source) {
    constexpr const char* op = kKind == GuestBranchKind::DirectCall ? "JAL" : "JALR";
    GuestSchedulerHooks* const hooks = runtime->schedulerHooks;
    if (runtime->branchDebugAids != nullptr ||
        (hooks != nullptr && !hooks->countTicksBelowThreshold(kDispatchTicks))) [[unlikely]] {
        return dispatchGuestBranch(runtime, rdram, ctx, target, source, source + 8, kKind, op);
    }
    ctx->pc = target;
    return runCall(runtime, rdram, ctx, target, source, source + 8, kKind, op);
}

// The same for a caller whose tick budget may be open (see dispatchGuestCallWithBudget).
template <GuestBranchKind kKind>
[[gnu::always_inline]] inline int64_t dispatchCallWithBudget(PS2Runtime* runtime, uint8_t* rdram,
                                                             R5900Context* ctx, uint32_t target,
                                                             uint32_t source, int64_t budget) {
    runtime->settleTickBudget(budget);
    if (!dispatchCall<kKind>(runtime, rdram, ctx, target, source))
        return GuestSchedulerHooks::kYieldNow;
    // Without a kernel a budget is as long as it can be: the stop flag was asked just now.
    GuestSchedulerHooks* const hooks = runtime->schedulerHooks;
    return hooks != nullptr ? hooks->openTickBudget() : GuestSchedulerHooks::kTickBudgetCap - 1;
}

} // namespace

bool dispatchGuestCall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                       uint32_t source) {
    return dispatchCall<GuestBranchKind::DirectCall>(runtime, rdram, ctx, target, source);
}

bool dispatchGuestIndirectCall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                               uint32_t source) {
    return dispatchCall<GuestBranchKind::IndirectCall>(runtime, rdram, ctx, target, source);
}

int64_t dispatchGuestCallWithBudget(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                                    uint32_t source, int64_t budget) {
    return dispatchCallWithBudget<GuestBranchKind::DirectCall>(runtime, rdram, ctx, target, source, budget);
}

int64_t dispatchGuestIndirectCallWithBudget(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                            uint32_t target, uint32_t source, int64_t budget) {
    return dispatchCallWithBudget<GuestBranchKind::IndirectCall>(runtime, rdram, ctx, target, source, budget);
}

void dispatchGuestJump(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                       uint32_t source) {
    if (!chargeTransfer(runtime, rdram, ctx, target, source))
        takeJump(runtime, rdram, ctx, target, source, GuestBranchKind::DirectJump, "J");
}

void dispatchGuestIndirectJump(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                               uint32_t source) {
    if (!chargeTransfer(runtime, rdram, ctx, target, source))
        takeJump(runtime, rdram, ctx, target, source, GuestBranchKind::IndirectJump, "JR");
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
