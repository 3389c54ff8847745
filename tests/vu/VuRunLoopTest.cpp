// The run loop: start addresses, the E bit and D/T stops, budgets and their resumption, the
// constant VF0/VI0, the swap register, the decode cache, the flag-use scan and fault handling.

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "tests/vu/VuTestRig.h"

namespace nxr::test {
namespace {

// Drives the run loop at its edges: where a run starts, what ends it, and what a later run finds
// left over. The tests load micro code into a VuTestRig, then call execute to begin at an address
// or resume to carry on from the current pc, often with a cycle budget. Registers, pipeline queues
// and the decode cache live in the core and persist between those calls. The fault counter is
// shared by the whole process, so it is compared with a value read beforehand.
TEST(VuRunLoop, StartAddressIsMaskedPerUnit) {
    // 0x4008 wraps to 8 in VU1's 16 KB of micro memory and 0x1010 to 0x10 in VU0's 4 KB. The
    // program at offset 0 is a decoy that sets VI1 if the start address is lost.
    for (const auto& [unit, start, offset] : {std::tuple{1, 0x4008u, 8u}, std::tuple{0, 0x1010u, 0x10u}}) {
        VuTestRig rig(static_cast<uint8_t>(unit));
        rig.load("nop | iaddiu vi1, vi0, 1 [e]\nnop | nop\n");
        rig.load("nop | iaddiu vi2, vi0, 7 [e]\nnop | nop\n", offset);
        rig.execute(start);
        EXPECT_EQ(rig.core->regs.vi[1], 0) << unit;
        EXPECT_EQ(rig.core->regs.vi[2], 7) << unit;
        EXPECT_EQ(rig.core->regs.pc, offset + 16) << unit;
    }
}

TEST(VuRunLoop, EndBitAndStops) {
    struct Case {
        const char* name;
        const char* program;
        bool dEnable, tEnable;
        uint32_t pc;
        bool dStop, tStop;
        int32_t vi1, vi2;
    };
    // Pairs sit at 0, 8, 16 and 24, the target being 24. The one pair that runs after the E bit is
    // also the branch's delay slot, so pc reaches the target while VI2 stays 0.
    const char* kBranchInEndPair = "nop | b target [e]\nnop | iaddiu vi1, vi0, 1\nnop | iaddiu vi2, vi0, 1\n"
                                   "target:\nnop | iaddiu vi2, vi0, 2\n";
    // A D stop has no trailing pair: with DE set the run ends at pc 8, whereas with DE clear the E
    // bit on the second pair lets it go on to 24.
    const char* kDStop = "nop | iaddiu vi1, vi0, 1 [d]\nnop | iaddiu vi2, vi0, 1 [e]\nnop | nop\n";
    // The stop waits for the delay slot, so pc ends on the branch target, 32, with nothing there
    // executed yet.
    const char* kTStopOnBranch = "nop | b target [t]\nnop | iaddiu vi1, vi0, 1\nnop | nop [e]\nnop | nop\n"
                                 "target:\nnop | iaddiu vi2, vi0, 1 [e]\nnop | nop\n";
    const Case cases[] = {
        {"a branch in the E pair runs its delay slot, the run ends at the target", kBranchInEndPair, false,
         false, 24, false, false, 1, 0},
        {"a D bit with DE clear changes nothing", kDStop, false, false, 24, false, false, 1, 1},
        {"a D bit with DE set ends the run after its pair", kDStop, true, false, 8, true, false, 1, 0},
        {"a T bit on a branch ends the run after the delay slot", kTStopOnBranch, false, true, 32, false,
         true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VuTestRig rig;
        rig.load(c.program);
        rig.core->regs.dbitEnable = c.dEnable;
        rig.core->regs.tbitEnable = c.tEnable;
        rig.execute();
        EXPECT_EQ(rig.core->regs.pc, c.pc);
        EXPECT_EQ(rig.core->regs.dbitStop, c.dStop);
        EXPECT_EQ(rig.core->regs.tbitStop, c.tStop);
        EXPECT_EQ(rig.core->regs.vi[1], c.vi1);
        EXPECT_EQ(rig.core->regs.vi[2], c.vi2);
        EXPECT_FALSE(rig.core->regs.ebitPending || rig.core->regs.stopPending);
    }
}

TEST(VuRunLoop, BudgetEndsARunThatNeverEndsAndTheNextStartDrainsIt) {
    VuTestRig rig;
    rig.load("loop:\nadd.x vf3, vf1, vf2 | b loop\nnop | nop\n");
    rig.load("nop | nop [e]\nnop | nop\n", 0x100);
    rig.setVfBits(1, 0x7F7FFFFF, 0, 0, 0);
    rig.setVfBits(2, 0x7F7FFFFF, 0, 0, 0);
    rig.execute(0, 10);
    EXPECT_EQ(rig.core->cycle, 10u);
    EXPECT_TRUE(rig.core->pipelineBusy()); // the last flag updates are still queued
    const uint32_t macBefore = rig.core->regs.mac;
    // MAC already holds 0x8000 from earlier passes. Clearing it, with a second program that does
    // no arithmetic, leaves the queued updates as the only source of the value seen after the next
    // start.
    rig.core->regs.mac = 0;
    rig.execute(0x100);
    EXPECT_EQ(rig.core->regs.mac, 0x8000u); // landed in the drain before the second start
    EXPECT_EQ(macBefore, 0x8000u);
}

TEST(VuRunLoop, AStallPastTheBudgetLeavesThePcOnTheStalledPair) {
    VuTestRig rig;
    rig.load("nop | div q, vf1.x, vf1.x\nnop | waitq\nnop | nop [e]\nnop | nop\n");
    // The DIV issues at cycle 0 and Q is ready at 7, so a budget of 3 runs out inside the WAITQ
    // stall with pc still 8. Once resumed, WAITQ issues at 7 and the last two pairs at 8 and 9,
    // which makes 10 cycles.
    rig.execute(0, 3);
    EXPECT_EQ(rig.core->cycle, 3u);
    EXPECT_EQ(rig.core->regs.pc, 8u);
    rig.resume(100);
    EXPECT_EQ(rig.core->cycle, 10u); // WAITQ issued at 7, as in one run
}

TEST(VuRunLoop, Vf0AndVi0StayConstantAfterEveryPair) {
    VuTestRig rig;
    rig.load("add.xyzw vf0, vf1, vf1 | lq.xyzw vf0, 0(vi0)\n"
             "nop | iaddiu vi0, vi1, 5\n"
             "nop | mfir.xyzw vf0, vi1\n"
             "nop | move.w vf0, vf1 [e]\nnop | nop\n");
    rig.setVf(1, 3, 3, 3, 3);
    rig.core->regs.vi[1] = 9;
    rig.storeQuad(0, {1, 2, 3, 4});
    rig.execute(0, 1);
    // Stepping one cycle at a time would expose a write that lands late. The program aims at VF0
    // and VI0 through the upper half, a load, IADDIU, MFIR and MOVE; the IADDIU, for one, would
    // leave 9 + 5 = 14.
    for (int step = 0; step < 6; ++step) {
        EXPECT_EQ(rig.core->regs.vf[0][0], 0u);
        EXPECT_EQ(rig.core->regs.vf[0][1], 0u);
        EXPECT_EQ(rig.core->regs.vf[0][2], 0u);
        EXPECT_EQ(rig.core->regs.vf[0][3], F(1));
        EXPECT_EQ(rig.core->regs.vi[0], 0);
        rig.resume(1);
    }
}

TEST(VuRunLoop, TheLowerHalfReadsTheSwapRegisterBeforeTheUpperWroteIt) {
    VuTestRig rig;
    rig.load("add.xyzw vf5, vf1, vf2 | sq.xyzw vf5, 0(vi0)\n"
             "add.x vf6, vf1, vf2 | lq.xyzw vf6, 1(vi0) [e]\nnop | nop\n");
    rig.setVf(1, 1, 1, 1, 1);
    rig.setVf(2, 2, 2, 2, 2);
    // 7 differs from the sum 1 + 2 = 3, so the stored word tells which VF5 the lower half read.
    rig.setVf(5, 7, 7, 7, 7);
    rig.storeQuad(16, {9, 9, 9, 9});
    rig.execute();
    EXPECT_EQ(rig.dataWord(0), F(7));         // the store saw the old VF5
    EXPECT_EQ(rig.core->regs.vf[5][0], F(3)); // and VF5 holds the sum
    EXPECT_EQ(rig.core->regs.vf[6][0], F(3)); // the upper result wins over the load
}

// A program with stalls, Q and P results, flags, a loop, stores and a kick.
constexpr const char* kMixedProgram = "nop | iaddiu vi1, vi0, 0x10\n"
                                      "nop | lq.xyzw vf1, 0(vi1)\n"
                                      "mul.xyzw vf2, vf1, vf1 | div q, vf1.x, vf1.y\n"
                                      "addq.xyzw vf3, vf2, q | waitq\n"
                                      "mulq.xyzw vf4, vf3, q | esadd p, vf1\n"
                                      "clip vf4, vf1 | iaddiu vi2, vi0, 3\n"
                                      "loop:\n"
                                      "add.xyzw vf5, vf5, vf4 | isubiu vi2, vi2, 1\n"
                                      "nop | ibne vi2, vi0, loop\n"
                                      "max.xyzw vf6, vf5, vf1 | sq.xyzw vf5, 1(vi1)\n"
                                      "nop | waitp\n"
                                      "nop | mfp.x vf7, p\n"
                                      "nop | fsand vi3, 0xfff\n"
                                      "nop | fmand vi4, vi5\n"
                                      "nop | fcget vi6\n"
                                      "nop | iaddiu vi7, vi0, 0x20\n"
                                      "nop | xgkick vi7\n"
                                      "add.x vf8, vf1, vf1 | nop [e]\n"
                                      "nop | sq.xyzw vf6, 2(vi1)\n";

// The program's VI1 = 0x10 counts quadwords, so it loads from byte 0x100 and stores to 0x110 and
// 0x120. VI7 = 0x20 points the kick at 0x200, a tag followed by the two quadwords it announces.
void prepareMixed(VuTestRig& rig) {
    rig.load(kMixedProgram);
    rig.storeQuad(0x100, {F(2), F(4), F(8), F(1)});
    rig.storeQuad(0x200, {0x8002, 0x10000000, 0, 0}); // PACKED, NLOOP 2, NREG 1, EOP
    rig.storeQuad(0x210, {1, 2, 3, 4});
    rig.storeQuad(0x220, {5, 6, 7, 8});
    rig.core->regs.vi[5] = 0xFFFF;
}

TEST(VuRunLoop, ABudgetOfAnySizeResumedEqualsOneRun) {
    VuTestRig whole;
    prepareMixed(whole);
    whole.execute();
    const uint64_t total = whole.core->cycle;
    ASSERT_GT(total, 40u);
    ASSERT_EQ(whole.sink.packets.size(), 1u);
    // A budget of 1 cuts at each cycle, inside stalls too, while total + 1 finishes in one call.
    for (uint64_t budget = 1; budget <= total + 1; ++budget) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        VuTestRig cut;
        prepareMixed(cut);
        cut.execute(0, budget);
        // Resuming stops at the uncut run's cycle count; the limit of 1000 keeps a core that makes
        // no progress from hanging the test.
        for (int calls = 0; cut.core->cycle < total && calls < 1000; ++calls) {
            cut.resume(budget);
        }
        const VuRegisters& a = whole.core->regs;
        const VuRegisters& b = cut.core->regs;
        EXPECT_EQ(cut.core->cycle, total);
        EXPECT_EQ(0, std::memcmp(a.vf, b.vf, sizeof a.vf));
        EXPECT_EQ(0, std::memcmp(a.vi, b.vi, sizeof a.vi));
        EXPECT_EQ(0, std::memcmp(a.acc, b.acc, sizeof a.acc));
        EXPECT_EQ(std::tie(a.q, a.p, a.i, a.r, a.pc, a.mac, a.clip, a.status),
                  std::tie(b.q, b.p, b.i, b.r, b.pc, b.mac, b.clip, b.status));
        EXPECT_EQ(0, std::memcmp(whole.data, cut.data, whole.size));
        EXPECT_EQ(cut.sink.packets, whole.sink.packets);
    }
}

TEST(VuRunLoop, ARewrittenPairIsDecodedAgainAtItsNextFetch) {
    VuTestRig rig;
    rig.usePs2Memory();
    rig.load("nop | iaddiu vi1, vi0, 1\nnop | iaddiu vi2, vi0, 1 [e]\nnop | nop\n");
    rig.execute();
    EXPECT_EQ(rig.core->regs.vi[1], 1);
    ASSERT_EQ(rig.core->predecodedCode, rig.micro);
    const VuDecodedPair second = rig.core->decodeCache[1];
    const uint32_t rewritten = assembleVuLower("iaddiu vi1, vi0, 2");
    // Only the lower word of pair 0 changes, as it comes first in the 8-byte pair. The test does
    // not tell the core about the write, so the next fetch has to notice it.
    std::memcpy(rig.micro, &rewritten, 4);
    rig.execute();
    EXPECT_EQ(rig.core->regs.vi[1], 2);
    EXPECT_EQ(rig.core->decodeCache[0].lowerWord, rewritten);
    EXPECT_EQ(0, std::memcmp(&rig.core->decodeCache[1], &second, sizeof second));
}

TEST(VuRunLoop, FlagUseScanSkipsFlagsOnlyForProgramsThatCannotReadThem) {
    struct Case {
        const char* name;
        const char* tail; // after the program's end
        bool flagsNeeded;
    };
    // The tail lies past the end of the run and is not executed; its presence alone decides
    // whether flags are kept. The LOI's word is a constant, not an instruction, so it must not
    // count.
    const Case cases[] = {
        {"no flag reads", "nop | nop\n", false},
        {"an FSAND anywhere", "nop | fsand vi1, 0\n", true},
        {"an FMOR anywhere", "nop | fmor vi1, vi1\n", true},
        {"an I-bit pair whose value looks like FSAND", "nop | loi 0x2C000000\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VuTestRig rig;
        rig.usePs2Memory();
        rig.load(std::string("mul.x vf4, vf5, vf6 | nop\nadd.x vf3, vf1, vf2 | nop [e]\nnop | nop\n") +
                 c.tail);
        rig.setVfBits(1, 0x7F800000, 0, 0, 0);
        rig.setVfBits(2, 0x7F7FFFFF, 0, 0, 0);
        rig.setVfBits(5, 0x0D800000, 0, 0, 0); // 2^-100
        rig.setVfBits(6, 0xB0800000, 0, 0, 0); // -2^-30: the host product is a denormal
        rig.execute();
        EXPECT_EQ(rig.core->flagsNeeded, c.flagsNeeded);
        EXPECT_EQ(rig.core->regs.mac, c.flagsNeeded ? 0x8000u : 0u);
        // Results are clamped either way: an overflow to the maximum, an underflow to a signed zero.
        EXPECT_EQ(rig.core->regs.vf[3][0], 0x7F7FFFFFu);
        // 2^-100 times -2^-30 is -2^-130, below the smallest normal 2^-126, so it becomes -0.
        EXPECT_EQ(rig.core->regs.vf[4][0], 0x80000000u);
    }
}

TEST(VuRunLoop, AReservedInstructionEndsTheRunAfterADrain) {
    VuTestRig rig;
    rig.load("nop | div q, vf1.x, vf1.x\nnop | nop\n");
    const uint32_t reserved = 0x82000000;
    std::memcpy(rig.micro + 8, &reserved, 4);
    rig.setVf(1, 2, 0, 0, 0);
    testing::internal::CaptureStderr();
    const uint32_t faultsBefore = vuFaultCount();
    rig.execute();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vuFaultCount(), faultsBefore + 1);
    // The flag is clear again once execute returns; the counter and the pc, left on the bad pair,
    // still record the fault.
    EXPECT_FALSE(rig.core->faulted);
    EXPECT_EQ(rig.core->regs.pc, 8u);
    EXPECT_EQ(rig.core->regs.q, F(1)); // the drain landed the DIV
    // Lines are printed only for the first sixteen faults of the process, so the text can be
    // checked only if earlier tests left room.
    if (faultsBefore < 16) {
        EXPECT_NE(err.find("[VU1 reserved lower] cycle=1 pc=0x8 instruction=0x82000000\n"), std::string::npos)
            << err;
    }
}

TEST(VuRunLoop, EfuInstructionsAreReservedOnVu0) {
    // ESADD works on VU1 but faults here: the pair before it has taken effect, pc stays on it and
    // VI2 is not reached.
    VuTestRig rig(0);
    rig.load("nop | iaddiu vi1, vi0, 1\nnop | esadd p, vf1\nnop | iaddiu vi2, vi0, 1 [e]\nnop | nop\n");
    testing::internal::CaptureStderr();
    rig.execute();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.core->regs.vi[1], 1);
    EXPECT_EQ(rig.core->regs.vi[2], 0);
    EXPECT_EQ(rig.core->regs.pc, 8u);
}

TEST(VuFaults, QueueOverflowLineAndEveryFaultStopsTheRun) {
    auto core = std::make_unique<VuCore>(1);
    core->cycle = 100;
    core->regs.pc = 0x20;
    testing::internal::CaptureStderr();
    const uint32_t faultsBefore = vuFaultCount();
    // No cycles pass between these calls, so nothing leaves the queue. One line is expected from
    // nine writes: eight fit and the ninth faults.
    for (uint8_t reg = 1; reg <= 9; ++reg) {
        core->queueViWrite(reg, 1, 4);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(core->faulted);
    if (faultsBefore < 16) {
        EXPECT_EQ(err, "[VU1 reserved lower] cycle=100 pc=0x20 instruction=0xfffffff6\n");
    }
    // Past the sixteenth fault the lines stop, but a fault still stops the run.
    testing::internal::CaptureStderr();
    // Brings the counter to 16 however many faults earlier tests have used up.
    while (vuFaultCount() < 16) {
        core->reportFault(false, 0x82000000);
    }
    testing::internal::GetCapturedStderr();
    // Cleared by hand, since no run does it here, so that the last check sees the flag set anew.
    // The queue is still full, which is why the tenth write faults too.
    core->faulted = false;
    testing::internal::CaptureStderr();
    core->queueViWrite(10, 1, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(core->faulted);
}

} // namespace
} // namespace nxr::test
