#include "nxrRuntime/common/RuntimeCounters.h"

namespace nxr {

// Constant-initialised, so other static initialisers may bump them safely.
constinit AtomicCounterArray RuntimeCounters{};
constinit TimeBucketArray gameThreadTimeBuckets{};

namespace detail {

constinit thread_local ThreadTimeAccount threadTimeAccount{kBucketGameCode, 0, nullptr};

void setUpThreadTimeAccount(ThreadTimeAccount& account) {
    account = ThreadTimeAccount{kBucketGameCode, steadyNowNs(), gameThreadTimeBuckets.data()};
}

} // namespace detail

} // namespace nxr
