// Translated guest programs run on the runtime through a small loop: look up the function of
// pc, call it, stop when pc is 0 (the guest function returned to ra = 0).

#include "nxrRuntime/ee/GuestSchedulerHooks.h"
#include "nxrRuntime/ee/Ps2Float.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/tools/GuestProgram.h"
#include "tools/generator/ElfImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

extern "C" int c_sample_host_main(void);

namespace nxr::translated::flow {
size_t registerGuestFunctions();
}
namespace nxr::translated::c_sample {
size_t registerGuestFunctions();
}
namespace nxr::translated::c_sample_stripped {
size_t registerGuestFunctions();
}
namespace nxr::translated::sample {
size_t registerGuestFunctions();
}
namespace nxr::translated::integer_kernels {
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

using gen::ElfImage;

class FlowTest : public ::testing::Test {
protected:
    GuestProgram p{TOOLS_FLOW_ELF, nxr::translated::flow::registerGuestFunctions};
    static constexpr int t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, t9 = 25;
};

TEST_F(FlowTest, DelaySlotSeesRegistersFromBeforeIt) {
    p.reg(kRegA0) = 5;
    p.call("flow_delay_compare");
    EXPECT_EQ(p.reg(kRegV0), 6u); // taken: the slot ran, the compare used a0 = 5
    p.reg(kRegA0) = 4;
    p.call("flow_delay_compare");
    EXPECT_EQ(p.reg(kRegV0), 0u);
    EXPECT_EQ(p.reg(kRegA0), 5u); // not taken: the slot of an ordinary branch still ran
}

TEST_F(FlowTest, LikelyBranchRunsItsSlotOnlyWhenTaken) {
    p.reg(kRegA0) = 0;
    p.call("flow_likely");
    EXPECT_EQ(p.reg(kRegV0), 101u);
    p.reg(kRegA0) = 1;
    p.call("flow_likely");
    EXPECT_EQ(p.reg(kRegV0), 110u);
}

TEST_F(FlowTest, CallsGoThroughTheDispatcherAndResumeAfterTheirSlot) {
    p.reg(kRegA0) = 3;
    p.reg(kRegA1) = 4;
    p.ctx.r[kRegS0].u64[1] = 0xABCD; // the upper half survives 64-bit writes
    p.call("flow_calls");
    EXPECT_EQ(p.reg(kRegS0), 7u);
    EXPECT_EQ(p.ctx.r[kRegS0].u64[1], 0xABCDu);
    EXPECT_EQ(p.reg(kRegV0), 14u);
    EXPECT_EQ(p.reg(kRegS1), p.symbol("flow_calls") + 16); // the JAL's slot read the new ra
    EXPECT_EQ(p.reg(kRegSp), 0x1F00000u);
}

TEST_F(FlowTest, EnteringAtADelaySlotRunsOnlyTheSlot) {
    // Enter at the slot of the JALR: t9 is cleared, the call is not made, the function returns.
    p.reg(t9) = 0x999;
    p.reg(kRegV0) = 55;
    p.reg(kRegSp) = 0x180000;
    std::memset(p.rdram + 0x180000, 0, 16);
    p.runFrom(p.symbol("flow_calls") + 40);
    EXPECT_EQ(p.reg(t9), 0u);
    EXPECT_EQ(p.reg(kRegV0), 55u);
    EXPECT_EQ(p.reg(kRegSp), 0x180010u);
    EXPECT_EQ(p.ctx.inDelaySlot, 0);
}

TEST_F(FlowTest, JumpsToEntriesAreTailCalls) {
    // Three million tail calls: without sibling calls the host stack would overflow.
    p.reg(kRegA0) = 3000000;
    p.reg(kRegV0) = 0;
    EXPECT_EQ(p.call("flow_chain_a"), 1u);
    EXPECT_EQ(p.reg(kRegV0), 9000000u);
}

TEST_F(FlowTest, BackwardBranchYieldsAtTheLoopHeadAndResumes) {
    YieldEvery hooks(4);
    p.runtime.bindSchedulerHooks(&hooks);
    p.reg(kRegA0) = 10;
    size_t calls = p.call("flow_loop");
    p.runtime.bindSchedulerHooks(nullptr);
    EXPECT_EQ(p.reg(kRegV0), 55u);
    EXPECT_EQ(hooks.charges_, 9u); // one per taken backward branch
    EXPECT_EQ(calls, 3u);          // two yields, each resumed at the loop head
}

// A loop whose system calls leave its registers in the context: wherever the kernel asks for a
// return, the result and the ticks charged stay the same.
TEST_F(FlowTest, LoopOfSystemCallsChargesAlikeWhereverTheKernelAsksForAReturn) {
    uint64_t ticks = 0;
    for (uint32_t period : {0u, 1u, 2u, 3u, 5u}) {
        TickLedger ledger(period);
        p.runtime.bindSchedulerHooks(&ledger);
        p.reg(kRegA0) = 40;
        p.call("flow_syscall_loop", 100000);
        p.runtime.bindSchedulerHooks(nullptr);
        EXPECT_EQ(p.reg(kRegV0), 120u) << period;
        if (period == 0)
            ticks = ledger.total();
        EXPECT_EQ(ledger.total(), ticks) << period;
    }
    EXPECT_GE(ticks, 39u * 32); // a check at each turn's back edge
}

TEST_F(FlowTest, YieldInACalleeResumesTheCallerAtItsReturnAddress) {
    YieldEvery hooks(3);
    p.runtime.bindSchedulerHooks(&hooks);
    p.reg(kRegA0) = 10;
    size_t calls = p.call("flow_call_loop");
    p.runtime.bindSchedulerHooks(nullptr);
    EXPECT_EQ(p.reg(kRegV0), 1055u);
    EXPECT_GT(calls, 2u);
    EXPECT_EQ(p.reg(kRegSp), 0x1F00000u);
}

// The loop's registers live as words in the translation; a doubleword it reads from the context
// (on entry, or from a callee) must still reach the guest whole.
TEST_F(FlowTest, WordLoopsKeepDoublewordsWhole) {
    for (const uint64_t value : {UINT64_C(7), UINT64_C(0xFFFFFFFF80000000), UINT64_C(0x80000000),
                                 UINT64_C(0x123456789), UINT64_C(0xFFFFFFFF00000001)}) {
        SCOPED_TRACE(value);
        p.reg(kRegA0) = 4;
        p.reg(kRegA1) = value;
        p.call("flow_word_loop");
        EXPECT_EQ(p.reg(kRegV1), value);
        EXPECT_EQ(p.reg(kRegV0), 4u);
        EXPECT_EQ(p.reg(kRegA1), value);
        p.reg(kRegA0) = 3;
        p.reg(kRegA1) = p.reg(kRegV1) = 0; // LO alone holds the doubleword
        p.ctx.lo = value;
        p.call("flow_word_loop_lo");
        EXPECT_EQ(p.reg(kRegV1), value);
        EXPECT_EQ(p.reg(kRegV0), 3u);
    }
    for (const uint64_t value : {UINT64_C(7), UINT64_C(0xFFFFFFFF)}) {
        SCOPED_TRACE(value);
        p.reg(kRegSp) = 0x1F00000;
        p.reg(kRegA1) = value;
        p.call("flow_word_loop_call");
        EXPECT_EQ(p.reg(t0), (value << 32) | 5);
        EXPECT_EQ(p.reg(t1), 3u);
        EXPECT_EQ(p.reg(kRegSp), 0x1F00000u);
    }
}

// Registers a word loop writes before reading them may hold doublewords when it starts (they are
// not tested there), but a resume at its head reads them whole.
TEST_F(FlowTest, WordLoopsTestAtTheirStartOnlyWhatTheyReadFirst) {
    constexpr uint64_t kWide = UINT64_C(0x123456789);
    struct Case {
        const char* what;
        uint32_t offset; // where the loop is entered: its start, or its head (a resume)
        uint64_t a1, t3;
        uint64_t v1; // the result, = t3 at the head
    };
    const Case cases[] = {
        {"start, words", 0, 7, kWide, 7},
        {"start, a doubleword in a1", 0, kWide, 7, kWide},
        {"head, a doubleword in t3", 8, 7, kWide, kWide},
        {"head, a word in t3", 8, kWide, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p.reg(kRegA0) = 3;
        p.reg(kRegA1) = c.a1;
        p.reg(t3) = c.t3;
        p.reg(kRegV0) = kWide;
        p.reg(kRegV1) = UINT64_C(0xFFFFFFFF00000001);
        p.reg(t4) = kWide; // never touched
        p.reg(kRegRa) = 0;
        p.runFrom(p.symbol("flow_word_loop_entry") + c.offset);
        EXPECT_EQ(p.reg(kRegV1), c.v1);
        EXPECT_EQ(p.reg(t3), c.offset == 0 ? c.a1 : c.t3);
        EXPECT_EQ(p.reg(kRegV0), c.offset == 0 ? 3u : kWide + 3 - (UINT64_C(1) << 32));
        EXPECT_EQ(p.reg(kRegA1), c.a1);
        EXPECT_EQ(p.reg(t4), kWide);
    }
}

TEST_F(FlowTest, ArbitraryPcStartsAtTheEntry) {
    const uint32_t entry = p.symbol("flow_likely");
    p.reg(kRegA0) = 0;
    p.reg(kRegRa) = 0;
    p.ctx.pc = entry + 4; // not a resume address
    p.runtime.lookupGuestFunction(entry)(p.rdram, &p.ctx, &p.runtime);
    EXPECT_EQ(p.reg(kRegV0), 101u);
    EXPECT_EQ(p.ctx.pc, 0u);
}

TEST_F(FlowTest, SyscallResumesAfterTheCall) {
    p.reg(kRegA2) = 0;
    p.call("flow_syscall");
    EXPECT_EQ(p.reg(kRegA2), 11u);
    EXPECT_EQ(p.reg(kRegV1), 0x2Fu);
    p.reg(kRegA2) = 5;
    p.reg(kRegV1) = 0;
    p.reg(kRegRa) = 0;
    p.runFrom(p.symbol("flow_syscall") + 12); // the address after the SYSCALL
    EXPECT_EQ(p.reg(kRegA2), 15u);
    EXPECT_EQ(p.reg(kRegV1), 0u);
}

TEST_F(FlowTest, OverflowAndTrapsRecordExceptionsAndContinue) {
    const uint32_t entry = p.symbol("flow_exceptions");
    p.reg(kRegA0) = ~uint64_t{0}; // -1
    p.reg(kRegA1) = 0;
    p.call("flow_exceptions");
    EXPECT_EQ(p.reg(t0), 123u); // the ADD's destination is unchanged
    EXPECT_EQ(p.reg(kRegV0), 124u);
    EXPECT_EQ(p.cause(), 12u);
    EXPECT_EQ(p.ctx.cop0[kCop0Epc], entry + 12);
    EXPECT_TRUE(p.ctx.cop0[kCop0Status] & 2);

    p.call("flow_trap_unsigned"); // -1 >= 0 unsigned: traps
    EXPECT_EQ(p.cause(), 13u);
    EXPECT_EQ(p.ctx.cop0[kCop0Epc], p.symbol("flow_trap_unsigned"));
}

TEST_F(FlowTest, QuadwordAccessesIgnoreTheLowFourAddressBits) {
    const uint32_t base = 0x200000;
    std::memset(p.rdram + base - 16, 0xEE, 48);
    for (int i = 0; i < 16; ++i)
        p.rdram[base + i] = static_cast<uint8_t>(0x10 + i);
    p.reg(kRegA0) = base;
    p.ctx.r[kRegA1].u64[0] = 0x0706050403020100ull;
    p.ctx.r[kRegA1].u64[1] = 0x0F0E0D0C0B0A0908ull;
    p.call("flow_quadwords");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p.rdram[base + i], i) << i;
    EXPECT_EQ(p.rdram[base + 16], 0xEE);
    EXPECT_EQ(p.rdram[base - 1], 0xEE);
    EXPECT_EQ(p.ctx.r[kRegV0].u64[0], 0x0706050403020100ull);
    EXPECT_EQ(p.ctx.r[kRegV0].u64[1], 0x0F0E0D0C0B0A0908ull);
    EXPECT_EQ(p.reg(kRegV1), 0x06050403u); // LWL/LWR read the word at base + 3
}

// A slow-path access in a delay slot raises its exception for the branch: EPC names the branch and
// Cause has BD; the flag is clear again afterwards.
TEST_F(FlowTest, SlowPathAccessesInDelaySlotsNameTheirBranch) {
    const uint32_t entry = p.symbol("flow_slot_faults");
    p.reg(kRegA0) = 0xC0000000; // mapped by no TLB entry
    p.reg(kRegV0) = 0x1234;
    testing::internal::CaptureStderr();
    p.call("flow_slot_faults");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.reg(kRegV0), 0u);               // the failed load gives 0
    EXPECT_EQ(p.cause(), 5u);                   // the store's address error came last
    EXPECT_EQ(p.ctx.cop0[kCop0Epc], entry + 8); // the JR whose slot it is
    EXPECT_NE(p.ctx.cop0[kCop0Cause] & 0x80000000u, 0u);
    EXPECT_EQ(p.ctx.inDelaySlot, 0);
}

