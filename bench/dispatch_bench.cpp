// Cost of one dispatched JAL round trip (dispatcher, table look-up, callee, return-pc check) against
// the bare indirect call of the same host function.
#include <benchmark/benchmark.h>

#include "nxrRuntime/ee/GuestFunctionTable.h"
#include "nxrRuntime/ee/GuestSchedulerHooks.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {
namespace {

constinit GuestFunctionTableStorage<0x100008u, 0x685F64u> gameTable;
constexpr uint32_t kCallee = 0x200000;
constexpr uint32_t kJal = 0x100100;

void guestCallee(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->setGpr32(kRegV0, ctx->gpr32(kRegV0) + 1);
    ctx->pc = ctx->gpr32(kRegRa);
}

// The kernel's side as cheap as it can be: charge, never ask for a return, and arm the threshold up
// to which charges are counted inline, as the kernel arms it with the room to its next event.
class CountingHooks final : public GuestSchedulerHooks {
public:
    bool advanceTicks(uint32_t ticks) override {
        ticks_ += takeCountedTicks() + ticks;
        chargeThreshold_.store(uint64_t{1} << 20);
        return false;
    }
    uint64_t vblankCount() const override { return 0; }
    int32_t currentThreadId() const override { return 1; }

private:
    uint64_t ticks_ = 0;
};

struct Setup {
    Setup() {
        installGuestFunctionTable(gameTable.table());
        gameTable.table().store(kCallee, guestCallee);
    }
};

void BM_IndirectHostCall(benchmark::State& state) {
    static Setup setup;
    R5900Context ctx;
    GuestFunction function = guestCallee;
    for (auto _ : state) {
        benchmark::DoNotOptimize(function);
        ctx.setGpr64(kRegRa, kJal + 8);
        ctx.pc = kCallee;
        function(nullptr, &ctx, nullptr);
        benchmark::DoNotOptimize(ctx.pc);
    }
}
BENCHMARK(BM_IndirectHostCall);

void dispatchedJal(benchmark::State& state, GuestSchedulerHooks* hooks) {
    static Setup setup;
    PS2Runtime runtime;
    runtime.bindSchedulerHooks(hooks);
    R5900Context ctx;
    for (auto _ : state) {
        ctx.setGpr64(kRegRa, kJal + 8);
        ctx.pc = kCallee;
        const bool back = runtime.dispatchGuestBranch(nullptr, &ctx, kCallee, kJal, kJal + 8,
                                                      GuestBranchKind::DirectCall, "JAL");
        benchmark::DoNotOptimize(back);
    }
}

void BM_DispatchedJal(benchmark::State& state) {
    dispatchedJal(state, nullptr);
}
BENCHMARK(BM_DispatchedJal);

void BM_DispatchedJalWithKernelCharge(benchmark::State& state) {
    CountingHooks hooks;
    dispatchedJal(state, &hooks);
}
BENCHMARK(BM_DispatchedJalWithKernelCharge);

} // namespace
} // namespace nxr

BENCHMARK_MAIN();
