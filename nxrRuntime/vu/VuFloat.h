#pragma once

// The vector unit's number rules. Every operand is clamped to the unit's range before use:
// exponent 255 (what IEEE calls infinity or NaN) is the largest finite magnitude, exponent 0
// (zero or denormal) is a signed zero. Arithmetic rounds toward zero, which the run loop sets
// for the thread with VuRoundTowardZero.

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
