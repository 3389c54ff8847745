#include "nxrRuntime/ee/Ps2Float.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tests/ee/Ps2FloatPatterns.h"

namespace nxr {
namespace {

using test::bits;
using test::pat;

enum class Bin { Add, Sub, Mul, Div };

struct BinaryCase {
    Bin op;
    uint32_t a;
    uint32_t b;
    uint32_t expected; // what the translated code's form (inline test, then the helper) gives
};

float translatedForm(Bin op, float a, float b) {
    switch (op) {
        case Bin::Add:
            return ps2FloatAddFast(a, b);
        case Bin::Sub:
            return ps2FloatSubFast(a, b);
        case Bin::Mul:
            return ps2FloatMulFast(a, b);
        case Bin::Div:
            return ps2FloatDiv(a, b);
    }
    return 0.0f;
}

TEST(Ps2FloatArithmetic, ConsoleAnswersForEdgePatterns) {
    const BinaryCase cases[] = {
        {Bin::Add, 0x3F800000, 0xBF800000, 0x00000000}, // 1 + -1: the zero goes through the helper unchanged
        {Bin::Add, 0x7F7FFFFF, 0x7F7FFFFF, 0x7FFFFFFF}, // largest normal doubled lands on the maximum
        {Bin::Add, 0xFF7FFFFF, 0xFF7FFFFF, 0xFFFFFFFF},
        {Bin::Add, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, // beyond 2^129 clamps
        {Bin::Add, 0x7FFFFFFF, 0xFFFFFFFF, 0x00000000},
        {Bin::Add, 0x7F800000, 0xFF800000, 0x00000000}, // 2^128 + -2^128
        {Bin::Add, 0x7F800000, 0x7F000000, 0x7FC00000}, // 1.5 x 2^128 is an exponent-255 pattern
        {Bin::Add, 0x7F800000, 0x3F800000, 0x7F800000}, // 2^128 + 1 stays 2^128
        {Bin::Add, 0x7F7FFFFF, 0x73000000, 0x7F800000}, // ties up to 2^128, which the console holds
        {Bin::Add, 0x00000001, 0x3F800000, 0x3F800000}, // a denormal operand reads as zero
        {Bin::Sub, 0x7F800000, 0x7F800000, 0x00000000},
        {Bin::Sub, 0x7FC00000, 0x7F800000, 0x7F000000},
        {Bin::Sub, 0x00800001, 0x00800000, 0x00000000}, // denormal result becomes a signed zero
        {Bin::Sub, 0x00800000, 0x00800001, 0x80000000},
        {Bin::Mul, 0x7FFFFFFF, 0x40000000, 0x7FFFFFFF}, // maximum x 2
        {Bin::Mul, 0x7FFFFFFF, 0xC0000000, 0xFFFFFFFF}, // maximum x -2
        {Bin::Mul, 0x7F800000, 0x3F000000, 0x7F000000}, // 2^128 x 0.5 = 2^127
        {Bin::Mul, 0x7F000000, 0x40000000, 0x7F800000}, // 2^127 x 2 = 2^128
        {Bin::Mul, 0x7FFFFFFF, 0x00800000, 0x40FFFFFF}, // exponent 255 scaled back into range
        {Bin::Mul, 0x7F800000, 0x00000000, 0x00000000}, // host NaN, console zero
        {Bin::Mul, 0xFF800000, 0x00000000, 0x80000000},
        {Bin::Mul, 0x7F7FFFFF, 0x7F7FFFFF, 0x7FFFFFFF},
        {Bin::Mul, 0x1E3CE508, 0x1E3CE508, 0x00000000}, // 1e-20 x 1e-20 underflows to +0
        {Bin::Mul, 0x00000001, 0x40800000,
         0x00000000}, // smallest denormal x 4: the product is still denormal
        {Bin::Mul, 0x007FFFFF, 0x40800000, 0x017FFFFE}, // largest denormal x 4: only the result is tested
        {Bin::Div, 0x40C00000, 0x40400000, 0x40000000}, // 6 / 3
        {Bin::Div, 0x3F800000, 0x00000000, 0x7FFFFFFF}, // x / 0 is the signed maximum
        {Bin::Div, 0xBF800000, 0x00000000, 0xFFFFFFFF},
        {Bin::Div, 0x3F800000, 0x80000000, 0xFFFFFFFF},
        {Bin::Div, 0x00000000, 0x00000000, 0x7FFFFFFF},
        {Bin::Div, 0x3F800000, 0x00000001, 0x7FFFFFFF}, // a denormal divisor is a zero divisor
        {Bin::Div, 0x3F800000, 0x80400000, 0xFFFFFFFF},
        {Bin::Div, 0x7F800000, 0x40000000, 0x7F000000},
        {Bin::Div, 0x7FFFFFFF, 0x7FFFFFFF, 0x3F800000},
        {Bin::Div, 0x3F800000, 0x7F800000, 0x00000000}, // 2^-128 is below the format
        {Bin::Div, 0xBF800000, 0x7F800000, 0x80000000},
        {Bin::Div, 0x7F7FFFFF, 0x3F000000, 0x7FFFFFFF},
        {Bin::Div, 0xFF7FFFFF, 0x3E800000, 0xFFFFFFFF},
        {Bin::Div, 0x00800000, 0x40000000, 0x00000000},
        {Bin::Div, 0x80000000, 0x40A00000, 0x80000000},
    };
    for (const BinaryCase& c : cases) {
        EXPECT_EQ(bits(translatedForm(c.op, pat(c.a), pat(c.b))), c.expected)
            << "op " << static_cast<int>(c.op) << std::hex << " a=0x" << c.a << " b=0x" << c.b;
        // The forms for fd = fs give the same answers, through their fallback too.
        if (c.op == Bin::Add || c.op == Bin::Sub) {
            const float inPlace = c.op == Bin::Add ? ps2FloatAddFastInPlace(pat(c.a), pat(c.b))
                                                   : ps2FloatSubFastInPlace(pat(c.a), pat(c.b));
            EXPECT_EQ(bits(inPlace), c.expected) << std::hex << " a=0x" << c.a << " b=0x" << c.b;
        }
    }
}

TEST(Ps2FloatArithmetic, ResultTestFindsExponentsZeroAnd255) {
    struct Case {
        uint32_t pattern;
        bool edge;
    };
    const Case cases[] = {
        {0x00000000, true},  {0x80000000, true},  {0x00000001, true},  {0x807FFFFF, true},
        {0x00800000, false}, {0x80800000, false}, {0x3F800000, false}, {0x7F7FFFFF, false},
        {0xFF7FFFFF, false}, {0x7F800000, true},  {0xFF800000, true},  {0x7FFFFFFF, true},
        {0xFFC00001, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ps2FloatKeyIsEdge(pat(c.pattern)), c.edge) << std::hex << c.pattern;
        // The value taken from a vector whose other lanes hold patterns of either kind.
        for (const uint32_t above : {0x00000000u, 0x7F800000u, 0x3F800000u, 0xFFFFFFFFu}) {
            const int a = static_cast<int>(above);
            const __m128 v = _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(c.pattern), a, a, a));
            EXPECT_EQ(ps2FloatIsEdge(_mm_cvtss_f32(v)), c.edge) << std::hex << c.pattern << " " << above;
        }
    }
}

TEST(Ps2FloatArithmetic, FullHelpersAlsoReadDenormalOperandsAsZero) {
    // The inline test sees only the result, so these two differ from the fast form on purpose.
    EXPECT_EQ(bits(ps2FloatMul(pat(0x007FFFFF), pat(0x40800000))), 0x00000000u);
    EXPECT_EQ(bits(ps2FloatMul(pat(0x807FFFFF), pat(0x40800000))), 0x80000000u);
    EXPECT_EQ(bits(ps2FloatAddFast(pat(0x00400000), pat(0x00400000))), 0x00800000u);
    EXPECT_EQ(bits(ps2FloatAdd(pat(0x00400000), pat(0x00400000))), 0x00000000u);
}

TEST(Ps2FloatArithmetic, WideningAndNarrowing) {
    EXPECT_EQ(ps2FloatToDouble(pat(0x3F800000)), 1.0);
    EXPECT_EQ(ps2FloatToDouble(pat(0x00000001)), 0.0);
    EXPECT_TRUE(std::signbit(ps2FloatToDouble(pat(0x80400000))));
    EXPECT_EQ(ps2FloatToDouble(pat(0x7F800000)), std::ldexp(1.0, 128));
    EXPECT_EQ(ps2FloatToDouble(pat(0x7FFFFFFF)), std::ldexp(2.0 - std::ldexp(1.0, -23), 128));
    EXPECT_EQ(ps2FloatToDouble(pat(0xFFC00000)), -std::ldexp(1.5, 128));

    const struct {
        double value;
        uint32_t expected;
    } narrow[] = {
        {std::ldexp(1.0, 129), 0x7FFFFFFF},
        {-std::ldexp(1.0, 129), 0xFFFFFFFF},
        {std::ldexp(1.0, 129) - std::ldexp(1.0, 104), 0x7FFFFFFF}, // halves to a tie that rounds to 2^128
        {std::ldexp(1.5, 128), 0x7FC00000},
        {-std::ldexp(1.0, 128), 0xFF800000},
        {std::ldexp(1.0, 128) - std::ldexp(1.0, 103), 0x7F800000},
        {std::ldexp(1.0, 128) - std::ldexp(1.0, 103) - std::ldexp(1.0, 80), 0x7F7FFFFF},
        {std::ldexp(1.0, -126), 0x00800000},
        {std::ldexp(1.0 - std::ldexp(1.0, -30), -126), 0x00000000},
        {-1e-39, 0x80000000},
        {-0.0, 0x80000000},
        {1.0, 0x3F800000},
    };
    for (const auto& c : narrow) {
        EXPECT_EQ(bits(ps2ClampToFloat(c.value)), c.expected) << c.value;
    }
}

TEST(Ps2FloatArithmetic, DivideSetsStickyBitOnlyForHostZeroDivisors) {
    uint32_t fcr31 = 0;
    EXPECT_EQ(bits(ps2FpuDiv(fcr31, pat(0x3F800000), pat(0x00000000))), 0x7FFFFFFFu);
    EXPECT_EQ(fcr31, R5900Context::kFcr31DivideByZero);
    ps2FpuDiv(fcr31, pat(0x40C00000), pat(0x40400000));
    EXPECT_EQ(fcr31, R5900Context::kFcr31DivideByZero) << "sticky";

    fcr31 = R5900Context::kFcr31Condition;
    EXPECT_EQ(bits(ps2FpuDiv(fcr31, pat(0x3F800000), pat(0x00000001))), 0x7FFFFFFFu);
    EXPECT_EQ(fcr31, R5900Context::kFcr31Condition);
    ps2FpuDiv(fcr31, pat(0x3F800000), pat(0x80000000));
    EXPECT_EQ(fcr31, R5900Context::kFcr31Condition | R5900Context::kFcr31DivideByZero);
}

TEST(Ps2FloatArithmetic, ReciprocalRootSetsStickyBitForEveryExponentZeroRoot) {
    const struct {
        uint32_t a, b;
        bool divideByZero;
    } cases[] = {
        {0x3F800000, 0x40800000, false}, {0x3F800000, 0x00000000, true}, {0xBF800000, 0x80000000, true},
        {0x00000000, 0x00000001, true},  // a zero dividend does not keep the bit clear
        {0x3F800000, 0x7F800000, false}, // exponent 255 reads as a number
        {0xFFFFFFFF, 0x3E800000, false}, // beyond the range, but the root is not a zero
    };
    for (const auto& c : cases) {
        uint32_t fcr31 = R5900Context::kFcr31Condition;
        EXPECT_EQ(bits(ps2FpuRsqrt(fcr31, pat(c.a), pat(c.b))), bits(ps2FloatRsqrtSlow(pat(c.a), pat(c.b))))
            << std::hex << c.a << " " << c.b;
        EXPECT_EQ(fcr31,
                  R5900Context::kFcr31Condition | (c.divideByZero ? R5900Context::kFcr31DivideByZero : 0))
            << std::hex << c.a << " " << c.b;
    }
}

TEST(Ps2FloatArithmetic, SquareRootAndReciprocalRoot) {
    const struct {
        uint32_t x;
        uint32_t expected;
    } roots[] = {
        {0x40800000, 0x40000000},                           // 4 -> 2
        {0xC0800000, 0x40000000},                           // -4 -> the root of the magnitude
        {0x80000000, 0x00000000},                           // -0 -> +0
        {0x80000001, 0x00000000}, {0x7F800000, 0x5F800000}, // 2^128 -> 2^64
        {0xFF800000, 0x5F800000}, {0x7FC00000, 0x5F9CC471}, {0x7FFFFFFF, 0x5FB504F3},
        {0x40000000, 0x3FB504F3}, {0x00800000, 0x20000000}, // the smallest normal: the host root
        {0x007FFFFF, 0x00000000},                           // just below it: exponent 0 reads as zero
        {0x7F7FFFFF, 0x5F7FFFFF},                           // the largest IEEE-finite pattern: the host root
        {0xBF800000, 0x3F800000}, // -1: the root of the magnitude, not the host's NaN
    };
    for (const auto& c : roots) {
        EXPECT_EQ(bits(ps2FloatSqrt(pat(c.x))), c.expected) << std::hex << c.x;
    }

    const struct {
        uint32_t a;
        uint32_t b;
        uint32_t expected;
    } rsqrt[] = {
        {0x3F800000, 0x40800000, 0x3F000000}, {0x3F800000, 0xC0800000, 0x3F000000},
        {0x3F800000, 0x00000000, 0x7FFFFFFF}, {0x3F800000, 0x80000000, 0x7FFFFFFF}, // the root of -0 is +0
        {0xBF800000, 0x00000001, 0xFFFFFFFF}, {0x3F800000, 0x7F800000, 0x1F800000},
        {0x3F800000, 0x3F800025, 0x3F7FFFDB}, // rounded once, not 1 over the rounded root
        {0xFFFFFFFF, 0x3E800000, 0xFFFFFFFF}, // beyond the range: the signed maximum
        {0x00800000, 0x3F800001, 0x00000000}, // just below 2^-126: zero, not the smallest normal
        {0x7F7FFFFF, 0x3F7FFFFE, 0x7F800000}, // rounds up to 2^128, which the console holds
        {0x7F7FFFFF, 0x3F7FFFFC, 0x7F800001}, // at 2^128 and beyond: exponent 255
    };
    for (const auto& c : rsqrt) {
        EXPECT_EQ(bits(ps2FloatRsqrt(pat(c.a), pat(c.b))), c.expected) << std::hex << c.a << " " << c.b;
    }
}

TEST(Ps2FloatArithmetic, MultiplyAddClampsOnlyTheSum) {
    // An overflowing product keeps its size for the sum: the accumulator cannot cancel it.
    EXPECT_EQ(bits(ps2FloatMadd(pat(0xFFFFFFFF), pat(0x7F7FFFFF), pat(0x7F7FFFFF))), 0x7FFFFFFFu);
    EXPECT_EQ(bits(ps2FloatMsub(pat(0x7FFFFFFF), pat(0x7FFFFFFF), pat(0x7FFFFFFF))), 0xFFFFFFFFu);
    // 2^129 x (1 + 2^-23) less the maximum is back in range, with the product's own rounding.
    EXPECT_EQ(bits(ps2FloatMadd(pat(0xFFFFFFFF), pat(0x7F800001), pat(0x40000000))), 0x74C00000u);
    // A product below the range is zero, as every result; the accumulator stands.
    EXPECT_EQ(bits(ps2FloatMadd(pat(0x00800000), pat(0x1E3CE508), pat(0x1E3CE508))), 0x00800000u);
    EXPECT_EQ(bits(ps2FloatMadd(pat(0x3F800000), pat(0x40000000), pat(0x40400000))), 0x40E00000u); // 1 + 6
}

TEST(Ps2FloatArithmetic, NotContractedIntoFusedMultiplyAdd) {
    // (1 + 2^-12)^2 rounds to 1 + 2^-11 as a single; a fused form would leave 2^-24 behind.
    const float a = pat(0x3F800800);
    const float acc = pat(0xBF801000);
    EXPECT_EQ(bits(ps2FloatMadd(acc, a, a)), 0x00000000u);
    EXPECT_EQ(bits(ps2FloatAddFast(acc, ps2FloatMulFast(a, a))), 0x00000000u);
    volatile float va = a;
    volatile float vacc = acc;
    const float plain = va * va + vacc; // the build must not contract this either
    EXPECT_EQ(bits(plain), 0x00000000u);
}

TEST(Ps2FloatCompare, ConsoleReadingOrdersEveryPattern) {
    const struct {
        uint32_t a;
        uint32_t b;
        bool eq, lt, le;
    } cases[] = {
        {0x3F800000, 0x40000000, false, true, true},   {0x40000000, 0x3F800000, false, false, false},
        {0x00000000, 0x80000000, true, false, true},   {0x00000001, 0x00000000, true, false, true},
        {0x80400000, 0x00000000, true, false, true},   {0x80000001, 0x00000001, true, false, true},
        {0x7FC00000, 0x7FC00000, true, false, true},   {0x7F800000, 0x7F800001, false, true, true},
        {0x7F7FFFFF, 0x7F800000, false, true, true},   {0xFF800000, 0x3F800000, false, true, true},
        {0xFFFFFFFF, 0xFF800000, false, true, true},   {0xBF800000, 0xC0000000, false, false, false},
        {0x7FFFFFFF, 0xFFFFFFFF, false, false, false}, {0x00800000, 0x007FFFFF, false, false, false},
    };
    for (const auto& c : cases) {
        const float a = pat(c.a);
        const float b = pat(c.b);
        EXPECT_EQ(ps2FloatCompareEqual(a, b), c.eq) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(ps2FloatCompareLess(a, b), c.lt) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(ps2FloatCompareLessEqual(a, b), c.le) << std::hex << c.a << " " << c.b;
    }
}

// The forms for a loop that holds one operand build a bound from its key: every pair of patterns at
// the edges of the key's ranges (both zeros, denormals, the smallest normals, the largest patterns
// of both signs) orders as the keys do, whichever operand is held.
TEST(Ps2FloatCompare, HeldFormsOrderAsTheKeys) {
    const uint32_t edges[] = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x007FFFFF,
                              0x00800000, 0x80800000, 0x00800001, 0x80800001, 0x3F800000,
                              0xBF800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000,
                              0x7FFFFFFE, 0xFFFFFFFE, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FC00000};
    for (uint32_t x : edges) {
        ASSERT_EQ(ps2FloatOrderKeyArithmetic(pat(x)), ps2FloatOrderKey(pat(x))) << std::hex << x;
        for (uint32_t y : edges) {
            const float a = pat(x), b = pat(y);
            const bool lt = ps2FloatOrderKey(a) < ps2FloatOrderKey(b);
            const bool le = ps2FloatOrderKey(a) <= ps2FloatOrderKey(b);
            EXPECT_EQ(ps2FloatCompareLessHeldFirst(a, b), lt) << std::hex << x << " " << y;
            EXPECT_EQ(ps2FloatCompareLessHeldSecond(a, b), lt) << std::hex << x << " " << y;
            EXPECT_EQ(ps2FloatCompareLessEqualHeldFirst(a, b), le) << std::hex << x << " " << y;
            EXPECT_EQ(ps2FloatCompareLessEqualHeldSecond(a, b), le) << std::hex << x << " " << y;
        }
    }
}

