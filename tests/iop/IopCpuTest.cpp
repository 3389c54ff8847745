// The R3000 interpreter on hand-encoded words: every opcode family with its load-delay and
// branch-delay cases, the DIV/DIVU edges, COP0 with RFE, and the exceptions.

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "tests/iop/IopTestRig.h"

namespace nxr::test {
namespace {

using namespace r3000;
using iop::kCop0BadVAddr;
using iop::kCop0Cause;
using iop::kCop0Epc;
using iop::kCop0Status;

constexpr uint32_t kData = 0x2000;

// One program and what must hold after it. steps counts executed instructions, so a program has to
// run one instruction beyond a load for the loaded value to show in expected.
struct CpuCase {
    const char* name;
    std::vector<uint32_t> code;
    std::function<void(IopRig&)> setup;
    int steps;
    std::vector<std::pair<uint32_t, uint32_t>> expected; // general registers after the steps
    std::function<void(IopRig&)> check = {};             // anything else (hi/lo, COP0, memory, pc)
};

void runCases(const std::vector<CpuCase>& cases, bool guestVector) {
    for (const CpuCase& c : cases) {
        SCOPED_TRACE(c.name);
        IopRig rig;
        // Without a guest handler an exception ends the context and sets exitRequested, which
        // exceptionIs rejects.
        if (guestVector) {
            rig.memory.write32(0x80, NOP); // a guest handler at the exception vector
        }
        uint32_t at = IopRig::kCodeBase;
        for (uint32_t w : c.code) {
            rig.memory.write32(at, w);
            at += 4;
        }
        rig.state.pc = IopRig::kCodeBase;
        // a0 points at the data by default. setup runs afterwards and may replace it, as the ALU
        // cases do.
        rig.state.gpr[a0] = kData;
        if (c.setup) {
            c.setup(rig);
        }
        rig.steps(c.steps);
        for (const auto& [reg, value] : c.expected) {
            EXPECT_EQ(rig.state.gpr[reg], value) << "r" << reg;
        }
        if (c.check) {
            c.check(rig);
        }
    }
}

auto regs(std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
    // The values are copied into a vector because an initializer_list does not own its elements,
    // which would be gone by the time a case runs the lambda.
    return [values = std::vector<std::pair<uint32_t, uint32_t>>(values)](IopRig& r) {
        for (const auto& [reg, value] : values) {
            r.state.gpr[reg] = value;
        }
    };
}
auto word(uint32_t address, uint32_t value) {
    return [=](IopRig& r) { r.memory.write32(address, value); };
}
auto both(std::function<void(IopRig&)> x, std::function<void(IopRig&)> y) {
    return [=](IopRig& r) {
        x(r);
        y(r);
    };
}
auto pcIs(uint32_t pc) {
    return [=](const IopRig& r) { EXPECT_EQ(r.state.pc, pc); };
}

// In the register case 0x80000001 + 0x7FFFFFFF wraps to 0 without an exception, as ADDU never
// traps. The first operand is negative to SLT, which gives 1, and the larger one to SLTU, which
// gives 0.
TEST(IopCpu, ArithmeticLogicAndShifts) {
    // The shift amount 36 & 31 is 4, so the variable shifts repeat the fixed ones. MULT sees -2 *
    // 3 = -6, which fills HI with ones; MULTU sees 0xFFFFFFFE * 3 = 0x2FFFFFFFA, so HI is 2.
    runCases(
        {
            {"register ALU",
             {ADDU(v0, a0, a1), SUBU(v1, a0, a1), AND(t0, a0, a1), OR(t1, a0, a1), XOR(t2, a0, a1),
              NOR(t3, a0, a1), SLT(s0, a0, a1), SLTU(s1, a0, a1)},
             regs({{a0, 0x80000001}, {a1, 0x7FFFFFFF}}),
             8,
             {{v0, 0}, {v1, 2}, {t0, 1}, {t1, 0xFFFFFFFF}, {t2, 0xFFFFFFFE}, {t3, 0}, {s0, 1}, {s1, 0}}},
            {"immediate ALU: SLTI and SLTIU sign-extend, the logical ones zero-extend",
             {ADDIU(v0, a0, -16), SLTI(v1, a0, -15), SLTIU(t0, a0, -1), ANDI(t1, a0, 0xFFFF),
              ORI(t2, zero, 0x8000), XORI(t3, a0, 0xFF), LUI(s0, 0x8001), ADDIU(zero, zero, 5)},
             regs({{a0, 0xFFFFFFF0}}),
             8,
             {{v0, 0xFFFFFFE0},
              {v1, 1},
              {t0, 1},
              {t1, 0xFFF0},
              {t2, 0x8000},
              {t3, 0xFFFFFF0F},
              {s0, 0x80010000},
              {zero, 0}}},
            {"shifts: variable amounts use rs & 31",
             {SLL(v0, a0, 4), SRL(v1, a0, 4), SRA(t0, a0, 4), SLLV(t1, a0, a1), SRLV(t2, a0, a1),
              SRAV(t3, a0, a1)},
             regs({{a0, 0x80000010}, {a1, 36}}),
             6,
             {{v0, 0x100},
              {v1, 0x08000001},
              {t0, 0xF8000001},
              {t1, 0x100},
              {t2, 0x08000001},
              {t3, 0xF8000001}}},
            {"MULT, MULTU and the HI/LO moves",
             {MULT(a0, a1), MFLO(v0), MFHI(v1), MULTU(a0, a1), MFHI(t0), MTHI(a1), MTLO(a0), MFHI(t1),
              MFLO(t2)},
             regs({{a0, 0xFFFFFFFE}, {a1, 3}}),
             9,
             {{v0, 0xFFFFFFFA}, {v1, 0xFFFFFFFF}, {t0, 2}, {t1, 3}, {t2, 0xFFFFFFFE}}},
        },
        false);
}

TEST(IopCpu, DivisionEdges) {
    struct Div {
        bool isSigned;
        uint32_t n, d, lo, hi;
    };
    // Dividing by 0 leaves the dividend in HI and puts -1 in LO, or 1 for a negative signed
    // dividend. Signed 0x80000000 / -1 overflows and keeps 0x80000000 with remainder 0. C++
    // defines neither division, so the interpreter has to catch both. Otherwise the quotient is
    // cut toward zero and the remainder takes the dividend's sign: -7 / 2 is -3, remainder -1.
    const Div cases[] = {
        {true, 7, 0, 0xFFFFFFFF, 7},
        {true, uint32_t(-7), 0, 1, uint32_t(-7)},
        {true, 0x80000000, uint32_t(-1), 0x80000000, 0},
        {true, uint32_t(-7), 2, uint32_t(-3), uint32_t(-1)},
        {true, 7, uint32_t(-2), uint32_t(-3), 1},
        {false, 7, 0, 0xFFFFFFFF, 7},
        {false, 0xFFFFFFFF, 16, 0x0FFFFFFF, 15},
        {false, 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
    };
    for (const Div& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.isSigned ? "DIV " : "DIVU ") << c.n << " / " << c.d);
        IopRig rig;
        rig.load({c.isSigned ? DIV(a0, a1) : DIVU(a0, a1)});
        rig.state.gpr[a0] = c.n;
        rig.state.gpr[a1] = c.d;
        rig.steps(1);
        EXPECT_EQ(rig.state.lo, c.lo);
        EXPECT_EQ(rig.state.hi, c.hi);
    }
}

// A load stays pending and reaches its register after the next instruction, which still reads the
// old value. If that instruction writes the register itself, its value stays. The trailing NOPs
// give the last load time to land.
TEST(IopCpu, LoadsAndTheLoadDelay) {
    // LWR at offset 1 puts 0x443322 in the low three bytes, and LWL at 4 adds 0x55 on top:
    // 0x55443322. Back to back, LWL must merge into the pending 0xDE443322; taking the register's
    // old 0xDEADBEEF would give 0x55ADBEEF. With offsets 6 and 3 the pair gives 0x776655EF, then
    // 0x77665544.
    runCases(
        {
            {"a load is invisible to the next instruction and visible to the one after",
             {LW(t0, 0, a0), ADDU(t1, t0, zero), ADDU(t2, t0, zero)},
             both(word(kData, 0x1234), regs({{t0, 0x11}})),
             3,
             {{t1, 0x11}, {t2, 0x1234}}},
            {"the next instruction's write to the loaded register wins",
             {LW(t0, 0, a0), ADDIU(t0, zero, 5), NOP},
             word(kData, 0x1234),
             3,
             {{t0, 5}}},
            {"two loads to one register: each lands one instruction later",
             {LW(t0, 0, a0), LW(t0, 4, a0), ADDU(t1, t0, zero), ADDU(t2, t0, zero)},
             both(word(kData, 0xAAAA), word(kData + 4, 0xBBBB)),
             4,
             {{t1, 0xAAAA}, {t2, 0xBBBB}}},
            {"a load to r0 changes nothing",
             {LW(zero, 0, a0), ADDU(t1, zero, zero), NOP},
             both(word(kData, 0x1234), regs({{t1, 9}})),
             3,
             {{zero, 0}, {t1, 0}}},
            {"byte and halfword loads extend by their kind; kseg1 reaches the same RAM",
             {LB(v0, 0, a0), LBU(v1, 0, a0), LH(t0, 2, a0), LHU(t1, 2, a0), LW(t2, 0, a1), NOP},
             both(word(kData, 0x8081FF80), regs({{a1, 0xA0000000 | kData}})),
             6,
             {{v0, 0xFFFFFF80}, {v1, 0x80}, {t0, 0xFFFF8081}, {t1, 0x8081}, {t2, 0x8081FF80}}},
            {"LWL at (address & 3) = 1 keeps the low 16 bits and takes the word's low half into the top",
             {LWL(t0, 1, a0), NOP},
             both(word(kData, 0xAABBCCDD), regs({{t0, 0x11223344}})),
             2,
             {{t0, 0xCCDD3344}}},
            {"LWR and LWL separated by an instruction read an unaligned word",
             {LWR(t0, 1, a0), NOP, LWL(t0, 4, a0), NOP},
             both(both(word(kData, 0x44332211), word(kData + 4, 0x88776655)), regs({{t0, 0xDEADBEEF}})),
             4,
             {{t0, 0x55443322}}},
            {"back-to-back LWR/LWL merge into the load still in flight",
             {LWR(t0, 1, a0), LWL(t0, 4, a0), NOP},
             both(both(word(kData, 0x44332211), word(kData + 4, 0x88776655)), regs({{t0, 0xDEADBEEF}})),
             3,
             {{t0, 0x55443322}}},
            {"back-to-back LWL/LWR at every other offset",
             {LWL(t0, 6, a0), LWR(t0, 3, a0), NOP},
             both(both(word(kData, 0x44332211), word(kData + 4, 0x88776655)), regs({{t0, 0xDEADBEEF}})),
             3,
             {{t0, 0x77665544}}},
        },
        false);
}

TEST(IopCpu, Stores) {
    runCases(
        {
            {"SB, SH and SW write their widths",
             {SB(a1, 0, a0), SH(a1, 2, a0), SW(a1, 4, a0)},
             regs({{a1, 0xAABBCCDD}}),
             3,
             {},
             [](IopRig& r) {
                 EXPECT_EQ(r.memory.read32(kData), 0xCCDD00DDu);
                 EXPECT_EQ(r.memory.read32(kData + 4), 0xAABBCCDDu);
             }},
            {"SWR/SWL store an unaligned word and keep the bytes around it",
             {SWR(a1, 1, a0), SWL(a1, 4, a0)},
             both(both(word(kData, 0x44332211), word(kData + 4, 0x88776655)), regs({{a1, 0xAABBCCDD}})),
             2,
             {},
             [](IopRig& r) {
                 // SWR at offset 1 stores the low three bytes above the kept 0x11; SWL at offset 0
                 // of the next word stores the top byte 0xAA below the kept 0x887766.
                 EXPECT_EQ(r.memory.read32(kData), 0xBBCCDD11u);
                 EXPECT_EQ(r.memory.read32(kData + 4), 0x887766AAu);
             }},
        },
        false);
}

// Branch offsets count words from the delay slot: offset 2 at 0x1000 means 0x1004 + 8 = 0x100C,
// the fourth instruction. Three steps cover the branch, its slot and the first instruction after
// them, so t1 and t2 tell the two paths apart.
TEST(IopCpu, BranchesJumpsAndTheirDelaySlots) {
    // Links are written before the source register is read. BLTZAL on ra replaces 0x80000000 with
    // 0x1008, which is not negative, so the branch is not taken; JALR(a1, a1) likewise lands on
    // 0x1008. In a taken branch's slot, JAL at 0x1004 links 0x100C, but the branch target 0x1010
    // stands.
    runCases(
        {
            {"a taken BEQ runs its delay slot, then continues at the target",
             {BEQ(zero, zero, 2), ADDIU(t0, zero, 1), ADDIU(t1, zero, 1), ADDIU(t2, zero, 1)},
             nullptr,
             3,
             {{t0, 1}, {t1, 0}, {t2, 1}}},
            {"an untaken BNE falls through after its delay slot",
             {BNE(zero, zero, 2), ADDIU(t0, zero, 1), ADDIU(t1, zero, 1), ADDIU(t2, zero, 1)},
             nullptr,
             3,
             {{t0, 1}, {t1, 1}, {t2, 0}}},
            {"JAL links pc + 8", {JAL(0x1100), NOP}, nullptr, 2, {{ra, 0x1008}}, pcIs(0x1100)},
            {"JALR with rd 0 links r31",
             {JALR(0, a1), NOP},
             regs({{a1, 0x1200}}),
             2,
             {{ra, 0x1008}},
             pcIs(0x1200)},
            {"JALR links rd, then reads its target",
             {JALR(t0, a1), NOP},
             regs({{a1, 0x1200}}),
             2,
             {{t0, 0x1008}, {ra, 0}},
             pcIs(0x1200)},
            {"JALR with rd = rs jumps to its own link",
             {JALR(a1, a1), NOP},
             regs({{a1, 0x1200}}),
             2,
             {{a1, 0x1008}},
             pcIs(0x1008)},
            {"JR", {JR(a1), NOP}, regs({{a1, 0x1300}}), 2, {}, pcIs(0x1300)},
            {"a jump in a taken branch's delay slot links but does not move control",
             {BEQ(zero, zero, 3), JAL(0x1100), NOP, NOP, ADDIU(t0, zero, 7)},
             nullptr,
             3,
             {{t0, 7}, {ra, 0x100C}},
             pcIs(0x1014)},
            {"BLTZAL links whether or not it is taken, before comparing",
             {BLTZAL(ra, 2), NOP, ADDIU(t1, zero, 1), ADDIU(t2, zero, 1)},
             regs({{ra, 0x80000000}}),
             3,
             {{ra, 0x1008}, {t1, 1}, {t2, 0}}},
            {"BGEZAL taken",
             {BGEZAL(zero, 2), NOP, ADDIU(t1, zero, 1), ADDIU(t2, zero, 1)},
             nullptr,
             3,
             {{ra, 0x1008}, {t1, 0}, {t2, 1}}},
        },
        false);

    // The conditional branches on one register, each with a value that takes it and one that does not.
    struct Cond {
        const char* name;
        uint32_t (*encode)(uint32_t, int32_t);
        uint32_t takenWith, notTakenWith;
    };
    // Zero is the telling value: it must take BGEZ and BLEZ but not BLTZ or BGTZ.
    const Cond conds[] = {
        {"BLTZ", BLTZ, 0x80000000, 0},
        {"BGEZ", BGEZ, 0, 0xFFFFFFFF},
        {"BLEZ", BLEZ, 0, 1},
        {"BGTZ", BGTZ, 1, 0},
    };
    for (const Cond& c : conds) {
        for (const bool taken : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (taken ? " taken" : " not taken"));
            IopRig rig;
            rig.load({c.encode(a1, 2), NOP, ADDIU(t1, zero, 1), ADDIU(t2, zero, 1)});
            rig.state.gpr[a1] = taken ? c.takenWith : c.notTakenWith;
            rig.steps(3);
            EXPECT_EQ(rig.state.gpr[t1], taken ? 0u : 1u);
            EXPECT_EQ(rig.state.gpr[t2], taken ? 1u : 0u);
        }
    }

