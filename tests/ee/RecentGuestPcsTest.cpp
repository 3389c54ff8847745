/*
 * Pins down the text made from each thread's ring of recent guest addresses, using short-lived
 * threads to get an empty ring, and the call pattern of the log rate limiter.
 */
#include "nxrRuntime/ee/RecentGuestPcs.h"
#include "nxrRuntime/common/LogRateLimiter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace nxr {
namespace {

// Each case runs on a fresh host thread, whose ring starts empty.
template <typename Body>
std::string onFreshThread(Body body) {
    std::string text;
    std::thread thread([&] {
        body();
        // Formatting has to happen on the recording thread, since the caller would read its own
        // ring; the join below makes `text` ready to return.
        text = formatRecentGuestPcs();
    });
    thread.join();
    return text;
}

TEST(RecentGuestPcs, TextListsTheThreadsAddressesOldestFirst) {
    EXPECT_EQ(onFreshThread([] {}), "(empty)");
    EXPECT_EQ(onFreshThread([] {
                  recordRecentGuestPc(0x100008u);
                  recordRecentGuestPc(0x100010u);
                  recordRecentGuestPc(0x100020u);
              }),
              "0x100008 -> 0x100010 -> 0x100020");
    // Address zero counts as a real entry, distinct from an empty ring.
    EXPECT_EQ(onFreshThread([] { recordRecentGuestPc(0u); }), "0x0");
}

TEST(RecentGuestPcs, KeepsTheLast64AcrossWrapAround) {
    auto expectedFrom = [](uint32_t first, uint32_t count) {
        std::string text;
        for (uint32_t i = 0; i < count; ++i) {
            char buffer[16];
            std::snprintf(buffer, sizeof(buffer), "0x%x", first + i * 4);
            text += (i ? " -> " : "") + std::string(buffer);
        }
        return text;
    };
    for (uint32_t records : {63u, 64u, 65u, 200u}) {
        const std::string text = onFreshThread([records] {
            for (uint32_t i = 0; i < records; ++i) {
                recordRecentGuestPc(0x200000u + i * 4);
            }
        });
        const uint32_t kept = records < 64 ? records : 64;
        // With 65 records the first is dropped and the text starts at 0x200004; with 200 it starts
        // at 0x200000 + 136 * 4 = 0x200220.
        EXPECT_EQ(text, expectedFrom(0x200000u + (records - kept) * 4, kept)) << records;
    }
}

TEST(RecentGuestPcs, RingsArePerThread) {
    recordRecentGuestPc(0x300000u);
    EXPECT_EQ(onFreshThread([] { recordRecentGuestPc(0x400000u); }), "0x400000");
    const std::string mine = formatRecentGuestPcs();
    // Only the last eight characters are compared, because this thread's ring is not fresh and may
    // hold earlier entries.
    EXPECT_EQ(mine.substr(mine.size() - 8), "0x300000");
    EXPECT_EQ(mine.find("0x400000"), std::string::npos);
}

TEST(LogRateLimiter, FirstOccurrenceThenEveryNth) {
    LogRateLimiter limiter(4);
    std::string pattern;
    for (int i = 0; i < 13; ++i) {
        pattern += limiter.shouldLog() ? 'y' : '.';
    }
    // Calls 1, 4, 8 and 12 log, so the period counts from the start, not from the first logged
    // call; the count includes suppressed calls.
    EXPECT_EQ(pattern, "y..y...y...y.");
    EXPECT_EQ(limiter.count(), 13u);
}

} // namespace
} // namespace nxr
