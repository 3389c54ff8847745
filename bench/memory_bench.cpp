// Cost of the memory slow path and of address translation. Each slow-path case is measured beside
// the plain RDRAM load that the fast path does, so the ratio is read from one run.
#include <benchmark/benchmark.h>

#include <cstring>

#include "nxrRuntime/runtime/PS2Runtime.h"

namespace {

using nxr::PS2Runtime;

PS2Runtime& runtime() {
    static PS2Runtime* rt = [] {
        auto* r = new PS2Runtime;
        r->memory.initialize(nxr::kRdramSize);
        for (uint32_t i = 0; i < nxr::kTlbEntryCount; ++i) {
            r->memory.writeTlbEntry(i, 0xC0000000u + i * 0x1000u, 0x100 + i, 0, true);
        }
        return r;
    }();
    return *rt;
}

void BM_FastPathRdramLoad(benchmark::State& state) {
    uint8_t* rdram = runtime().memory.rdram;
    uint32_t address = 0x100000;
    for (auto _ : state) {
        uint32_t v;
        std::memcpy(&v, rdram + (address & 0x1FFFFFF), 4);
        benchmark::DoNotOptimize(v);
        address = (address + 4) & 0xFFFFF;
    }
}
BENCHMARK(BM_FastPathRdramLoad);

// Slow-path reads by region: 0 RDRAM through a kernel mirror, 1 scratchpad, 2 timer register,
// 3 plain I/O register, 4 TLB-mapped (last entry), 5 VU1 data memory.
constexpr uint32_t kReadBases[] = {0x80100000, 0x70000000, 0x10000000, 0x10003C70, 0xC002F000, 0x1100C000};

void BM_GuestRead32(benchmark::State& state) {
    PS2Runtime& rt = runtime();
    nxr::R5900Context ctx;
    const uint32_t address = kReadBases[state.range(0)];
    for (auto _ : state) {
        benchmark::DoNotOptimize(rt.guestRead32(rt.memory.rdram, &ctx, address));
    }
}
BENCHMARK(BM_GuestRead32)->DenseRange(0, 5);

void BM_GuestWrite32(benchmark::State& state) {
    PS2Runtime& rt = runtime();
    nxr::R5900Context ctx;
    const uint32_t address = kReadBases[state.range(0)];
    uint32_t value = 0;
    for (auto _ : state) {
        rt.guestWrite32(rt.memory.rdram, &ctx, address, value++);
    }
}
BENCHMARK(BM_GuestWrite32)->DenseRange(0, 5);

void BM_GuestReadFailure(benchmark::State& state) {
    PS2Runtime& rt = runtime();
    nxr::R5900Context ctx;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rt.guestRead32(rt.memory.rdram, &ctx, 0x70000002)); // misaligned
    }
}
BENCHMARK(BM_GuestReadFailure);

// Translation: 0 user segment, 1 kernel segment, 2 scratchpad mirror, 3 TLB first entry, 4 TLB last.
constexpr uint32_t kTranslateAddresses[] = {0x00100000, 0xA0100000, 0xF0000010, 0xC0000010, 0xC002F010};

void BM_TranslateAddress(benchmark::State& state) {
    const nxr::PS2Memory& memory = runtime().memory;
    const uint32_t address = kTranslateAddresses[state.range(0)];
    for (auto _ : state) {
        benchmark::DoNotOptimize(memory.translateAddress(address));
    }
}
BENCHMARK(BM_TranslateAddress)->DenseRange(0, 4);

} // namespace

BENCHMARK_MAIN();
