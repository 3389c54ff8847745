// Upper instructions on boundary operands: result bits, the MAC flag and the status flag as they
// stand once the flag update has landed, and the clip flag.

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "tests/vu/VuTestRig.h"

namespace nxr::test {
namespace {

constexpr uint32_t kMax = 0x7F7FFFFF, kNegMax = 0xFF7FFFFF, kInf = 0x7F800000, kNegInf = 0xFF800000,
                   kNan = 0x7FC00000, kHalfMax = 0x7EFFFFFF;
constexpr int kAcc = -1;

struct UpperCase {
    const char* text;
    uint32_t vf1[4];
    uint32_t vf2[4];
    uint32_t acc[4];
    uint32_t q;
    uint32_t i;
    int target; // VF register, or kAcc
    uint32_t expect[4];
    uint32_t mac;
    uint32_t status;
    uint32_t clip;
};

const UpperCase kCases[] = {
    // Overflow clamps and flags O; exponent 255 operands count as the maximum; x + -x is +0 (Z).
    {"add.xyzw vf3, vf1, vf2",
     {kMax, F(1), F(-1), kInf},
     {kMax, F(1), F(1), 0},
     {},
     0,
     0,
     3,
     {kMax, F(2), 0, kMax},
     0x8002,
     0x249,
     0},
    {"add.x vf3, vf1, vf2", {kNan}, {kNegMax}, {}, 0, 0, 3, {0}, 0x0008, 0x041, 0},
    // Underflow to zero sets U and Z, from a product and from a sum; a denormal operand is zero.
    {"mul.x vf3, vf1, vf2", {F(1e-30f)}, {F(1e-30f)}, {}, 0, 0, 3, {0}, 0x0808, 0x145, 0},
    {"add.x vf3, vf1, vf2", {0x00800001}, {0x80800000}, {}, 0, 0, 3, {0}, 0x0808, 0x145, 0},
    {"mul.x vf3, vf1, vf2", {0x00400000}, {0x71800000}, {}, 0, 0, 3, {0}, 0x0008, 0x041, 0},
    // A partial mask flags only its lanes.
    {"mul.w vf3, vf1, vf2",
     {0, 0, 0, F(-2)},
     {0, 0, 0, F(3)},
     {},
     0,
     0,
     3,
     {0, 0, 0, F(-6)},
     0x0010,
     0x082,
     0},
    // Round toward zero: three quarters of an ulp are dropped on both signs.
    {"add.x vf3, vf1, vf2", {F(1)}, {0x33C00000}, {}, 0, 0, 3, {F(1)}, 0, 0, 0},
    {"sub.x vf3, vf1, vf2", {F(-1)}, {0x33C00000}, {}, 0, 0, 3, {F(-1)}, 0x0080, 0x082, 0},
    // A product that overflows into a sum in range sets only the sticky OS bit.
    {"madd.x vf3, vf1, vf2", {kMax}, {F(2)}, {0xFEFFFFFF}, 0, 0, 3, {kHalfMax}, 0, 0x200, 0},
    {"madd.x vf3, vf1, vf2", {kMax}, {F(2)}, {kMax}, 0, 0, 3, {kMax}, 0x8000, 0x208, 0},
    {"msubx.y vf3, vf1, vf2", {0, F(2)}, {F(3)}, {0, F(10)}, 0, 0, 3, {0, F(4)}, 0, 0, 0},
    // The outer-product pair: ACC.xyz from OPMULA, then OPMSUB gives the cross product.
    {"opmula.xyz acc, vf1, vf2",
     {F(1), F(2), F(3)},
     {F(4), F(5), F(6)},
     {},
     0,
     0,
     kAcc,
     {F(12), F(12), F(5), 0},
     0,
     0,
     0},
    {"opmsub.xyz vf3, vf2, vf1",
     {F(1), F(2), F(3)},
     {F(4), F(5), F(6)},
     {F(12), F(12), F(5)},
     0,
     0,
     3,
     {F(-3), F(6), F(-3), 0},
     0x00A0,
     0x082,
     0},
    {"mulq.xyzw vf3, vf1, q",
     {F(1), F(2), F(-3), 0},
     {},
     {},
     F(0.5f),
     0,
     3,
     {F(0.5f), F(1), F(-1.5f), 0},
     0x0021,
     0x0C3,
     0},
    {"muli.x vf3, vf1, i", {F(0.5f)}, {}, {}, 0, kInf, 3, {kHalfMax}, 0, 0, 0},
    {"addaw.xyzw acc, vf1, vf2",
     {F(1), F(2), F(3), F(4)},
     {0, 0, 0, F(10)},
     {},
     0,
     0,
     kAcc,
     {F(11), F(12), F(13), F(14)},
     0,
     0,
     0},
    // MAX and MINI: no flags; an equal pair (+0 against -0) gives the right-hand operand.
    {"max.x vf3, vf1, vf2", {0}, {0x80000000}, {}, 0, 0, 3, {0x80000000}, 0, 0, 0},
    {"mini.xy vf3, vf1, vf2", {kInf, kNan}, {F(1), F(-1)}, {}, 0, 0, 3, {F(1), F(-1)}, 0, 0, 0},
    {"maxi.x vf3, vf1, i", {F(-5)}, {}, {}, 0, kNegInf, 3, {F(-5)}, 0, 0, 0},
    {"miniy.x vf3, vf1, vf2", {F(3)}, {0, F(2)}, {}, 0, 0, 3, {F(2)}, 0, 0, 0},
    // Conversions saturate, truncate toward zero and take the raw integer lanes.
    {"ftoi4.xyzw vf3, vf1",
     {F(1e10f), F(-2.5f), F(1.0625f), kNegInf},
     {},
     {},
     0,
     0,
     3,
     {0x7FFFFFFF, 0xFFFFFFD8, 17, 0x80000000},
     0,
     0,
     0},
    {"ftoi0.xyzw vf3, vf1",
     {F(-2.5f), F(2.9f), kInf, 5},
     {},
     {},
     0,
     0,
     3,
     {0xFFFFFFFE, 2, 0x7FFFFFFF, 0},
     0,
     0,
     0},
    {"itof12.x vf3, vf1", {4096}, {}, {}, 0, 0, 3, {F(1)}, 0, 0, 0},
    {"itof0.xy vf3, vf1", {0x7FFFFFFF, 0xFFFFFFFF}, {}, {}, 0, 0, 3, {0x4EFFFFFF, F(-1)}, 0, 0, 0},
    {"itof4.x vf3, vf1", {16}, {}, {}, 0, 0, 3, {F(1)}, 0, 0, 0},
    {"itof15.x vf3, vf1", {0x8000}, {}, {}, 0, 0, 3, {F(1)}, 0, 0, 0},
    {"abs.xyzw vf3, vf1",
     {F(-1), 0x80000001, kNegInf, F(2)},
     {},
     {},
     0,
     0,
     3,
     {F(1), 0, kMax, F(2)},
     0,
     0,
     0},
    // CLIP: with w = 0 every x, y, z with an exponent of 1 or more is outside.
    {"clip vf1, vf2", {F(1), F(-1), 0x00000001, 0}, {0, 0, 0, 0}, {}, 0, 0, 0, {}, 0, 0, 0x09},
    {"clip vf1, vf2", {F(1), F(1), F(-3), 0}, {0, 0, 0, F(2)}, {}, 0, 0, 0, {}, 0, 0, 0x20},
};

TEST(VuUpper, BoundaryOperandsGiveExactBitsAndFlags) {
    for (const UpperCase& c : kCases) {
        SCOPED_TRACE(c.text);
        VuTestRig rig;
        rig.load(std::string(c.text) + " | nop [e]\nnop | nop\n");
        rig.setVfBits(1, c.vf1[0], c.vf1[1], c.vf1[2], c.vf1[3]);
        rig.setVfBits(2, c.vf2[0], c.vf2[1], c.vf2[2], c.vf2[3]);
        std::memcpy(rig.core->regs.acc, c.acc, 16);
        rig.core->regs.q = c.q;
        rig.core->regs.i = c.i;
        rig.execute();
        if (c.target != 0) {
            const uint32_t* got = c.target == kAcc ? rig.core->regs.acc : rig.core->regs.vf[c.target];
            for (int lane = 0; lane < 4; ++lane) {
                EXPECT_EQ(got[lane], c.expect[lane]) << "lane "
                                                     << "xyzw"[lane];
            }
        }
        EXPECT_EQ(rig.core->regs.mac, c.mac);
        EXPECT_EQ(rig.core->regs.status, c.status);
        EXPECT_EQ(rig.core->regs.clip, c.clip);
    }
}

TEST(VuUpper, FourClipsKeepTheFirstJudgementInTheTopBits) {
    VuTestRig rig;
    rig.load("clip vf1, vf2 | nop\n"
             "clip vf3, vf2 | nop\n"
             "clip vf3, vf2 | nop\n"
             "clip vf3, vf2 | nop [e]\n"
             "nop | nop\n");
    rig.setVf(1, 5, 0, 0, 0); // +x outside
    rig.setVf(2, 0, 0, 0, 1);
    rig.execute();
    EXPECT_EQ(rig.core->regs.clip, 0x01u << 18);
}

} // namespace
} // namespace nxr::test