TEST(Ps2FloatCompare, ConditionBitAloneChanges) {
    uint32_t fcr31 = R5900Context::kFcr31DivideByZero | 1u;
    fcr31 = ps2FpuSetCondition(fcr31, ps2FloatCompareLess(pat(0xFFC00000), pat(0x3F800000)));
    EXPECT_EQ(fcr31, R5900Context::kFcr31DivideByZero | R5900Context::kFcr31Condition | 1u);
    fcr31 = ps2FpuSetCondition(fcr31, ps2FloatCompareLess(pat(0x7FC00000), pat(0x3F800000)));
    EXPECT_EQ(fcr31, R5900Context::kFcr31DivideByZero | 1u);
}

TEST(Ps2FloatCompare, MinMaxSelectByConsoleOrder) {
    const struct {
        uint32_t fs;
        uint32_t ft;
        uint32_t min, max;
    } cases[] = {
        {0x00000000, 0x80000000, 0x80000000, 0x80000000}, // equal: ft
        {0x80000000, 0x00000000, 0x00000000, 0x00000000},
        {0x3F800000, 0x40000000, 0x3F800000, 0x40000000},
        {0x7FC00000, 0x3F800000, 0x3F800000, 0x7FC00000}, // exponent 255 is large, not NaN
        {0xFFC00000, 0x3F800000, 0xFFC00000, 0x3F800000},
        {0x00000001, 0x00000000, 0x00000000, 0x00000000}, // denormal equals zero: ft
        {0x7F7FFFFF, 0x7F800000, 0x7F7FFFFF, 0x7F800000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bits(ps2FloatMin(pat(c.fs), pat(c.ft))), c.min) << std::hex << c.fs << " " << c.ft;
        EXPECT_EQ(bits(ps2FloatMax(pat(c.fs), pat(c.ft))), c.max) << std::hex << c.fs << " " << c.ft;
    }
}

