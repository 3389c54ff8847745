// Cost of one dispatched JAL round trip as translated code makes it (dispatchGuestCall: charge,
// table look-up, recent-address record, callee, return-pc check), without a kernel and with the
// kernel's tick charge counted as the kernel counts it, against the bare indirect call of the same
// host function. The three take turns, best of 51 rounds of 100,000 calls each; one line gives the
// nanoseconds per call and the ratio to the bare call (goal: the charged JAL at most 8 ns).

#include <cstdio>

#include "bench/TranslatedBenchSupport.h"
#include "nxrRuntime/ee/GuestFunctionTable.h"
#include "nxrRuntime/ee/GuestSchedulerHooks.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/ee/TranslatedRuntimeCalls.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {
namespace {

constinit GuestFunctionTableStorage<0x100008u, 0x685F64u> gameTable;
constexpr uint32_t kCallee = 0x200000;
constexpr uint32_t kJal = 0x100100;
constexpr int kCalls = 100000;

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

} // namespace
} // namespace nxr

int main() {
    using namespace nxr;
    installGuestFunctionTable(gameTable.table());
    gameTable.table().store(kCallee, guestCallee);
    PS2Runtime bare, charged;
    CountingHooks hooks;
    charged.bindSchedulerHooks(&hooks);
    R5900Context ctx;
    volatile GuestFunction function = guestCallee;
    bool back = true;
    auto jals = [&](PS2Runtime& runtime) {
        for (int i = 0; i < kCalls; ++i) {
            ctx.setGpr64(kRegRa, kJal + 8);
            back &= dispatchGuestCall(&runtime, nullptr, &ctx, kCallee, kJal);
        }
    };
    const std::vector<double> best = bench::bestNanoseconds({
        [&] {
            for (int i = 0; i < kCalls; ++i) {
                ctx.setGpr64(kRegRa, kJal + 8);
                ctx.pc = kCallee;
                function(nullptr, &ctx, nullptr);
            }
        },
        [&] { jals(bare); },
        [&] { jals(charged); },
    });
    std::printf("%-34s %8s %8s\n", "", "ns", "ratio");
    const char* const names[] = {"indirect host call", "dispatched JAL", "dispatched JAL with kernel charge"};
    for (size_t i = 0; i < best.size(); ++i)
        std::printf("%-34s %8.2f %8.2f\n", names[i], best[i] / kCalls, best[i] / best[0]);
    return back ? 0 : 1;
}