// SWL/SWR/SDL merge into the units they read through the slow path; where the unit cannot be
// read, the store raises its own address error and writes nothing.
TEST_F(FlowTest, UnalignedStoresOnTheSlowPath) {
    uint8_t* spr = p.runtime.memory.scratchpad;
    std::memset(spr, 0xEE, 16);
    p.reg(kRegA0) = 0x1122334455667788ull;
    p.reg(kRegA1) = 0x70000000;
    p.call("flow_unaligned_stores");
    // SWL at byte 1 puts the word's top two bytes at 0-1, SWR at byte 1 its low three at 1-3; SDL at
    // byte 5 of the next doubleword puts the top six bytes at 8-13.
    const uint8_t expected[16] = {0x66, 0x88, 0x77, 0x66, 0xEE, 0xEE, 0xEE, 0xEE,
                                  0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xEE, 0xEE};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(spr[i], expected[i]) << i;
    EXPECT_EQ(p.ctx.cop0[kCop0Status] & 2u, 0u); // no exception

    p.reg(kRegA1) = 0xC0000000; // mapped by no TLB entry
    p.reg(kRegRa) = 0;
    p.ctx.pc = p.symbol("flow_unaligned_stores");
    testing::internal::CaptureStderr();
    p.runtime.lookupGuestFunction(p.ctx.pc)(p.rdram, &p.ctx, &p.runtime);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.cause(), 5u);
    EXPECT_EQ(p.ctx.cop0[kCop0BadVAddr], 0xC0000008u); // the SDL's unit, the last to fail
    EXPECT_EQ(log.find("guest load failed"), std::string::npos) << log;
}

