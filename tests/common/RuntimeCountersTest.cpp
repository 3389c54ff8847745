/*
 * Checks the shared counter array and the time accounts that split each thread's wall clock among
 * buckets. A thread's account holds its current bucket, the time of its last switch and the array
 * it books into; opening or closing a scope charges the time since that switch to the bucket being
 * left and moves the switch time on. The global totals are never reset here, so tests compare them
 * before and after, and read them once the worker threads are joined.
 */
#include "nxrRuntime/common/RuntimeCounters.h"

#include <gtest/gtest.h>

#include <thread>

namespace nxr {
namespace {

using Totals = std::array<uint64_t, kTimeBucketCount>;

// Loads the slots one by one, so the copy is a consistent set only while no thread is charging
// time.
template <class Array>
Totals snapshot(const Array& buckets) {
    Totals out{};
    for (std::size_t i = 0; i < kTimeBucketCount; ++i) {
        out[i] = buckets[i].load();
    }
    return out;
}

// Waits until the steady clock has moved at least `ns` past `from`.
void spinUntil(int64_t from, int64_t ns) {
    while (steadyNowNs() - from < ns) {
    }
}

constexpr int64_t kStep = 1'000'000; // 1 ms of wall clock per phase

TEST(RuntimeCounters, NamesFollowTheSlots) {
    for (std::size_t i = 0; i < kTimeBucketCount; ++i) {
        EXPECT_STREQ(kRuntimeCounterNames[i], kTimeBucketNames[i]);
    }
    EXPECT_STREQ(kRuntimeCounterNames[kCounterReadbacks], "readbacks");
    EXPECT_STREQ(kRuntimeCounterNames[kCounterGsFinish], "GS finish");
    EXPECT_STREQ(kRuntimeCounterNames[kCounterAudioTap], "");
    EXPECT_STREQ(kRuntimeCounterNames[kCounterVu1Calls], "vu1calls");
    EXPECT_STREQ(kRuntimeCounterNames[kCounterVu1Cap], "vu1cap");
    EXPECT_STREQ(kTimeBucketNames[kBucketGsTransfer], "GS transfer");
}

TEST(ThreadTimeAccount, ThreadWithoutScopesChargesNothing) {
    const Totals before = snapshot(gameThreadTimeBuckets);
    int64_t setUp = 0;
    // A new thread starts with an account of its own, already on game code and the global array,
    // whatever the main thread has done.
    std::thread([&] {
        const ThreadTimeAccount& account = currentThreadTimeAccount();
        EXPECT_EQ(account.bucket, kBucketGameCode);
        EXPECT_EQ(account.buckets, gameThreadTimeBuckets.data());
        setUp = account.since;
        // Time is booked at a switch. This thread spends 1 ms without opening a scope, so the
        // totals must not move.
        spinUntil(setUp, kStep);
    }).join();
    EXPECT_GT(setUp, 0);
    EXPECT_EQ(snapshot(gameThreadTimeBuckets), before);
}

TEST(ThreadTimeAccount, NestedScopesChargeTheirBucketsAndRestore) {
    const Totals before = snapshot(gameThreadTimeBuckets);
    int64_t start = 0;
    int64_t end = 0;
    std::thread([&] {
        ThreadTimeAccount& account = currentThreadTimeAccount();
        start = account.since;
        spinUntil(start, kStep); // charged to game code by the first scope
        {
            ThreadTimeScope gs(kBucketGs);
            EXPECT_EQ(account.bucket, kBucketGs);
            // Measured from the switch that opened this scope, so at least 1 ms falls in this
            // bucket whatever the earlier phases took.
            spinUntil(account.since, kStep);
            {
                ThreadTimeScope vif(kBucketVif);
                EXPECT_EQ(vif.savedBucket(), kBucketGs);
                EXPECT_EQ(account.bucket, kBucketVif);
                spinUntil(account.since, kStep);
            }
            EXPECT_EQ(account.bucket, kBucketGs);
            spinUntil(account.since, kStep);
        }
        EXPECT_EQ(account.bucket, kBucketGameCode);
        // Closing the outer scope was the last switch, so this is the moment up to which time has
        // been booked; anything later is in no bucket.
        end = account.since;
    }).join();
    const Totals after = snapshot(gameThreadTimeBuckets);
    uint64_t total = 0;
    for (std::size_t i = 0; i < kTimeBucketCount; ++i) {
        total += after[i] - before[i];
    }
    // Every nanosecond between set-up and the last switch is booked exactly once.
    EXPECT_EQ(total, static_cast<uint64_t>(end - start));
    EXPECT_GE(after[kBucketGameCode] - before[kBucketGameCode], static_cast<uint64_t>(kStep));
    // GS runs in two phases, before and after the nested VIF scope, hence twice the step.
    EXPECT_GE(after[kBucketGs] - before[kBucketGs], static_cast<uint64_t>(2 * kStep));
    EXPECT_GE(after[kBucketVif] - before[kBucketVif], static_cast<uint64_t>(kStep));
    EXPECT_EQ(after[kBucketVu1], before[kBucketVu1]);
}

TEST(ThreadTimeAccount, TwoThreadsChargeOneArray) {
    TimeBucketArray shared{};
    constexpr int kScopes = 2000;
    // Opens and closes empty scopes as fast as it can, so both threads keep adding to the same two
    // slots, and reports how much time its own account covered.
    auto work = [&](int32_t bucket, int64_t& booked) {
        ThreadTimeAccount& account = currentThreadTimeAccount();
        // Re-pointed the way the VIF1 worker books into its own array.
        account.buckets = shared.data();
        account.bucket = kBucketGameCode;
        // The clock restarts after the re-pointing so that the shared array receives just the time
        // counted from start.
        account.since = steadyNowNs();
        const int64_t start = account.since;
        for (int i = 0; i < kScopes; ++i) {
            ThreadTimeScope scope(bucket);
        }
        booked = account.since - start;
    };
    int64_t bookedA = 0;
    int64_t bookedB = 0;
    std::thread a(work, kBucketVu1, std::ref(bookedA));
    std::thread b(work, kBucketVu1, std::ref(bookedB));
    a.join();
    b.join();
    const Totals totals = snapshot(shared);
    uint64_t sum = 0;
    for (uint64_t t : totals) {
        sum += t;
    }
    // An add lost between the threads would leave the sum below the two booked spans together.
    EXPECT_EQ(sum, static_cast<uint64_t>(bookedA + bookedB));
    EXPECT_EQ(sum, totals[kBucketGameCode] + totals[kBucketVu1]);
}

TEST(ThreadTimeAccount, AClockReadBehindTheLastSwitchChargesNothing) {
    TimeBucketArray own{};
    std::thread([&] {
        ThreadTimeAccount& account = currentThreadTimeAccount();
        account.buckets = own.data();
        account.bucket = kBucketGameCode;
        // As if the previous read had come from a core whose counter runs a second ahead.
        const int64_t ahead = steadyNowNs() + 1'000'000'000;
        // Both switches below now read a clock about a second behind since. The negative
        // difference must not be added, as it would wrap to a huge unsigned value.
        account.since = ahead;
        {
            ThreadTimeScope vu1(kBucketVu1);
            // The switch time stays at the later reading; moving it back would let a later switch
            // charge the same stretch again.
            EXPECT_EQ(account.since, ahead);
        }
        EXPECT_EQ(account.since, ahead);
    }).join();
    EXPECT_EQ(snapshot(own), Totals{});
}

TEST(RuntimeCounters, ConcurrentAddsAreNotLost) {
    const uint64_t before = RuntimeCounters[kCounterGifPackets].load();
    auto bump = [] {
        for (int i = 0; i < 10000; ++i) {
            RuntimeCounters[kCounterGifPackets].fetch_add(1);
        }
    };
    std::thread a(bump);
    std::thread b(bump);
    a.join();
    b.join();
    // A plain read, add and write could overwrite the other thread's step and end below 20000.
    EXPECT_EQ(RuntimeCounters[kCounterGifPackets].load() - before, 20000u);
}

} // namespace
} // namespace nxr