TEST(Ps2FloatConvert, FloatToWordTruncatesAndSaturatesBySign) {
    const struct {
        uint32_t x;
        int32_t expected;
    } cases[] = {
        {0x3FC00000, 1},          {0xBFC00000, -1},          {0x40200000, 2},         {0x40600000, 3},
        {0xC0200000, -2},         {0x3F7D70A4, 0},           {0x4F32D05E, INT32_MAX}, {0xCF32D05E, INT32_MIN},
        {0x4EFFFFFF, 2147483520}, {0xCEFFFFFF, -2147483520}, {0x4F000000, INT32_MAX}, {0xCF000000, INT32_MIN},
        {0x7F7FFFFF, INT32_MAX},  {0xFF7FFFFF, INT32_MIN},   {0x7F800000, INT32_MAX}, {0x7FC00000, INT32_MAX},
        {0xFF800001, INT32_MIN},  {0x00000001, 0},           {0x807FFFFF, 0},         {0x80000000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ps2FloatToInt32(pat(c.x)), c.expected) << std::hex << c.x;
    }
}

// CVT.W.S from its definition: the value the console reads in the pattern, truncated, saturated by
// sign; exponent 255 saturates whatever its mantissa.
int32_t consoleFloatToWord(uint32_t x) {
    if ((x & 0x7F800000u) == 0x7F800000u)
        return (x & 0x80000000u) != 0 ? INT32_MIN : INT32_MAX;
    const double truncated = std::trunc(ps2FloatToDouble(pat(x)));
    if (truncated >= 2147483648.0)
        return INT32_MAX;
    if (truncated <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(truncated);
}

TEST(Ps2FloatConvert, FloatToWordFollowsTheConsoleReadingOfEveryKindOfPattern) {
    int checked = 0;
    test::forEachConversionPattern([&](uint32_t x) {
        ++checked;
        ASSERT_EQ(ps2FloatToInt32(pat(x)), consoleFloatToWord(x)) << std::hex << x;
        ASSERT_EQ(bits(ps2FloatToWordPattern(pat(x))), static_cast<uint32_t>(consoleFloatToWord(x)))
            << std::hex << x;
    });
    EXPECT_GT(checked, 60000);
}

TEST(Ps2FloatConvert, WordToFloatRoundsToNearestEven) {
    EXPECT_EQ(bits(ps2Int32ToFloat(16777217)), 0x4B800000u);
    EXPECT_EQ(bits(ps2Int32ToFloat(16777219)), 0x4B800002u);
    EXPECT_EQ(bits(ps2Int32ToFloat(-1)), 0xBF800000u);
    EXPECT_EQ(bits(ps2Int32ToFloat(INT32_MIN)), 0xCF000000u);
    EXPECT_EQ(bits(ps2Int32ToFloat(INT32_MAX)), 0x4F000000u);
}

// Every fast form must give the full helper's answer wherever the inline test is meant to be
// exact: for operands that are not denormal patterns (those the inline test does not look at).
TEST(Ps2FloatSweep, FastFormsAgreeWithFullHelpers) {
    test::PatternSource source(0x5EED0001u);
    int checked = 0;
    int zeros = 0;
    for (int n = 0; n < 400000; ++n) {
        const float a = pat(source.next());
        const float b = pat(source.next());
        ASSERT_EQ(ps2FloatIsEdge(a), ps2FloatKeyIsEdge(a)) << std::hex << bits(a);
        ASSERT_EQ(ps2FloatIsEdge(a * b), ps2FloatKeyIsEdge(a * b)) << std::hex << bits(a) << " " << bits(b);
        ASSERT_EQ(bits(ps2FloatDiv(a, b)), bits(ps2FloatDivSlow(a, b)))
            << std::hex << bits(a) << " " << bits(b);
        ASSERT_EQ(bits(ps2FloatSqrt(a)), bits(ps2FloatSqrtSlow(a))) << std::hex << bits(a);
        ASSERT_EQ(bits(ps2FloatRsqrt(a, b)), bits(ps2FloatRsqrtSlow(a, b)))
            << std::hex << bits(a) << " " << bits(b);
        // DIV.S and RSQRT.S set the sticky bit on their out-of-line paths only.
        uint32_t divFlags = 0, rsqrtFlags = 0;
        ASSERT_EQ(bits(ps2FpuDiv(divFlags, a, b)), bits(ps2FloatDivSlow(a, b)));
        ASSERT_EQ(divFlags != 0, (bits(b) & 0x7FFFFFFFu) == 0) << std::hex << bits(b);
        ASSERT_EQ(bits(ps2FpuRsqrt(rsqrtFlags, a, b)), bits(ps2FloatRsqrtSlow(a, b)));
        ASSERT_EQ(rsqrtFlags != 0, (bits(b) & 0x7F800000u) == 0) << std::hex << bits(b);
        ASSERT_EQ(ps2FloatCompareLess(a, b), ps2FloatToDouble(a) < ps2FloatToDouble(b));
        ASSERT_EQ(ps2FloatCompareLessHeldFirst(a, b), ps2FloatCompareLess(a, b));
        ASSERT_EQ(ps2FloatCompareLessHeldSecond(a, b), ps2FloatCompareLess(a, b));
        ASSERT_EQ(ps2FloatCompareLessEqualHeldFirst(a, b), ps2FloatCompareLessEqual(a, b));
        ASSERT_EQ(ps2FloatCompareLessEqualHeldSecond(a, b), ps2FloatCompareLessEqual(a, b));
        ASSERT_EQ(ps2FloatOrderKeyArithmetic(a), ps2FloatOrderKey(a));
        ASSERT_EQ(ps2FloatCompareEqual(a, b), ps2FloatToDouble(a) == ps2FloatToDouble(b));
        // The fast forms return exact host zeros without the helper; it must agree for any operands.
        const float sum = a + b;
        const float difference = a - b;
        const float product = a * b;
        if ((bits(sum) & 0x7FFFFFFFu) == 0) {
            ++zeros;
            ASSERT_EQ(bits(ps2FloatAdd(a, b)), bits(sum)) << std::hex << bits(a) << " " << bits(b);
        }
        if ((bits(difference) & 0x7FFFFFFFu) == 0) {
            ASSERT_EQ(bits(ps2FloatSub(a, b)), bits(difference)) << std::hex << bits(a) << " " << bits(b);
        }
        if ((bits(product) & 0x7FFFFFFFu) == 0) {
            ++zeros;
            ASSERT_EQ(bits(ps2FloatMul(a, b)), bits(product)) << std::hex << bits(a) << " " << bits(b);
        }
        if (test::isDenormalPattern(bits(a)) || test::isDenormalPattern(bits(b))) {
            continue;
        }
        ++checked;
        ASSERT_EQ(bits(ps2FloatAddFast(a, b)), bits(ps2FloatAdd(a, b)))
            << std::hex << bits(a) << " " << bits(b);
        ASSERT_EQ(bits(ps2FloatSubFast(a, b)), bits(ps2FloatSub(a, b)))
            << std::hex << bits(a) << " " << bits(b);
        ASSERT_EQ(bits(ps2FloatMulFast(a, b)), bits(ps2FloatMul(a, b)))
            << std::hex << bits(a) << " " << bits(b);
        // No helper ever hands out a pattern the console could not hold as a host denormal.
        ASSERT_FALSE(test::isDenormalPattern(bits(ps2FloatMul(a, b))));
    }
    EXPECT_GT(checked, 300000);
    EXPECT_GT(zeros, 1000);
}

TEST(Ps2FloatSum, RangeTestFindsExponentsOutside32To223) {
    for (uint32_t exponent = 0; exponent < 256; ++exponent) {
        for (const uint32_t rest : {0u, 1u, 0x7FFFFFu, 0x80000000u, 0x80400001u}) {
            const uint32_t pattern = exponent << 23 | rest;
            const bool outside = exponent < 32 || exponent > 223;
            // The value taken from a vector whose other lanes hold patterns of either kind.
            for (const uint32_t above : {0x00000000u, 0x7F800000u, 0xFFFFFFFFu}) {
                const int a = static_cast<int>(above);
                const __m128 v = _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(pattern), a, a, a));
                ASSERT_EQ(ps2FloatOutsideSumRange(_mm_cvtss_f32(v)), outside) << std::hex << pattern;
            }
        }
    }
}

