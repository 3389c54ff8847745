// Lower instructions: short programs with their starting registers and what they leave behind.

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>

#include "tests/vu/VuTestRig.h"

namespace nxr::test {
namespace {

// Runs small assembled programs on a fresh VuTestRig and compares the registers and data memory
// they leave behind. Most tests hand a table of ProgramCase entries to runCases, which loads the
// program, applies the setup, executes and checks. The divider and elementary-function tables have
// their own loops, which build a program around one instruction. Many checks expect 0 in a
// register that only the wrong path would write, so they rely on registers starting at zero.
struct ProgramCase {
    const char* name;
    const char* program;
    std::function<void(VuTestRig&)> setup;
    // Must be set in each entry: runCases calls it without a test, unlike setup, and an empty
    // std::function throws.
    std::function<void(const VuTestRig&)> check;
};

// startPc is both the load offset and the address execution begins at, so labels and link values
// match where the program really sits.
void runCases(const std::vector<ProgramCase>& cases, uint32_t startPc = 0) {
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.name);
        VuTestRig rig;
        rig.load(c.program, startPc);
        if (c.setup) {
            c.setup(rig);
        }
        rig.execute(startPc);
        c.check(rig);
    }
}

TEST(VuLower, IntegerArithmeticAndBranches) {
    runCases({
        {"IADDIU wraps to -32768 and IBLTZ two pairs later takes it",
         "nop | iaddiu vi1, vi2, 1\n"
         "nop | nop\n"
         "nop | ibltz vi1, taken\n"
         "nop | nop\n"
         "nop | iaddiu vi3, vi0, 1 [e]\n"
         "nop | nop\n"
         "taken:\n"
         "nop | iaddiu vi4, vi0, 1 [e]\n"
         "nop | nop\n",
         [](VuTestRig& r) { r.core->regs.vi[2] = 0x7FFF; },
         [](const VuTestRig& r) {
             // 0x7FFF + 1 is 0x8000, which reads as -32768 in signed 16 bits. That makes IBLTZ
             // taken, so VI3, written only on the fall-through path, stays 0.
             EXPECT_EQ(r.core->regs.vi[1], -32768);
             EXPECT_EQ(r.core->regs.vi[3], 0);
             EXPECT_EQ(r.core->regs.vi[4], 1);
         }},
        {"a branch right after IADD compares the old value, the next pair reads the new one",
         "nop | iadd vi1, vi2, vi3\n"
         "nop | ibeq vi1, vi0, taken\n"
         "nop | iadd vi5, vi1, vi0\n"
         "nop | iaddiu vi6, vi0, 1 [e]\n"
         "nop | nop\n"
         "taken:\n"
         "nop | iaddiu vi7, vi0, 1 [e]\n"
         "nop | nop\n",
         [](VuTestRig& r) {
             // VI1 is still 0 when IBEQ compares it with VI0, so the branch is taken; had it seen
             // the new 1 + 2 = 3, it would fall through and set VI6. The IADD in the delay slot
             // already reads 3.
             r.core->regs.vi[2] = 1;
             r.core->regs.vi[3] = 2;
         },
         [](const VuTestRig& r) {
             EXPECT_EQ(r.core->regs.vi[1], 3);
             EXPECT_EQ(r.core->regs.vi[5], 3);
             EXPECT_EQ(r.core->regs.vi[6], 0);
             EXPECT_EQ(r.core->regs.vi[7], 1);
         }},
        {"a non-branch right after IADD reads the new value",
         "nop | iadd vi1, vi2, vi3\nnop | iadd vi4, vi1, vi0 [e]\nnop | nop\n",
         [](VuTestRig& r) {
             r.core->regs.vi[2] = 1;
             r.core->regs.vi[3] = 2;
         },
         [](const VuTestRig& r) { EXPECT_EQ(r.core->regs.vi[4], 3); }},
        {"ISUB, IAND, IOR, IADDI, ISUBIU",
         "nop | isub vi4, vi1, vi2\nnop | iand vi5, vi1, vi2\nnop | ior vi6, vi1, vi2\n"
         "nop | iaddi vi7, vi1, -16\nnop | isubiu vi8, vi0, 1 [e]\nnop | nop\n",
         [](VuTestRig& r) {
             // Each operation gets its own answer: 12 - 10 = 2, AND 8, OR 0xE. IADDI takes a
             // signed immediate, so 12 - 16 = -4.
             r.core->regs.vi[1] = 0x000C;
             r.core->regs.vi[2] = 0x000A;
         },
         [](const VuTestRig& r) {
             EXPECT_EQ(r.core->regs.vi[4], 2);
             EXPECT_EQ(r.core->regs.vi[5], 8);
             EXPECT_EQ(r.core->regs.vi[6], 0xE);
             EXPECT_EQ(r.core->regs.vi[7], -4);
             EXPECT_EQ(r.core->regs.vi[8], -1);
         }},
        {"JALR links (pc + 16) / 8 and jumps to VI x 8",
         "nop | jalr vi15, vi4\n"
         "nop | nop\n"
         "nop | iaddiu vi2, vi0, 1 [e]\n"
         "nop | nop\n"
         "nop | iaddiu vi3, vi0, 1 [e]\n"
         "nop | nop\n",
         [](VuTestRig& r) { r.core->regs.vi[4] = 4; },
         [](const VuTestRig& r) {
             // The jump sits at pc 0, so the link is (0 + 16) / 8 = 2, the pair after the delay
             // slot. VI4 = 4 counts pairs too and leads to byte 32, past the pair that sets VI2.
             EXPECT_EQ(r.core->regs.vi[15], 2);
             EXPECT_EQ(r.core->regs.vi[2], 0);
             EXPECT_EQ(r.core->regs.vi[3], 1);
         }},
    });
}

