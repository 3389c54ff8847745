// Translated FPU and VU0 macro-mode code against the console float helpers, and translated C float
// routines against the same C built for the host.

#include "nxrRuntime/ee/Ps2Float.h"
#include "nxrRuntime/ee/Ps2Vu0Ops.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/tools/GuestProgram.h"
#include "tools/generator/CodeEmitter.h"
#include "tools/generator/FunctionDiscovery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern "C" int float_kernels_host_main(void);
extern "C" void float_mat_mul(const float* a, const float* b, float* out);
extern "C" int families_host_main(void);

namespace nxr::translated::float_ops {
size_t registerGuestFunctions();
}
namespace nxr::translated::float_kernels {
size_t registerGuestFunctions();
}
namespace nxr::translated::families {
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

float f(uint32_t bits) {
    return ps2FloatFromBits(bits);
}
uint32_t b(float x) {
    return ps2FloatBits(x);
}

constexpr uint32_t kOne = 0x3F800000, kMinusOne = 0xBF800000, kTwo = 0x40000000, kMinusTwo = 0xC0000000,
                   kFour = 0x40800000, kHalf = 0x3F000000, kMaxNormal = 0x7F7FFFFF, kMax = 0x7FFFFFFF,
                   kMinusMax = 0xFFFFFFFF, k2p128 = 0x7F800000, kNanLooking = 0x7FC00000,
                   kSmallestNormal = 0x00800000, kSmallestDenormal = 0x00000001,
                   kLargestDenormal = 0x007FFFFF,
                   kTiny = 0x1E3CE508; // 1e-20

class FpuRun : public ::testing::Test {
protected:
    GuestProgram p{TOOLS_FLOAT_OPS_ELF, nxr::translated::float_ops::registerGuestFunctions};
    void run(uint32_t a, uint32_t c, uint32_t acc = kOne) {
        p.ctx.f[1] = a;
        p.ctx.f[2] = c;
        p.ctx.fpuAcc = acc;
        p.ctx.fcr31 = 0;
        p.call("fpu_ops");
    }
};

// The inline fast forms agree with the full helpers whenever no operand is a denormal pattern
// (the fast path looks only at the result), over the smallest and largest patterns and exponent 255.
TEST_F(FpuRun, ArithmeticAgreesWithTheFullHelpers) {
    const uint32_t patterns[] = {0,           0x80000000,      kOne,       kMinusOne, kTwo,      kMinusTwo,
                                 kHalf,       kMaxNormal,      kMax,       kMinusMax, k2p128,    0xFF800000,
                                 kNanLooking, kSmallestNormal, 0x80800000, kTiny,     0x4F32D05E /* 3e9 */};
    for (uint32_t a : patterns) {
        for (uint32_t c : patterns) {
            for (uint32_t acc : {kOne, kMinusMax}) {
                run(a, c, acc);
                SCOPED_TRACE(testing::Message() << std::hex << a << " " << c << " acc " << acc);
                EXPECT_EQ(p.ctx.f[3], b(ps2FloatAdd(f(a), f(c))));
                EXPECT_EQ(p.ctx.f[4], b(ps2FloatSub(f(a), f(c))));
                EXPECT_EQ(p.ctx.f[5], b(ps2FloatMul(f(a), f(c))));
                EXPECT_EQ(p.ctx.f[7], b(ps2FloatMaddSlow(f(acc), f(a), f(c), false)));
                EXPECT_EQ(p.ctx.f[8], b(ps2FloatMaddSlow(f(acc), f(a), f(c), true)));
                EXPECT_EQ(p.ctx.f[9], b(ps2FloatMin(f(a), f(c))));
                EXPECT_EQ(p.ctx.f[10], b(ps2FloatMax(f(a), f(c))));
                EXPECT_EQ(p.ctx.r[kRegV1].u64[0], static_cast<uint64_t>(static_cast<int64_t>(
                                                      static_cast<int32_t>(p.ctx.f[3])))); // MFC1
            }
        }
    }
}

TEST_F(FpuRun, ConsoleEdgeResults) {
    struct Case {
        uint32_t a, c;
        int reg;
        uint32_t expected;
        const char* what;
    };
    const Case cases[] = {
        {kMaxNormal, kMaxNormal, 3, kMax, "largest normal doubled clamps"},
        {0xFF7FFFFF, 0xFF7FFFFF, 3, kMinusMax, "negative sum clamps"},
        {kOne, kMinusOne, 3, 0, "1 + -1 is +0"},
        {k2p128, k2p128, 4, 0, "2^128 - 2^128 is +0"},
        {kMax, kTwo, 5, kMax, "max x 2"},
        {kMax, kMinusTwo, 5, kMinusMax, "max x -2"},
        {k2p128, kHalf, 5, 0x7F000000, "2^128 x 0.5 is 2^127"},
        {kTiny, kTiny, 5, 0, "underflow is +0"},
        {kSmallestDenormal, kFour, 5, 0, "the denormal product takes the helper"},
        {kLargestDenormal, kFour, 5, b(f(kLargestDenormal) * 4.0f), "an ordinary product stands"},
        {kOne, 0, 6, kMax, "1 / 0"},
        {kMinusOne, 0, 6, kMinusMax, "-1 / 0"},
        {kOne, 0x80000000, 6, kMinusMax, "1 / -0"},
        {0, 0, 6, kMax, "0 / 0"},
        {kOne, kSmallestDenormal, 6, kMax, "denormal divisor"},
        {kOne, kTwo, 9, kOne, "MIN.S"},
        {kOne, kTwo, 10, kTwo, "MAX.S"},
        {0, 0x80000000, 9, 0x80000000, "MIN of +0 and -0 is ft"},
        {0x80000000, 0, 10, 0, "MAX of -0 and +0 is ft"},
        {kNanLooking, kOne, 10, kNanLooking, "exponent 255 is the larger"},
        {0x40200000, 0, 11, 2, "CVT.W.S 2.5 truncates"},
        {0x40600000, 0, 11, 3, "CVT.W.S 3.5 truncates"},
        {0xC0200000, 0, 11, static_cast<uint32_t>(-2), "CVT.W.S -2.5"},
        {0x4F32D05E, 0, 11, 0x7FFFFFFF, "CVT.W.S 3e9 saturates up"},
        {0xCF32D05E, 0, 11, 0x80000000, "CVT.W.S -3e9 saturates down"},
        {0x7F800001, 0, 11, 0x7FFFFFFF, "CVT.W.S exponent 255"},
        {0, 0xFFFFFFF9, 12, 0xC0E00000, "CVT.S.W -7"},
        {0xBF800000, 0, 13, kOne, "ABS.S"},
        {kOne, 0, 14, kMinusOne, "NEG.S"},
        {0, 0xC0800000, 16, kTwo, "SQRT.S of -4"},
        {0, 0x80000000, 16, 0, "SQRT.S of -0"},
        {0, k2p128, 16, 0x5F800000, "SQRT.S of 2^128"},
    };
    for (const Case& c : cases) {
        run(c.a, c.c);
        EXPECT_EQ(p.ctx.f[c.reg], c.expected) << c.what;
    }
    run(kOne, 0);
    EXPECT_EQ(p.ctx.fcr31 & R5900Context::kFcr31DivideByZero, R5900Context::kFcr31DivideByZero);
    run(kOne, kSmallestDenormal);
    EXPECT_EQ(p.ctx.fcr31 & R5900Context::kFcr31DivideByZero, 0u);
}

// An overflowing product is not clamped before the accumulator is added: the sum is narrowed once.
TEST_F(FpuRun, MaddAddsAnOverflowingProductBeforeClamping) {
    struct Case {
        uint32_t a, c, acc, madd, msub;
    };
    const Case cases[] = {
        {kMax, kMax, kMax, kMax, kMinusMax},              // max - max^2 is no cancellation
        {kMax, kMax, kMinusMax, kMax, kMinusMax},         // nor is -max + max^2
        {kMaxNormal, kFour, 0xFF7FFFFF, kMax, kMinusMax}, // 2^130 - 2^128 is still beyond the range
        {kTwo, 0x40400000, kOne, 0x40E00000, 0xC0A00000}, // 1 + 6, 1 - 6
    };
    for (const Case& c : cases) {
        run(c.a, c.c, c.acc);
        EXPECT_EQ(p.ctx.f[7], c.madd) << std::hex << c.a << " " << c.c << " acc " << c.acc;
        EXPECT_EQ(p.ctx.f[8], c.msub) << std::hex << c.a << " " << c.c << " acc " << c.acc;
    }
}

// RSQRT.S divides fs by the root of ft, rounded once; a root that is zero sets divide-by-zero.
TEST_F(FpuRun, ReciprocalRootRoundsOnceAndFlagsAZeroRoot) {
    struct Case {
        uint32_t fs, ft, expected;
        bool divideByZero;
    };
    const Case cases[] = {
        {kOne, kFour, kHalf, false},
        {kFour, kOne, kFour, false},
        {kOne, 0x3F800025, 0x3F7FFFDB, false}, // a rounded root would give 0x3F7FFFDC
        {kOne, 0x3F800353, 0x3F7FFCAD, false},
        {kOne, 0xC0800000, kHalf, false}, // the root of the magnitude
        {kOne, k2p128, 0x1F800000, false},
        {0, kFour, 0, false},
        {kOne, 0, kMax, true},
        {kMinusOne, 0x80000000, kMinusMax, true}, // the root of -0 is +0
        {kOne, kSmallestDenormal, kMax, true},
    };
    for (const Case& c : cases) {
        p.ctx.f[1] = c.fs;
        p.ctx.f[2] = c.ft;
        p.ctx.fcr31 = 0;
        p.call("fpu_rsqrt");
        EXPECT_EQ(p.ctx.f[3], c.expected) << std::hex << c.fs << " " << c.ft;
        EXPECT_EQ((p.ctx.fcr31 & R5900Context::kFcr31DivideByZero) != 0, c.divideByZero) << std::hex << c.ft;
    }
}

// v0 bits: 1 = not less, 2 = equal, 0x10 = not equal, 0x20 = less or equal; 0x80 is the slot of
// the ordinary branch (always), 0x40 never (C.F.S clears the condition).
TEST_F(FpuRun, ComparesSetTheConditionForEveryBranchForm) {
    auto bits = [](bool lt, bool eq, bool le) {
        return (lt ? 0u : 1u) | (eq ? 2u : 0x10u) | (le ? 0x20u : 0u) | 0x80u;
    };
    struct Case {
        uint32_t a, c;
        bool lt, eq, le;
    };
    const Case cases[] = {
        {kOne, kTwo, true, false, true},           {kTwo, kOne, false, false, false},
        {kOne, kOne, false, true, true},           {0, 0x80000000, false, true, true}, // +0 = -0
        {kSmallestDenormal, 0, false, true, true}, // a denormal pattern reads as zero
        {kNanLooking, kOne, false, false, false},  // exponent 255 is a large finite value
        {kOne, kNanLooking, true, false, true},    {0xFF800000, kOne, true, false, true},
        {k2p128, k2p128, false, true, true},
    };
    for (const Case& c : cases) {
        run(c.a, c.c);
        EXPECT_EQ(p.ctx.r[kRegV0].u64[0], bits(c.lt, c.eq, c.le)) << std::hex << c.a << " " << c.c;
        EXPECT_EQ(p.ctx.fcr31 & R5900Context::kFcr31Condition, 0u); // C.F.S came last
    }
}

// CFC1 of 1-15 reads FCR0 and of 16-30 FCR31; FCR31 starts with its fixed bits, which CTC1 cannot
// clear, and CTC1 sets only the bits the console lets it write.
TEST_F(FpuRun, ControlRegistersReadThroughTheirAliasesAndKeepTheFixedBits) {
    p.reg(kRegA0) = ~uint64_t{0};
    p.reg(kRegA1) = 0;
    p.call("fpu_control");
    const uint64_t expected[] = {0x2E30,     0x2E30,     0x2E30,     0x01000001,
                                 0x01000001, 0x01000001, 0x0183C079, 0x01000001};
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(p.reg(8 + n), expected[n]) << "t" << n;
    EXPECT_EQ(p.reg(kRegV0), 0x2E30u); // FCR0 is read-only
    // The divide-by-zero bit of DIV.S stays through CTC1.
    p.ctx.fcr31 |= R5900Context::kFcr31DivideByZero;
    p.call("fpu_control");
    EXPECT_EQ(p.reg(13), 0x01100001u);
    EXPECT_EQ(p.reg(15), 0x01100001u);
}

// MTC1 moves patterns, whether the translation knows the word (LUI and ORI constants) or not.
TEST_F(FpuRun, WordsMoveIntoRegistersAsPatterns) {
    for (uint32_t word : {kTwo, kNanLooking, kSmallestDenormal, kMinusMax}) {
        p.reg(kRegA0) = word;
        p.call("fpu_moves");
        SCOPED_TRACE(testing::Message() << std::hex << word);
        EXPECT_EQ(p.ctx.f[3], kMinusOne);
        EXPECT_EQ(p.ctx.f[4], kOne + 1);
        EXPECT_EQ(p.ctx.f[5], word);
        EXPECT_EQ(p.ctx.f[6], b(ps2FloatAddFast(f(kOne + 1), f(word))));
        EXPECT_EQ(p.ctx.f[7], b(ps2FloatAddFast(f(word), f(kOne))));
    }
}

TEST_F(FpuRun, AccumulateFormsWriteTheAccumulator) {
    p.ctx.f[1] = kMaxNormal;
    p.ctx.f[2] = kFour;
    p.ctx.fpuAcc = kOne;
    p.call("fpu_accumulate");
    EXPECT_EQ(p.ctx.f[17], kMax);        // MULA clamps, MADDA adds the product again
    EXPECT_EQ(p.ctx.f[18], kMinusMax);   // MSUBA: max less the unclamped product
    EXPECT_EQ(p.ctx.fpuAcc, kMaxNormal); // SUBA: max/2 - 4 rounds back to max/2
    EXPECT_EQ(p.ctx.f[19], kMaxNormal);
}

Reg128 vec(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    Reg128 v;
    v.u32[0] = x, v.u32[1] = y, v.u32[2] = z, v.u32[3] = w;
    return v;
}

class Vu0Run : public ::testing::Test {
protected:
    GuestProgram p{TOOLS_FLOAT_OPS_ELF, nxr::translated::float_ops::registerGuestFunctions};
};

TEST_F(Vu0Run, LaneOperationsFollowTheScalarRules) {
    // The w lane of the product overflows on the host: every lane goes the slow way, so the
    // denormal operand in x reads as zero; vf3.w is outside the mask and keeps its value.
    const Reg128 a = vec(kLargestDenormal, kTiny, kOne, kMaxNormal);
    const Reg128 c = vec(kFour, kTiny, kNanLooking, kFour);
    const Reg128 acc = vec(kOne, 0xFF7FFFFF, kTwo, kMinusOne);
    p.ctx.vf[1] = a, p.ctx.vf[2] = c, p.ctx.acc = acc;
    p.ctx.vf[3] = vec(1, 2, 3, 0x12345678);
    p.ctx.q = f(kHalf);
    p.call("vu0_ops");
    for (int l = 0; l < 4; ++l) {
        SCOPED_TRACE(l);
        const float x = a.f[l], y = c.f[l];
        if (l < 3) {
            EXPECT_EQ(p.ctx.vf[3].u32[l], b(ps2FloatMul(x, y)));
        }
        EXPECT_EQ(p.ctx.vf[6].u32[l], b(ps2FloatAdd(acc.f[l], ps2FloatMul(x, c.f[0])))); // VMADDx
        EXPECT_EQ(p.ctx.vf[7].u32[l], b(ps2FloatSub(acc.f[l], ps2FloatMul(x, y))));
        EXPECT_EQ(p.ctx.vf[4].u32[l], b(ps2FloatAdd(x, y)));
        EXPECT_EQ(p.ctx.vf[5].u32[l], b(ps2FloatSub(x, y)));
        EXPECT_EQ(p.ctx.vf[9].u32[l], b(ps2FloatMin(x, y)));
        EXPECT_EQ(p.ctx.vf[10].u32[l], b(ps2FloatMax(x, y)));
    }
    EXPECT_EQ(p.ctx.vf[3].u32[0], 0u);
    EXPECT_EQ(p.ctx.vf[3].u32[1], 0u);
    EXPECT_EQ(p.ctx.vf[3].u32[3], 0x12345678u);
    EXPECT_EQ(p.ctx.vf[6].u32[3], kMax); // the product clamps before -1 is added
    // VMULq has no exponent-255 lane: the fast path, where a denormal result lane keeps its sign only.
    EXPECT_EQ(p.ctx.vf[8].u32[0], 0u);
    EXPECT_EQ(p.ctx.vf[8].u32[1], b(f(kTiny) * 0.5f));
    EXPECT_EQ(p.ctx.vf[8].u32[2], kHalf);
    // VFTOI4 and VITOF4.
    EXPECT_EQ(p.ctx.vf[11].s32[2], 16);
    EXPECT_EQ(p.ctx.vf[11].s32[3], INT32_MAX);
    EXPECT_EQ(p.ctx.vf[12].u32[0], b(ps2Int32ToFloat(static_cast<int32_t>(kFour)) * 0.0625f));
    // VOPMULA then VOPMSUB: ACC.xyz = fs.yzx x ft.zxy, fd.xyz = ACC - ft.yzx x fs.zxy.
    const Reg128 outer = ps2Vec4OuterProduct(&a, &c);
    for (int l = 0; l < 3; ++l) {
        EXPECT_EQ(p.ctx.acc.u32[l], outer.u32[l]) << l;
    }
    EXPECT_EQ(p.ctx.acc.u32[3], acc.u32[3]);
    const Reg128 expected = ps2Vec4OpMsub(&p.ctx.vf[13], &outer, &c, &a);
    EXPECT_EQ(std::memcmp(&p.ctx.vf[13], &expected, 16), 0);
    // VCLIP of vf1.xyz against vf2.w = 4: every lane is inside.
    EXPECT_EQ(p.ctx.clipFlag, 0u);
}

TEST_F(Vu0Run, ClipFlagShiftsSixBitsPerTest) {
    p.ctx.vf[1] = vec(kTwo, 0, 0xC0000000, 0);
    p.ctx.vf[2] = vec(0, 0, 0, kOne);
    p.call("vu0_ops");
    EXPECT_EQ(p.ctx.clipFlag, 0x12u); // x > w, z < -w
    p.ctx.vf[1] = vec(0, 0, 0, 0);
    p.ctx.vf[2] = vec(0, 0, 0, kMinusOne);
    p.call("vu0_ops");
    EXPECT_EQ(p.ctx.clipFlag, (0x12u << 6) | 0x3Fu); // w = -1: 0 is both below -w and above w
}

TEST_F(Vu0Run, DivisionAndRootsIntoQ) {
    struct Case {
        uint32_t fs, ft;
        uint32_t div, sqrt, rsqrt;
    };
    const Case cases[] = {
        {kOne, kFour, 0x3E800000, kTwo, kHalf},
        {kOne, 0, kMax, 0, kMax},
        {kMinusOne, 0, kMinusMax, 0, kMax}, // VRSQRT divides vf0.w = +1
        {kOne, 0xC0800000, 0xBE800000, kTwo, b(ps2Vu0Rsqrt(f(kOne), f(0xC0800000)))},
    };
    for (const Case& c : cases) {
        p.ctx.vf[1] = vec(c.fs, 0, 0, 0);
        p.ctx.vf[2] = vec(0, c.ft, 0, 0);
        p.call("vu0_q");
        EXPECT_EQ(static_cast<uint32_t>(p.ctx.r[8].u64[0]), c.div) << std::hex << c.fs << " " << c.ft;
        EXPECT_EQ(static_cast<uint32_t>(p.ctx.r[9].u64[0]), c.sqrt) << std::hex << c.ft;
        EXPECT_EQ(static_cast<uint32_t>(p.ctx.r[10].u64[0]), c.rsqrt) << std::hex << c.ft;
    }
}

TEST_F(Vu0Run, TransfersBetweenTheUnits) {
    p.ctx.r[kRegA0] = vec(0x11, 0x22, 0x33, 0x44);
    p.ctx.r[kRegA1].u64[0] = 0x12340007;
    p.ctx.macFlag = 0xAB;
    p.ctx.vf[16] = vec(9, 9, 9, 9);
    p.call("vu0_moves");
    EXPECT_EQ(std::memcmp(&p.ctx.vf[14], &p.ctx.r[kRegA0], 16), 0); // QMTC2
    EXPECT_EQ(p.ctx.r[kRegV0].u32[0], 0x22u);                       // VMR32 then QMFC2
    EXPECT_EQ(p.ctx.r[kRegV0].u32[3], 0x11u);
    EXPECT_EQ(p.ctx.r[8].u64[0], 4u);  // vi2 = 7 - 3
    EXPECT_EQ(p.ctx.r[9].u64[0], 4u);  // 7 & 4
    EXPECT_EQ(p.ctx.vf[16].s32[0], 4); // VMFIR.xy
    EXPECT_EQ(p.ctx.vf[16].s32[2], 9);
    EXPECT_EQ(p.ctx.r[10].u64[0], 0x12340007u); // R round trip
    EXPECT_EQ(p.ctx.macFlag, 0xABu);
    EXPECT_EQ(p.ctx.r[11].u64[0], 0xABu); // BC2F taken: VU0 idle
}

// A loop that holds one compare operand tests the other against a bound made once: over the edge
// patterns (both zeros, denormals, the smallest normals, exponent 255 of both signs) on either side
// of every compare, the counts are the console order's.
TEST_F(FpuRun, CompareWithAHeldOperandOrdersEveryPattern) {
    const uint32_t patterns[] = {0,    0x80000000, kSmallestDenormal, 0x807FFFFF, kSmallestNormal, 0x80800000,
                                 kOne, kMinusOne,  kMaxNormal,        0xFF7FFFFF, k2p128,          0xFF800000,
                                 kMax, kMinusMax,  kNanLooking,       kTwo,       kLargestDenormal};
    constexpr uint32_t kWords = 0x200000;
    std::memcpy(p.runtime.memory.rdram + kWords, patterns, sizeof patterns);
    for (uint32_t held : patterns) {
        SCOPED_TRACE(testing::Message() << std::hex << held);
        uint32_t below = 0, above = 0, atMost = 0, atLeast = 0;
        for (uint32_t x : patterns) {
            above += ps2FloatCompareLess(f(held), f(x));
            below += ps2FloatCompareLess(f(x), f(held));
            atLeast += ps2FloatCompareLessEqual(f(held), f(x));
            atMost += ps2FloatCompareLessEqual(f(x), f(held));
        }
        p.ctx.f[1] = held;
        p.reg(kRegA0) = kWords;
        p.reg(kRegA1) = std::size(patterns);
        p.call("fpu_held_compares");
        EXPECT_EQ(p.reg(kRegV0), above);
        EXPECT_EQ(p.reg(kRegV1), below);
        EXPECT_EQ(p.reg(kRegA2), atLeast);
        EXPECT_EQ(p.reg(kRegA3), atMost);
    }
}

// A product that only its sum reads goes untested and the sum is tested against a narrower range:
// over products below the range (host denormals), at its top and of denormal operands, beside
// other operands at the ends of the narrower range, the results are the fast forms' one by one.
TEST_F(FpuRun, ProductsTestedThroughTheirSumsGiveEachStepsResult) {
    const uint32_t factors[][2] = {
        {0x1F800000, 0x1F800000}, // 2^-64 squared: a host denormal
        {0x20000001, 0x1F7FFFFF}, // just below the smallest normal
        {0x9F800000, 0x1FC00000}, // a negative host denormal
        {0x5F800000, 0x5F800000}, // 2^128: exponent 255
        {kLargestDenormal, kFour}, {kOne, kTwo}, {0, kMinusTwo},
    };
    const uint32_t others[] = {0,          0x80000000, kSmallestNormal, 0x0F800000, 0x0FFFFFFF, 0x10000000,
                               0x90000001, kOne,       kMinusOne,       0x6F7FFFFF, 0x6F800000, kMax};
    std::vector<uint32_t> triples;
    for (const auto& [a, bb] : factors)
        for (uint32_t c : others)
            triples.insert(triples.end(), {a, bb, c});
    const uint32_t n = static_cast<uint32_t>(triples.size() / 3);
    constexpr uint32_t kIn = 0x200000, kOut = 0x210000;
    std::memcpy(p.runtime.memory.rdram + kIn, triples.data(), triples.size() * 4);
    p.reg(kRegA0) = kIn;
    p.reg(kRegA1) = n;
    p.reg(kRegA2) = kOut;
    p.call("fpu_product_sums");
    for (uint32_t i = 0; i < n; ++i) {
        const float a = f(triples[3 * i]), bb = f(triples[3 * i + 1]), c = f(triples[3 * i + 2]);
        SCOPED_TRACE(testing::Message() << std::hex << b(a) << " " << b(bb) << " " << b(c));
        const float product = ps2FloatMulFast(a, bb);
        const uint32_t expected[] = {b(ps2FloatAddFast(product, c)), b(ps2FloatSubFast(c, product)),
                                     b(ps2FloatAddFast(product, ps2FloatMulFast(c, c))),
                                     b(ps2FloatAddFast(product, product))};
        uint32_t got[4];
        std::memcpy(got, p.runtime.memory.rdram + kOut + 16 * i, sizeof got);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(got[k], expected[k]) << k;
    }
}

// A loop holds constants in registers it never writes (t0 and f7 of fpu_held_constants). A yield at
// its back edge leaves them in the context, where they may change before the resume at the loop's
// head: the resumed loop goes on with the context's values. Left alone, the resumed run gives what an
// unbroken run gives; the ticks are the same either way.
TEST_F(FpuRun, ResumedLoopTakesTheConstantsItHoldsFromTheContext) {
    constexpr uint32_t kPairs = 0x200000, kCount = 40, kMagic = 0x5F3759DF, kTwoAndAHalf = 0x40200000;
    const uint32_t entry = p.symbol("fpu_held_constants");
    // The resume tests both constants: otherwise this test would not reach the code it is for.
    {
        const gen::ElfImage image = gen::ElfImage::fromFile(TOOLS_FLOAT_OPS_ELF);
        const gen::DiscoveredProgram program = gen::discoverFunctions(image);
        std::vector<gen::UntranslatedInstruction> untranslated;
        std::set<uint32_t> references;
        const std::string text =
            gen::emitFunction(program, *program.functionAt(entry), untranslated, references);
        EXPECT_NE(text.find("r8 == 0x5F3759DFu && ps2FloatBits(f7) == 0x0u"), std::string::npos) << text;
    }
    struct Case {
        const char* what;
        std::optional<uint64_t> t0; // the context's t0 and f7 at the first resume
        std::optional<uint32_t> f7;
    };
    const Case cases[] = {
        {"left alone", {}, {}},
        {"the integer changed", 0x1234, {}},
        {"the float changed", {}, kTwoAndAHalf},
        {"both changed", 0x1234, kTwoAndAHalf},
        {"the integer changed to a doubleword", 0x100001234ull, {}},
    };
    std::vector<uint32_t> pairs;
    for (uint32_t i = 0; i < kCount; ++i)
        pairs.insert(pairs.end(),
                     {b(static_cast<float>(static_cast<int>(i * 7 % 11) - 3) * 0.75f), i * 0x01010101u});
    auto run = [&](TickLedger& ledger, const Case* change) {
        std::memcpy(p.rdram + kPairs, pairs.data(), pairs.size() * 4);
        p.runtime.bindSchedulerHooks(&ledger);
        p.reg(kRegA0) = kPairs;
        p.reg(kRegA1) = kCount;
        p.reg(kRegRa) = 0;
        p.ctx.pc = entry;
        uint32_t resumedAt = kCount, resumes = 0;
        while (p.ctx.pc != 0 && resumes < 1000) {
            p.runtime.lookupGuestFunction(p.ctx.pc)(p.rdram, &p.ctx, &p.runtime);
            if (p.ctx.pc == 0)
                break;
            EXPECT_EQ(p.ctx.pc, entry + 20); // the loop's head
            if (resumes++ == 0 && change) {
                resumedAt = static_cast<uint32_t>(p.reg(kRegA0) - kPairs) / 8;
                if (change->t0)
                    p.reg(8) = *change->t0;
                if (change->f7)
                    p.ctx.f[7] = *change->f7;
            }
        }
        p.runtime.bindSchedulerHooks(nullptr);
        EXPECT_EQ(resumes > 1, change != nullptr);
        return resumedAt;
    };
    TickLedger unbroken(0);
    run(unbroken, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TickLedger ledger(1); // a return at every refill: about every sixth pass
        const uint32_t resumedAt = run(ledger, &c);
        ASSERT_GT(resumedAt, 0u);
        ASSERT_LT(resumedAt, kCount);
        EXPECT_EQ(ledger.total(), unbroken.total());
        for (uint32_t i = 0; i < kCount; ++i) {
            const bool after = i >= resumedAt;
            const uint32_t k = after && c.t0 ? static_cast<uint32_t>(*c.t0) : kMagic;
            const float bound = f(after && c.f7 ? *c.f7 : 0);
            const float x = f(pairs[2 * i]);
            uint32_t got[2];
            std::memcpy(got, p.rdram + kPairs + 8 * i, sizeof got);
            EXPECT_EQ(got[0], b(bound < x ? x + x : x)) << i;
            EXPECT_EQ(got[1], k - pairs[2 * i + 1]) << i;
        }
    }
}

// A product whose sum goes to another register stays in its own untested: where that sum passes its
// range test the product was finite, and a host denormal there must still reach the context as the
// console's signed zero, at the loop's exit, at the branch edges after it and at a yield's write-back.
TEST_F(FpuRun, ProductsLeftInTheirRegistersReachTheContextAsTheConsoleHoldsThem) {
    constexpr uint32_t k2pm64 = 0x1F800000, kMinus2pm64 = 0x9F800000, k2p64 = 0x5F800000, k2pm70 = 0x1CC00000,
                       k1p5 = 0x3FC00000;
    constexpr uint32_t kIn = 0x200000, kOut = 0x210000;
    struct Products {
        const char* what;
        uint32_t sumBefore;
        std::vector<uint32_t> pairs;
    };
    const Products dots[] = {
        {"a host denormal last", kOne, {kOne, kTwo, k2pm64, k2pm64}},
        {"a negative host denormal last", kOne, {k1p5, kTwo, kMinus2pm64, k2pm64}},
        {"a host denormal whose sum leaves the range", 0, {k2pm64, k2pm64}},
        {"a product beyond the range", kOne, {k2p64, k2p64}},
        {"a denormal operand", kOne, {kLargestDenormal, kFour}},
        {"an ordinary product last", kOne, {k2pm64, k2pm64, k1p5, kTwo}},
    };
    for (const Products& d : dots) {
        SCOPED_TRACE(d.what);
        std::memcpy(p.runtime.memory.rdram + kIn, d.pairs.data(), d.pairs.size() * 4);
        float sum = f(d.sumBefore), last = 0;
        for (size_t i = 0; i < d.pairs.size(); i += 2) {
            last = ps2FloatMulFast(f(d.pairs[i]), f(d.pairs[i + 1]));
            sum = ps2FloatAddFast(sum, last);
        }
        p.ctx.f[1] = d.sumBefore;
        p.reg(kRegA0) = kIn;
        p.reg(kRegA1) = kIn + 4 * d.pairs.size();
        p.call("fpu_live_product");
        EXPECT_EQ(p.ctx.f[0], b(last));
        EXPECT_EQ(p.ctx.f[1], b(sum));
    }
    EXPECT_EQ(b(ps2FloatMulFast(f(kMinus2pm64), f(k2pm64))), 0x80000000u);

    // Stopped by a yield at the first back edge, with the host denormal in f0.
    const uint32_t pairs[] = {k2pm64, k2pm64, k1p5, kTwo};
    std::memcpy(p.runtime.memory.rdram + kIn, pairs, sizeof pairs);
    YieldEvery hooks(1);
    p.runtime.bindSchedulerHooks(&hooks);
    p.ctx.f[1] = kOne;
    p.reg(kRegA0) = kIn;
    p.reg(kRegA1) = kIn + sizeof pairs;
    p.reg(kRegRa) = 0;
    p.ctx.pc = p.symbol("fpu_live_product");
    p.runtime.lookupGuestFunction(p.ctx.pc)(p.rdram, &p.ctx, &p.runtime);
    EXPECT_NE(p.ctx.pc, 0u);
    EXPECT_EQ(p.ctx.f[0], 0u);
    EXPECT_EQ(p.ctx.f[1], kOne);
    p.runFrom(p.ctx.pc);
    p.runtime.bindSchedulerHooks(nullptr);
    EXPECT_EQ(p.ctx.f[0], 0x40400000u); // 3
    EXPECT_EQ(p.ctx.f[1], 0x40800000u); // 4

    // Squares summed into a third register, the branch after the sums taken or not.
    struct Squares {
        const char* what;
        std::vector<uint32_t> triples;
    };
    const Squares vectors[] = {
        {"y and z squares host denormals", {kOne, k2pm64, k2pm70}},
        {"x square a host denormal", {kMinus2pm64, kOne, kMinus2pm64}},
        {"a zero vector after them", {kOne, k2pm64, k2pm70, 0, 0, 0}},
        {"tiny squares whose sum leaves the range", {k2pm64, k2pm64, k2pm70}},
        {"squares beyond the range", {k2p64, kOne, k2p64}},
    };
    for (const Squares& v : vectors) {
        SCOPED_TRACE(v.what);
        const size_t n = v.triples.size() / 3;
        std::memcpy(p.runtime.memory.rdram + kIn, v.triples.data(), v.triples.size() * 4);
        p.reg(kRegA0) = kIn;
        p.reg(kRegA1) = n;
        p.reg(kRegA2) = kOut;
        p.call("fpu_live_squares");
        uint64_t notAbove = 0;
        for (size_t i = 0; i < n; ++i) {
            auto square = [&](int k) {
                const float x = f(v.triples[3 * i + k]);
                return ps2FloatMulFast(x, x);
            };
            const float length = ps2FloatAddFast(ps2FloatAddFast(square(0), square(1)), square(2));
            notAbove += !ps2FloatCompareLess(0.0f, length);
            uint32_t got;
            std::memcpy(&got, p.runtime.memory.rdram + kOut + 4 * i, 4);
            EXPECT_EQ(got, b(length)) << i;
            if (i + 1 == n) {
                EXPECT_EQ(p.ctx.f[4], b(square(1)));
                EXPECT_EQ(p.ctx.f[5], b(square(2)));
            }
        }
        EXPECT_EQ(p.reg(kRegV0), notAbove);
    }
}

// A nest whose sum runs on from the value f1 holds at the call: its guard tests that value and scans
// the row and the columns before it enters the untested copy. Where the value or a word lies outside
// the proven range the nest runs its copy with the checks: the stores, the registers and the ticks
// are those of a run by the full helpers either way.
TEST_F(FpuRun, CarriedSumsAreTheConsolesWhereverTheScanFails) {
    constexpr uint32_t kRow = 0x200000, kColumns = 0x200040, kOut = 0x200100, kPasses = 4;
    struct Case {
        const char* what;
        uint32_t carried;
        std::vector<uint32_t> row, columns; // cycled over 4 and 16 words
    };
    const Case cases[] = {
        {"in the range", kOne, {kHalf, kMinusTwo, 0, kOne}, {kTwo, 0x3FC00000, kMinusOne, 0x26000000}},
        // Each of these the host's plain products and sums would get wrong.
        {"a carried sum beyond the range that overflows", 0x7F000000, {kOne}, {0x7F000000}},
        {"a carried denormal", kLargestDenormal, {0}, {kTwo}},
        {"the row's first word beyond the range", 0, {0x5F800000, 0, 0, 0}, {0x5F800000}},
        {"the last column's words just below it, cancelling to a denormal",
         0,
         {kOne},
         {0, 0, 0, 0x00800001, 0, 0, 0, 0x80800000, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t i = 0; i < 16; ++i) {
            std::memcpy(p.rdram + kRow + 4 * (i % 4), &c.row[i % 4 % c.row.size()], 4);
            std::memcpy(p.rdram + kColumns + 4 * i, &c.columns[i % c.columns.size()], 4);
        }
        float sum = f(c.carried), product = 0;
        std::vector<uint32_t> stored;
        for (uint32_t column = 0; column < kPasses; ++column) {
            for (uint32_t k = 0; k < 4; ++k) {
                uint32_t x, y;
                std::memcpy(&x, p.rdram + kRow + 4 * k, 4);
                std::memcpy(&y, p.rdram + kColumns + 4 * (4 * k + column), 4);
                product = ps2FloatMul(f(x), f(y));
                sum = ps2FloatAdd(product, sum);
            }
            stored.push_back(b(sum));
        }
        TickLedger ledger(0, uint64_t{1} << 20);
        p.runtime.bindSchedulerHooks(&ledger);
        p.ctx.f[1] = c.carried;
        p.reg(kRegA0) = kRow;
        p.reg(kRegA1) = kColumns;
        p.reg(kRegA2) = kPasses;
        p.reg(kRegA3) = kRow + 16;
        p.reg(9) = kOut;
        p.call("fpu_carried_sums");
        p.runtime.bindSchedulerHooks(nullptr);
        for (uint32_t column = 0; column < kPasses; ++column) {
            uint32_t got;
            std::memcpy(&got, p.rdram + kOut + 4 * column, 4);
            EXPECT_EQ(got, stored[column]) << column;
        }
        EXPECT_EQ(p.ctx.f[1], b(sum));
        EXPECT_EQ(p.ctx.f[0], b(product));
        EXPECT_EQ(ledger.total(), (kPasses * 3 + kPasses - 1) * 32u); // a check per back edge taken
        const std::pair<int, uint32_t> leaving[] = {{8, kPasses},
                                                    {9, kOut + 4 * kPasses},
                                                    {kRegV0, kRow + 16},
                                                    {kRegV1, kColumns + 4 * (kPasses - 1) + 64}};
        for (const auto& [n, value] : leaving)
            EXPECT_EQ(p.reg(n), value) << "GPR " << n;
    }
}

// A sum that passed its range test, times a power of two its loop's guard has shown the register to
// hold, goes untested: at the range's edges, outside it and with the power of two changed in memory
// (the loop then runs with its tests), every result is the fast forms'.
TEST_F(FpuRun, SumsScaledByAPowerOfTwoGiveTheFastFormsResults) {
    constexpr uint32_t k2pm48 = 0x27800000, k2p47 = 0x57000000, k2p48 = 0x57800000, k2p64 = 0x5F800000,
                       kThree = 0x40400000, k2pm40 = 0x2B800000, kIn = 0x200000, kOut = 0x210000;
    const std::vector<uint32_t> pairs = {
        k2pm48, k2pm48, // the sum at the range's lowest exponent, 32
        k2pm48, 0,      // ... at 31, below it
        0,      0,      // a zero sum
        k2p48,  k2p47,  // ... at 223, the highest
        k2p48,  k2p48,  // ... at 224, above it
        k2p64,  kOne,   // a square beyond the host's range
        kThree, kFour,  kLargestDenormal, kOne, kMinusTwo, kMinusOne,
    };
    struct Routine {
        const char* name;
        const char* scale; // the read-only word it loads
        uint32_t bits;
        bool scaleFirst; // MUL.S's operand order
    };
    const Routine routines[] = {{"fpu_scaled_down", "fpu_scale_down", 0x30000000, false},
                                {"fpu_scaled_up", "fpu_scale_up", 0x4F000000, true}};
    const gen::ElfImage image = gen::ElfImage::fromFile(TOOLS_FLOAT_OPS_ELF);
    const gen::DiscoveredProgram program = gen::discoverFunctions(image);
    for (const Routine& r : routines) {
        SCOPED_TRACE(r.name);
        // The guard tests the power of two and the product relies on it: otherwise this test would
        // not reach the code it is for.
        std::vector<gen::UntranslatedInstruction> untranslated;
        std::set<uint32_t> references;
        const std::string text =
            gen::emitFunction(program, *program.functionAt(p.symbol(r.name)), untranslated, references);
        char guard[64];
        std::snprintf(guard, sizeof guard, "ps2FloatBits(f8) == 0x%Xu", r.bits);
        EXPECT_NE(text.find(guard), std::string::npos) << text;
        EXPECT_NE(text.find("ps2FloatMulScaled("), std::string::npos) << text;
        const uint32_t scaleAt = p.symbol(r.scale);
        // As built; 2^-40, whose products with the range's low end are below it; not a power of two.
        for (const uint32_t scale : {r.bits, k2pm40, 0x3F800001u}) {
            SCOPED_TRACE(scale);
            std::memcpy(p.rdram + scaleAt, &scale, 4);
            std::memcpy(p.rdram + kIn, pairs.data(), pairs.size() * 4);
            p.reg(kRegA0) = kIn;
            p.reg(kRegA1) = pairs.size() / 2;
            p.reg(kRegA2) = kOut;
            p.call(r.name);
            for (size_t i = 0; i < pairs.size() / 2; ++i) {
                const float x = f(pairs[2 * i]), y = f(pairs[2 * i + 1]);
                const float sum = ps2FloatAddFast(ps2FloatMulFast(x, x), ps2FloatMulFast(y, y));
                const float want =
                    r.scaleFirst ? ps2FloatMulFast(f(scale), sum) : ps2FloatMulFast(sum, f(scale));
                uint32_t got;
                std::memcpy(&got, p.rdram + kOut + 4 * i, 4);
                EXPECT_EQ(got, b(want)) << i;
            }
        }
        std::memcpy(p.rdram + scaleAt, &r.bits, 4);
    }
    // The first cases' results: the smallest normal, a console zero, and exponent 254.
    EXPECT_EQ(b(ps2FloatMulFast(f(0x10000000), f(0x30000000))), 0x00800000u);
    EXPECT_EQ(b(ps2FloatMulFast(f(0x0F800000), f(0x30000000))), 0u);
    EXPECT_EQ(b(ps2FloatMulFast(f(0x4F000000), f(0x6FA00000))), 0x7F200000u);
}

// Products that replace an operand the same pass of a guarded loop loaded: where a result needs the
// console's rule, the operand read again from memory gives it (overflow into exponent 255, an
// operand of exponent 255 or 0, a result below the normal range), and every result is the fast
// forms'.
TEST_F(FpuRun, ProductsThatReplaceALoadedOperandGiveTheFastFormsResults) {
    constexpr uint32_t k2p100 = 0x71800000, k2pm100 = 0x0D800000, k2pm30 = 0x30800000,
                       kThreeQuarters2p127 = 0x7F400000, kThree = 0x40400000, kIn = 0x200000, kOut = 0x210000;
    const std::vector<uint32_t> triples = {
        k2p100,
        k2p100,
        k2p100, // beyond the host's range
        kThreeQuarters2p127,
        kOne,
        kTwo, // 3 x 2^127: exponent 255 on the console
        k2pm100,
        k2pm30,
        k2pm30, // 2^-130: below the normal range
        kLargestDenormal,
        kOne,
        kOne, // a console zero
        k2p128,
        kHalf,
        kHalf, // exponent 255 read as 2^128
        kNanLooking,
        kMinusOne,
        kHalf, // ... with a mantissa
        kMax,
        kMinusMax,
        kMax, // the largest magnitudes
        0x80000000,
        0,
        kTwo, // signed zeros
        kThree,
        kMinusTwo,
        kHalf, // ordinary values
    };
    const gen::ElfImage image = gen::ElfImage::fromFile(TOOLS_FLOAT_OPS_ELF);
    const gen::DiscoveredProgram program = gen::discoverFunctions(image);
    std::vector<gen::UntranslatedInstruction> untranslated;
    std::set<uint32_t> references;
    const std::string text = gen::emitFunction(
        program, *program.functionAt(p.symbol("fpu_products_in_place")), untranslated, references);
    // All three products read an operand again: otherwise this test would not reach that code.
    size_t reloading = 0;
    for (size_t at = text.find("ps2FloatMulFastAgain("); at != std::string::npos;
         at = text.find("ps2FloatMulFastAgain(", at + 1))
        ++reloading;
    EXPECT_EQ(reloading, 3u) << text;
    std::memcpy(p.rdram + kIn, triples.data(), triples.size() * 4);
    p.reg(kRegA0) = kIn;
    p.reg(kRegA1) = triples.size() / 3;
    p.reg(kRegA2) = kOut;
    p.call("fpu_products_in_place");
    for (size_t i = 0; i < triples.size() / 3; ++i) {
        SCOPED_TRACE(i);
        const float x = f(triples[3 * i]), y = f(triples[3 * i + 1]), k = f(triples[3 * i + 2]);
        uint32_t got[3];
        std::memcpy(got, p.rdram + kOut + 12 * i, sizeof got);
        EXPECT_EQ(got[0], b(ps2FloatMulFast(x, k)));
        EXPECT_EQ(got[1], b(ps2FloatMulFast(k, y)));
        EXPECT_EQ(got[2], b(ps2FloatMulFast(k, k)));
    }
    // The rules these cases meet: exponent 255 kept, a console zero, the signed maximum.
    EXPECT_EQ(b(ps2FloatMulFast(f(kThreeQuarters2p127), f(kTwo))), 0x7FC00000u);
    EXPECT_EQ(b(ps2FloatMulFast(f(k2pm100), f(k2pm30))), 0u);
    EXPECT_EQ(b(ps2FloatMulFast(f(k2p100), f(k2p100))), kMax);
}

TEST_F(Vu0Run, Vf0StaysConstantUnderLoads) {
    const Reg128 data = vec(0x11, 0x22, 0x33, 0x44);
    std::memcpy(p.runtime.memory.rdram + 0x200000, &data, 16);
    p.ctx.r[kRegA0].u64[0] = 0x200000;
    p.call("vu0_load_constant");
    EXPECT_EQ(std::memcmp(&p.ctx.vf[1], &data, 16), 0);
    const Reg128 one = vec(0, 0, 0, kOne);
    EXPECT_EQ(std::memcmp(&p.ctx.vf[0], &one, 16), 0);
}

// The translation keeps vf, ACC, the clip flag and FCR31 in host locals: a callee must see them in
// the context at every call, the caller must take the callee's changes back, and a yield in the
// loop must leave the context whole, so that the resumed loop goes on from the same state.
TEST_F(Vu0Run, LocalsMeetCalleesAndYields) {
    const Reg128 step = vec(kOne, kHalf, 0xBF400000 /* -0.75 */, kTwo);
    const Reg128 limit = vec(0, 0, 0, 0x40A00000 /* 5 */);
    for (uint32_t period : {0u, 1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(period);
        YieldEvery hooks(period == 0 ? 1000000 : period);
        p.runtime.bindSchedulerHooks(&hooks);
        p.ctx = R5900Context{};
        p.ctx.r[kRegSp].u64[0] = 0x1F00000;
        p.ctx.vf[1] = step, p.ctx.vf[2] = limit;
        p.ctx.vf[4] = vec(kOne, kOne, kOne, kOne);
        p.ctx.f[1] = kOne, p.ctx.f[2] = kTwo;
        p.reg(kRegA0) = 12;
        p.call("vu0_loop_with_call");
        p.runtime.bindSchedulerHooks(nullptr);

        Reg128 vf3 = vec(0, 0, 0, 0), vf4 = vec(kOne, kOne, kOne, kOne);
        uint32_t clip = 0, seen = 0;
        for (int round = 0; round < 12; ++round) {
            vf3 = ps2Vec4Add(&vf3, &step);
            clip = ps2Vu0Clip(clip, &vf3, limit.f[3]);
            vf4 = ps2Vec4Add(&vf4, &vf3);
            seen += clip;
        }
        EXPECT_EQ(std::memcmp(&p.ctx.vf[3], &vf3, 16), 0);
        EXPECT_EQ(std::memcmp(&p.ctx.vf[4], &vf4, 16), 0);
        EXPECT_EQ(std::memcmp(&p.ctx.vf[5], &vf4, 16), 0); // vf4 x vf0.w
        EXPECT_EQ(p.ctx.clipFlag, clip);
        EXPECT_EQ(p.reg(kRegV0), clip);
        EXPECT_EQ(static_cast<uint32_t>(p.reg(kRegA1)), seen);
        EXPECT_EQ(static_cast<uint32_t>(p.reg(kRegV1)), seen);
        EXPECT_EQ(p.reg(9), 12u); // t1: C was set in every round
        EXPECT_NE(p.ctx.fcr31 & R5900Context::kFcr31Condition, 0u);
    }
}

TEST(FloatKernelsRun, TranslatedResultMatchesTheNativeBuild) {
    GuestProgram p(TOOLS_FLOAT_KERNELS_ELF, nxr::translated::float_kernels::registerGuestFunctions);
    p.call("_start", 100000);
    EXPECT_EQ(static_cast<int32_t>(p.ctx.r[kRegV0].u64[0]), float_kernels_host_main());
}

// Normalise's Newton steps run their host operations untested where its sum of squares passed the
// range test (exponents 32 to 223): every result, at both ends of that range, just outside it and
// far outside, is what the console's operations in the routine's order give.
TEST(FloatKernelsRun, NormaliseIsTheConsolesAtTheEndsOfTheSumsRange) {
    std::vector<float> vectors;
    for (const int k : {-70, -64, -50, -49, -48, -47, -46, -45, 45, 46, 47, 48, 49, 50, 60, 63}) {
        for (const float m : {1.0f, 1.41421354f, 1.99999988f}) {
            const float x = __builtin_ldexpf(m, k);
            vectors.insert(vectors.end(), {x, 0.0f, 0.0f, x, -x, x, 0.0f, x * 0.5f, -x});
        }
    }
    const uint32_t n = static_cast<uint32_t>(vectors.size() / 3);
    auto console = [](float x, float y, float z, float out[3]) {
        out[0] = x, out[1] = y, out[2] = z;
        float s = ps2FloatAdd(ps2FloatMul(y, y), ps2FloatMul(x, x));
        s = ps2FloatAdd(ps2FloatMul(z, z), s);
        if (!ps2FloatCompareLess(0.0f, s))
            return;
        const float h = ps2FloatMul(s, 0.5f);
        const float g = ps2FloatFromBits(0x5F3759DFu - (ps2FloatBits(s) >> 1));
        const float y1 = ps2FloatMul(g, ps2FloatSub(1.5f, ps2FloatMul(ps2FloatMul(g, h), g)));
        const float y2 = ps2FloatMul(y1, ps2FloatSub(1.5f, ps2FloatMul(ps2FloatMul(h, y1), y1)));
        for (int i = 0; i < 3; ++i)
            out[i] = ps2FloatMul(out[i], y2);
    };
    GuestProgram p(TOOLS_FLOAT_KERNELS_ELF, nxr::translated::float_kernels::registerGuestFunctions);
    constexpr uint32_t kAt = 0x200000;
    std::memcpy(p.rdram + kAt, vectors.data(), vectors.size() * 4);
    p.reg(kRegA0) = kAt;
    p.reg(kRegA0 + 1) = n;
    p.call("float_normalise", 100000);
    for (uint32_t v = 0; v < n; ++v) {
        float expected[3];
        console(vectors[3 * v], vectors[3 * v + 1], vectors[3 * v + 2], expected);
        for (int i = 0; i < 3; ++i) {
            float got;
            std::memcpy(&got, p.rdram + kAt + 12 * v + 4 * i, 4);
            EXPECT_EQ(b(got), b(expected[i])) << "vector " << v << " lane " << i << " x " << vectors[3 * v];
        }
    }
}

// The matrix multiply's loop nest tests the range of its accesses once, at the entry of its outer
// loop, for every pass of all three loops: wherever some pass would leave plain RDRAM (the
// scratchpad, the last column's or the last row's last word past the end of RDRAM, where there is
// nothing) the nest runs access by access, and the product is the native one wherever the matrices
// lie.
TEST(FloatKernelsRun, MatrixMultiplyAnywhereMatchesTheNativeBuild) {
    struct Placement {
        const char* what;
        uint32_t columns;            // the second matrix, walked down its columns
        uint32_t rows = 0x200000;    // the first, walked along its rows by the outer loop
        uint32_t product = 0x200080; // stored a row in each outer pass
    };
    const Placement placements[] = {
        {"RDRAM", 0x200040},
        {"up to the last byte of RDRAM", kRdramSize - 64},
        {"the last column's last word past the end of RDRAM", kRdramSize - 60},
        {"the scratchpad", kScratchpadBase + 0x40},
        {"rows up to the last byte of RDRAM", 0x200040, kRdramSize - 64},
        {"the last row's last word past the end of RDRAM", 0x200040, kRdramSize - 60},
        {"the product up to the last byte of RDRAM", 0x200040, 0x200000, kRdramSize - 64},
    };
    for (const Placement& at : placements) {
        SCOPED_TRACE(at.what);
        GuestProgram p(TOOLS_FLOAT_KERNELS_ELF, nxr::translated::float_kernels::registerGuestFunctions);
        // Past the end of RDRAM there is nothing, which reads as 0.
        auto word = [&](uint32_t address) -> uint8_t* {
            if (address - kScratchpadBase < kScratchpadSize)
                return p.runtime.memory.scratchpad + (address - kScratchpadBase);
            return address < kRdramSize ? p.rdram + address : nullptr;
        };
        float rows[16], columns[16], expected[16];
        for (int i = 0; i < 16; ++i) {
            rows[i] = static_cast<float>(i % 5) * 0.75f - 1.5f;
            columns[i] = static_cast<float>(i % 7) * 0.5f - 1.0f + static_cast<float>(i);
            if (uint8_t* w = word(at.rows + 4 * i))
                std::memcpy(w, &rows[i], 4);
            else
                rows[i] = 0.0f;
            if (uint8_t* w = word(at.columns + 4 * i))
                std::memcpy(w, &columns[i], 4);
            else
                columns[i] = 0.0f;
        }
        float_mat_mul(rows, columns, expected);
        p.reg(kRegA0) = at.rows;
        p.reg(kRegA1) = at.columns;
        p.reg(kRegA2) = at.product;
        p.call("float_mat_mul");
        for (int i = 0; i < 16; ++i) {
            float got;
            std::memcpy(&got, word(at.product + 4 * i), 4);
            EXPECT_EQ(b(got), b(expected[i])) << i;
        }
    }
}

// The matrix multiply's nest of three loops runs without yield checks where the open budget covers
// every back edge of all three, its ticks taken off at its entry: the budget counts one check per
// back edge and asks at the threshold exactly as the checks would, whether or not the budget covers
// the nest, and wherever the kernel asks for a return.
TEST(FloatKernelsRun, MatrixMultiplyChargesOneCheckPerBackEdgeWhateverTheBudget) {
    constexpr uint32_t kRows = 0x200000, kColumns = 0x200040, kProduct = 0x200080;
    constexpr uint64_t kBackEdges = 3 + 4 * 3 + 16 * 3; // the outer, middle and inner loops'
    float rows[16], columns[16], expected[16];
    for (int i = 0; i < 16; ++i) {
        rows[i] = static_cast<float>(i % 5) * 0.75f - 1.5f;
        columns[i] = static_cast<float>(i % 7) * 0.5f - 1.0f;
    }
    float_mat_mul(rows, columns, expected);
    // 1 tick covers no back edge, 40 one, 2,016 all but one of the call's 63 (a budget holds room - 1
    // ticks), 2,017 and 2^20 the whole call. An outer pass takes 15
    // checks and its back edge one: 481, 993 and 1,505 cover the first 1, 2 and 3 of the 4 passes
    // (but the back edge after the last of them), 480 and 1,504 one tick less.
    for (const uint64_t room : {uint64_t{1}, uint64_t{40}, uint64_t{200}, uint64_t{480}, uint64_t{481},
                                uint64_t{993}, uint64_t{1000}, uint64_t{1504}, uint64_t{1505}, uint64_t{2016},
                                uint64_t{2017}, uint64_t{1} << 20}) {
        for (const uint32_t period : {0u, 1u, 3u}) {
            SCOPED_TRACE(testing::Message() << "room " << room << " period " << period);
            GuestProgram p(TOOLS_FLOAT_KERNELS_ELF, nxr::translated::float_kernels::registerGuestFunctions);
            std::memcpy(p.rdram + kRows, rows, sizeof rows);
            std::memcpy(p.rdram + kColumns, columns, sizeof columns);
            TickLedger ledger(period, room);
            p.runtime.bindSchedulerHooks(&ledger);
            p.reg(kRegA0) = kRows;
            p.reg(kRegA1) = kColumns;
            p.reg(kRegA2) = kProduct;
            p.call("float_mat_mul", 10000);
            p.runtime.bindSchedulerHooks(nullptr);
            EXPECT_EQ(std::memcmp(p.rdram + kProduct, expected, sizeof expected), 0);
            EXPECT_EQ(ledger.total(), kBackEdges * 32);
            const uint64_t perHandover = (room + 31) / 32 * 32;
            for (const uint64_t handed : ledger.handovers())
                EXPECT_EQ(handed, perHandover);
        }
    }
}

// The matrix multiply's nests run their products and sums untested where the guard proves the rows
// and columns in range and the product's window apart from them. Data just below the range (whose
// cancellation leaves a host denormal), beyond the host's range, or a product written over its own
// rows take the checked loop: the results are the console's, by the full helpers, either way, and so
// are the registers the loops leave and the ticks charged.
TEST(FloatKernelsRun, MatrixMultiplyIsTheConsolesInsideTheProvenRangeAndOutside) {
    constexpr uint32_t kRows = 0x200000, kColumns = 0x200040, kProduct = 0x200080;
    struct Data {
        const char* what;
        std::vector<uint32_t> rows, columns; // cycled over the 16 words
        uint32_t product = kProduct;
    };
    const Data data[] = {
        {"zeros and both ends of the range",
         {0, 0x26000000, 0x4FFFFFFF, 0x3F800000, 0xBF400000, 0x80000000, 0xCFFFFFFF},
         {0x4FFFFFFF, 0xA6000000, 0, 0x3FC00000, 0x26000001}},
        {"a cancellation just below the range", {0x25800001, 0xA5800000, 0, 0}, {0x25800000}},
        // Only the words that later passes read lie outside: the scan must cover every pass.
        {"the last row's cancellation just below the range",
         {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000,
          0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0, 0, 0x25000001, 0xA5000000},
         {0x26000000}},
        {"the last column's cancellation just below the range",
         {0x26000000},
         {0x3F800000, 0x3F800000, 0x3F800000, 0x25000001, 0x3F800000, 0x3F800000, 0x3F800000, 0xA5000000, 0,
          0, 0, 0, 0, 0, 0, 0}},
        {"the first row's word beyond the host's range",
         {0x5F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000,
          0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000},
         {0x5F800000, 0x3F800000}},
        {"products beyond the host's range", {0x5F800000, 0x3F800000}, {0x5F800000, 0xDF800000, 0x3F800000}},
        {"the product written over its rows", {0x4F800000}, {0x4F800000}, kRows},
    };
    for (const Data& d : data) {
        SCOPED_TRACE(d.what);
        GuestProgram p(TOOLS_FLOAT_KERNELS_ELF, nxr::translated::float_kernels::registerGuestFunctions);
        uint8_t* rdram = p.rdram;
        auto word = [&](uint32_t at) {
            uint32_t w;
            std::memcpy(&w, rdram + at, 4);
            return w;
        };
        for (uint32_t i = 0; i < 16; ++i) {
            std::memcpy(rdram + kRows + 4 * i, &d.rows[i % d.rows.size()], 4);
            std::memcpy(rdram + kColumns + 4 * i, &d.columns[i % d.columns.size()], 4);
        }
        std::vector<uint8_t> expected(rdram + kRows, rdram + kProduct + 64);
        auto at = [&](uint32_t address) { return expected.data() + (address - kRows); };
        for (uint32_t r = 0; r < 4; ++r) {
            for (uint32_t c = 0; c < 4; ++c) {
                float s = 0.0f;
                for (uint32_t k = 0; k < 4; ++k) {
                    float x, y;
                    std::memcpy(&x, at(kRows + 4 * (r * 4 + k)), 4);
                    std::memcpy(&y, at(kColumns + 4 * (k * 4 + c)), 4);
                    s = ps2FloatAdd(s, ps2FloatMul(x, y));
                }
                std::memcpy(at(d.product + 4 * (r * 4 + c)), &s, 4);
            }
        }
        TickLedger ledger(0, uint64_t{1} << 20); // the nest runs counted
        p.runtime.bindSchedulerHooks(&ledger);
        p.reg(kRegA0) = kRows;
        p.reg(kRegA1) = kColumns;
        p.reg(kRegA2) = d.product;
        p.call("float_mat_mul", 10000);
        p.runtime.bindSchedulerHooks(nullptr);
        for (uint32_t i = 0; i < 16; ++i) {
            uint32_t w;
            std::memcpy(&w, at(d.product + 4 * i), 4);
            EXPECT_EQ(word(d.product + 4 * i), w) << i;
        }
        EXPECT_EQ(ledger.total(), (3 + 4 * 3 + 16 * 3) * 32u); // a check per back edge taken
        // The loops' registers as they leave: the row pointers (a0, t4, v0) past the last row, the
        // inner loop's limit (a3) a row further, the product's pointer (t1) past it, the count (t3).
        const std::pair<int, uint32_t> leaving[] = {{kRegA0, kRows + 64}, {12, kRows + 64},
                                                    {kRegV0, kRows + 64}, {7, kRows + 80},
                                                    {9, d.product + 64},  {11, 16}};
        for (const auto& [n, value] : leaving)
            EXPECT_EQ(p.reg(n), value) << "GPR " << n;
    }
}

// Without a kernel a stop asked before the call still returns at the first back edge, though the
// nest's guard comes before it.
TEST(FloatKernelsRun, MatrixMultiplyReturnsAtItsFirstBackEdgeWhenAStopIsAsked) {
    GuestProgram p(TOOLS_FLOAT_KERNELS_ELF, nxr::translated::float_kernels::registerGuestFunctions);
    p.reg(kRegA0) = 0x200000;
    p.reg(kRegA1) = 0x200040;
    p.reg(kRegA2) = 0x200080;
    p.reg(kRegRa) = 0;
    p.runtime.requestStop();
    p.ctx.pc = p.symbol("float_mat_mul");
    p.runtime.lookupGuestFunction(p.ctx.pc)(p.rdram, &p.ctx, &p.runtime);
    EXPECT_EQ(p.ctx.pc, p.symbol("float_mat_mul") + 0x30); // the inner loop's head
    EXPECT_EQ(p.reg(kRegV0), 0x200004u);                   // one inner pass made
}

// Two instances of the translation benchmark's routine family: game-shaped integer, FPU and VU0
// code, switch tables and calls through pointers, translated and natively built, agree.
TEST(FamiliesRun, TranslatedResultMatchesTheNativeBuild) {
    GuestProgram p(TOOLS_FAMILIES_ELF, nxr::translated::families::registerGuestFunctions);
    p.call("_start", 1000000);
    EXPECT_EQ(static_cast<int32_t>(p.ctx.r[kRegV0].u64[0]), families_host_main());
}

// Where the kernel asks for a return (at a call, at a loop's check, after a call inside a loop)
// changes neither the result nor the ticks charged.
TEST(FamiliesRun, TicksChargedDoNotDependOnWhereTheKernelAsksForAReturn) {
    uint64_t ticks = 0;
    for (uint32_t period : {0u, 2u, 3u, 7u}) {
        GuestProgram p(TOOLS_FAMILIES_ELF, nxr::translated::families::registerGuestFunctions);
        TickLedger ledger(period);
        p.runtime.bindSchedulerHooks(&ledger);
        p.call("_start", 10000000);
        p.runtime.bindSchedulerHooks(nullptr);
        EXPECT_EQ(static_cast<int32_t>(p.ctx.r[kRegV0].u64[0]), families_host_main()) << period;
        if (period == 0)
            ticks = ledger.total();
        EXPECT_EQ(ledger.total(), ticks) << period;
    }
    EXPECT_GT(ticks, 0u);
}

} // namespace
} // namespace nxr
