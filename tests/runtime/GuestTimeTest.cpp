// Guest time that the yield checks count inline reaches the EE timers before the guest looks at them.

#include <gtest/gtest.h>

#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {
namespace {

constexpr uint32_t kT0Count = 0x10000000, kT0Mode = 0x10000010, kGifStat = 0x10003020;
constexpr uint32_t kModeCountBusClock = 0x80; // CUE, CLKS 0: one count per two EE cycles
constexpr uint32_t kFqc = 0x1F000000;

TEST(GuestTimeTest, TimerCountAndGifQueueSeeEveryCountedYieldCheck) {
    PS2Runtime rt;
    ASSERT_TRUE(rt.memory.initialize(kRdramSize));
    rt.memory.write32(kT0Mode, kModeCountBusClock);
    for (int i = 0; i < 100; ++i) {
        ASSERT_FALSE(rt.checkYield(32));
    }
    EXPECT_EQ(rt.memory.read32(kT0Count), 100u * 32 / 2);
    rt.memory.write32(kT0Count, 0);
    EXPECT_EQ(rt.memory.read32(kT0Count), 0u); // the write came after the counted ticks

    // A timer step drains the GIF FIFO count; one counted check must do the same.
    rt.memory.write32(kGifStat, kFqc);
    EXPECT_EQ(rt.memory.read32(kGifStat) & kFqc, kFqc);
    ASSERT_FALSE(rt.checkYield(32));
    EXPECT_EQ(rt.memory.read32(kGifStat) & kFqc, 0u);
}

} // namespace
} // namespace nxr