    // J keeps the top four bits of its delay slot's address.
    IopRig rig;
    // Loaded at a kseg0 address, so the jump gets its top digit 8 from the delay slot at
    // 0x80001004, and 0x2000 becomes 0x80002000.
    rig.load({J(0x2000), NOP}, 0x80001000);
    rig.steps(2);
    EXPECT_EQ(rig.state.pc, 0x80002000u);
}

// t1 still gets the old 7, as the MFC0 result is pending for one instruction, while MTC0 to
// register 14 is seen by the very next MFC0.
TEST(IopCpu, Cop0AndRfe) {
    // RFE fills the lower four Status bits from the pairs above them and leaves the top pair:
    // 0x3C, binary 111100, becomes 111111.
    runCases(
        {
            {"MFC0 is delayed like a load; MTC0 acts at once",
             {MFC0(t0, 12), ADDU(t1, t0, zero), MTC0(a1, 14), MFC0(t2, 14), NOP},
             [](IopRig& r) {
                 r.state.cop0[kCop0Status] = 0x1234;
                 r.state.gpr[t0] = 7;
                 r.state.gpr[a1] = 0xBEEF;
             },
             5,
             {{t0, 0x1234}, {t1, 7}, {t2, 0xBEEF}}},
            {"RFE pops the interrupt and mode pairs",
             {RFE},
             [](IopRig& r) { r.state.cop0[kCop0Status] = 0x3C; },
             1,
             {},
             [](const IopRig& r) { EXPECT_EQ(r.state.cop0[kCop0Status], 0x3Fu); }},
        },
        false);
}

