#include "nxrRuntime/common/RuntimeCounters.h"

#include <cassert>
#include <chrono>

namespace nxr {

// Constant-initialised, so other static initialisers may bump them safely.
constinit AtomicCounterArray RuntimeCounters{};
constinit TimeBucketArray gameThreadTimeBuckets{};

namespace {

void chargeAndSwitch(ThreadTimeAccount& account, int32_t next) {
    assert(next >= 0 && static_cast<std::size_t>(next) < kTimeBucketCount);
    const int64_t now = steadyNowNs();
    account.buckets[account.bucket].fetch_add(static_cast<uint64_t>(now - account.since));
    account.since = now;
    account.bucket = next;
}

} // namespace

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ThreadTimeAccount& currentThreadTimeAccount() {
    thread_local ThreadTimeAccount account{kBucketGameCode, steadyNowNs(), gameThreadTimeBuckets.data()};
    return account;
}

ThreadTimeScope::ThreadTimeScope(int32_t bucket) {
    ThreadTimeAccount& account = currentThreadTimeAccount();
    saved_ = account.bucket;
    chargeAndSwitch(account, bucket);
}

ThreadTimeScope::~ThreadTimeScope() {
    restoreTimeBucket(*this);
}

void restoreTimeBucket(const ThreadTimeScope& scope) {
    chargeAndSwitch(currentThreadTimeAccount(), scope.savedBucket());
}

} // namespace nxr
