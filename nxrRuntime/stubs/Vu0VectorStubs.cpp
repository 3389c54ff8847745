// The VU0 library's vector routines: element-wise arithmetic, copies, normalisation, products,
// clamping and float/fixed-point conversions.

#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/Vu0LibraryStubs.h"
#include "nxrRuntime/stubs/Vu0Records.h"

#include <cmath>

namespace ps2_stubs {
namespace {

using vu0::IntVector;
using vu0::Vector;

// dst (a0) = op(va at a1, vb at a2), per element.
template <typename Op>
void binaryVector(uint8_t* rdram, R5900Context* ctx, Op op) {
    vu0::combineRecords<Vector, Vector>(rdram, ctx, [op](const Vector& a, const Vector& b) {
        // The inputs are host copies and the result is built apart from them, so a0 may name the
        // same vector as a1 or a2.
        Vector out;
        for (int j = 0; j < 4; ++j) {
            out[j] = op(a[j], b[j]);
        }
        return out;
    });
}

// dst (a0) = op(v at a1), over x, y, z and, unless keepW, w as well (else w is copied).
template <typename Op>
void unaryVector(uint8_t* rdram, R5900Context* ctx, bool keepW, Op op) {
    vu0::mapRecord<Vector>(rdram, ctx, [keepW, op](const Vector& v) {
        // Starting from v is what carries w over when keepW is set: it comes from the source, not
        // from the old destination.
        Vector out = v;
        for (int j = 0; j < (keepW ? 3 : 4); ++j) {
            out[j] = op(v[j]);
        }
        return out;
    });
}

float reciprocalOrZero(float q) {
    // Either signed zero gives 0, so dividing by zero yields zero elements for finite input, not
    // infinities.
    return q == 0.0f ? 0.0f : 1.0f / q;
}

void interpolate(uint8_t* rdram, R5900Context* ctx, bool keepW) {
    const float t = vu0::argFloat(ctx, 0);
    // t weights the vector at a1 and u the one at a2: t = 1 gives the first, t = 0 the second. For
    // t = 0.25, elements 8 and 4 give 2 + 3 = 5.
    const float u = 1.0f - t;
    vu0::combineRecords<Vector, Vector>(rdram, ctx, [=](const Vector& a, const Vector& b) {
        // With keepW, w is taken unblended from the first vector.
        Vector out = a;
        for (int j = 0; j < (keepW ? 3 : 4); ++j) {
            out[j] = a[j] * t + b[j] * u;
        }
        return out;
    });
}

template <typename Op>
void floatToInt(uint8_t* rdram, R5900Context* ctx, Op op) {
    vu0::mapRecord<Vector>(rdram, ctx, [op](const Vector& v) {
        IntVector out;
        for (int j = 0; j < 4; ++j) {
            // op runs on the float before truncation, so a scale applied there preserves fraction
            // bits that the conversion would drop.
            out[j] = vu0::truncToInt(op(v[j]));
        }
        return out;
    });
}

void intToFloat(uint8_t* rdram, R5900Context* ctx, float scale, bool scaled) {
    vu0::mapRecord<IntVector>(rdram, ctx, [=](const IntVector& v) {
        Vector out;
        for (int j = 0; j < 4; ++j) {
            // The integer becomes a float first, so magnitudes above 2^24 may be rounded. When
            // scaled is false, scale is ignored.
            out[j] = scaled ? static_cast<float>(v[j]) * scale : static_cast<float>(v[j]);
        }
        return out;
    });
}

} // namespace

void sceVpu0Reset(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // No guest memory or other register is touched here; the call only reports 0.
    setReturnS32(ctx, 0);
}

void sceVu0AddVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    binaryVector(rdram, ctx, [](float a, float b) { return a + b; });
}

void sceVu0SubVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The vector at a2 is subtracted from the one at a1.
    binaryVector(rdram, ctx, [](float a, float b) { return a - b; });
}

void sceVu0MulVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    binaryVector(rdram, ctx, [](float a, float b) { return a * b; });
}

void sceVu0DivVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The reciprocal is taken once and multiplied in, which can differ in the last bit from
    // dividing each element.
    const float r = reciprocalOrZero(vu0::argFloat(ctx, 0));
    unaryVector(rdram, ctx, false, [r](float v) { return v * r; });
}

void sceVu0DivVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float r = reciprocalOrZero(vu0::argFloat(ctx, 0));
    // Passing true leaves w undivided, copied from the source vector.
    unaryVector(rdram, ctx, true, [r](float v) { return v * r; });
}