TEST(VuLower, BalAtPc0x100LinksAndRunsItsDelaySlot) {
    runCases({{"BAL",
               "nop | bal vi15, target\n"
               "nop | iaddiu vi1, vi0, 1\n"
               "nop | iaddiu vi2, vi0, 1 [e]\n"
               "nop | nop\n"
               "target:\n"
               "nop | iaddiu vi3, vi0, 1 [e]\n"
               "nop | nop\n",
               nullptr,
               [](const VuTestRig& r) {
                   // (0x100 + 16) / 8 = 0x22: the link counts pairs from the start of micro
                   // memory, not from the program's own first pair.
                   EXPECT_EQ(r.core->regs.vi[15], 0x22);
                   EXPECT_EQ(r.core->regs.vi[1], 1);
                   EXPECT_EQ(r.core->regs.vi[2], 0);
                   EXPECT_EQ(r.core->regs.vi[3], 1);
               }}},
             0x100);
}

TEST(VuLower, LoadsAndStores) {
    runCases({
        {"LQI at 0x3FF wraps to address 0",
         "nop | lqi.xyzw vf1, (vi2++)\nnop | lqi.xyzw vf2, (vi2++) [e]\nnop | nop\n",
         [](VuTestRig& r) {
             // Addresses count 16-byte quadwords: 0x3FF is byte 0x3FF0, the last one, and 0x400
             // wraps to byte 0. Only the address wraps; the register goes on to 0x401.
             r.core->regs.vi[2] = 0x3FF;
             r.storeQuad(0x3FF0, {1, 2, 3, 4});
             r.storeQuad(0, {5, 6, 7, 8});
         },
         [](const VuTestRig& r) {
             EXPECT_EQ(r.core->regs.vf[1][0], 1u);
             EXPECT_EQ(r.core->regs.vf[1][3], 4u);
             EXPECT_EQ(r.core->regs.vf[2][0], 5u);
             EXPECT_EQ(r.core->regs.vf[2][3], 8u);
             EXPECT_EQ(r.core->regs.vi[2], 0x401);
         }},
        {"LQD decrements first, SQD too",
         "nop | lqd.y vf1, (--vi2)\nnop | sqd.x vf3, (--vi4) [e]\nnop | nop\n",
         [](VuTestRig& r) {
             // VI2 goes from 3 to 2 before the access, hence byte 0x20, and VI4 from 1 to 0. The
             // 0x66 in VF3.y must not reach memory, as SQD selects only x.
             r.core->regs.vi[2] = 3;
             r.core->regs.vi[4] = 1;
             r.storeQuad(0x20, {0, 0x77, 0, 0});
             r.setVfBits(3, 0x55, 0x66, 0, 0);
         },
         [](const VuTestRig& r) {
             EXPECT_EQ(r.core->regs.vf[1][1], 0x77u);
             EXPECT_EQ(r.core->regs.vf[1][0], 0u);
             EXPECT_EQ(r.core->regs.vi[2], 2);
             EXPECT_EQ(r.dataWord(0), 0x55u);
             EXPECT_EQ(r.dataWord(4), 0u);
             EXPECT_EQ(r.core->regs.vi[4], 0);
         }},
        {"ILW.y sign-extends lane y; ILW with no lanes reads w",
         "nop | ilw.y vi2, 0(vi1)\nnop | ilw vi3, 0(vi1) [e]\nnop | nop\n",
         [](VuTestRig& r) {
             r.core->regs.vi[1] = 1;
             r.storeQuad(16, {0x1234, 0xFFFE, 3, 0x8001});
         },
         [](const VuTestRig& r) {
             EXPECT_EQ(r.core->regs.vi[2], -2);
             EXPECT_EQ(r.core->regs.vi[3], -32767);
         }},
        {"SQ then LQ of the same address in the next pair sees the store",
         "nop | sq.xyzw vf1, 3(vi0)\nnop | lq.xyzw vf2, 3(vi0) [e]\nnop | nop\n",
         [](VuTestRig& r) { r.setVfBits(1, 1, 2, 3, 4); },
         [](const VuTestRig& r) {
             EXPECT_EQ(r.core->regs.vf[2][0], 1u);
             EXPECT_EQ(r.core->regs.vf[2][3], 4u);
             EXPECT_EQ(r.dataWord(48), 1u);
         }},
        {"ISW and ISWR store the low 16 bits zero-extended in the dest lanes; ILWR reads them back",
         "nop | isw.xz vi2, 1(vi1)\nnop | iswr.w vi2, (vi1)\nnop | ilwr.z vi5, (vi3) [e]\nnop | nop\n",
         [](VuTestRig& r) {
             // ISW writes quadword 1 + 1 = 2: x at byte 32 and z at 40, leaving y at 36 alone.
             // ISWR has no offset, so lane w of quadword 1 is byte 16 + 12 = 28. ILWR sign-extends
             // the 0xFFFF at byte 40 to -1.
             r.core->regs.vi[1] = 1;
             r.core->regs.vi[2] = -1;
             r.core->regs.vi[3] = 2;
         },
         [](const VuTestRig& r) {
             EXPECT_EQ(r.dataWord(32), 0xFFFFu);
             EXPECT_EQ(r.dataWord(36), 0u);
             EXPECT_EQ(r.dataWord(40), 0xFFFFu);
             EXPECT_EQ(r.dataWord(28), 0xFFFFu);
             EXPECT_EQ(r.core->regs.vi[5], -1);
         }},
        {"MOVE, MR32, MFIR, MTIR",
         "nop | move.xz vf3, vf1\nnop | mr32.xyzw vf4, vf1\nnop | mfir.yw vf5, vi1\n"
         "nop | mtir vi2, vf1.w [e]\nnop | nop\n",
         [](VuTestRig& r) {
             // 0x1FFFF has a bit above the low 16, so MTIR giving -1 shows that it truncates
             // before sign-extending.
             r.setVfBits(1, 0x11, 0x22, 0x33, 0x1FFFF);
             r.core->regs.vi[1] = -3;
         },
         [](const VuTestRig& r) {
             const auto& vf = r.core->regs.vf;
             EXPECT_EQ(vf[3][0], 0x11u);
             EXPECT_EQ(vf[3][1], 0u);
             EXPECT_EQ(vf[3][2], 0x33u);
             EXPECT_EQ(vf[4][0], 0x22u);
             EXPECT_EQ(vf[4][2], 0x1FFFFu);
             EXPECT_EQ(vf[4][3], 0x11u);
             EXPECT_EQ(vf[5][0], 0u);
             EXPECT_EQ(vf[5][1], 0xFFFFFFFDu);
             EXPECT_EQ(vf[5][3], 0xFFFFFFFDu);
             EXPECT_EQ(r.core->regs.vi[2], -1);
         }},
    });
}

