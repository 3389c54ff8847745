// Cost of one dispatched JAL. First the dispatcher alone, as translated code calls it
// (dispatchGuestCall: charge, table look-up, recent-address record, callee, return-pc check) with a
// host function as the callee, against the bare indirect call of that function. Then a translated
// loop whose every turn JALs a translated leaf (guest/bench/call_kernels.c), against the same loop
// built natively: one turn is one call between translated functions with everything around it (the
// caller's write-back and reload, the callee's entry and return, the loop's own test). Each runs
// without a scheduler and with the runtime's EE kernel charging as in the game (inline below the
// threshold it arms, through the kernel at it). All take turns, best of 51 rounds of 100,000 calls;
// each line gives nanoseconds per call and the ratio to its baseline (goal: at most 8 ns a JAL).

#include <cstdio>
#include <cstdlib>

#include "bench/TranslatedBenchSupport.h"
#include "nxrRuntime/ee/GuestFunctionTable.h"
#include "nxrRuntime/ee/GuestSchedulerHooks.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/ee/TranslatedRuntimeCalls.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tools/generator/ElfImage.h"

extern "C" unsigned call_loop(int n);

namespace nxr::translated::bench_calls {
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

constinit GuestFunctionTableStorage<0x100008u, 0x685F64u> hostCalleeTable;
constexpr uint32_t kCallee = 0x200000;
constexpr uint32_t kJal = 0x100100;
constexpr int kCalls = 100000;

void hostCallee(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->setGpr32(kRegV0, ctx->gpr32(kRegV0) + 1);
    ctx->pc = ctx->gpr32(kRegRa);
}

} // namespace
} // namespace nxr

// An argument sets the number of rounds (1 for a run under callgrind).
int main(int argc, char** argv) {
    using namespace nxr;
    PS2Runtime runtime;
    GuestSchedulerHooks* const kernel = runtime.schedulerHooks;
    const gen::ElfImage image = gen::ElfImage::fromFile(CALL_KERNELS_ELF);
    bench::loadGuestImage(runtime, image);
    uint8_t* const rdram = runtime.memory.rdram;
    translated::bench_calls::registerGuestFunctions();
    const GuestFunctionTable translatedTable = activeGuestFunctionTable();
    const uint32_t loop = bench::guestSymbol(image, "call_loop");
    hostCalleeTable.table().store(kCallee, hostCallee);

    R5900Context ctx;
    volatile GuestFunction function = hostCallee;
    bool back = true;
    volatile unsigned sink = 0;
    auto hostJals = [&](GuestSchedulerHooks* hooks) {
        installGuestFunctionTable(hostCalleeTable.table());
        runtime.bindSchedulerHooks(hooks);
        for (int i = 0; i < kCalls; ++i) {
            ctx.setGpr64(kRegRa, kJal + 8);
            back &= dispatchGuestCall(&runtime, nullptr, &ctx, kCallee, kJal);
        }
    };
    auto translatedLoop = [&](GuestSchedulerHooks* hooks) {
        installGuestFunctionTable(translatedTable);
        runtime.bindSchedulerHooks(hooks);
        ctx.setGpr64(kRegA0, kCalls);
        ctx.setGpr64(kRegRa, 0);
        ctx.setGpr64(kRegSp, 0x1F00000);
        ctx.pc = loop;
        while (ctx.pc != 0)
            runtime.lookupGuestFunction(ctx.pc)(rdram, &ctx, &runtime);
        sink = ctx.gpr32(kRegV0);
    };
    translatedLoop(kernel);
    if (sink != call_loop(kCalls)) {
        std::fprintf(stderr, "the translated loop's result differs from the native one\n");
        return 1;
    }
    const std::vector<double> best = bench::bestNanoseconds({
                                                                [&] {
                                                                    for (int i = 0; i < kCalls; ++i) {
                                                                        ctx.setGpr64(kRegRa, kJal + 8);
                                                                        ctx.pc = kCallee;
                                                                        function(nullptr, &ctx, nullptr);
                                                                    }
                                                                },
                                                                [&] { hostJals(nullptr); },
                                                                [&] { hostJals(kernel); },
                                                                [&] { sink = call_loop(kCalls); },
                                                                [&] { translatedLoop(nullptr); },
                                                                [&] { translatedLoop(kernel); },
                                                            },
                                                            argc > 1 ? std::atoi(argv[1]) : 51);
    runtime.bindSchedulerHooks(kernel);
    std::printf("%-52s %8s %8s\n", "per call", "ns", "ratio");
    struct Row {
        const char* name;
        size_t index, baseline;
    };
    for (const Row& row : {Row{"indirect host call", 0, 0}, Row{"dispatched JAL of a host function", 1, 0},
                           Row{"  with the kernel's charge", 2, 0}, Row{"native call loop", 3, 3},
                           Row{"translated call loop (JAL between translated code)", 4, 3},
                           Row{"  with the kernel's charge", 5, 3}})
        std::printf("%-52s %8.2f %8.2f\n", row.name, best[row.index] / kCalls,
                    best[row.index] / best[row.baseline]);
    return back ? 0 : 1;
}
