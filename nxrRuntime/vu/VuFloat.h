#pragma once

// The vector unit's number rules. Every operand is clamped to the unit's range before use:
// exponent 255 (what IEEE calls infinity or NaN) is the largest finite magnitude, exponent 0
// (zero or denormal) is a signed zero. Arithmetic rounds toward zero, which the run loop sets
// for the thread with VuRoundTowardZero.

#include <emmintrin.h>

#include <cstdint>

#include "nxrRuntime/ee/Ps2Float.h"

namespace nxr {

inline constexpr uint32_t kVuFloatMaxBits = 0x7F7FFFFFu;
// Lane flags of one result, also the Z S U O bits of the status flag.
inline constexpr uint32_t kVuFlagZ = 1, kVuFlagS = 2, kVuFlagU = 4, kVuFlagO = 8;

inline uint32_t vuClamp(uint32_t bits) {
    const uint32_t exponent = bits & kPs2FloatExponent;
    if (exponent == 0) {
        return bits & kPs2FloatSign;
    }
    if (exponent == kPs2FloatExponent) {
        return (bits & kPs2FloatSign) | kVuFloatMaxBits;
    }
    return bits;
}
inline float vuClampF(uint32_t bits) {
    return ps2FloatFromBits(vuClamp(bits));
}

// vuClamp on four lanes, on the magnitude: beyond the largest finite it is the largest finite
// (minps answers its second operand when the first is a NaN, so exponent 255 always is), below the
// smallest normal it is zero; the sign stays.
[[gnu::always_inline]] inline __m128 vuClamp4(const uint32_t* lanes) {
    const __m128 bits = _mm_loadu_ps(reinterpret_cast<const float*>(lanes));
    const __m128 magnitude = _mm_and_ps(bits, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    const __m128 sign = _mm_xor_ps(bits, magnitude);
    const __m128 limited =
        _mm_min_ps(magnitude, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(kVuFloatMaxBits))));
    const __m128 normal = _mm_cmple_ps(_mm_castsi128_ps(_mm_set1_epi32(0x00800000)), limited);
    return _mm_or_ps(_mm_and_ps(limited, normal), sign);
}

struct VuClassified {
    uint32_t flags; // Z1 S2 U4 O8
    uint32_t bits;  // the value as the unit keeps it
};

// vuClamp with the flags of the clamped value: Z for a zero, U and Z for a denormal, O for
// exponent 255, S for a set sign bit.
VuClassified vuClampWithFlags(uint32_t bits);

// Flags and single-precision bits of an exact result: beyond the largest single it overflows to
// the signed maximum, below 2^-126 it underflows to a signed zero.
VuClassified classifyExactResult(double x);

// An exponent from 2 to 253: the result is far enough inside the range that only its sign counts.
inline bool vuExponentWellInside(uint32_t bits) {
    return (bits & 0x7F000000u) != 0 && (bits & kPs2FloatExponent) <= 0x7E800000u;
}

// CLIP's judgement of fs.x, fs.y, fs.z against |ft.w| (a zero or denormal w counts as the
// smallest normal magnitude): bit 2n for lane n above +w, bit 2n+1 below -w, compared as raw
// signed bits.
inline uint32_t vuClipJudgement(const uint32_t fs[4], uint32_t wBits) {
    const auto w =
        static_cast<int32_t>((wBits & kPs2FloatExponent) == 0 ? 0x7FFFFFu : wBits & kPs2FloatMagnitude);
    uint32_t judgement = 0;
    for (int lane = 0; lane < 3; ++lane) {
        const uint32_t x = fs[lane];
        judgement |= (static_cast<int32_t>(x) > w ? 1u : 0u) << (2 * lane);
        judgement |= (static_cast<int32_t>(x ^ kPs2FloatSign) > w ? 1u : 0u) << (2 * lane + 1);
    }
    return judgement;
}

struct VuDivision {
    uint32_t q;
    uint32_t flags; // kVuStatusDivByZero (0x20) or kVuStatusInvalid (0x10)
};
// DIV on two clamped operands (vuDivideClamped) or on two operand bit patterns, clamped first; must
// run in the unit's rounding mode. A zero divisor gives the largest magnitude with the sign of the
// quotient, D for a non-zero dividend and I for 0/0.
inline VuDivision vuDivideClamped(float n, float d) {
    if (d != 0.0f) {
        return {ps2FloatBits(n / d), 0};
    }
    const uint32_t sign = (ps2FloatBits(n) ^ ps2FloatBits(d)) & kPs2FloatSign;
    return {sign | kVuFloatMaxBits, n != 0.0f ? 0x20u : 0x10u};
}
inline VuDivision vuDivide(uint32_t numeratorBits, uint32_t denominatorBits) {
    return vuDivideClamped(vuClampF(numeratorBits), vuClampF(denominatorBits));
}

// The elementary-function unit's series, in single precision in the order written.
float vuAtanPoly(float v);
float vuSinPoly(float v);
float vuExpPoly(float v);

// Sets round toward zero for the thread and puts the previous mode back on leaving, when both
// the old mode could be read and the new one set.
class VuRoundTowardZero {
public:
    VuRoundTowardZero();
    ~VuRoundTowardZero();
    VuRoundTowardZero(const VuRoundTowardZero&) = delete;
    VuRoundTowardZero& operator=(const VuRoundTowardZero&) = delete;

private:
    int saved_;
    bool set_;
};

} // namespace nxr