TEST_F(FlowTest, OnlyRdramTakesTheFastPath) {
    for (uint32_t offset : {0x1000000u, 0x100C000u, 0x0u, 0x4000u}) {
        std::memset(p.rdram + offset, 0x5A, 4);
    }
    p.reg(kRegA0) = 0x11223344;
    p.reg(kRegA1) = 0x300000;
    p.call("flow_not_rdram");
    EXPECT_EQ(p.reg(kRegV0), 0x11223344u);
    for (uint32_t offset : {0x1000000u, 0x100C000u, 0x0u, 0x4000u}) {
        EXPECT_EQ(p.rdram[offset], 0x5A) << std::hex << offset;
    }
}

TEST_F(FlowTest, MultiplyDivideAndLaneOperations) {
    auto set = [&](int n, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        p.ctx.r[n].u32[0] = a, p.ctx.r[n].u32[1] = b, p.ctx.r[n].u32[2] = c, p.ctx.r[n].u32[3] = d;
    };
    set(kRegA0, 0x7FFFFFFF, 0xFFFFFFFF, 7, 0);
    set(kRegA1, 2, 2, 0xFFFFFFF8, 0);
    p.reg(kRegA2) = static_cast<uint64_t>(-7);
    p.reg(kRegA3) = 0x800000;
    const Reg128 a0 = p.ctx.r[kRegA0], a1 = p.ctx.r[kRegA1];
    p.call("flow_arith");
    EXPECT_EQ(p.reg(t0), 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(p.ctx.lo1, 4u);
    EXPECT_EQ(p.reg(t2), 1u);                        // DIV -7 by 0: LO = 1
    EXPECT_EQ(p.reg(t3), static_cast<uint64_t>(-7)); // HI = the dividend
    const Reg128& minw = p.ctx.r[t4];
    EXPECT_EQ(minw.s32[0], 2);
    EXPECT_EQ(minw.s32[1], -1);
    EXPECT_EQ(minw.s32[2], -8);
    const Reg128& adduw = p.ctx.r[t5];
    EXPECT_EQ(adduw.u32[0], 0x80000001u);
    EXPECT_EQ(adduw.u32[1], 0xFFFFFFFFu);
    EXPECT_EQ(adduw.u32[2], 0xFFFFFFFFu);
    EXPECT_EQ(adduw.u32[3], 0u);
    // The 128-bit HI/LO moves see the results of the scalar multiply and divide.
    EXPECT_EQ(p.ctx.r[15].u64[0], static_cast<uint64_t>(-7)); // PMFHI: HI from the DIV
    EXPECT_EQ(p.ctx.r[15].u64[1], 0u);                        // HI1 from MULT1
    EXPECT_EQ(p.ctx.r[24].u64[0], 1u);                        // PMFLO in the slot: LO from the DIV
    EXPECT_EQ(p.ctx.r[24].u64[1], 4u);                        // LO1 from MULT1
    EXPECT_EQ(p.ctx.hi1, a0.u64[0]);                          // MTHI1
    EXPECT_EQ(p.reg(19), uint64_t{31} << 32);                 // PLZCW of 0x7FFFFFFF and 0xFFFFFFFF
    EXPECT_EQ(p.ctx.fcr31, 0x1800001u);                       // CTC1 and CFC1 of FCR31: C and the
    EXPECT_EQ(p.reg(18), 0x1800001u);                         // fixed bits
    // ADDA.S of f1 and f2 (moved in from a0 and a1) by the console's add rule.
    EXPECT_EQ(p.ctx.f[1], a0.u32[0]);
    EXPECT_EQ(p.ctx.fpuAcc,
              ps2FloatBits(ps2FloatAdd(ps2FloatFromBits(a0.u32[0]), ps2FloatFromBits(a1.u32[0]))));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(p.ctx.r[t6].u8[i], a1.u8[2 * i]);
        EXPECT_EQ(p.ctx.r[t6].u8[8 + i], a0.u8[2 * i]);
    }
}

