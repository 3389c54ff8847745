/*
 * Checks the VU0 four-lane float operations bit for bit, against hand-worked patterns and against
 * scalar code. The vector tests build operands from raw 32-bit lanes, pass them by pointer and
 * compare result lanes as integers, so signed zeros and patterns that are NaN on the host stay
 * distinct. Two sweeps, one over conversion patterns and one over generated operands, compare the
 * vector forms with scalar rules lane by lane. The divider and control-register tests work on
 * single values and on one R5900Context whose state carries over from step to step.
 */
#include "nxrRuntime/ee/Ps2Vu0Ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/ee/Ps2FloatPatterns.h"

namespace nxr {
namespace {

using test::bits;
using test::pat;

// Takes bit patterns, not numeric values: vec(1, 2, 3, 4) holds four denormals if read as floats.
// Lane 0 is x and lane 3 is w.
Reg128 vec(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    Reg128 v;
    v.u32[0] = x;
    v.u32[1] = y;
    v.u32[2] = z;
    v.u32[3] = w;
    return v;
}

// EXPECT rather than ASSERT lets one call report all four lanes. Comparing u32 also tells
// 0x00000000 from 0x80000000, which a float comparison would treat as equal.
void expectLanes(const Reg128& v, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    EXPECT_EQ(v.u32[0], x) << "x";
    EXPECT_EQ(v.u32[1], y) << "y";
    EXPECT_EQ(v.u32[2], z) << "z";
    EXPECT_EQ(v.u32[3], w) << "w";
}

TEST(Ps2Vu0Arithmetic, OneOverflowingLaneSendsEveryLaneToTheScalarHelpers) {
    // VMUL.xyz: w overflows on the host, so x is redone too and its denormal operand reads as 0.
    const Reg128 fs = vec(0x007FFFFF, 0x40000000, 0x40400000, 0x7F7FFFFF);
    // In w, 0x7F7FFFFF times 2.0 leaves the host's finite range and gives the console maximum
    // 0x7FFFFFFF.
    const Reg128 ft = vec(0x40800000, 0x3F000000, 0x1E3CE508, 0x40000000);
    const Reg128 product = ps2Vec4Mul(&fs, &ft);
    expectLanes(product, 0x00000000, 0x3F800000, bits(3.0f * pat(0x1E3CE508)), 0x7FFFFFFF);
    // Mask 0xE selects x, y and z, so w keeps the old 4. The discarded w still decided how x was
    // computed, because the mask is applied after the multiply.
    const Reg128 old = vec(1, 2, 3, 4);
    expectLanes(ps2Vec4Masked(&old, &product, 0xE), 0x00000000, 0x3F800000, product.u32[2], 4);

    // Without the overflowing lane only the host results stand, denormal operand or not.
    const Reg128 ftSmall = vec(0x40800000, 0x3F000000, 0x1E3CE508, 0x3F800000);
    // Only ft's w changed, to 1.0, so 0x7F7FFFFF stays finite. The host then multiplies x as a
    // true denormal: (2^23 - 1) * 2^-149 * 4 is 0x017FFFFE, not 0.
    expectLanes(ps2Vec4Mul(&fs, &ftSmall), 0x017FFFFE, 0x3F800000, product.u32[2], 0x7F7FFFFF);
}

TEST(Ps2Vu0Arithmetic, EdgeLanesFollowTheConsoleRules) {
    // A denormal host lane becomes a signed zero; its neighbours keep their host results.
    const Reg128 a = vec(0x1E3CE508, 0x40000000, 0x9E3CE508, 0x3F800000);
    // 0x1E3CE508 is about 1.48 * 2^-67, so its square, near 2^-133, is below the smallest normal
    // 2^-126 and is flushed. The z lane squares a negative value, hence a positive zero here and a
    // negative one in the mixed product with b.
    expectLanes(ps2Vec4Mul(&a, &a), 0x00000000, 0x40800000, 0x00000000, 0x3F800000);
    const Reg128 b = vec(0x1E3CE508, 0x3F800000, 0x1E3CE508, 0x3F800000);
    expectLanes(ps2Vec4Mul(&a, &b), 0x00000000, 0x40000000, 0x80000000, 0x3F800000);

    // 2^128 + -2^128 in one lane, an overflowing sum in another.
    const Reg128 c = vec(0x7F800000, 0x3F800000, 0x7F7FFFFF, 0x00000000);
    // Exponent 255 is an ordinary exponent on the console. The host would see infinity minus
    // infinity in x and produce a NaN, where the expected sum is exactly 0. Subtracting gives
    // 2^129 instead, which saturates to 0x7FFFFFFF.
    const Reg128 d = vec(0xFF800000, 0x40000000, 0x7F7FFFFF, 0x80000000);
    expectLanes(ps2Vec4Add(&c, &d), 0x00000000, 0x40400000, 0x7FFFFFFF, 0x00000000);
    expectLanes(ps2Vec4Sub(&c, &d), 0x7FFFFFFF, 0xBF800000, 0x00000000, 0x00000000);

    // The exact difference is -2^-149, a denormal, so it is flushed but keeps its minus sign.
    const Reg128 tiny = vec(0x00800001, 0, 0, 0);
    const Reg128 smallest = vec(0x00800000, 0, 0, 0);
    expectLanes(ps2Vec4Sub(&smallest, &tiny), 0x80000000, 0, 0, 0);
}

TEST(Ps2Vu0Arithmetic, MultiplyAddChecksProductAndSumSeparately) {
    const Reg128 acc = vec(0xFF7FFFFF, 0x3F800000, 0xBF801000, 0x00000000);
    // In z both factors are 1 + 2^-12, and the square is 1 + 2^-11 + 2^-24. The last term does not
    // fit in a float, so the rounded product cancels acc exactly; a fused operation would leave
    // 2^-24.
    const Reg128 fs = vec(0x7F7FFFFF, 0x40000000, 0x3F800800, 0x00000000);
    const Reg128 ft = vec(0x7F7FFFFF, 0x40400000, 0x3F800800, 0x00000000);
    // x: the product is narrowed to the maximum before the add; z: not fused (see the scalar test).
    expectLanes(ps2Vec4Madd(&acc, &fs, &ft), 0x7F7FFFFF, 0x40E00000, 0x00000000, 0x00000000);
    // The narrowed product in x is 0x7FFFFFFF, twice the magnitude of acc. Adding it to acc
    // therefore gives 0x7F7FFFFF in the line above, while subtracting it here overflows to the
    // negative maximum.
    expectLanes(ps2Vec4Msub(&acc, &fs, &ft), 0xFFFFFFFF, 0xC0A00000, 0xC0001000, 0x00000000);
}

// Mask bits run from 0x8 for x down to 0x1 for w, the reverse of the lane index, whereas the
// broadcast takes a plain lane index (2 is z).
TEST(Ps2Vu0Operands, MasksBroadcastsAndOuterProduct) {
    const Reg128 old = vec(1, 2, 3, 4);
    const Reg128 value = vec(10, 20, 30, 40);
    expectLanes(ps2Vec4Masked(&old, &value, 0x8), 10, 2, 3, 4);
    expectLanes(ps2Vec4Masked(&old, &value, 0x1), 1, 2, 3, 40);
    expectLanes(ps2Vec4Masked(&old, &value, 0x6), 1, 20, 30, 4);
    expectLanes(ps2Vec4Masked(&old, &value, 0xF), 10, 20, 30, 40);
    expectLanes(ps2Vec4Masked(&old, &value, 0x0), 1, 2, 3, 4);
    expectLanes(ps2Vec4Broadcast(&value, 2), 30, 30, 30, 30);
    expectLanes(ps2Vec4Splat(pat(0x7FC00001)), 0x7FC00001, 0x7FC00001, 0x7FC00001, 0x7FC00001);

    // OPMULA ACC, a, b then OPMSUB fd, b, a is the cross product; both keep the w lane.
    const Reg128 a = vec(bits(1.0f), bits(2.0f), bits(3.0f), bits(7.0f));
    const Reg128 b = vec(bits(4.0f), bits(5.0f), bits(6.0f), bits(9.0f));
    const Reg128 acc0 = vec(0, 0, 0, 0x12345678);
    // Each lane multiplies the next component of a by the one after it in b: 2*6, 3*4 and 1*5.
    const Reg128 acc = ps2Vec4OpMula(&acc0, &a, &b);
    expectLanes(acc, bits(12.0f), bits(12.0f), bits(5.0f), 0x12345678);
    const Reg128 fd = vec(0, 0, 0, 0xCAFEF00D);
    // Swapping the operands yields the other half of the cross product: 12 - 5*3, 12 - 6*1 and 5 -
    // 4*2. The w lane comes from fd, not from acc, so the two w patterns differ on purpose.
    expectLanes(ps2Vec4OpMsub(&fd, &acc, &b, &a), bits(-3.0f), bits(6.0f), bits(-3.0f), 0xCAFEF00D);

    // Clears bit 31 and nothing else, so NaN patterns keep their other bits and negative zero
    // becomes positive zero.
    expectLanes(clearPackedSignBits(vec(0xBF800000, 0x80000000, 0x7FC00000, 0xFFFFFFFF)), 0x3F800000, 0,
                0x7FC00000, 0x7FFFFFFF);
}

// When the operands compare equal, both functions return ft. That covers +0 against -0 in x and a
// denormal against zero in z. 0x7FC00000 in y is ordered as a large number instead of being
// treated as a host NaN.
TEST(Ps2Vu0Compare, MinMaxUseTheConsoleOrder) {
    const Reg128 fs = vec(0x00000000, 0x7FC00000, 0x00000001, 0xC0000000);
    const Reg128 ft = vec(0x80000000, 0x3F800000, 0x00000000, 0xBF800000);
    expectLanes(ps2Vec4Min(&fs, &ft), 0x80000000, 0x3F800000, 0x00000000, 0xC0000000);
    expectLanes(ps2Vec4Max(&fs, &ft), 0x80000000, 0x7FC00000, 0x00000000, 0xBF800000);
}

TEST(Ps2Vu0Compare, ClipShiftsSixBitsIntoTwentyFourBitFlag) {
    const Reg128 outsideX = vec(bits(2.0f), 0, 0, 0);
    uint32_t clip = ps2Vu0Clip(0, &outsideX, 1.0f);
    EXPECT_EQ(clip, 0x2u);
    const Reg128 origin = vec(0, 0, 0, 0);
    EXPECT_EQ(ps2Vu0Clip(0, &origin, -1.0f), 0x3Fu) << "a negative w sets both bits of each axis";

    const Reg128 edges = vec(0x7FC00000, 0xFFC00000, 0xBF800001, 0);
    EXPECT_EQ(ps2Vu0Clip(0, &edges, 1.0f), 0x2u | 0x4u | 0x10u);
    const Reg128 denormals = vec(0x00000001, 0x80000001, 0, 0);
    EXPECT_EQ(ps2Vu0Clip(0, &denormals, pat(0x00000001)), 0u) << "denormals equal a zero w";

    // The flag holds four six-bit results. Three further clips that set no bits move the first
    // result up by 18; the fourth pushes it past bit 23, where it is dropped.
    for (int n = 0; n < 3; ++n) {
        clip = ps2Vu0Clip(clip, &origin, 1.0f);
    }
    EXPECT_EQ(clip, 0x2u << 18);
    clip = ps2Vu0Clip(clip, &origin, 1.0f);
    EXPECT_EQ(clip, 0u);
}

TEST(Ps2Vu0Convert, FloatIntConversionsSaturateBySign) {
    // The fixed-point form has four fraction bits, so 1.5 becomes 1.5 * 16 = 24, while 2^28 * 16 =
    // 2^32 saturates.
    const Reg128 f4 = vec(0x3FC00000, 0xBF000000, 0x4D800000, 0xCD800000); // 1.5, -0.5, 2^28, -2^28
    expectLanes(ps2Vec4FloatToInt4(&f4), 24, static_cast<uint32_t>(-8), 0x7FFFFFFF, 0x80000000);
    const Reg128 edges = vec(0x7FC00000, 0xFF800000, 0x00000001, 0x7F7FFFFF);
    expectLanes(ps2Vec4FloatToInt4(&edges), 0x7FFFFFFF, 0x80000000, 0, 0x7FFFFFFF);
    const Reg128 f0 = vec(0x3FC00000, 0xBFC00000, 0x4F32D05E, 0xCF32D05E); // 1.5, -1.5, 3e9, -3e9
    expectLanes(ps2Vec4FloatToInt0(&f0), 1, static_cast<uint32_t>(-1), 0x7FFFFFFF, 0x80000000);

    // 16777217 is 2^24 + 1, which needs 25 significant bits and becomes 2^24 as a float. The
    // four-fraction-bit form then divides by 16, giving 2^20.
    const Reg128 i = vec(24, static_cast<uint32_t>(-8), 16777217, 0x80000000);
    expectLanes(ps2Vec4IntToFloat4(&i), 0x3FC00000, 0xBF000000, 0x49800000, 0xCD000000);
    expectLanes(ps2Vec4IntToFloat0(&i), 0x41C00000, 0xC1000000, 0x4B800000, 0xCF000000);
}

// VFTOIn: the host product with the scale, truncated and saturated by fs's sign, the four lanes at
// once as one at a time; exponent-255 lanes saturate before the scale could matter.
TEST(Ps2Vu0Convert, FourLaneFloatToIntAgreesWithTheScalarRuleOnEveryKindOfPattern) {
    auto scalarRule = [](uint32_t x, float scale) -> int32_t {
        // Must precede the multiply: a host NaN would fail both range comparisons below and reach
        // the integer cast, which is undefined for it.
        if ((x & 0x7F800000u) == 0x7F800000u)
            return (x & 0x80000000u) != 0 ? INT32_MIN : INT32_MAX;
        const float product = pat(x) * scale;
        if ((bits(product) & 0x7F800000u) == 0x7F800000u)
            return (x & 0x80000000u) != 0 ? INT32_MIN : INT32_MAX;
        // INT32_MAX has no exact float form, so the bound is 2^31 itself. Values at or beyond it
        // must not reach the cast.
        if (product >= 2147483648.0f)
            return INT32_MAX;
        if (product <= -2147483648.0f)
            return INT32_MIN;
        return static_cast<int32_t>(product);
    };
    std::vector<uint32_t> patterns;
    test::forEachConversionPattern([&](uint32_t x) { patterns.push_back(x); });
    // Padding with zeros lets the loop below read patterns in fours without running past the end.
    while (patterns.size() % 4 != 0)
        patterns.push_back(0);
    // These are 2^0, 2^4, 2^12 and 2^15, for 0, 4, 12 and 15 fraction bits.
    for (const float scale : {1.0f, 16.0f, 4096.0f, 32768.0f}) {
        for (size_t n = 0; n < patterns.size(); n += 4) {
            const Reg128 in = vec(patterns[n], patterns[n + 1], patterns[n + 2], patterns[n + 3]);
            const Reg128 out = ps2Vec4FromM128(ps2Vec4FloatToIntM128(ps2Vec4Load(&in), scale));
            for (int lane = 0; lane < 4; ++lane) {
                const uint32_t x = in.u32[lane];
                ASSERT_EQ(ps2FloatToInt32Scaled(pat(x), scale), scalarRule(x, scale)) << std::hex << x;
                ASSERT_EQ(out.s32[lane], scalarRule(x, scale)) << std::hex << x << " scale " << scale;
            }
        }
    }
}

// With a zero divisor the result is the maximum, signed by the XOR of both operand signs, for the
// quotient and the reciprocal root alike; 0/0 gives the positive maximum. In the last row
// 0x7F800000 counts as 2^128, so halving it gives 2^127.
TEST(Ps2Vu0Divider, DivideAndRootsIntoQ) {
    const struct {
        uint32_t fs;
        uint32_t ft;
        uint32_t div;
        uint32_t rsqrt;
    } cases[] = {
        {0x3F800000, 0x00000000, 0x7FFFFFFF, 0x7FFFFFFF}, // zero divisor: signed maximum
        {0x3F800000, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF},
        {0xBF800000, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x00000000, 0x00000000, 0x7FFFFFFF, 0x7FFFFFFF},
        {0x3F800000, 0x00000001, 0x7FFFFFFF, 0x7FFFFFFF}, // a denormal is zero
        {0x3F800000, 0x40800000, 0x3E800000, 0x3F000000}, // 1/4, 1/sqrt(4)
        {0x3F800000, 0xC0800000, 0xBE800000, 0x3F000000}, // the root takes the magnitude
        {0x7F800000, 0x40000000, 0x7F000000, 0x7F3504F3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bits(ps2Vu0Div(pat(c.fs), pat(c.ft))), c.div) << std::hex << c.fs << " " << c.ft;
        EXPECT_EQ(bits(ps2Vu0Rsqrt(pat(c.fs), pat(c.ft))), c.rsqrt) << std::hex << c.fs << " " << c.ft;
    }
    EXPECT_EQ(bits(ps2Vu0Sqrt(pat(0xC0800000))), 0x40000000u);
    // 0x7FC00000 is 1.5 * 2^128, so its root is about 1.2247 * 2^64 and not a NaN.
    EXPECT_EQ(bits(ps2Vu0Sqrt(pat(0x7FC00000))), 0x5F9CC471u);
    EXPECT_EQ(bits(ps2Vu0Sqrt(pat(0x80000000))), 0x00000000u);
}

TEST(Ps2Vu0Control, Cfc2AndCtc2) {
    R5900Context context;
    // Integer registers are 16 bits wide, so the upper half of the written word is lost.
    ps2Vu0WriteControl(context, 5, 0xABCD1234);
    EXPECT_EQ(ps2Vu0ReadControl(context, 5), 0x1234u);
    ps2Vu0WriteControl(context, 0, 0x1234);
    EXPECT_EQ(ps2Vu0ReadControl(context, 0), 0u) << "vi0 stays zero";

    ps2Vu0WriteControl(context, kVu0ControlStatus, 0x12345FFF);
    EXPECT_EQ(ps2Vu0ReadControl(context, kVu0ControlStatus), 0x5FFFu);

    // The field is set directly because a control write cannot change it. The read sign-extends
    // bit 31 into the 64-bit result.
    context.macFlag = 0x8000F0F0;
    ps2Vu0WriteControl(context, kVu0ControlMac, 0);
    EXPECT_EQ(ps2Vu0ReadControl(context, kVu0ControlMac), 0xFFFFFFFF8000F0F0ull) << "CTC2 leaves MAC alone";

    // The flag is cut to 24 bits on write, so bit 31 is clear and the read has no sign to extend.
    ps2Vu0WriteControl(context, kVu0ControlClip, 0xFFFFFFFF);
    EXPECT_EQ(context.clipFlag, 0xFFFFFFu);
    EXPECT_EQ(ps2Vu0ReadControl(context, kVu0ControlClip), 0xFFFFFFu);

    ps2Vu0WriteControl(context, kVu0ControlR, 0x89ABCDEF);
    EXPECT_EQ(ps2Vu0ReadControl(context, kVu0ControlR), 0xFFFFFFFF89ABCDEFull);
    EXPECT_EQ(context.vuR[3], 0x89ABCDEFu);

    ps2Vu0WriteControl(context, kVu0ControlI, 0xBF800000);
    EXPECT_EQ(bits(context.i), 0xBF800000u);
    EXPECT_EQ(ps2Vu0ReadControl(context, kVu0ControlI), 0xFFFFFFFFBF800000ull);
    ps2Vu0WriteControl(context, kVu0ControlQ, 0x7FC00001);
    EXPECT_EQ(ps2Vu0ReadControl(context, kVu0ControlQ), 0x7FC00001ull) << "pattern kept whole";
    EXPECT_EQ(ps2Vu0ReadControl(context, 19), 0u);

    // The state is updated in place. Afterwards r[0] holds 2, the value r[1] had, and r[3] is 1 ^
    // 0x2000 ^ 0x180 = 0x2181.
    uint32_t r[4] = {1, 2, 3, 0x80000000};
    ps2Vu0RandomNext(r);
    EXPECT_EQ(r[0], 2u);
    EXPECT_EQ(r[3], 1u ^ (1u << 13) ^ (3u << 7));
}

// The inline four-lane path must give each lane the scalar full helper's answer, except where an
// operand lane is a denormal pattern, which the fast path does not look at.
TEST(Ps2Vu0Sweep, FourLaneFormsAgreeWithScalarHelpers) {
    test::PatternSource source(0x5EED0002u);
    for (int n = 0; n < 100000; ++n) {
        Reg128 a;
        Reg128 b;
        Reg128 acc;
        for (int lane = 0; lane < 4; ++lane) {
            a.u32[lane] = source.next();
            b.u32[lane] = source.next();
            acc.u32[lane] = source.next();
        }
        const Reg128 sum = ps2Vec4Add(&a, &b);
        // The generator's inline form: its own host operation, then the shared check.
        const Reg128 hostSum = ps2Vec4FromM128(_mm_add_ps(ps2Vec4Load(&a), ps2Vec4Load(&b)));
        // The check takes the operands as well as the host result, since a lane that fails can
        // only be recomputed from them.
        const Reg128 checkedSum = ps2Vec4Checked(&a, &b, &hostSum, kPs2Vec4ModeAdd);
        ASSERT_EQ(0, std::memcmp(&checkedSum, &sum, sizeof(sum)));
        const Reg128 difference = ps2Vec4Sub(&a, &b);
        const Reg128 product = ps2Vec4Mul(&a, &b);
        const Reg128 madd = ps2Vec4Madd(&acc, &a, &b);
        // VMADD and VMSUB are the checked product, then the checked sum or difference, in every
        // lane: the fast form that leaves the product's exponent-255 test to the sum agrees.
        const Reg128 sumOfProduct = ps2Vec4Add(&acc, &product);
        const Reg128 msub = ps2Vec4Msub(&acc, &a, &b);
        const Reg128 differenceOfProduct = ps2Vec4Sub(&acc, &product);
        // Whole registers are compared here, denormal operand lanes included, because both sides
        // go through the vector path.
        ASSERT_EQ(0, std::memcmp(&madd, &sumOfProduct, sizeof(madd)));
        ASSERT_EQ(0, std::memcmp(&msub, &differenceOfProduct, sizeof(msub)));
        const Reg128 min = ps2Vec4Min(&a, &b);
        const Reg128 max = ps2Vec4Max(&a, &b);
        for (int lane = 0; lane < 4; ++lane) {
            const float x = a.f[lane];
            const float y = b.f[lane];
            // Minimum and maximum are checked before the denormal skip, as they must match the
            // scalar helpers for those patterns too.
            ASSERT_EQ(min.u32[lane], bits(ps2FloatMin(x, y)));
            ASSERT_EQ(max.u32[lane], bits(ps2FloatMax(x, y)));
            if (test::isDenormalPattern(a.u32[lane]) || test::isDenormalPattern(b.u32[lane]) ||
                test::isDenormalPattern(acc.u32[lane])) {
                // Skips the remaining checks for this lane only. A denormal acc also skips the sum
                // and product, which do not use it.
                continue;
            }
            ASSERT_EQ(sum.u32[lane], bits(ps2FloatAdd(x, y)))
                << std::hex << a.u32[lane] << " " << b.u32[lane];
            ASSERT_EQ(difference.u32[lane], bits(ps2FloatSub(x, y)))
                << std::hex << a.u32[lane] << " " << b.u32[lane];
            ASSERT_EQ(product.u32[lane], bits(ps2FloatMul(x, y)))
                << std::hex << a.u32[lane] << " " << b.u32[lane];
            // Two checked steps, the product clamped first (MADD.S does not clamp it).
            ASSERT_EQ(madd.u32[lane], bits(ps2FloatAddFast(acc.f[lane], ps2FloatMulFast(x, y))));
        }
    }
}

} // namespace
} // namespace nxr
