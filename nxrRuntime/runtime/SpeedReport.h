#pragma once

// The "[speed]" report: at most once per ten seconds, the emulation speed, the audio feed's health,
// the game thread's and the VIF1 worker's time per bucket, the game thread's waits for the worker
// and the GS activity, each per second since the last report. It works on differences against its
// own snapshots and never resets the counters it reads; only the audio counters are taken (the
// sampler exchanges them with 0).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/dma/Vif1Worker.h"

namespace nxr {

// RuntimeCounters the report reads: 0-9 the VIF1 worker's buckets, 10-21 the GS activity.
inline constexpr std::size_t kSpeedReportCounterCount = 22;

// What one report reads, gathered only when a report is due.
struct SpeedSample {
    uint64_t vblankCount = 0;
    std::size_t queuedAudioFrames = 0;
    uint64_t audioBacklogDrops = 0; // taken since the last report
    uint64_t audioStretched = 0;
    uint64_t audioDry = 0;
    std::array<uint64_t, kTimeBucketCount> gameThreadBuckets{};
    std::array<uint64_t, kSpeedReportCounterCount> counters{};
    std::array<uint64_t, kVif1WaitReasonCount> waitCounts{};
    std::array<uint64_t, kVif1WaitReasonCount> waitNanoseconds{};
};

// Fills the sample's game-thread buckets, counters and VIF1 waits from the process-wide statistics.
void sampleRuntimeCounters(SpeedSample& sample);

class SpeedReport {
public:
    using Clock = std::function<int64_t()>; // steady nanoseconds
    using Sampler = std::function<SpeedSample()>;

    static constexpr double kPeriodSeconds = 10.0;

    SpeedReport(Clock clock, Sampler sampler);

    // The report's text when one is due (ten seconds or more since the last one, the first call
    // starting the clock); nothing otherwise, and nothing at once when another thread is reporting.
    std::optional<std::string> offer();

    // offer, printing the text on standard error.
    void print();

private:
    std::string format(const SpeedSample& sample, double seconds);

    Clock clock_;
    Sampler sampler_;
    std::mutex mutex_;
    bool started_ = false;
    int64_t lastReportNs_ = 0;
    uint64_t lastVblankCount_ = 0;
    std::array<uint64_t, kTimeBucketCount> bucketSnapshot_{};
    std::array<uint64_t, kSpeedReportCounterCount> counterSnapshot_{};
    std::array<uint64_t, kVif1WaitReasonCount> waitCountSnapshot_{};
    std::array<uint64_t, kVif1WaitReasonCount> waitNsSnapshot_{};
};

} // namespace nxr
