#include "nxrRuntime/common/SteadyClock.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace nxr {

namespace detail {

constinit CounterScale steadyCounterScale{};

int64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

} // namespace detail

namespace {

constexpr int64_t kCalibrationNs = 20'000'000;

#if defined(__x86_64__)
// The kernel's monotonic clock runs on the counter (so it is invariant and kept in step across
// cores), and the processor says it is invariant.
bool counterStandsIn() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0 || (edx & (1u << 8)) == 0) {
        return false;
    }
    std::FILE* file = std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
    if (file == nullptr) {
        return false;
    }
    char name[32] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    return read && std::strcmp(name, "tsc\n") == 0;
}

struct Sample {
    uint64_t ticks;
    int64_t ns;
};

// A counter read between two clock reads close together, paired with their middle.
bool takeSample(Sample& out) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int64_t before = detail::monotonicNs();
        const uint64_t ticks = __rdtsc();
        const int64_t after = detail::monotonicNs();
        if (after - before < 2'000) {
            out = {ticks, before + (after - before) / 2};
            return true;
        }
    }
    return false;
}

enum class Calibration { Unchecked, Measuring, Done };

std::mutex calibrationMutex;
Calibration calibration = Calibration::Unchecked;
// Set with Done: from then on the clock is read without the lock.
std::atomic<bool> calibrationOver{false};
Sample firstSample{};
#endif

} // namespace

namespace detail {

int64_t steadyNowNsCalibrating() {
    const int64_t now = monotonicNs();
#if defined(__x86_64__)
    if (calibrationOver.load(std::memory_order_relaxed)) {
        return now;
    }
    std::lock_guard<std::mutex> lock(calibrationMutex);
    if (calibration == Calibration::Unchecked) {
        calibration =
            counterStandsIn() && takeSample(firstSample) ? Calibration::Measuring : Calibration::Done;
        calibrationOver.store(calibration == Calibration::Done, std::memory_order_relaxed);
    } else if (calibration == Calibration::Measuring && now - firstSample.ns >= kCalibrationNs) {
        Sample second{};
        calibration = Calibration::Done;
        calibrationOver.store(true, std::memory_order_relaxed);
        if (takeSample(second) && second.ticks > firstSample.ticks) {
            const auto ns = static_cast<unsigned __int128>(second.ns - firstSample.ns);
            steadyCounterScale.nsPerTick =
                static_cast<uint64_t>((ns << 32) / (second.ticks - firstSample.ticks));
            steadyCounterScale.baseTicks = second.ticks;
            steadyCounterScale.baseNs = second.ns;
            steadyCounterScale.ready.store(true, std::memory_order_release);
        }
    }
#endif
    return now;
}

} // namespace detail

} // namespace nxr