// Expects the state just after an exception in a context that goes on running, so address 0x80
// must hold a guest handler. It has to be checked before the handler's first instruction runs, as
// pc then moves on.
auto exceptionIs(uint32_t code, uint32_t epc, bool delaySlot) {
    return [=](const IopRig& r) {
        EXPECT_EQ((r.state.cop0[kCop0Cause] >> 2) & 0x1F, code);
        EXPECT_EQ(r.state.cop0[kCop0Cause] >> 31, delaySlot ? 1u : 0u);
        EXPECT_EQ(r.state.cop0[kCop0Epc], epc);
        EXPECT_EQ(r.state.pc, iop::kIopExceptionVector);
        EXPECT_TRUE(r.state.exceptionRaised);
        EXPECT_FALSE(r.state.exitRequested);
    };
}
auto addressException(uint32_t code, uint32_t badAddress) {
    return [=](const IopRig& r) {
        // EPC is fixed at 0x1000, so the faulting access must be the first instruction of the
        // case.
        exceptionIs(code, 0x1000, false)(r);
        EXPECT_EQ(r.state.cop0[kCop0BadVAddr], badAddress);
    };
}

TEST(IopCpu, Exceptions) {
    // a0 + a1 passes the largest positive number and a2 - a1 the most negative one, while a0 + a2
    // = 0xFFFFFFFF fits. The 0x55 in v0 shows whether a trapped instruction wrote its destination.
    const auto overflowing = regs({{a0, 0x7FFFFFFF}, {a1, 1}, {a2, 0x80000000}, {v0, 0x55}});
    // A fault in a delay slot reports the branch at 0x1000, not the slot at 0x1004, so that a
    // return to EPC runs the branch again. In the in-flight case the third step runs the NOP at
    // the vector, by which time a surviving load would have landed in t0.
    runCases(
        {
            {"ADD overflow leaves rd",
             {ADD(v0, a0, a1)},
             overflowing,
             1,
             {{v0, 0x55}},
             exceptionIs(12, 0x1000, false)},
            {"ADDI overflow leaves rt",
             {ADDI(v0, a0, 1)},
             overflowing,
             1,
             {{v0, 0x55}},
             exceptionIs(12, 0x1000, false)},
            {"SUB overflow", {SUB(v0, a2, a1)}, overflowing, 1, {{v0, 0x55}}, exceptionIs(12, 0x1000, false)},
            {"ADD without overflow", {ADD(v0, a0, a2)}, overflowing, 1, {{v0, 0xFFFFFFFF}}, pcIs(0x1004)},
            {"ADD overflow in a delay slot: EPC is the branch, BD set",
             {BEQ(zero, zero, 4), ADD(v0, a0, a1)},
             overflowing,
             2,
             {{v0, 0x55}},
             exceptionIs(12, 0x1000, true)},
            {"LW from an unaligned address: code 4, BadVAddr, destination unchanged",
             {LW(t0, 2, a0)},
             regs({{t0, 0x99}}),
             1,
             {{t0, 0x99}},
             addressException(4, kData + 2)},
            {"LH from an odd address", {LH(t0, 1, a0)}, nullptr, 1, {}, addressException(4, kData + 1)},
            {"LHU from an odd address", {LHU(t0, 3, a0)}, nullptr, 1, {}, addressException(4, kData + 3)},
            {"SH to an odd address", {SH(t0, 1, a0)}, nullptr, 1, {}, addressException(5, kData + 1)},
            {"SW to an unaligned address writes nothing",
             {SW(a0, 2, a0)},
             nullptr,
             1,
             {},
             [](const IopRig& r) {
                 addressException(5, kData + 2)(r);
                 // Memory keeps track of what has been written, so this would catch even a store
                 // of zeros, which a plain read could not.
                 EXPECT_FALSE(r.memory.isRangeWritten(kData, 8));
             }},
            {"SYSCALL", {SYSCALL}, nullptr, 1, {}, exceptionIs(8, 0x1000, false)},
            {"BREAK", {BREAK}, nullptr, 1, {}, exceptionIs(9, 0x1000, false)},
            {"a load in flight is dropped by an exception",
             {LW(t0, 0, a0), SYSCALL, NOP},
             both(word(kData, 0x1234), regs({{t0, 0x99}})),
             3,
             {{t0, 0x99}},
             nullptr},
            {"the interrupt and mode pairs are pushed; the other Cause bits stay",
             {SYSCALL},
             [](IopRig& r) {
                 // All three pairs are set: the push moves them up by two bits, drops the oldest
                 // and clears the current one.
                 r.state.cop0[kCop0Status] = 0x3F;
                 r.state.cop0[kCop0Cause] = 0x80000300;
             },
             1,
             {},
             [](const IopRig& r) {
                 EXPECT_EQ(r.state.cop0[kCop0Status], 0x3Cu);
                 // Bit 31 goes, as this SYSCALL is not in a delay slot; 0x300 stays and code 8
                 // starts at bit 2, giving 0x320.
                 EXPECT_EQ(r.state.cop0[kCop0Cause], 0x300u | (8u << 2));
             }},
        },
        true);

    // Each word must raise code 10, coprocessor opcodes included, instead of being skipped like a
    // NOP or run as a later MIPS instruction.
    const uint32_t reserved[] = {
        special(0, 0, 0, 0, 1), // SPECIAL funct 1
        immediate(1, 0, 2, 0),  // REGIMM rt 2
        0x48000000,             // COP2
        0x44000000,             // COP1
        immediate(20, 0, 0, 1), // BEQL
        immediate(48, 0, 0, 0), // LWC0
        immediate(56, 0, 0, 0), // SWC0
        0x41000000,             // COP0 rs 8
        0x42000001,             // COP0 rs 16, funct 1
        immediate(63, 0, 0, 0),
    };
    for (const uint32_t w : reserved) {
        SCOPED_TRACE(testing::Message() << std::hex << w);
        IopRig rig;
        rig.memory.write32(0x80, NOP);
        rig.load({w});
        rig.steps(1);
        exceptionIs(10, 0x1000, false)(rig);
    }
}