TEST_F(FlowTest, EretContinuesAtEpcWithExceptionLevelCleared) {
    p.ctx.eretWord = 99;
    p.call("flow_eret");
    EXPECT_EQ(p.reg(kRegV0), 77u);
    EXPECT_EQ(p.reg(t0) & 0x10000, 0u);       // DI
    EXPECT_EQ(p.reg(t1) & 0x10000, 0x10000u); // EI
    EXPECT_EQ(p.ctx.cop0[kCop0Status] & 2, 0u);
    EXPECT_EQ(p.ctx.eretWord, 0u);
}

TEST_F(FlowTest, EretIntoTheMiddleOfAFunctionFindsItsResumeAddress) {
    EXPECT_EQ(p.call("flow_eret_inside"), 2u);
    EXPECT_EQ(p.reg(kRegV0), 88u);
}

TEST_F(FlowTest, JumpTableTargetsAreLocalJumps) {
    const uint64_t expected[] = {10, 20, 30, 0, 0};
    for (uint64_t i = 0; i < 5; ++i) {
        p.reg(kRegA0) = i;
        EXPECT_EQ(p.call("flow_switch"), 1u); // no trip through the scheduler
        EXPECT_EQ(p.reg(kRegV0), expected[i]) << i;
    }
}

// The loop's table base is set once before it; the JR's targets stay local jumps at every turn,
// also when the loop yields and is resumed at its head.
TEST_F(FlowTest, LoopsAroundAJumpTableSetUpBeforeThemJumpLocally) {
    const uint8_t codes[] = {0, 1, 2, 7, 2, 2, 1, 0, 9, 1};
    std::memcpy(p.rdram + 0x200000, codes, sizeof codes);
    for (uint32_t period : {0u, 3u}) { // 0: no yields; else a yield every period-th check
        SCOPED_TRACE(period);
        YieldEvery hooks(period ? period : ~0u);
        p.runtime.bindSchedulerHooks(&hooks);
        p.reg(kRegA0) = sizeof codes;
        p.reg(kRegA1) = 0x200000;
        const size_t calls = p.call("flow_loop_switch");
        p.runtime.bindSchedulerHooks(nullptr);
        EXPECT_EQ(p.reg(kRegV0), 10u + 20 + 30 + 30 + 30 + 20 + 10 + 20);
        EXPECT_EQ(calls, period ? 1u + (sizeof codes - 1) / period : 1u);
    }
}