TEST(VuLower, DividerResultsAndFlags) {
    struct Case {
        const char* instruction;
        uint32_t n;
        uint32_t d;
        uint32_t q;
        uint32_t status;
    };
    // A zero divisor gives the largest finite value, signed by both operands: 1 / -0 and -1 / 0
    // both give 0xFF7FFFFF. Negative roots use the magnitude and raise I, so SQRT of -4 is 2 with
    // 0x410. For 1 / 3 the nearest float would be 0x3EAAAAAB.
    const Case cases[] = {
        {"div q, vf1.x, vf2.x", F(1), 0, 0x7F7FFFFF, 0x820}, // D with DS
        {"div q, vf1.x, vf2.x", 0, 0, 0x7F7FFFFF, 0x410},    // 0/0: I with IS
        {"div q, vf1.x, vf2.x", F(-1), 0, 0xFF7FFFFF, 0x820},
        {"div q, vf1.x, vf2.x", F(1), 0x80000000, 0xFF7FFFFF, 0x820},
        {"div q, vf1.x, vf2.x", F(1), 0x00000123, 0x7F7FFFFF, 0x820}, // a denormal divisor is 0
        {"div q, vf1.x, vf2.x", F(1), F(3), 0x3EAAAAAA, 0},           // toward zero, not to nearest
        {"sqrt q, vf2.x", 0, F(-4), F(2), 0x410},
        {"rsqrt q, vf1.x, vf2.x", F(1), F(4), F(0.5f), 0},
        {"rsqrt q, vf1.x, vf2.x", F(1), F(-4), F(0.5f), 0x410},
        {"rsqrt q, vf1.x, vf2.x", F(-2), 0, 0xFF7FFFFF, 0x820},
        {"rsqrt q, vf1.x, vf2.x", 0, 0, 0x7F7FFFFF, 0x410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.instruction) + " " + std::to_string(c.n) + " " + std::to_string(c.d));
        VuTestRig rig;
        // No WAITQ follows and the E bit is on the divider's own pair, so Q and the status flags
        // must still land before execute returns.
        rig.load(std::string("nop | ") + c.instruction + " [e]\nnop | nop\n");
        rig.setVfBits(1, c.n, 0, 0, 0);
        rig.setVfBits(2, c.d, 0, 0, 0);
        rig.execute();
        EXPECT_EQ(rig.core->regs.q, c.q);
        EXPECT_EQ(rig.core->regs.status, c.status);
    }
}

