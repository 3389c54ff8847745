// The VU0 library's matrix routines: identity, copies, products, rigid inverse, rotations, and the
// light, camera, view-screen and drop-shadow matrices.

#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubLog.h"
#include "nxrRuntime/stubs/Vu0LibraryStubs.h"
#include "nxrRuntime/stubs/Vu0Records.h"

#include <atomic>
#include <cstring>

namespace ps2_stubs {
namespace {

using vu0::Matrix;
using vu0::Vector;

constexpr int kUnitMatrixFailureLines = 8;
// Counts the failure lines printed in the whole process, whatever the address; once it reaches the
// limit, failures are silent.
std::atomic<int> unitMatrixFailureLines{0};

// dst (a0) = op(m at a1).
template <typename Op>
void fromMatrix(uint8_t* rdram, R5900Context* ctx, Op op) {
    vu0::mapRecord<Matrix>(rdram, ctx, op);
}

// x, y, z of a dot product in that order.
float dot3(const Vector& a, const Vector& b) {
    // The grouping is part of the result: float addition is not associative, so another order can
    // change the last bits.
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

Vector scaled(const Vector& v, float s) {
    return {v[0] * s, v[1] * s, v[2] * s, v[3] * s};
}

} // namespace

void sceVu0UnitMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, 0);
    const uint32_t address = argU32(ctx, 0);
    // This write goes through the runtime, unlike the record helpers used by the other matrix
    // routines. The guest gets 0 in v0 whether or not it succeeds.
    if (!writeGuestBytes(rdram, runtime, address, &vu0::kIdentity, sizeof vu0::kIdentity) &&
        unitMatrixFailureLines.load() < kUnitMatrixFailureLines) {
        ++unitMatrixFailureLines;
        writeStubLine("sceVu0UnitMatrix: failed to write matrix at " + hex(address));
    }
}

void sceVu0CopyMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    fromMatrix(rdram, ctx, [](const Matrix& m) { return m; });
}

void sceVu0TransposeMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    fromMatrix(rdram, ctx, [](const Matrix& m) {
        Matrix t;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                t[i][j] = m[j][i];
            }
        }
        return t;
    });
}

void sceVu0MulMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The operands are swapped on purpose: the result is (matrix at a2) x (matrix at a1). With row
    // vectors, v x (m2 x m1) applies m2 first and m1 second.
    vu0::combineRecords<Matrix, Matrix>(
        rdram, ctx, [](const Matrix& m1, const Matrix& m2) { return vu0::mulMatrix(m2, m1); });
}

void sceVu0ApplyMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    vu0::combineRecords<Matrix, Vector>(
        rdram, ctx, [](const Matrix& m, const Vector& v) { return vu0::applyMatrix(v, m); });
}

void sceVu0TransMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The matrix is taken by value, so the lambda edits its own copy. Only x, y and z of row 3
    // move; the vector's w is ignored. Row 3 of (1, 2, 3, 1) plus (10, 0, 0, 5) gives (11, 2, 3,
    // 1).
    vu0::combineRecords<Matrix, Vector>(rdram, ctx, [](Matrix m, const Vector& t) {
        m[3] = {m[3][0] + t[0], m[3][1] + t[1], m[3][2] + t[2], m[3][3]};
        return m;
    });
}

void sceVu0InversMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    fromMatrix(rdram, ctx, [](const Matrix& m) {
        Matrix out;
        // Transposing the upper 3x3 inverts it only when its rows are orthogonal unit vectors. A
        // matrix with scale or shear does not get its true inverse here.
        for (int i = 0; i < 3; ++i) {
            out[i] = {m[0][i], m[1][i], m[2][i], 0.0f};
        }
        float d[3];
        for (int i = 0; i < 3; ++i) {
            // Row i of the input is column i of the transposed rotation, so d is the old
            // translation carried through the inverse rotation. Its negation undoes the move: with
            // no rotation, row 3 of (5, 0, 0, 1) becomes (-5, 0, 0, 1).
            d[i] = (m[3][0] * m[i][0] + m[3][1] * m[i][1]) + m[3][2] * m[i][2];
        }
        out[3] = {-d[0], -d[1], -d[2], m[3][3]};
        return out;
    });
}

