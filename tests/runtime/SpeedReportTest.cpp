/*
 * Drives the periodic speed report with a hand-set clock and sample, and checks when it is due,
 * what its text says and how it behaves with two callers. The first offer() only starts the
 * period; a later one reads the sample once the period is over and prints rates against the values
 * last taken. The last test covers the source of real samples, the process-wide counters, which
 * must be read without being changed.
 */
#include "nxrRuntime/runtime/SpeedReport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace nxr {
namespace {

// The clock and the time buckets count nanoseconds.
constexpr int64_t kSecond = 1000000000;

// A report over a clock and a sample that the test sets by hand.
class SpeedReportTest : public ::testing::Test {
protected:
    SpeedReport report{[this] { return now; },
                       [this] {
                           ++samples;
                           return sample;
                       }};
    // Not 0, so that a period counted from zero instead of from the first call would come due too
    // early, at the second offer.
    int64_t now = 5 * kSecond;
    int samples = 0;
    SpeedSample sample;
};

TEST_F(SpeedReportTest, AtMostOncePerTenSecondsFromTheFirstCall) {
    EXPECT_FALSE(report.offer()); // starts the period
    now += 10 * kSecond - 1;
    EXPECT_FALSE(report.offer());
    EXPECT_EQ(samples, 0); // nothing is read until a report is due
    now += 1;
    EXPECT_TRUE(report.offer());
    // The period starts again at each report: 9 seconds after it is too soon, 11 is enough.
    now += 9 * kSecond;
    EXPECT_FALSE(report.offer());
    now += 2 * kSecond;
    EXPECT_TRUE(report.offer());
    EXPECT_EQ(samples, 2);
}

// The first report measures from zero: 600 vblanks in 10 s are 60.0, and 5 s of game code in 10 s
// are 500 ms per second. Audio events are printed as the sample gives them, neither divided by the
// time nor subtracted.
TEST_F(SpeedReportTest, LinesArePerSecondDifferences) {
    EXPECT_FALSE(report.offer());
    now += 10 * kSecond;
    sample.vblankCount = 600;
    sample.queuedAudioFrames = 4096;
    sample.audioBacklogDrops = 3;
    sample.audioStretched = 2;
    sample.audioDry = 1;
    sample.gameThreadBuckets[kBucketGameCode] = 5 * kSecond;
    sample.gameThreadBuckets[kBucketIop] = kSecond / 2;
    sample.counters[kCounterBatches] = 12000;
    sample.counters[kCounterGsFinish] = 600;
    sample.waitCounts[0] = 50; // no VIF1 worker time yet: not printed, not taken
    EXPECT_EQ(
        *report.offer(),
        "[speed] 60.0 vblanks/s (60 = full speed), audio: 3 backlog drops, 2 stretched, 1 dry, 4096 frames "
        "buffered\n"
        "[speed] game thread ms per second: game code 500 VU1 0 GS 0 IOP 50 present 0 VIF 0 GS draw 0 GS "
        "read 0 "
        "GS upload 0 GS transfer 0\n"
        "[speed] GS per second: readbacks 0 readback KiB 0 upload KiB 0 batches 1200 texture decodes 0 "
        "transfers 0 image chunks 0 VIF1 kicks 0 GIF kicks 0 VIF irqs 0 GS signals served 0 GS finish 60\n");

    // Twenty seconds later: the counters kept growing and are read as differences.
    now += 20 * kSecond;
    // (1500 - 600) / 20 s = 45.0 vblanks, and game code (9 - 5) s / 20 = 200 ms per second.
    sample.vblankCount = 1500;
    sample.audioBacklogDrops = 0;
    sample.audioStretched = 0;
    sample.audioDry = 0;
    sample.queuedAudioFrames = 0;
    sample.gameThreadBuckets[kBucketGameCode] = 9 * kSecond;
    sample.counters[kCounterBatches] = 12000 + 2000;
    // The worker's times sit in the counters array under the bucket indices. Busy is VU1 200 + VIF
    // 100 = 300; the 2 s under the game code index do not enter it.
    sample.counters[kBucketGameCode] = 2 * kSecond;
    sample.counters[kBucketVu1] = 4 * kSecond;
    sample.counters[kBucketVif] = 2 * kSecond;
    // 100 waits / 20 s = 5 per second, and 1 s of waiting / 20 = 50 ms.
    sample.waitCounts[0] = 50 + 50; // 100 since the start: the first 50 were never taken
    sample.waitNanoseconds[0] = kSecond;
    sample.waitCounts[6] = 20;
    const std::string second = *report.offer();
    EXPECT_EQ(
        second,
        "[speed] 45.0 vblanks/s (60 = full speed), audio: 0 backlog drops, 0 stretched, 0 dry, 0 frames "
        "buffered\n"
        "[speed] game thread ms per second: game code 200 VU1 0 GS 0 IOP 0 present 0 VIF 0 GS draw 0 GS read "
        "0 "
        "GS upload 0 GS transfer 0\n"
        "[speed] VIF1 thread ms per second: busy 300 (VU1 200 VIF 100)\n"
        "[speed] game thread waits for the VIF1 thread (per second, count/ms): GS access 5/50 GIF 0/0 other "
        "DMA 0/0 GS registers 0/0 VIF registers 0/0 VU1 memory 0/0 present 1/0\n"
        "[speed] GS per second: readbacks 0 readback KiB 0 upload KiB 0 batches 100 texture decodes 0 "
        "transfers 0 image chunks 0 VIF1 kicks 0 GIF kicks 0 VIF irqs 0 GS signals served 0 GS finish 0\n");
}

TEST_F(SpeedReportTest, ASecondCallerDoesNotWait) {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    SpeedReport blocking([this] { return now; },
                         [&] {
                             // Holds the reporter inside offer() until the test has made its own
                             // call. If that call waited for the reporter, release would not be
                             // set and the test would hang.
                             inside = true;
                             while (!release) {
                                 std::this_thread::yield();
                             }
                             return SpeedSample{};
                         });
    EXPECT_FALSE(blocking.offer());
    // Moved on before the thread starts, so both callers see a period that is over and only the
    // held report explains the refusal.
    now += 10 * kSecond;
    std::thread reporter([&] { EXPECT_TRUE(blocking.offer()); });
    while (!inside) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(blocking.offer()); // the reporter holds the report: skipped, not waited for
    release = true;
    reporter.join();
}

// The counters belong to the process and may hold counts from other tests, so only differences are
// compared.
TEST(SpeedSampleTest, ReadsTheProcessCountersWithoutResettingThem) {
    SpeedSample before;
    sampleRuntimeCounters(before);
    RuntimeCounters[kCounterTransfers] += 7;
    gameThreadTimeBuckets[kBucketGs] += 11;
    SpeedSample after;
    sampleRuntimeCounters(after);
    EXPECT_EQ(after.counters[kCounterTransfers] - before.counters[kCounterTransfers], 7u);
    EXPECT_EQ(after.gameThreadBuckets[kBucketGs] - before.gameThreadBuckets[kBucketGs], 11u);
    EXPECT_EQ(RuntimeCounters[kCounterTransfers].load(), after.counters[kCounterTransfers]);
}

} // namespace
} // namespace nxr
