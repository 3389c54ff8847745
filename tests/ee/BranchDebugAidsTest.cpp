/*
 * Feeds single transfers to BranchDebugAids objects with hand-made settings and compares what they
 * write to stderr with exact expected text. The memory watch, the histogram of branch targets and
 * the counter line are driven separately, so one aid's output does not mix with another's. Time is
 * the scripted kernel's vblank, set by hand before a transfer, so interval edges are hit exactly.
 * Stderr capture has to start before the transfers and be collected before the text is compared.
 */
#include "nxrRuntime/ee/BranchDebugAids.h"
#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "tests/support/ScriptedSchedulerHooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nxr {
namespace {

using test::ScriptedSchedulerHooks;

// Only text closed by a newline becomes an entry: anything after the last newline is dropped, so
// an unfinished line shows up as a missing one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    return out;
}

TEST(BranchDebugSettings, WatchAddressIsMaskedHexWithRoomForEightBytes) {
    struct Case {
        const char* text;
        bool on;
        uint32_t offset;
    };
    // Text is read as hex with or without 0x. 0x20001007 loses its high bit and its low three
    // bits, which leaves 0x1000. 1FFFFFC drops to 0x1FFFFF8, the last offset where eight bytes
    // still fit in 32 MB. 3FFFFF8 must turn the watch off and not fold back to 0x1FFFFF8.
    for (const Case& c : {Case{nullptr, false, 0}, Case{"0", false, 0}, Case{"1000", true, 0x1000},
                          Case{"0x20001007", true, 0x1000}, Case{"1FFFFF8", true, 0x1FFFFF8},
                          Case{"1FFFFFC", true, 0x1FFFFF8}, Case{"2000000", false, 0},
                          Case{"3FFFFF8", false, 0}, Case{"zz", false, 0}}) {
        BranchDebugSettings settings;
        settings.setWatch(c.text);
        EXPECT_EQ(settings.watchOn, c.on) << (c.text ? c.text : "(unset)");
        EXPECT_EQ(settings.watchOffset, c.offset) << (c.text ? c.text : "(unset)");
    }
    EXPECT_FALSE(BranchDebugAids(BranchDebugSettings{}).active());
}

TEST(BranchDebugAids, WatchReportsChangesAfterTheFirstLookAndStopsAfter64Lines) {
    std::vector<uint8_t> rdram(32u << 20, 0);
    BranchDebugSettings settings;
    settings.setWatch("2000");
    BranchDebugAids aids(settings);
    ASSERT_TRUE(aids.active());
    R5900Context ctx;
    ctx.setGpr32(kRegSp, 0x1F00000);
    ctx.setGpr32(kRegRa, 0x100100);
    ScriptedSchedulerHooks kernel;
    kernel.threadId = 3;
    auto setValue = [&](uint64_t v) { std::memcpy(rdram.data() + 0x2000, &v, 8); };

    testing::internal::CaptureStderr();
    setValue(5);
    aids.onTransfer(rdram.data(), ctx, 0x100010, 0x100200, &kernel); // first look: remembered, silent
    aids.onTransfer(rdram.data(), ctx, 0x100010, 0x100200, &kernel); // unchanged: silent
    setValue(0x1122334455667788ull);
    aids.onTransfer(rdram.data(), ctx, 0x100018, 0x100300, nullptr); // no kernel: thread -2
    // The change above gave the first line, v = 0 gives the second and v = 62 the sixty-fourth,
    // hence 0x3d -> 0x3e in out[63]. The 37 changes after that must stay silent.
    for (uint64_t v = 0; v < 100; ++v) {
        setValue(v);
        aids.onTransfer(rdram.data(), ctx, 0x100020, 0x100400, &kernel);
    }
    const auto out = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(out.size(), 64u);
    // rfind with position 0 is a starts-with test, so whatever follows "trace=" is left unchecked.
    EXPECT_EQ(out[0].rfind("[watch] 0x2000 0x5 -> 0x1122334455667788 thread=-2 at branch src=0x100018 -> "
                           "0x100300 sp=0x1f00000 ra=0x100100 trace=",
                           0),
              0u)
        << out[0];
    EXPECT_EQ(out[1].rfind("[watch] 0x2000 0x1122334455667788 -> 0x0 thread=3 ", 0), 0u) << out[1];
    EXPECT_EQ(out[63].rfind("[watch] 0x2000 0x3d -> 0x3e thread=3 ", 0), 0u) << out[63];
}

