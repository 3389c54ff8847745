#pragma once

// Shared by the benchmarks that time translated guest code against the same code built natively.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tools/generator/ElfImage.h"

namespace nxr::bench {

// The best of `rounds` runs of each body, in nanoseconds. The bodies take turns within a round,
// so that a busy machine slows all of them alike and their ratios stay comparable.
inline std::vector<double> bestNanoseconds(const std::vector<std::function<void()>>& bodies,
                                           int rounds = 51) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> best(bodies.size(), 1e300);
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < bodies.size(); ++i) {
            auto start = Clock::now();
            bodies[i]();
            best[i] =
                std::min(best[i], std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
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
