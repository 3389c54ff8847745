#include "tests/memory/MemoryFixture.h"

namespace nxr {
namespace {

constexpr uint32_t timerReg(uint32_t timer, uint32_t field) {
    return 0x10000000u + timer * 0x800u + field * 0x10u;
}
enum { kCount, kMode, kComp, kHold };

using Timers = MemoryTest;

TEST_F(Timers, EachClockRateCountsExactTicks) {
    const struct {
        uint32_t clks;
        uint64_t cycles;
        uint32_t count;
    } cases[] = {
        {0, 200000, 100000 % 0x10000}, // 2 cycles a tick
        {0, 294912000, 0},             // one second: a whole number of wraps
        {1, 32 * 1000 + 31, 1000},     // 32 cycles a tick, remainder kept
        {2, 512 * 77, 77},
        {3, 294912000, 15734 % 0x10000}, // horizontal blanks in one second
        {3, 18743, 0},                   // 18,743.6 cycles a tick
        {3, 18744, 1},
    };
    for (const auto& c : cases) {
        mem.writeIORegister(timerReg(0, kMode), 0x80 | c.clks);
        mem.writeIORegister(timerReg(0, kCount), 0);
        EXPECT_EQ(mem.advanceTimers(c.cycles), 0u);
        EXPECT_EQ(mem.readIORegister(timerReg(0, kCount)), c.count) << c.clks << " " << c.cycles;
    }
}

TEST_F(Timers, RemainderCarriesAcrossAdvancesUntilCountIsWritten) {
    mem.writeIORegister(timerReg(0, kMode), 0x80);
    mem.advanceTimers(1);
    mem.advanceTimers(1);
    EXPECT_EQ(mem.readIORegister(timerReg(0, kCount)), 1u);
    mem.advanceTimers(1);
    mem.writeIORegister(timerReg(0, kCount), 0);
    mem.advanceTimers(1);
    EXPECT_EQ(mem.readIORegister(timerReg(0, kCount)), 0u);
    mem.writeIORegister(timerReg(0, kMode), 0x81); // a CLKS change drops the remainder too
    EXPECT_EQ(mem.timers[0].accumulator, 0u);
}

TEST_F(Timers, CompareEdgeRaisesOnceUntilEqufIsCleared) {
    mem.writeIORegister(timerReg(1, kMode), 0x182); // CUE, CMPE, CLKS 2
    mem.writeIORegister(timerReg(1, kComp), 100);
    EXPECT_EQ(mem.cyclesUntilTimerEvent(), 51200u);
    EXPECT_EQ(mem.advanceTimers(51199), 0u);
    EXPECT_EQ(mem.readIORegister(timerReg(1, kCount)), 99u);
    EXPECT_EQ(mem.cyclesUntilTimerEvent(), 1u);
    EXPECT_EQ(mem.advanceTimers(1), 2u);
    EXPECT_EQ(mem.readIORegister(timerReg(1, kMode)) & 0x400u, 0x400u);
    EXPECT_EQ(mem.cyclesUntilTimerEvent(), ~0ull); // EQUF set: no event armed
    EXPECT_EQ(mem.advanceTimers(51200 * 0x100), 0u);
    mem.writeIORegister(timerReg(1, kMode), 0x582); // write one to clear EQUF
    EXPECT_EQ(mem.readIORegister(timerReg(1, kMode)), 0x182u);
}

TEST_F(Timers, ZeroReturnWrapsAtTheCompareValue) {
    mem.writeIORegister(timerReg(2, kMode), 0x1C0); // ZRET, CUE, CMPE, CLKS 0
    mem.writeIORegister(timerReg(2, kComp), 10);
    EXPECT_EQ(mem.advanceTimers(50), 4u);
    EXPECT_EQ(mem.readIORegister(timerReg(2, kCount)), 5u);
}

TEST_F(Timers, OverflowRaisesWithOvfeAndIsPredicted) {
    mem.writeIORegister(timerReg(3, kMode), 0x280); // CUE, OVFE, CLKS 0
    mem.writeIORegister(timerReg(3, kCount), 0xFFF0);
    EXPECT_EQ(mem.cyclesUntilTimerEvent(), 32u);
    EXPECT_EQ(mem.advanceTimers(31), 0u);
    EXPECT_EQ(mem.advanceTimers(1), 8u);
    EXPECT_EQ(mem.readIORegister(timerReg(3, kMode)), 0xA80u);
    EXPECT_EQ(mem.readIORegister(timerReg(3, kCount)), 0u);

    // With ZRET the counter returns at the compare value before it can overflow.
    mem.writeIORegister(timerReg(3, kMode), 0xAC0 | 0x100); // clear OVFF, ZRET, CMPE
    mem.writeIORegister(timerReg(3, kComp), 0x10);
    EXPECT_EQ(mem.cyclesUntilTimerEvent(), 32u); // the compare event at 16 ticks
    EXPECT_EQ(mem.advanceTimers(0x20000 * 2), 8u);
    EXPECT_EQ(mem.timers[3].mode & 0xC00u, 0x400u); // EQUF only
}

TEST_F(Timers, IdleTimersNeverWake) {
    EXPECT_EQ(mem.cyclesUntilTimerEvent(), ~0ull);
    mem.writeIORegister(timerReg(0, kMode), 0x80); // counting, nothing enabled
    EXPECT_EQ(mem.cyclesUntilTimerEvent(), ~0ull);
    EXPECT_EQ(mem.advanceTimers(0), 0u);
    mem.writeIORegister(timerReg(0, kHold), 0x12345);
    EXPECT_EQ(mem.readIORegister(timerReg(0, kHold)), 0x2345u);
    mem.resetTimers();
    EXPECT_EQ(mem.readIORegister(timerReg(0, kMode)), 0u);
}

} // namespace
} // namespace nxr