TEST(BranchDebugAids, HistogramCountsEveryTransferAndPrintsTopEntriesPerInterval) {
    BranchDebugSettings settings;
    settings.histInterval = 10;
    settings.histTop = 2;
    BranchDebugAids aids(settings);
    R5900Context ctx;
    ScriptedSchedulerHooks kernel;

    testing::internal::CaptureStderr();
    aids.onTransfer(nullptr, ctx, 0, 0x100300, nullptr); // no kernel: not counted
    for (uint32_t target : {0x100100u, 0x100200u, 0x100100u, 0x100100u, 0x100200u, 0x100300u}) {
        aids.onTransfer(nullptr, ctx, 0, target, &kernel);
    }
    // The transfer that reaches the interval is counted before the line is printed: 0x100100 had
    // three and this one makes the 4 shown at tick 10. 0x100300 misses the top two but still
    // counts in distinct=3.
    kernel.vblank = 10;
    aids.onTransfer(nullptr, ctx, 0, 0x100100u, &kernel);
    aids.onTransfer(nullptr, ctx, 0, 0x100400u, &kernel); // new interval: map emptied
    // Tick 19 is still inside the second interval, so this only raises 0x100400 to 2; the transfer
    // at tick 20 adds 0x100500 and prints.
    kernel.vblank = 19;
    aids.onTransfer(nullptr, ctx, 0, 0x100400u, &kernel);
    kernel.vblank = 20;
    aids.onTransfer(nullptr, ctx, 0, 0x100500u, &kernel);
    const auto out = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "[funchist] tick=10 100100:4 100200:2 distinct=3");
    EXPECT_EQ(out[1], "[funchist] tick=20 100400:2 100500:1 distinct=2");
}

TEST(BranchDebugAids, HistogramTopLargerThanTheMapPrintsAll) {
    BranchDebugSettings settings;
    settings.histInterval = 1;
    settings.histTop = 100;
    BranchDebugAids aids(settings);
    R5900Context ctx;
    ScriptedSchedulerHooks kernel;
    kernel.vblank = 1;
    testing::internal::CaptureStderr();
    aids.onTransfer(nullptr, ctx, 0, 0xABC0u, &kernel);
    // The whole capture is compared, which also pins the closing newline and the lower-case,
    // unpadded hex.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[funchist] tick=1 abc0:1 distinct=1\n");
}

TEST(BranchDebugAids, GfxLineShowsCountersSinceThePreviousLine) {
    BranchDebugSettings settings;
    settings.gfxInterval = 60;
    BranchDebugAids aids(settings);
    R5900Context ctx;
    ScriptedSchedulerHooks kernel;
    // Each counter holds its own index, so two swapped fields would show in the line. Storing, not
    // adding, also wipes what earlier tests left in these shared counters.
    for (size_t i = kCounterVu1Calls; i <= kCounterVu1Cap; ++i) {
        RuntimeCounters[i].store(i);
    }
    testing::internal::CaptureStderr();
    kernel.vblank = 59;
    aids.onTransfer(nullptr, ctx, 0, 0, &kernel);
    kernel.vblank = 60;
    aids.onTransfer(nullptr, ctx, 0, 0, &kernel);
    RuntimeCounters[kCounterXgkick].fetch_add(5);
    // Jumping past 120 gives one line, not two, and it carries the real tick 130. Only the 5 added
    // since the first line may appear.
    kernel.vblank = 130;
    aids.onTransfer(nullptr, ctx, 0, 0, &kernel);
    const auto out = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "[gfx] tick=60 vu1calls=23 xgkick=24 gifpackets=25 xgkickdone=26 xyzf2_packed_adc=27 "
                      "xyzf2_packed_kick=28 vu1cap=29");
    EXPECT_EQ(out[1], "[gfx] tick=130 vu1calls=0 xgkick=5 gifpackets=0 xgkickdone=0 xyzf2_packed_adc=0 "
                      "xyzf2_packed_kick=0 vu1cap=0");
}

// The follower captures nothing, so the tick reaches the test through this variable. It starts at
// 0, which stands for "not called yet".
uint64_t followedTick = 0;
void recordFollowedTick(uint64_t tick) {
    followedTick = tick;
}

TEST(BranchDebugAids, GfxLineFollowerRunsAfterEachLineWithItsTick) {
    BranchDebugSettings settings;
    settings.gfxInterval = 10;
    BranchDebugAids aids(settings);
    aids.setGfxLineFollower(&recordFollowedTick);
    R5900Context ctx;
    ScriptedSchedulerHooks kernel;
    testing::internal::CaptureStderr();
    kernel.vblank = 9;
    aids.onTransfer(nullptr, ctx, 0, 0, &kernel);
    EXPECT_EQ(followedTick, 0u);
    kernel.vblank = 12;
    aids.onTransfer(nullptr, ctx, 0, 0, &kernel);
    // The text is thrown away, but the call is needed: it ends the capture, and GoogleTest allows
    // only one stderr capture at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(followedTick, 12u);
}

} // namespace
} // namespace nxr