void sceVu0RotMatrixX(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The angle is in radians, as std::cos and std::sin expect.
    const float angle = vu0::argFloat(ctx, 0);
    fromMatrix(rdram, ctx, [angle](const Matrix& m) { return vu0::axisRotation(m, angle, 0); });
}

void sceVu0RotMatrixY(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float angle = vu0::argFloat(ctx, 0);
    fromMatrix(rdram, ctx, [angle](const Matrix& m) { return vu0::axisRotation(m, angle, 1); });
}

void sceVu0RotMatrixZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float angle = vu0::argFloat(ctx, 0);
    fromMatrix(rdram, ctx, [angle](const Matrix& m) { return vu0::axisRotation(m, angle, 2); });
}

void sceVu0RotMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    vu0::combineRecords<Matrix, Vector>(rdram, ctx, [](const Matrix& m, const Vector& r) {
        // The innermost call runs first, giving m x Rz x Ry x Rx. Rotations do not commute, so the
        // nesting must stay; w of the angle vector is unused.
        return vu0::axisRotation(vu0::axisRotation(vu0::axisRotation(m, r[2], 2), r[1], 1), r[0], 0);
    });
}

void sceVu0LightColorMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    Matrix out;
    for (int i = 0; i < 4; ++i) {
        // Arguments 1 to 4 become rows 0 to 3. All four are read before the write, so an unmapped
        // one leaves the destination untouched.
        if (!vu0::readVector(rdram, argU32(ctx, 1 + i), out[i])) {
            return;
        }
    }
    vu0::writeMatrix(rdram, argU32(ctx, 0), out);
}

void sceVu0NormalLightMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    Vector n[3];
    for (int i = 0; i < 3; ++i) {
        Vector light;
        if (!vu0::readVector(rdram, argU32(ctx, 1 + i), light)) {
            return;
        }
        const float s = vu0::scaleFactor(light);
        // Each light direction is reversed and scaled to unit length, with w counted in the
        // length. A light of (0, 0, -2, 0) has s = 0.5 and gives z = 1; one too short to normalise
        // gives zeros.
        n[i] = {-light[0] * s, -light[1] * s, -light[2] * s, -light[3] * s};
    }
    Matrix out;
    for (int j = 0; j < 4; ++j) {
        // The reversed lights become columns, so multiplying a row normal by this matrix puts its
        // dot product with light 0 in x, light 1 in y and light 2 in z.
        out[j] = {n[0][j], n[1][j], n[2][j], j == 3 ? 1.0f : 0.0f};
    }
    vu0::writeMatrix(rdram, argU32(ctx, 0), out);
}

void sceVu0CameraMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    Vector p;
    Vector zd;
    Vector yd;
    if (!vu0::readVector(rdram, argU32(ctx, 1), p) || !vu0::readVector(rdram, argU32(ctx, 2), zd) ||
        !vu0::readVector(rdram, argU32(ctx, 3), yd)) {
        return;
    }
    // This is yd x zd, so yd need only lie roughly upward: the true y axis is rebuilt below. If yd
    // and zd are parallel the product is zero, and the x and y axes become zero too.
    const Vector xd = {yd[1] * zd[2] - yd[2] * zd[1], zd[0] * yd[2] - yd[0] * zd[2],
                       yd[0] * zd[1] - zd[0] * yd[1], 0.0f};
    const Vector xn = scaled(xd, vu0::scaleFactor(xd));
    const Vector zn = scaled(zd, vu0::scaleFactor(zd));
    // zn x xn needs no scaling of its own, since both factors are perpendicular unit vectors when
    // zd has w = 0. For zd = (0, 0, 1) and yd = (0, 1, 0), xn is (1, 0, 0) and yn is (0, 1, 0).
    const Vector yn = {zn[1] * xn[2] - zn[2] * xn[1], zn[2] * xn[0] - zn[0] * xn[2],
                       zn[0] * xn[1] - zn[1] * xn[0], 0.0f};
    // The axes stand in columns, and row 3 subtracts the position p measured along each axis, so p
    // itself maps to the origin.
    const Matrix out = {{{xn[0], yn[0], zn[0], 0.0f},
                         {xn[1], yn[1], zn[1], 0.0f},
                         {xn[2], yn[2], zn[2], 0.0f},
                         {-dot3(xn, p), -dot3(yn, p), -dot3(zn, p), 1.0f}}};
    vu0::writeMatrix(rdram, argU32(ctx, 0), out);
}

