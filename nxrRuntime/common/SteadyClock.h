#pragma once

// Steady-clock nanoseconds cheap enough for a time-account switch at every VU1 start. Where the
// kernel keeps its monotonic clock on the processor's invariant time-stamp counter, the counter is
// read directly and scaled to the clock: the scale is measured against the clock over the first
// 20 ms of reads, which read the clock itself. Elsewhere every read is the clock's.

#include <time.h>

#include <atomic>
#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace nxr {

namespace detail {

struct CounterScale {
    std::atomic<bool> ready;
    uint64_t baseTicks;
    int64_t baseNs;
    uint64_t nsPerTick; // 32.32 fixed point
};
extern constinit CounterScale steadyCounterScale;

int64_t monotonicNs();
// The clock read while the scale is not known; measures it when the counter may stand in.
int64_t steadyNowNsCalibrating();

} // namespace detail

inline int64_t steadyNowNs() {
#if defined(__x86_64__)
    const detail::CounterScale& scale = detail::steadyCounterScale;
    if (scale.ready.load(std::memory_order_acquire)) [[likely]] {
        // Signed, so that a counter a little behind the base (another core) reads a little earlier.
        const auto ticks = static_cast<int64_t>(__rdtsc() - scale.baseTicks);
        return scale.baseNs + static_cast<int64_t>((static_cast<__int128>(ticks) * scale.nsPerTick) >> 32);
    }
#endif
    return detail::steadyNowNsCalibrating();
}

} // namespace nxr