TEST(VuLower, ElementaryFunctionResults) {
    struct Case {
        const char* instruction;
        float x, y, z, w;
        uint32_t p;
    };
    // The plain rows can be worked by hand: ESADD 1 + 4 + 9 = 14, ERLENG 1 / sqrt(4) = 0.5. Three
    // rows are special: ESQRT of -4 returns its operand, ERCPR of 0 returns 0, and EATAN of 0
    // returns 0.7853982, which is pi / 4.
    const Case cases[] = {
        {"esadd p, vf1", 1, 2, 3, 0, F(14)},      {"ersadd p, vf1", 1, 1, 0, 0, F(0.5f)},
        {"eleng p, vf1", 3, 4, 0, 0, F(5)},       {"erleng p, vf1", 0, 2, 0, 0, F(0.5f)},
        {"esum p, vf1", 1, 2, 3, 4, F(10)},       {"esqrt p, vf1.x", -4, 0, 0, 0, F(-4)},
        {"esqrt p, vf1.y", 0, 9, 0, 0, F(3)},     {"ersqrt p, vf1.x", 4, 0, 0, 0, F(0.5f)},
        {"ercpr p, vf1.x", 4, 0, 0, 0, F(0.25f)}, {"ercpr p, vf1.x", 0, 0, 0, 0, 0},
        {"esin p, vf1.x", 0, 0, 0, 0, 0},         {"eatan p, vf1.x", 0, 0, 0, 0, F(0.7853982f)},
        {"eatanxy p, vf1", 0, 1, 0, 0, 0},        {"eexp p, vf1.x", 0, 0, 0, 0, F(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instruction);
        VuTestRig rig;
        rig.load(std::string("nop | ") + c.instruction + "\nnop | waitp\nnop | nop [e]\nnop | nop\n");
        rig.setVf(1, c.x, c.y, c.z, c.w);
        rig.execute();
        EXPECT_EQ(rig.core->regs.p, c.p);
    }
}

TEST(VuLower, RandomTopAndFlagRegisters) {
    runCases({
        {"RINIT with only mantissa bit 22, then the RNEXT sequence",
         "nop | rinit r, vf1.x\n"
         "nop | rnext.x vf2, r\nnop | rnext.y vf2, r\nnop | rnext.z vf2, r\nnop | rnext.w vf2, r\n"
         "nop | rnext.x vf3, r\nnop | rnext.y vf3, r\nnop | rget.z vf3, r [e]\nnop | nop\n",
         [](VuTestRig& r) { r.setVfBits(1, 0x00400000, 0, 0, 0); },
         [](const VuTestRig& r) {
             const auto& vf = r.core->regs.vf;
             // RNEXT shifts the 23-bit R left and feeds in bit 4 XOR bit 22. The seed 0x400000 has
             // only bit 22, so the first step gives 1, then 2, 4, 8 and 0x10; a read puts the
             // exponent bits 0x3F800000 on top.
             EXPECT_EQ(vf[2][0], 0x3F800001u);
             EXPECT_EQ(vf[2][1], 0x3F800002u);
             EXPECT_EQ(vf[2][2], 0x3F800004u);
             EXPECT_EQ(vf[2][3], 0x3F800008u);
             EXPECT_EQ(vf[3][0], 0x3F800010u);
             EXPECT_EQ(vf[3][1], 0x3F800021u); // bit 4 fed back
             EXPECT_EQ(vf[3][2], 0x3F800021u);
         }},
        {"RINIT 0 then RNEXT stays at 1.0; RXOR mixes in a lane",
         "nop | rinit r, vf1.x\nnop | rnext.x vf2, r\nnop | rxor r, vf1.y\nnop | rget.y vf2, r [e]\nnop | "
         "nop\n",
         [](VuTestRig& r) { r.setVfBits(1, 0, 0xFFC00003, 0, 0); },
         [](const VuTestRig& r) {
             // With R = 0 the feedback is 0 as well, so RNEXT stays there until RXOR brings bits
             // in. Of 0xFFC00003 only the low 23 bits, 0x400003, count.
             EXPECT_EQ(r.core->regs.vf[2][0], 0x3F800000u);
             EXPECT_EQ(r.core->regs.vf[2][1], 0x3FC00003u);
         }},
        {"XTOP and XITOP read the low 10 bits", "nop | xtop vi1\nnop | xitop vi2 [e]\nnop | nop\n",
         [](VuTestRig& r) {
             r.top = 0x1234;
             r.itop = 0x5FF;
         },
         [](const VuTestRig& r) {
             EXPECT_EQ(r.core->regs.vi[1], 0x234);
             EXPECT_EQ(r.core->regs.vi[2], 0x1FF);
         }},
        {"FCSET lands after 4 cycles; FCGET, FCAND, FCEQ and FCOR read it",
         "nop | fcset 0xabcdef\nnop | nop\nnop | nop\nnop | nop\n"
         "nop | fcget vi2\n"
         "nop | fcand 0x100000\nnop | iadd vi3, vi1, vi0\n"
         "nop | fceq 0xabcdef\nnop | iadd vi4, vi1, vi0\n"
         "nop | fcor 0x543210\nnop | iadd vi5, vi1, vi0 [e]\nnop | nop\n",
         nullptr,
         [](const VuTestRig& r) {
             // FCSET issues at cycle 0 and FCGET four pairs later, just as the value lands; FCGET
             // returns its low 12 bits. FCAND's mask hits a clear bit, giving 0, while FCOR's
             // fills all 24 bits, giving 1. Each test writes VI1, so an IADD copies it out before
             // the next overwrites it.
             EXPECT_EQ(r.core->regs.clip, 0xABCDEFu);
             EXPECT_EQ(r.core->regs.vi[2], 0xDEF);
             EXPECT_EQ(r.core->regs.vi[3], 0);
             EXPECT_EQ(r.core->regs.vi[4], 1);
             EXPECT_EQ(r.core->regs.vi[5], 1);
         }},
        {"FMAND, FMEQ, FMOR and FSAND, FSEQ, FSOR read the landed flags",
         "add.xz vf3, vf1, vf2 | nop\nnop | nop\nnop | nop\nnop | nop\n"
         "nop | fmand vi1, vi2\nnop | fmeq vi3, vi4\nnop | fmor vi5, vi6\n"
         "nop | fsand vi7, 0xfff\nnop | fseq vi8, 0x20a\nnop | fsor vi9, 0x400 [e]\nnop | nop\n",
         [](VuTestRig& r) {
             // x doubles the largest float and overflows, and z is -1 + -1 = -2. Lanes y and w
             // would sum to 0 but are not selected, so no zero flag appears.
             r.setVfBits(1, 0x7F7FFFFF, 0, F(-1), 0);
             r.setVfBits(2, 0x7F7FFFFF, 0, F(-1), 0);
             r.core->regs.vi[2] = 0xFFFF;
             r.core->regs.vi[4] = 0x8020;
             r.core->regs.vi[6] = 0x0100;
         },
         [](const VuTestRig& r) {
             EXPECT_EQ(r.core->regs.mac, 0x8020u); // O on x, S on z
             EXPECT_EQ(r.core->regs.vi[1], 0x8020);
             EXPECT_EQ(r.core->regs.vi[3], 1);
             EXPECT_EQ(r.core->regs.vi[5], 0x8120);
             // Status is 0x28A: O and S (0xA) plus their sticky copies (0x280). FSEQ compares with
             // 0x20A, which lacks one sticky bit, so it gives 0; FSOR adds 0x400 for 0x68A.
             EXPECT_EQ(r.core->regs.vi[7], 0x28A);
             EXPECT_EQ(r.core->regs.vi[8], 0);
             EXPECT_EQ(r.core->regs.vi[9], 0x68A);
         }},
    });
}

} // namespace
} // namespace nxr::test
