#include "nxrRuntime/ee/Ps2Float.h"

#include <cmath>

namespace nxr {

namespace {

constexpr double kTwoPow128 = 0x1p128;
constexpr double kTwoPow129 = 0x1p129;
constexpr double kTwoPowMinus126 = 0x1p-126;

float signedZero(bool negative) {
    return ps2FloatFromBits(negative ? kPs2FloatSign : 0u);
}
float signedMax(bool negative) {
    return ps2FloatFromBits(negative ? 0xFFFFFFFFu : kPs2FloatMax);
}

enum class Op { Add, Sub, Mul };

float fullOperation(float a, float b, Op op) {
    const float r = op == Op::Add ? a + b : op == Op::Sub ? a - b : a * b;
    if (!isPs2SpecialFloat(a) && !isPs2SpecialFloat(b) && !isPs2SpecialFloat(r)) {
        return r;
    }
    // Widened operands lie below 2^129, so the product is exact and nothing overflows a double.
    const double wa = ps2FloatToDouble(a);
    const double wb = ps2FloatToDouble(b);
    return ps2ClampToFloat(op == Op::Add ? wa + wb : op == Op::Sub ? wa - wb : wa * wb);
}

} // namespace

double ps2FloatToDouble(float x) {
    const uint32_t bits = ps2FloatBits(x);
    const uint32_t e = (bits >> 23) & 0xFFu;
    if (e == 0) {
        return (bits & kPs2FloatSign) != 0 ? -0.0 : 0.0;
    }
    if (e == 0xFF) {
        // One exponent step lower is an ordinary float; doubling it in double is exact.
        return static_cast<double>(ps2FloatFromBits(bits - 0x800000u)) * 2.0;
    }
    return static_cast<double>(x);
}

float ps2ClampToFloat(double d) {
    const bool negative = floatSignBit(d);
    const double b = std::fabs(d);
    if (b >= kTwoPow129) {
        return signedMax(negative);
    }
    if (b < kTwoPowMinus126) {
        return signedZero(negative);
    }
    if (b < kTwoPow128) {
        // A value within half a unit of 2^128 rounds to the exponent-255 pattern 0x7F800000,
        // which is exactly what the console holds for 2^128.
        return static_cast<float>(d);
    }
    // [2^128, 2^129): halve, round as a single, and put the exponent back up to 255. NaN, which
    // no helper produces, also ends here as the maximum.
    const float half = static_cast<float>(d * 0.5);
    if (ps2FloatExponentField(half) != 0xFF) {
        return ps2FloatFromBits(ps2FloatBits(half) + 0x800000u);
    }
    return signedMax(negative);
}

float ps2FloatAdd(float a, float b) {
    return fullOperation(a, b, Op::Add);
}
float ps2FloatSub(float a, float b) {
    return fullOperation(a, b, Op::Sub);
}
float ps2FloatMul(float a, float b) {
    return fullOperation(a, b, Op::Mul);
}

float ps2FloatDivSlow(float a, float b) {
    const uint32_t bitsA = ps2FloatBits(a);
    const uint32_t bitsB = ps2FloatBits(b);
    if (ps2FloatExponentField(b) == 0) {
        return ps2FloatFromBits((bitsA ^ bitsB) | kPs2FloatMax);
    }
    const float q = a / b;
    if (!isPs2SpecialFloat(a) && !isPs2SpecialFloat(b) && !isPs2SpecialFloat(q)) {
        return q;
    }
    return ps2ClampToFloat(ps2FloatToDouble(a) / ps2FloatToDouble(b));
}

float ps2FloatSqrtSlow(float x) {
    if (ps2FloatExponentField(x) == 0) {
        return 0.0f;
    }
    return ps2ClampToFloat(std::sqrt(std::fabs(ps2FloatToDouble(x))));
}

float ps2FloatRsqrtSlow(float a, float b) {
    if (ps2FloatExponentField(b) == 0) {
        return ps2FloatFromBits((ps2FloatBits(a) & kPs2FloatSign) | kPs2FloatMax);
    }
    // The double root and quotient stay within a double's rounding of a / sqrt(|b|), so the narrowing
    // rounds the exact value.
    return ps2ClampToFloat(ps2FloatToDouble(a) / std::sqrt(std::fabs(ps2FloatToDouble(b))));
}

float ps2FloatMaddSlow(float acc, float a, float b, bool subtract) {
    double p = ps2FloatToDouble(a) * ps2FloatToDouble(b); // exact: two 24-bit mantissas
    if (std::fabs(p) < kTwoPowMinus126) {
        p = floatSignBit(p) ? -0.0 : 0.0;
    } else {
        int exponent = 0;
        const double mantissa = std::frexp(p, &exponent);
        p = std::ldexp(static_cast<double>(static_cast<float>(mantissa)), exponent);
    }
    const double w = ps2FloatToDouble(acc);
    return ps2ClampToFloat(subtract ? w - p : w + p);
}

} // namespace nxr