// The insertion sort's inner loop is rotated: code before it enters below its head, and its yield
// resumes at the head. Yielding at every few back edges must give the result of an unbroken run.
TEST(IntegerKernelsRun, SortResumedAtItsRotatedLoopHeadsSortsAsOneRun) {
    std::vector<int32_t> values(48);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int32_t>((i * 7919) % 101) - 50;
    std::vector<int32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    constexpr uint32_t kData = 0x200000;
    for (uint32_t period : {1u, 2u, 5u}) {
        GuestProgram p(TOOLS_INTEGER_KERNELS_ELF, nxr::translated::integer_kernels::registerGuestFunctions);
        std::memcpy(p.rdram + kData, values.data(), values.size() * sizeof(int32_t));
        YieldEvery hooks(period);
        p.runtime.bindSchedulerHooks(&hooks);
        p.reg(kRegA0) = kData;
        p.reg(kRegA1) = values.size();
        const size_t calls = p.call("kernel_sort", 100000);
        p.runtime.bindSchedulerHooks(nullptr);
        EXPECT_EQ(calls, hooks.charges_ / period + 1) << period; // every yield resumed once
        std::vector<int32_t> result(values.size());
        std::memcpy(result.data(), p.rdram + kData, result.size() * sizeof(int32_t));
        EXPECT_EQ(result, sorted) << period;
    }
}

