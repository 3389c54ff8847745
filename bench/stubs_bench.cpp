// memcpy and memset stub throughput beside the host's own memcpy and memset over the same bytes, so
// the ratio is read from one run. Sizes from a small record to a whole texture upload.
#include <benchmark/benchmark.h>

#include <cstring>

#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/stubs/CLibraryStubs.h"

namespace {

using nxr::PS2Runtime;

// Built once on the first call and then shared, so the host and stub benchmarks work on the same
// RDRAM. It is never deleted. Memory is initialised before the pointer is returned, since callers
// read memory.rdram straight away.
PS2Runtime& runtime() {
    static PS2Runtime* rt = [] {
        auto* r = new PS2Runtime;
        r->memory.initialize(nxr::kRdramSize);
        return r;
    }();
    return *rt;
}

constexpr uint32_t kSource = 0x00400000;
// The gap to kSource is 0x400000 bytes (4 MiB). The largest size, 1 << 20, ends the source at
// 0x500000, so the two ranges never overlap, as memcpy requires.
constexpr uint32_t kDest = 0x00800000;

void BM_HostMemcpy(benchmark::State& state) {
    uint8_t* rdram = runtime().memory.rdram;
    const auto n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::memcpy(rdram + kDest, rdram + kSource, n);
        // Nothing reads the copied bytes, so without this barrier the compiler could drop or merge
        // the copies.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StubMemcpy(benchmark::State& state) {
    PS2Runtime& rt = runtime();
    nxr::R5900Context ctx;
    // kDest becomes 0x80800000 here. The arguments are loaded before the loop, which keeps their
    // setup out of the timing.
    ctx.setGpr32(nxr::kRegA0, 0x80000000u | kDest); // kseg0, as games pass them
    ctx.setGpr32(nxr::kRegA1, 0x80000000u | kSource);
    ctx.setGpr32(nxr::kRegA2, static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        ps2_stubs::memcpy(rt.memory.rdram, &ctx, &rt);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_HostMemset(benchmark::State& state) {
    uint8_t* rdram = runtime().memory.rdram;
    const auto n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::memset(rdram + kDest, 0x5A, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StubMemset(benchmark::State& state) {
    PS2Runtime& rt = runtime();
    nxr::R5900Context ctx;
    ctx.setGpr32(nxr::kRegA0, 0x80000000u | kDest);
    // Same fill byte as the host case, so both write identical data.
    ctx.setGpr32(nxr::kRegA1, 0x5A);
    ctx.setGpr32(nxr::kRegA2, static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        ps2_stubs::memset(rt.memory.rdram, &ctx, &rt);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Host and stub take the same sizes, so each stub row has a host row to be divided by.
BENCHMARK(BM_HostMemcpy)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_StubMemcpy)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_HostMemset)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_StubMemset)->Arg(64)->Arg(4096)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
