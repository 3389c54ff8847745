// The IOP kernel under the execution loop, in IOP cycles per host second: two threads handing a
// semaphore to each other (every few steps a blocking import and a thread switch), and a thread
// that waits for every vertical blank (almost all time skipped in jumps).

#include <benchmark/benchmark.h>

#include "tests/iop/IopEmulatorRig.h"

namespace {

using nxr::test::EmulatorRig;
using nxr::test::IopAsm;

void reportIopRate(benchmark::State& state, uint64_t cycles) {
    state.counters["iop_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
}

void BM_SemaphorePingPong(benchmark::State& state) {
    EmulatorRig rig;
    const int32_t ping = rig.createSema(1, 1);
    const int32_t pong = rig.createSema(0, 1);
    rig.startThread(rig.semaphorePlayer(ping, pong, 0), 20);
    rig.startThread(rig.semaphorePlayer(pong, ping, 1), 20);
    const uint64_t start = rig.emu.cycles();
    for (auto _ : state) {
        rig.emu.advance(1'000'000);
    }
    reportIopRate(state, rig.emu.cycles() - start);
    state.counters["handoffs"] = double(rig.word(0) + rig.word(1));
}
BENCHMARK(BM_SemaphorePingPong)->Unit(benchmark::kMillisecond);

void BM_VblankWaitLoop(benchmark::State& state) {
    EmulatorRig rig;
    rig.startThread(rig.code([&](IopAsm& a) {
        const uint32_t loop = a.here();
        a.call("vblank", 4);
        a.increment(EmulatorRig::data(0));
        a.jumpTo(loop);
    }),
                    40);
    const uint64_t start = rig.emu.cycles();
    for (auto _ : state) {
        rig.emu.advance(nxr::iop::detail::kIopCyclesPerSecond);
    }
    reportIopRate(state, rig.emu.cycles() - start);
    state.counters["fields"] = double(rig.word(0));
}
BENCHMARK(BM_VblankWaitLoop)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