TEST(CSampleRun, TranslatedResultMatchesTheNativeBuild) {
    GuestProgram p(TOOLS_C_SAMPLE_ELF, nxr::translated::c_sample::registerGuestFunctions);
    p.call("_start", 100000);
    EXPECT_EQ(static_cast<int32_t>(p.reg(kRegV0)), c_sample_host_main());
}

TEST(CSampleRun, StrippedTranslationGivesTheSameResult) {
    GuestProgram p(TOOLS_C_SAMPLE_ELF, nxr::translated::c_sample_stripped::registerGuestFunctions);
    p.call("_start", 100000);
    EXPECT_EQ(static_cast<int32_t>(p.reg(kRegV0)), c_sample_host_main());
}

TEST(SampleProgram, EveryFunctionIsRegistered) {
    GuestProgram p(SAMPLE_ELF, nxr::translated::sample::registerGuestFunctions);
    ElfImage image = ElfImage::fromFile(SAMPLE_ELF);
    size_t functions = 0;
    for (const gen::ElfSymbol& sym : image.symbols()) {
        if (sym.isFunction() && image.isCode(sym.value)) {
            EXPECT_TRUE(p.runtime.hasGuestFunction(sym.value)) << sym.name;
            ++functions;
        }
    }
    EXPECT_GT(functions, 10u);
}

} // namespace
} // namespace nxr