// A product left untested feeds a sum tested against the narrower range: wherever that sum passes,
// it must be what the fast forms give for the product and then the sum, in every shape the
// translation writes (the product as either operand of an ADD.S or SUB.S, or both, or two products
// summed), and the product itself, flushed, the fast form's product (it may stay live in its
// register); the fast form's products pass the flush unchanged. The triples
// favour products below the range (host denormals, zeros for the fast form) beside other operands
// around the ends of the narrower range, where such a product could still change the sum.
TEST(Ps2FloatSum, SumOfAnUntestedProductIsTheFastFormsWhereverItPasses) {
    test::PatternSource source(0x5EED0002u);
    uint64_t state = 0x1234567u;
    auto random = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 32);
    };
    // A factor's exponent, a second one whose product with it lands near or below the smallest
    // normal, and an exponent for the other operand.
    auto factor = [&](uint32_t exponent) { return (random() & 0x807FFFFFu) | exponent << 23; };
    static constexpr uint32_t kOtherExponents[] = {0,  1,  2,   8,   24,  29,  30,  31,  32,  33, 34,
                                                   40, 60, 100, 127, 200, 222, 223, 224, 254, 255};
    int passedWithHiddenProduct = 0;
    for (int n = 0; n < 300000; ++n) {
        float a, b, c;
        if (n % 3 == 0) {
            a = pat(source.next()), b = pat(source.next()), c = pat(source.next());
        } else {
            const uint32_t ea = 1 + random() % 126;
            const int eb = std::max(1, 128 - static_cast<int>(ea) - static_cast<int>(random() % 26));
            a = pat(factor(ea)), b = pat(factor(static_cast<uint32_t>(eb))); // ea + eb - 127 in [-24, 1]
            uint32_t other = factor(kOtherExponents[random() % std::size(kOtherExponents)]);
            switch (random() % 4) {
                case 0:
                    other &= 0xFF800000u; // a power of two: half units lie next to it
                    break;
                case 1:
                    other |= 0x7FFFFFu;
                    break;
                default:
                    break;
            }
            c = pat(other);
        }
        const float hidden = a * b, hiddenSquare = c * c;
        const float product = ps2FloatMulFast(a, b), square = ps2FloatMulFast(c, c);
        ASSERT_EQ(bits(ps2FloatFlushProduct(product)), bits(product)) << std::hex << bits(product);
        ASSERT_EQ(bits(ps2FloatFlushProduct(square)), bits(square)) << std::hex << bits(square);
        const struct {
            float host, fast;
            bool ofSquare;
        } shapes[] = {
            {hidden + c, ps2FloatAddFast(product, c), false},
            {c + hidden, ps2FloatAddFast(c, product), false},
            {c - hidden, ps2FloatSubFast(c, product), false},
            {hidden - c, ps2FloatSubFast(product, c), false},
            {hidden + hidden, ps2FloatAddFast(product, product), false},
            {hidden + hiddenSquare, ps2FloatAddFast(product, square), true},
            {hiddenSquare - hidden, ps2FloatSubFast(square, product), true},
        };
        // The forms whose product stays live: the sum, and the product flushed.
        float kept[5];
        const struct {
            float sum, fast;
            const float& product;
        } live[] = {
            {ps2FloatAddLive(kept[0], a, b, c), ps2FloatAddFast(product, c), kept[0]},
            {ps2FloatSubLive(kept[1], a, b, c), ps2FloatSubFast(c, product), kept[1]},
            {ps2FloatSubFromLive(kept[2], a, b, c), ps2FloatSubFast(product, c), kept[2]},
            {ps2FloatAddLive(kept[3], a, b, hiddenSquare, c, c), ps2FloatAddFast(square, product), kept[3]},
            {ps2FloatSubFromLive(kept[4], a, b, hiddenSquare, c, c), ps2FloatSubFast(product, square),
             kept[4]},
        };
        for (const auto& l : live) {
            ASSERT_EQ(bits(l.sum), bits(l.fast)) << std::hex << bits(a) << " " << bits(b) << " " << bits(c);
            ASSERT_EQ(bits(ps2FloatFlushProduct(l.product)), bits(product))
                << std::hex << bits(a) << " " << bits(b) << " " << bits(c);
        }
        for (const auto& shape : shapes) {
            const float sum = ps2FloatSumOr(shape.host, [&] { return shape.fast; });
            ASSERT_EQ(bits(sum), bits(shape.fast))
                << std::hex << bits(a) << " " << bits(b) << " " << bits(c) << " " << bits(shape.host);
            if (ps2FloatOutsideSumRange(shape.host))
                continue;
            ASSERT_EQ(bits(ps2FloatFlushProduct(hidden)), bits(product))
                << std::hex << bits(a) << " " << bits(b) << " " << bits(c);
            if (shape.ofSquare) {
                ASSERT_EQ(bits(ps2FloatFlushProduct(hiddenSquare)), bits(square)) << std::hex << bits(c);
            }
            if (bits(hidden) != bits(product))
                ++passedWithHiddenProduct;
        }
    }
    EXPECT_GT(passedWithHiddenProduct, 50000);
}

