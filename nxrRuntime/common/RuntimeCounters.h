#pragma once

// Always-on statistics shared by every thread: a process-wide array of atomic counters, and
// per-thread accounts that split each thread's wall-clock time into named buckets. Readers work on
// differences against their own snapshots; nothing here is ever reset.

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "nxrRuntime/common/SteadyClock.h"

namespace nxr {

inline constexpr std::size_t kRuntimeCounterCount = 30;
inline constexpr std::size_t kTimeBucketCount = 10;

enum TimeBucket : int32_t {
    kBucketGameCode = 0,
    kBucketVu1 = 1,
    kBucketGs = 2,
    kBucketIop = 3,
    kBucketPresent = 4,
    kBucketVif = 5,
    kBucketGsDraw = 6,
    kBucketGsRead = 7,
    kBucketGsUpload = 8,
    kBucketGsTransfer = 9,
};

// Slots of RuntimeCounters. 0-9 are the VIF1 worker's time buckets.
enum RuntimeCounter : std::size_t {
    kCounterReadbacks = 10,
    kCounterReadbackKiB = 11,
    kCounterUploadKiB = 12,
    kCounterBatches = 13,
    kCounterTextureDecodes = 14,
    kCounterTransfers = 15,
    kCounterImageChunks = 16,
    kCounterVif1Kicks = 17,
    kCounterGifKicks = 18,
    kCounterVifIrqs = 19,
    kCounterGsSignalsServed = 20,
    kCounterGsFinish = 21,
    kCounterAudioTap = 22, // a function pointer, not a count
    kCounterVu1Calls = 23,
    kCounterXgkick = 24,
    kCounterGifPackets = 25,
    kCounterXgkickDone = 26,
    kCounterXyzf2PackedAdc = 27,
    kCounterXyzf2PackedKick = 28,
    kCounterVu1Cap = 29,
};

inline constexpr std::array<const char*, kTimeBucketCount> kTimeBucketNames = {
    "game code", "VU1", "GS", "IOP", "present", "VIF", "GS draw", "GS read", "GS upload", "GS transfer",
};

// Printed names by slot; the audio tap slot has none ("").
inline constexpr std::array<const char*, kRuntimeCounterCount> kRuntimeCounterNames = {
    "game code",
    "VU1",
    "GS",
    "IOP",
    "present",
    "VIF",
    "GS draw",
    "GS read",
    "GS upload",
    "GS transfer",
    "readbacks",
    "readback KiB",
    "upload KiB",
    "batches",
    "texture decodes",
    "transfers",
    "image chunks",
    "VIF1 kicks",
    "GIF kicks",
    "VIF irqs",
    "GS signals served",
    "GS finish",
    "",
    "vu1calls",
    "xgkick",
    "gifpackets",
    "xgkickdone",
    "xyzf2_packed_adc",
    "xyzf2_packed_kick",
    "vu1cap",
};

using AtomicCounterArray = std::array<std::atomic<uint64_t>, kRuntimeCounterCount>;
using TimeBucketArray = std::array<std::atomic<uint64_t>, kTimeBucketCount>;

extern AtomicCounterArray RuntimeCounters;
// Nanoseconds per bucket of every thread except the VIF1 worker (which books into
// RuntimeCounters 0-9).
extern TimeBucketArray gameThreadTimeBuckets;

struct ThreadTimeAccount {
    int32_t bucket;                 // the bucket now being charged
    int64_t since;                  // steady-clock nanoseconds of the last switch
    std::atomic<uint64_t>* buckets; // kTimeBucketCount totals that receive the charges
};

namespace detail {
// Constant-initialised, so reaching it needs no guard; `buckets` is null until the first use.
extern constinit thread_local ThreadTimeAccount threadTimeAccount;
void setUpThreadTimeAccount(ThreadTimeAccount& account);

inline void chargeAndSwitch(ThreadTimeAccount& account, int32_t next) {
    assert(next >= 0 && static_cast<std::size_t>(next) < kTimeBucketCount);
    // The counter-based clock may read a little earlier after the thread moved to another core, or
    // where it takes over from the system clock: such a read charges nothing rather than wrapping.
    const int64_t now = std::max(steadyNowNs(), account.since);
    account.buckets[account.bucket].fetch_add(static_cast<uint64_t>(now - account.since));
    account.since = now;
    account.bucket = next;
}
} // namespace detail

// The calling thread's account, set up on first use: bucket 0, since now, gameThreadTimeBuckets.
inline ThreadTimeAccount& currentThreadTimeAccount() {
    ThreadTimeAccount& account = detail::threadTimeAccount;
    if (account.buckets == nullptr) [[unlikely]] {
        detail::setUpThreadTimeAccount(account);
    }
    return account;
}

// Charges the time since the last switch to the current bucket, then makes `bucket` current; on
// destruction charges again and switches back to the bucket it found.
class ThreadTimeScope {
public:
    explicit ThreadTimeScope(int32_t bucket) {
        ThreadTimeAccount& account = currentThreadTimeAccount();
        saved_ = account.bucket;
        detail::chargeAndSwitch(account, bucket);
    }
    ~ThreadTimeScope() { detail::chargeAndSwitch(detail::threadTimeAccount, saved_); }
    ThreadTimeScope(const ThreadTimeScope&) = delete;
    ThreadTimeScope& operator=(const ThreadTimeScope&) = delete;

    int32_t savedBucket() const { return saved_; }

private:
    int32_t saved_;
};

// What the scope's end does: charge, then switch back to the bucket the scope found.
inline void restoreTimeBucket(const ThreadTimeScope& scope) {
    detail::chargeAndSwitch(currentThreadTimeAccount(), scope.savedBucket());
}

} // namespace nxr
