/*
 * Turns running counters into a text of rates per second. print calls offer, which takes the lock,
 * checks the clock, calls the sampler only when a report is due and hands the sample to format.
 * The snapshots that format compares against are shared by all callers, so it must run under that
 * lock, once for each report.
 */
#include "nxrRuntime/runtime/SpeedReport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace nxr {

namespace {

// The attribute lets the compiler check the arguments against the format string; parameter 2 is
// the format and the variable arguments start at 3.
[[gnu::format(printf, 2, 3)]] void appendFormatted(std::string& text, const char* format, ...) {
    char piece[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(piece, sizeof(piece), format, arguments);
    va_end(arguments);
    if (length > 0) {
        // vsnprintf returns the length the whole text would need, or a negative value on failure.
        // The minimum therefore cuts a long piece to the 511 characters really stored, and a
        // failure appends nothing.
        text.append(piece, static_cast<std::size_t>(std::min<int>(length, sizeof(piece) - 1)));
    }
}

// The growth of a monotonic counter since its snapshot, which then moves up to it.
uint64_t takeDelta(uint64_t current, uint64_t& snapshot) {
    // Unsigned subtraction stays right even if the counter wraps. With a snapshot of 400 and a
    // current value of 1000 the result is 600, and the next call counts from 1000.
    const uint64_t delta = current - snapshot;
    snapshot = current;
    return delta;
}

} // namespace

void sampleRuntimeCounters(SpeedSample& sample) {
    for (std::size_t i = 0; i < kTimeBucketCount; ++i) {
        // Each counter is loaded by itself, so a sample is not one exact instant. Growth that
        // comes after a load is not lost, since the next difference starts from the value loaded
        // here.
        sample.gameThreadBuckets[i] = gameThreadTimeBuckets[i].load();
    }
    for (std::size_t i = 0; i < kSpeedReportCounterCount; ++i) {
        sample.counters[i] = RuntimeCounters[i].load();
    }
    for (std::size_t i = 0; i < kVif1WaitReasonCount; ++i) {
        sample.waitCounts[i] = vif1WaitStats.waitCount[i].load();
        sample.waitNanoseconds[i] = vif1WaitStats.waitNanoseconds[i].load();
    }
}

SpeedReport::SpeedReport(Clock clock, Sampler sampler)
    : clock_(std::move(clock)), sampler_(std::move(sampler)) {}

std::optional<std::string> SpeedReport::offer() {
    // A caller that finds the mutex taken gives up instead of waiting. Nothing is lost by that,
    // because the snapshots move only when a report is made.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return std::nullopt;
    }
    const int64_t now = clock_();
    // The first call makes the elapsed time 0, so it returns below without sampling.
    if (!started_) {
        started_ = true;
        lastReportNs_ = now;
    }
    const double seconds = static_cast<double>(now - lastReportNs_) / 1e9;
    if (seconds < kPeriodSeconds) {
        return std::nullopt;
    }
    const SpeedSample sample = sampler_();
    std::string text = format(sample, seconds);
    // The next period starts from this report, not from a fixed grid: one made after 13 seconds is
    // divided by 13, and the next is due at 23 seconds at the earliest.
    lastReportNs_ = now;
    // Moved only after format, which still needs the previous count for the vblank rate.
    lastVblankCount_ = sample.vblankCount;
    return text;
}

void SpeedReport::print() {
    if (const std::optional<std::string> text = offer()) {
        std::fputs(text->c_str(), stderr);
    }
}

// Divides by seconds, which offer guarantees to be at least kPeriodSeconds. Apart from the vblank
// count, the snapshots are moved here as the lines are built.
std::string SpeedReport::format(const SpeedSample& sample, double seconds) {
    const double s = seconds;
    std::string text;
    // The vblank figure is a rate, so 600 vblanks in 10 seconds print as 60.0, while the audio
    // figures are printed as plain amounts.
    appendFormatted(
        text,
        "[speed] %.1f vblanks/s (60 = full speed), audio: %llu backlog drops, %llu stretched, %llu dry, "
        "%zu frames buffered\n",
        static_cast<double>(sample.vblankCount - lastVblankCount_) / s,
        static_cast<unsigned long long>(sample.audioBacklogDrops),
        static_cast<unsigned long long>(sample.audioStretched),
        static_cast<unsigned long long>(sample.audioDry), sample.queuedAudioFrames);

    text += "[speed] game thread ms per second:";
    for (std::size_t i = 0; i < kTimeBucketCount; ++i) {
        const uint64_t delta = takeDelta(sample.gameThreadBuckets[i], bucketSnapshot_[i]);
        // Nanoseconds to milliseconds per second: 5,000,000,000 ns over 10 seconds print as 500.
        appendFormatted(text, " %s %.0f", kTimeBucketNames[i], static_cast<double>(delta) / 1e6 / s);
    }
    text += "\n";

    std::array<uint64_t, kTimeBucketCount> workerDelta{};
    uint64_t total = 0;
    uint64_t busy = 0;
    for (std::size_t i = 0; i < kTimeBucketCount; ++i) {
        // These snapshots move even when the VIF1 lines are left out below.
        workerDelta[i] = takeDelta(sample.counters[i], counterSnapshot_[i]);
        total += workerDelta[i];
        // Bucket 0 counts toward the total but not as busy time, so a worker with time only there
        // still gets its lines, with busy 0.
        busy += i >= 1 ? workerDelta[i] : 0;
    }
    // Without a VIF1 worker (or while it idles unseen) its lines are left out, and the wait
    // snapshots stay where they are.
    if (total != 0) {
        appendFormatted(text, "[speed] VIF1 thread ms per second: busy %.0f (VU1 %.0f VIF %.0f)\n",
                        static_cast<double>(busy) / 1e6 / s,
                        static_cast<double>(workerDelta[kBucketVu1]) / 1e6 / s,
                        static_cast<double>(workerDelta[kBucketVif]) / 1e6 / s);
        text += "[speed] game thread waits for the VIF1 thread (per second, count/ms):";
        for (std::size_t i = 0; i < kVif1WaitReasonCount; ++i) {
            const uint64_t count = takeDelta(sample.waitCounts[i], waitCountSnapshot_[i]);
            const uint64_t ns = takeDelta(sample.waitNanoseconds[i], waitNsSnapshot_[i]);
            // For example, 50 waits that took 20 ms together over 10 seconds print as 5/2.
            appendFormatted(text, " %s %.0f/%.0f", kVif1WaitReasonNames[i], static_cast<double>(count) / s,
                            static_cast<double>(ns) / 1e6 / s);
        }
        text += "\n";
    }

    text += "[speed] GS per second:";
    // Starts where the worker's buckets end, so no counter has its snapshot moved twice in a
    // report.
    for (std::size_t i = kTimeBucketCount; i < kSpeedReportCounterCount; ++i) {
        const uint64_t delta = takeDelta(sample.counters[i], counterSnapshot_[i]);
        appendFormatted(text, " %s %.0f", kRuntimeCounterNames[i], static_cast<double>(delta) / s);
    }
    text += "\n";
    return text;
}

} // namespace nxr
