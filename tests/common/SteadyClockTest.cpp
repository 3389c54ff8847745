#include "nxrRuntime/common/SteadyClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace nxr {
namespace {

// The clock's own reading paired with ours: ours taken between two of the clock's reads, the pair
// with the closest two kept (a preempted pair is thrown away).
struct Pair {
    int64_t clock;
    int64_t ours;
    int64_t spread;
};

Pair closestPair() {
    Pair best{0, 0, INT64_MAX};
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int64_t before = detail::monotonicNs();
        const int64_t ours = steadyNowNs();
        const int64_t after = detail::monotonicNs();
        if (after - before < best.spread) {
            best = {before + (after - before) / 2, ours, after - before};
        }
    }
    return best;
}

TEST(SteadyClock, NeverGoesBackAndKeepsTheClocksPace) {
    // Long enough for the counter's scale to be measured and taken into use.
    const int64_t start = steadyNowNs();
    int64_t last = start;
    while (last - start < 60'000'000) {
        const int64_t now = steadyNowNs();
        ASSERT_GE(now, last);
        last = now;
    }
    const Pair first = closestPair();
    const int64_t from = steadyNowNs();
    while (steadyNowNs() - from < 50'000'000) {
    }
    const Pair second = closestPair();
    const int64_t clockElapsed = second.clock - first.clock;
    const int64_t oursElapsed = second.ours - first.ours;
    // Agreement to 0.1% plus what the two pairs' spreads leave open.
    EXPECT_LE(std::abs(oursElapsed - clockElapsed), clockElapsed / 1000 + first.spread + second.spread)
        << "clock " << clockElapsed << " ns, ours " << oursElapsed << " ns";
    // And it reads the clock's time, not merely its pace.
    EXPECT_LE(std::abs(second.ours - second.clock), 100'000 + second.spread);
}

} // namespace
} // namespace nxr
