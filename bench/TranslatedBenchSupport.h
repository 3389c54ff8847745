#pragma once

// Shared by the benchmarks that time translated guest code against the same code built natively.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "nxrRuntime/core/PS2Runtime.h"
#include "tools/generator/ElfImage.h"

namespace nxr::bench {

// The best of `rounds` runs of `body`, in nanoseconds.
inline double bestNanoseconds(const std::function<void()>& body, int rounds = 7) {
    using Clock = std::chrono::steady_clock;
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    return best;
}

// Sets up RDRAM and copies every loadable segment of the guest program into it.
inline void loadGuestImage(PS2Runtime& runtime, const gen::ElfImage& image) {
    runtime.memory.initialize(kRdramSize);
    for (const gen::ElfSegment& seg : image.segments()) {
        auto bytes = image.segmentBytes(seg);
        if (!bytes.empty())
            std::memcpy(runtime.memory.rdram + (seg.vaddr & 0x1FFFFFF), bytes.data(), bytes.size());
    }
}

// The address of a symbol of the guest program; a missing one ends the benchmark.
inline uint32_t guestSymbol(const gen::ElfImage& image, const char* name) {
    for (const gen::ElfSymbol& s : image.symbols())
        if (s.name == name)
            return s.value;
    std::fprintf(stderr, "no symbol %s\n", name);
    std::exit(1);
}

} // namespace nxr::bench
