/*
 * Brings values into the vector unit's number range, evaluates the series behind its elementary
 * functions and switches the thread's rounding mode. The two classifiers pair the stored bits with
 * lane flags, one from raw bits and one from an exact double. The narrowing to single and the
 * series take the rounding mode in force, so they need a live VuRoundTowardZero to round as the
 * unit does.
 */
#include "nxrRuntime/vu/VuFloat.h"

#include <cfenv>
#include <cmath>

namespace nxr {

VuClassified vuClampWithFlags(uint32_t bits) {
    const uint32_t sign = (bits & kPs2FloatSign) ? kVuFlagS : 0;
    const uint32_t exponent = bits & kPs2FloatExponent;
    if ((bits & kPs2FloatMagnitude) == 0) {
        return {kVuFlagZ | sign, bits};
    }
    // Denormals only, as zeros have returned: 0x80000001 gives Z, U and S with bits 0x80000000.
    if (exponent == 0) {
        return {kVuFlagZ | kVuFlagU | sign, bits & kPs2FloatSign};
    }
    if (exponent == kPs2FloatExponent) {
        return {kVuFlagO | sign, (bits & kPs2FloatSign) | kVuFloatMaxBits};
    }
    return {sign, bits};
}

VuClassified classifyExactResult(double x) {
    const bool negative = std::signbit(x);
    const uint32_t sign = negative ? kVuFlagS : 0;
    const uint32_t signBit = negative ? kPs2FloatSign : 0;
    const double magnitude = std::fabs(x);
    // Compared as a double, before narrowing, so the cast below cannot overflow.
    if (magnitude > 3.4028234663852886e38) {
        return {kVuFlagO | sign, signBit | kVuFloatMaxBits};
    }
    if (magnitude == 0.0) {
        return {kVuFlagZ | sign, signBit};
    }
    if (magnitude < 0x1p-126) {
        return {kVuFlagZ | kVuFlagU | sign, signBit};
    }
    return {sign, ps2FloatBits(static_cast<float>(x))};
}

float vuAtanPoly(float v) {
    const float a = v * v;
    float r = a * -0.004054058f + 0.02186123f;
    r = r * a - 0.055909887f;
    r = r * a + 0.09642004f;
    r = r * a - 0.13085337f;
    r = r * a + 0.19946536f;
    r = r * a - 0.33329856f;
    r = r * a + 0.99999934f;
    return r * v + 0.7853982f;
}

float vuSinPoly(float v) {
    const float a = v * v;
    float r = a * 2.601887e-6f - 0.00019807414f;
    r = r * a + 0.0083330255f;
    r = r * a - 0.16666657f;
    r = r * a + 1.0f;
    return v * r;
}

float vuExpPoly(float v) {
    float e = v * 6.906e-7f + 5.4302e-6f;
    e = e * v + 0.000171562f;
    e = e * v + 0.0025913713f;
    e = e * v + 0.031257585f;
    e = e * v + 0.24999869f;
    e = e * v + 1.0f;
    // The result is 1 / e^4; a fourth power that underflows to zero yields the largest finite
    // value.
    const float e4 = (e * e) * (e * e);
    return e4 == 0.0f ? ps2FloatFromBits(kVuFloatMaxBits) : 1.0f / e4;
}

VuRoundTowardZero::VuRoundTowardZero() : saved_(std::fegetround()) {
    // A negative mode means it could not be read; rounding is then left alone, as there would be
    // nothing to restore.
    set_ = saved_ >= 0 && std::fesetround(FE_TOWARDZERO) == 0;
}

VuRoundTowardZero::~VuRoundTowardZero() {
    if (set_) {
        std::fesetround(saved_);
    }
}

} // namespace nxr