void sceVu0ViewScreenMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    float p[9];
    for (int i = 0; i < 8; ++i) {
        p[i] = vu0::argFloat(ctx, i);
    }
    // The ninth float is the word at sp itself.
    p[8] = 0.0f;
    if (const uint8_t* ninth = GuestMemoryView(rdram, nullptr).span(ctx->gpr32(nxr::kRegSp), 4)) {
        std::memcpy(&p[8], ninth, sizeof p[8]);
    }
    const float d = p[8] - p[7];
    float a = 0.0f;
    float b = 0.0f;
    // Equal depth limits would divide by zero; a and b then stay 0.
    if (d != 0.0f) {
        // After the divide by w, depth z becomes b + a / z, which sends p[7] to p[6] and p[8] to
        // p[5]. With p[5] = 0, p[6] = 10, p[7] = 1 and p[8] = 2, a is 20 and b is -10: z = 1 gives
        // 10 and z = 2 gives 0.
        a = ((p[8] * p[7]) * (p[6] - p[5])) / d;
        b = ((p[8] * p[5]) - (p[7] * p[6])) / d;
    }
    // The last two rows swap z and w, so the view depth ends up in w for the perspective divide.
    const Matrix s = {{{p[0], 0, 0, 0}, {0, p[0], 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}}};
    const Matrix t = {{{p[1], 0, 0, 0}, {0, p[2], 0, 0}, {0, 0, a, 0}, {p[3], p[4], b, 1}}};
    vu0::writeMatrix(rdram, argU32(ctx, 0), vu0::mulMatrix(s, t));
}

void sceVu0DropShadowMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    Vector l;
    if (!vu0::readVector(rdram, argU32(ctx, 1), l)) {
        return;
    }
    const float pa = vu0::argFloat(ctx, 0);
    const float pb = vu0::argFloat(ctx, 1);
    const float pc = vu0::argFloat(ctx, 2);
    const float d = (pa * l[0] + pb * l[1]) + pc * l[2];
    Matrix out;
    if (argU32(ctx, 2) != 0) {
        const float e = 1.0f - d;
        // Projection from a point light onto the plane pa*x + pb*y + pc*z = 1. With plane (0, 1,
        // 0) and light (0, 5, 0), d = 5 and e = -4; vertex (1, 3, 0) becomes (-4, -2, 0) with w =
        // -2, which is (2, 1, 0) after the divide.
        out = {{{pa * l[0] + e, pa * l[1], pa * l[2], pa},
                {pb * l[0], pb * l[1] + e, pb * l[2], pb},
                {pc * l[0], pc * l[1], pc * l[2] + e, pc},
                {-l[0], -l[1], -l[2], -d}}};
    } else {
        // For a directional light, d = 0 means the light runs along the plane and casts no finite
        // shadow; k = 0 then clears everything but the final 1. With plane and light both (0, 1,
        // 0), k is -1 and vertex (3, 5, 2) lands on (3, 1, 2).
        const float k = d == 0.0f ? 0.0f : -1.0f / d;
        out = {{{(pa * l[0] - d) * k, (pa * l[1]) * k, (pa * l[2]) * k, 0.0f},
                {(pb * l[0]) * k, (pb * l[1] - d) * k, (pb * l[2]) * k, 0.0f},
                {(pc * l[0]) * k, (pc * l[1]) * k, (pc * l[2] - d) * k, 0.0f},
                {(-l[0]) * k, (-l[1]) * k, (-l[2]) * k, 1.0f}}};
    }
    vu0::writeMatrix(rdram, argU32(ctx, 0), out);
}

} // namespace ps2_stubs