TEST(IopCpu, AnExceptionWithoutAGuestHandlerEndsTheContext) {
    IopRig rig;
    rig.load({SYSCALL, NOP});
    testing::internal::CaptureStderr();
    // Nothing was written at 0x80, so step() returns false and the context is marked to exit, with
    // pc still moved to the vector.
    EXPECT_FALSE(rig.cpu.step(rig.state));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rig.state.exitRequested);
    EXPECT_EQ(rig.state.pc, iop::kIopExceptionVector);
    EXPECT_NE(err.find("[iop:exception] no handler at 80000080"), std::string::npos) << err;

    // With BEV set the vector lies outside RAM: no guest code can be there.
    IopRig boot;
    // The handler at 0x80 is there on purpose: with BEV set it must not count.
    boot.memory.write32(0x80, NOP);
    boot.load({BREAK});
    boot.state.cop0[kCop0Status] = iop::kIopStatusBev;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(boot.cpu.step(boot.state));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(boot.state.pc, iop::kIopBootExceptionVector);
    EXPECT_TRUE(boot.state.exitRequested);
}

TEST(IopCpu, TheFirstTwentyExceptionsOfTheProcessAreLogged) {
    IopRig rig;
    rig.memory.write32(0x80, NOP);
    const auto raise = [&rig] {
        // A fresh state makes each raise print the same registers; load has to follow it because
        // load sets pc again.
        rig.state = iop::IopCpuState{};
        rig.load({SYSCALL});
        rig.state.gpr[ra] = 0x1234;
        testing::internal::CaptureStderr();
        rig.steps(1);
        return testing::internal::GetCapturedStderr();
    };
    // The counter belongs to the process, and earlier tests in the same run may have used up the
    // twenty, so the exact text is checked only while some remain.
    if (iop::IopCpu::exceptionCount() < 20) {
        EXPECT_EQ(raise(),
                  "[iop:exception] code 8 at pc 00001000 bad address 00000000 ra 00001234 sp 00000000 v0 "
                  "00000000 v1 00000000 a0 00000000 a1 00000000 s1 00000000\n");
    }
    while (iop::IopCpu::exceptionCount() < 20) {
        raise();
    }
    EXPECT_EQ(raise(), "");
}

TEST(IopCpu, TraceListParsing) {
    using V = std::vector<uint32_t>;
    EXPECT_EQ(iop::parseIopTraceList("1000,2000"), (V{0x1000, 0x2000}));
    // Parsing ends at the first number not followed directly by a comma and keeps what it has so
    // far.
    EXPECT_EQ(iop::parseIopTraceList("1000;2000"), (V{0x1000}));
    // Blanks may stand before a number but not after it: the one behind 0XaB ends the list, so 3
    // is left out.
    EXPECT_EQ(iop::parseIopTraceList(" 0x1f00, 0XaB ,3"), (V{0x1F00, 0xAB}));
    EXPECT_EQ(iop::parseIopTraceList(""), V{});
    EXPECT_EQ(iop::parseIopTraceList("zz"), V{});
}

} // namespace
} // namespace nxr::test