// A product by 2^k, |k| <= 31, of a value inside the sums' range is exact and ordinary, so the host
// product is the fast form's in either operand order; at |k| = 32 the range's ends leave the
// ordinary exponents. The sums' flag forms give the plain forms' results and tell the range test.
TEST(Ps2FloatSum, ProductOfAValueInTheRangeByAPowerOfTwoIsTheFastFormsUntested) {
    const struct {
        uint32_t bits;
        bool scale;
    } patterns[] = {{0x3F000000, true},  {0xBF000000, true},  {0x30000000, true},  {0x4F000000, true},
                    {0x2F800000, false}, {0x4F800000, false}, {0x3F000001, false}, {0x00000000, false},
                    {0x7F800000, false}, {0x3FC00000, false}};
    for (const auto& p : patterns)
        EXPECT_EQ(ps2FloatIsRangeScale(p.bits), p.scale) << std::hex << p.bits;
    int beyond = 0;
    for (uint32_t exponent = 0; exponent < 256; ++exponent) {
        for (const uint32_t rest : {0u, 1u, 0x400000u, 0x7FFFFFu, 0x80000000u, 0x807FFFFFu}) {
            const float x = pat(exponent << 23 | rest);
            const bool inRange = !ps2FloatOutsideSumRange(x);
            for (int k = -32; k <= 32; ++k) {
                for (const uint32_t sign : {0u, 0x80000000u}) {
                    const uint32_t scaleBits = sign | static_cast<uint32_t>(127 + k) << 23;
                    const float scale = pat(scaleBits);
                    if (!ps2FloatIsRangeScale(scaleBits)) {
                        beyond += inRange && bits(x * scale) != bits(ps2FloatMulFast(x, scale));
                        continue;
                    }
                    ASSERT_EQ(bits(ps2FloatMulScaled(x, scale, inRange)), bits(ps2FloatMulFast(x, scale)))
                        << std::hex << bits(x) << " " << scaleBits;
                    ASSERT_EQ(bits(ps2FloatMulScaled(scale, x, inRange)), bits(ps2FloatMulFast(scale, x)))
                        << std::hex << bits(x) << " " << scaleBits;
                }
            }
        }
    }
    EXPECT_GT(beyond, 0);

    for (const uint32_t c : {0x3F800000u, 0x00000000u, 0x0F800000u, 0x6F7FFFFFu, 0x7F800000u, 0x9F800000u}) {
        for (const uint32_t a : {0x3F800000u, 0x1F800000u, 0x5F800000u, 0x007FFFFFu}) {
            float product = 0, flaggedProduct = 0;
            bool inRange = false;
            const float sum = ps2FloatAddLive(product, pat(a), pat(a), pat(c));
            const float flagged = ps2FloatAddLive(flaggedProduct, pat(a), pat(a), pat(c), inRange);
            EXPECT_EQ(bits(flagged), bits(sum));
            EXPECT_EQ(bits(flaggedProduct), bits(product));
            EXPECT_EQ(inRange, !ps2FloatOutsideSumRange(pat(c) + pat(a) * pat(a)))
                << std::hex << a << " " << c;
            const float host = pat(a) - pat(c);
            EXPECT_EQ(bits(ps2FloatSumOr(
                          host, [&] { return 1.0f; }, inRange)),
                      bits(ps2FloatSumOr(host, [&] { return 1.0f; })));
            EXPECT_EQ(inRange, !ps2FloatOutsideSumRange(host));
        }
    }
}

} // namespace
} // namespace nxr
