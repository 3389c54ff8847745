// The VU0 library's perspective transforms and screen clipping tests.

#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/Vu0LibraryStubs.h"
#include "nxrRuntime/stubs/Vu0Records.h"

namespace ps2_stubs {
namespace {

using vu0::IntVector;
using vu0::Matrix;
using vu0::Vector;

// Screen x and y in 12.4 fixed point; z and w as well in mode `fixedZw`, else whole numbers.
IntVector rotTransPers(const Matrix& m, const Vector& v, bool fixedZw) {
    const Vector p = vu0::applyMatrix(v, m);
    const float w = p[3];
    // A zero w gives q = 0, so x, y and z come out as 0 instead of infinity.
    const float q = w == 0.0f ? 0.0f : 1.0f / w;
    const float zq = p[2] * q;
    // For p = (10, 20, 30, 2), q is 0.5, so x = 80 and y = 160; z and w are 240 and 32 in fixed
    // mode, 15 and 2 otherwise. Scaling comes before truncation, which keeps four fraction bits.
    return {vu0::truncToInt((q * p[0]) * 16.0f), vu0::truncToInt((p[1] * q) * 16.0f),
            vu0::truncToInt(fixedZw ? zq * 16.0f : zq), vu0::truncToInt(fixedZw ? w * 16.0f : w)};
}

// Ordered comparisons: a NaN element sets no bit.
uint32_t clipBits(uint8_t* rdram, uint32_t address) {
    Vector v;
    if (!vu0::readVector(rdram, address, v)) {
        // An unmapped vertex reports the same as one inside the limits.
        return 0;
    }
    // The limits are exclusive, so exactly 4096 sets no bit. A vertex at x = 5000, y = -5000 gives
    // 1 | 8 = 9.
    return (v[0] > 4096.0f ? 1u : 0u) | (v[0] < -4096.0f ? 2u : 0u) | (v[1] > 4096.0f ? 4u : 0u) |
           (v[1] < -4096.0f ? 8u : 0u);
}

} // namespace

void sceVu0RotTransPers(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    Matrix m;
    Vector v;
    if (vu0::readMatrix(rdram, argU32(ctx, 1), m) && vu0::readVector(rdram, argU32(ctx, 2), v)) {
        vu0::writeIntVector(rdram, argU32(ctx, 0), rotTransPers(m, v, argU32(ctx, 3) != 0));
    }
}

void sceVu0RotTransPersN(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    Matrix m;
    // The matrix is read once before the loop, so output that overlaps it cannot affect later
    // vertices.
    if (!vu0::readMatrix(rdram, argU32(ctx, 1), m)) {
        return;
    }
    const uint32_t dst = argU32(ctx, 0);
    const uint32_t src = argU32(ctx, 2);
    const int32_t count = argS32(ctx, 3);
    const bool fixedZw = argU32(ctx, 4) != 0;
    // A zero or negative count writes nothing.
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t offset = static_cast<uint32_t>(i) * 16u;
        Vector v;
        if (!vu0::readVector(rdram, src + offset, v)) {
            // An unmapped source ends the batch but keeps the results already written; an unmapped
            // destination only drops that one vertex.
            break;
        }
        vu0::writeIntVector(rdram, dst + offset, rotTransPers(m, v, fixedZw));
    }
}

void sceVu0ClipScreen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU32(ctx, clipBits(rdram, argU32(ctx, 0)));
}

void sceVu0ClipScreen3(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The bits are merged with OR, so a set bit means at least one of the three vertices is beyond
    // that limit, not that all are.
    setReturnU32(ctx, clipBits(rdram, argU32(ctx, 0)) | clipBits(rdram, argU32(ctx, 1)) |
                          clipBits(rdram, argU32(ctx, 2)));
}

// 1 when no vertex lies inside the x and y ranges (scaled by each vertex's W), else 0.
void sceVu0ClipAll(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    Vector lo;
    Vector hi;
    Matrix m;
    if (!vu0::readVector(rdram, argU32(ctx, 0), lo) || !vu0::readVector(rdram, argU32(ctx, 1), hi) ||
        !vu0::readMatrix(rdram, argU32(ctx, 2), m)) {
        // Unreadable inputs give the same answer as a vertex found inside.
        setReturnS32(ctx, 0);
        return;
    }
    const uint32_t vertices = argU32(ctx, 3);
    const int32_t count = argS32(ctx, 4);
    for (int32_t i = 0; i < count; ++i) {
        Vector v;
        if (!vu0::readVector(rdram, vertices + static_cast<uint32_t>(i) * 16u, v)) {
            // Leaving the loop early still reaches the final return of 1, as does a count of zero
            // or less: the answer covers only the vertices tested.
            break;
        }
        const Vector p = vu0::applyMatrix(v, m);
        const float x = p[0];
        const float y = p[1];
        const float w = p[3];
        // Scaling the limits by w avoids a divide. With hi = 1 and w = 2, x = 2 is inside and x =
        // 2.5 outside. A NaN fails every comparison and so counts as inside.
        const bool outsideX = lo[0] * w > x || x > hi[0] * w;
        const bool outsideY = lo[1] * w > y || y > hi[1] * w;
        if (!outsideX && !outsideY) {
            setReturnS32(ctx, 0);
            return;
        }
    }
    setReturnS32(ctx, 1);
}

} // namespace ps2_stubs