void sceVu0ScaleVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // A zero f12 is taken to mean the factor came in a2, as a float or else as an integer.
    float k = vu0::argFloat(ctx, 0);
    if (k == 0.0f) {
        const uint32_t bits = argU32(ctx, 2);
        k = std::bit_cast<float>(bits);
        if (k == 0.0f) {
            k = static_cast<float>(bits);
        }
    }
    unaryVector(rdram, ctx, false, [k](float v) { return k * v; });
}

void sceVu0ScaleVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The factor comes from f12 alone, so a zero here really does clear x, y and z.
    const float k = vu0::argFloat(ctx, 0);
    unaryVector(rdram, ctx, true, [k](float v) { return v * k; });
}

void sceVu0InterVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    interpolate(rdram, ctx, false);
}

void sceVu0InterVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    interpolate(rdram, ctx, true);
}

void sceVu0CopyVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    vu0::mapRecord<Vector>(rdram, ctx, [](const Vector& v) { return v; });
}

void sceVu0CopyVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    Vector v;
    Vector dst;
    // w of the destination stays as it is in guest memory.
    if (vu0::readVector(rdram, argU32(ctx, 1), v) && vu0::readVector(rdram, argU32(ctx, 0), dst)) {
        dst[0] = v[0];
        dst[1] = v[1];
        dst[2] = v[2];
        vu0::writeVector(rdram, argU32(ctx, 0), dst);
    }
}

void sceVu0Normalize(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    Vector v;
    if (!vu0::readVector(rdram, argU32(ctx, 1), v)) {
        return;
    }
    // The length includes w, so (0, 0, 3, 4) becomes about (0, 0, 0.6, 0.8).
    const float s = vu0::scaleFactor(v);
    Vector out{};
    // A vector too short to normalise, or one with a NaN length, is written as all zeros.
    if (s != 0.0f) {
        for (int j = 0; j < 4; ++j) {
            out[j] = v[j] * s;
        }
    }
    vu0::writeVector(rdram, argU32(ctx, 0), out);
}

void sceVu0OuterProduct(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    vu0::combineRecords<Vector, Vector>(rdram, ctx, [](const Vector& a, const Vector& b) {
        // This is a x b, with a from a1 and b from a2; swapping them flips the sign. (1, 0, 0) and
        // (0, 1, 0) give (0, 0, 1), and w is forced to 0.
        return Vector{a[1] * b[2] - b[1] * a[2], b[0] * a[2] - a[0] * b[2], a[0] * b[1] - b[0] * a[1], 0.0f};
    });
}

void sceVu0InnerProduct(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    Vector a;
    Vector b;
    float r = 0.0f;
    // The inputs sit in a0 and a1 because there is no destination record. If either is unmapped,
    // the result stays 0.
    if (vu0::readVector(rdram, argU32(ctx, 0), a) && vu0::readVector(rdram, argU32(ctx, 1), b)) {
        r = ((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]) + a[3] * b[3];
    }
    setReturnFloat(ctx, r);
    // The result is also returned as raw bits in the integer register, so 1.0 appears there as
    // 0x3f800000.
    setReturnU32(ctx, std::bit_cast<uint32_t>(r));
}

void sceVu0ClampVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float lo = vu0::argFloat(ctx, 0);
    const float hi = vu0::argFloat(ctx, 1);
    unaryVector(rdram, ctx, false, [lo, hi](float v) {
        // The lower limit is applied first and the upper last, so hi wins if the limits are
        // crossed. With limits 0 and 1, -3 becomes 0 and 7 becomes 1; a NaN element passes through
        // both tests unchanged.
        const float t = lo > v ? lo : v;
        return hi < t ? hi : t;
    });
}

void sceVu0ecossin(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    const float angle = vu0::argFloat(ctx, 0);
    // Cosine goes in x and sine in y, for an angle in radians; z and w are cleared.
    vu0::writeVector(rdram, argU32(ctx, 0), {std::cos(angle), std::sin(angle), 0.0f, 0.0f});
}

void sceVu0FTOI0Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // Conversion drops the fraction toward zero: 1.75 gives 1 and -1.75 gives -1.
    floatToInt(rdram, ctx, [](float v) { return v; });
}

void sceVu0FTOI4Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // Four fraction bits are kept: 1.5 becomes 24, and 0.99 becomes 15 after truncating 15.84.
    floatToInt(rdram, ctx, [](float v) { return v * 16.0f; });
}

void sceVu0ITOF0Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    intToFloat(rdram, ctx, 1.0f, false);
}

void sceVu0ITOF4Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // 0.0625 is 1/16, which undoes the four-bit scaling: 24 becomes 1.5.
    intToFloat(rdram, ctx, 0.0625f, true);
}

void sceVu0ITOF12Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The factor is exactly 1/4096, for twelve fraction bits: 6144 becomes 1.5. As a power of two,
    // it adds no rounding of its own.
    intToFloat(rdram, ctx, 0.000244140625f, true);
}

} // namespace ps2_stubs
