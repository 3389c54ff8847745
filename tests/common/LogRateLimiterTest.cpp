/*
 * Four threads make 2500 calls each on one limiter with interval 4; however they interleave, it
 * must count 10000 calls and let 2501 through, which fails if a count is lost or seen by two
 * threads.
 */
#include "nxrRuntime/common/LogRateLimiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace nxr {
namespace {

TEST(LogRateLimiter, ThreadsShareOneCountWithoutLostOrDoubledLines) {
    LogRateLimiter limiter(4);
    std::atomic<int> logged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2500; ++i) {
                if (limiter.shouldLog()) {
                    logged.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(limiter.count(), 10000u);
    EXPECT_EQ(logged.load(), 1 + 10000 / 4); // the first, then occurrences 4, 8, ..., 10000
}

} // namespace
} // namespace nxr
