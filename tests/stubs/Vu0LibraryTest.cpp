/*
 * Runs the VU0 vector and matrix stubs on records in guest memory and compares the outcome with
 * worked values or with the vu0 helper functions. A test stores its inputs at fixed addresses,
 * passes those addresses in the argument registers and floats from f12 on, then copies the output
 * record back. Matrices are stored by rows, with the translation in row 3, and a vector is
 * multiplied from the left. Records and registers keep their contents from call to call within a
 * test, so later steps often depend on earlier ones.
 */
#include "nxrRuntime/stubs/Vu0LibraryStubs.h"
#include "nxrRuntime/stubs/Vu0Records.h"
#include "tests/stubs/StubTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ps2_stubs::test {
namespace {

using vu0::IntVector;
using vu0::Matrix;
using vu0::Vector;

// The addresses are 0x1000 apart, so a 64-byte matrix at one does not reach the next.
constexpr uint32_t kDst = 0x120000;
constexpr uint32_t kA = 0x121000;
constexpr uint32_t kB = 0x122000;
constexpr uint32_t kC = 0x123000;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class Vu0Library : public StubTest {
protected:
    // The helpers copy raw bytes, so NaN and the sign of -0.0f survive the way into guest memory
    // and back.
    void putVector(uint32_t address, const Vector& v) { putBytes(address, v.data(), 16); }
    void putInts(uint32_t address, const IntVector& v) { putBytes(address, v.data(), 16); }
    void putMatrix(uint32_t address, const Matrix& m) { putBytes(address, m.data(), 64); }
    Vector vectorAt(uint32_t address) {
        Vector v;
        std::memcpy(v.data(), at(address), 16);
        return v;
    }
    IntVector intsAt(uint32_t address) {
        IntVector v;
        std::memcpy(v.data(), at(address), 16);
        return v;
    }
    Matrix matrixAt(uint32_t address) {
        Matrix m;
        std::memcpy(m.data(), at(address), 64);
        return m;
    }
    // Runs the stub with v0 holding garbage and checks that it is cleared.
    template <typename Stub>
    void run(Stub stub, std::initializer_list<uint32_t> args) {
        // Only the upper 64 bits are checked here, because some stubs return a value in the lower
        // half. A test that expects zero there checks v0() itself.
        ctx.r[nxr::kRegV0].u64[0] = 0x1111;
        ctx.r[nxr::kRegV0].u64[1] = 0x2222;
        call(stub, args);
        EXPECT_EQ(v0High(), 0u);
    }
};

// For results that carry rounding errors from several steps, where exact equality would be too
// strict. The tolerance is absolute, which suits elements around 1.
void expectNear(const Matrix& actual, const Matrix& expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << i << "," << j;
        }
    }
}

TEST_F(Vu0Library, VectorArithmetic) {
    putVector(kA, {1, 2, 3, 4});
    putVector(kB, {0.5f, -1, 2, 8});
    struct Case {
        GuestFunction stub;
        float f12;
        float f13;
        // Either the guest address of the second vector or, for the scale stubs, the bits of a
        // float factor.
        uint32_t a2;
        Vector expected;
    };
    // In the interpolation f12 weights the first vector: 0.25 x 1 + 0.75 x 0.5 = 0.625. The XYZ
    // forms in this table take w from the source, so 4 appears and not the 9 stored in the
    // destination. A nonzero f12 wins over a2 when scaling.
    const Case cases[] = {
        {sceVu0AddVector, 0, 0, kB, {1.5f, 1, 5, 12}},
        {sceVu0SubVector, 0, 0, kB, {0.5f, 3, 1, -4}},
        {sceVu0MulVector, 0, 0, kB, {0.5f, -2, 6, 32}},
        {sceVu0DivVector, 2, 0, 0, {0.5f, 1, 1.5f, 2}},
        {sceVu0DivVectorXYZ, 2, 0, 0, {0.5f, 1, 1.5f, 4}},
        {sceVu0ScaleVector, 3, 0, 0, {3, 6, 9, 12}},
        {sceVu0ScaleVector, 0, 0, 0x40000000, {2, 4, 6, 8}}, // zero f12: the factor came in a2
        {sceVu0ScaleVectorXYZ, 3, 0, 0x40000000, {3, 6, 9, 4}},
        {sceVu0InterVector, 0.25f, 0, kB, {0.625f, -0.25f, 2.25f, 7}},
        {sceVu0InterVectorXYZ, 0.25f, 0, kB, {0.625f, -0.25f, 2.25f, 4}},
        {sceVu0ClampVector, 1.5f, 3.5f, 0, {1.5f, 2, 3, 3.5f}},
        {sceVu0CopyVector, 0, 0, 0, {1, 2, 3, 4}},
        {sceVu0Normalize,
         0,
         0,
         0,
         {1 / std::sqrt(30.0f), 2 / std::sqrt(30.0f), 3 / std::sqrt(30.0f), 4 / std::sqrt(30.0f)}},
        {sceVu0OuterProduct, 0, 0, kB, {2 * 2 - (-1) * 3, 0.5f * 3 - 1 * 2, 1 * -1 - 0.5f * 2, 0}},
    };
    for (const Case& c : cases) {
        // Values that no case expects, so a stub that writes nothing fails.
        putVector(kDst, {9, 9, 9, 9});
        setF(12, c.f12);
        setF(13, c.f13);
        run(c.stub, {kDst, kA, c.a2});
        EXPECT_EQ(v0(), 0u);
        const Vector got = vectorAt(kDst);
        for (int j = 0; j < 4; ++j) {
            // The pointer difference is the index of the case. EXPECT_FLOAT_EQ allows a few units
            // in the last place, which the normalised values may need.
            EXPECT_FLOAT_EQ(got[j], c.expected[j]) << &c - cases << " element " << j;
        }
    }

    // Unlike the scale and divide XYZ forms, this copy leaves the destination's w alone: the 7
    // stays and the source's 4 is not taken.
    putVector(kDst, {9, 9, 9, 7});
    run(sceVu0CopyVectorXYZ, {kDst, kA});
    EXPECT_EQ(vectorAt(kDst), (Vector{1, 2, 3, 7}));

    // Dividing by zero acts like multiplying by zero: -1 gives -0, 2 gives +0 and infinity gives
    // NaN, where a plain float division would give infinities for the first two. The sign needs
    // signbit because -0 equals 0.
    putVector(kA, {-1, 2, kInf, 0});
    setF(12, 0.0f);
    run(sceVu0DivVector, {kDst, kA});
    const Vector zeros = vectorAt(kDst);
    EXPECT_TRUE(std::signbit(zeros[0]) && zeros[1] == 0 && !std::signbit(zeros[1]) && std::isnan(zeros[2]));

    putVector(kA, {1, 2, 3, 4});
    // With f12 and a2 both zero there is no other factor to fall back on, so the result is zero.
    setF(12, 0.0f);
    run(sceVu0ScaleVector, {kDst, kA, 0});
    EXPECT_EQ(vectorAt(kDst), (Vector{0, 0, 0, 0}));
}

TEST_F(Vu0Library, NormalizeAndProducts) {
    // A length that is tiny or NaN gives the zero vector instead of huge or NaN elements. w counts
    // towards the length: four ones have length 2, hence 0.5 each.
    const std::pair<Vector, Vector> normalize[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{1e-7f, 0, 0, 0}, {0, 0, 0, 0}},
        {{kNaN, 1, 0, 0}, {0, 0, 0, 0}},
        {{3, 0, 4, 0}, {0.6f, 0, 0.8f, 0}},
        {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const auto& [in, out] : normalize) {
        putVector(kA, in);
        run(sceVu0Normalize, {kDst, kA});
        EXPECT_EQ(vectorAt(kDst), out);
    }

    putVector(kA, {1, 2, 3, 4});
    putVector(kB, {5, 6, 7, -8});
    // w takes part: 5 + 12 + 21 - 32 = 6. The result is returned twice, as a float in f0 and as
    // its bits in v0.
    run(sceVu0InnerProduct, {kA, kB});
    EXPECT_EQ(f0(), 6.0f);
    EXPECT_EQ(v0(), std::bit_cast<uint32_t>(6.0f));
    putVector(kB, {-100, 0, 0, 0});
    run(sceVu0InnerProduct, {kA, kB});
    EXPECT_EQ(v0(), 0xFFFFFFFFC2C80000ull) << "-100.0f sign-extended";
    // An unreadable operand gives 0 in both result registers, not the value of the previous call.
    run(sceVu0InnerProduct, {kA, 0x10000000});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(f0(), 0.0f);

    setF(12, 0.5f);
    run(sceVu0ecossin, {kDst});
    EXPECT_EQ(vectorAt(kDst), (Vector{std::cos(0.5f), std::sin(0.5f), 0, 0}));
}

TEST_F(Vu0Library, Conversions) {
    // FTOI4 multiplies by 16 and cuts towards zero: 1.99 x 16 = 31.84 becomes 31, and -31.84
    // becomes -31. 3e9 exceeds the int32 range and, like NaN, becomes INT32_MIN.
    putVector(kA, {1.99f, -1.99f, 3e9f, kNaN});
    run(sceVu0FTOI4Vector, {kDst, kA});
    EXPECT_EQ(intsAt(kDst), (IntVector{31, -31, INT32_MIN, INT32_MIN}));
    run(sceVu0FTOI0Vector, {kDst, kA});
    EXPECT_EQ(intsAt(kDst), (IntVector{1, -1, INT32_MIN, INT32_MIN}));

    // 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to 16777216. ITOF4 then
    // divides by 16 and ITOF12 by 4096.
    putInts(kA, {16, -32, 4096, 16777217});
    run(sceVu0ITOF0Vector, {kDst, kA});
    EXPECT_EQ(vectorAt(kDst), (Vector{16, -32, 4096, 16777216.0f}));
    run(sceVu0ITOF4Vector, {kDst, kA});
    EXPECT_EQ(vectorAt(kDst), (Vector{1, -2, 256, 1048576.0f}));
    run(sceVu0ITOF12Vector, {kDst, kA});
    EXPECT_EQ(vectorAt(kDst), (Vector{16.0f / 4096, -32.0f / 4096, 1, 4096.0f}));
}

TEST_F(Vu0Library, MatrixProductsAndRotations) {
    const float c = std::cos(0.5f);
    const float s = std::sin(0.5f);
    putMatrix(kA, vu0::kIdentity);
    setF(12, 0.5f);
    // kB keeps this rotation for the products below, so the X and Y rotations write to kDst
    // instead.
    run(sceVu0RotMatrixZ, {kB, kA});
    const Matrix rz = matrixAt(kB);
    EXPECT_EQ(rz, (Matrix{{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}));
    run(sceVu0RotMatrixX, {kDst, kA});
    EXPECT_EQ(matrixAt(kDst), (Matrix{{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}}}));
    run(sceVu0RotMatrixY, {kDst, kA});
    EXPECT_EQ(matrixAt(kDst), (Matrix{{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}}}));

    // Identity on either side of the product gives the other matrix.
    run(sceVu0MulMatrix, {kDst, kB, kA});
    EXPECT_EQ(matrixAt(kDst), rz);
    run(sceVu0MulMatrix, {kDst, kA, kB});
    EXPECT_EQ(matrixAt(kDst), rz);

    // dst = m2 x m1: translating after rotating.
    Matrix translate = vu0::kIdentity;
    translate[3] = {1, 2, 3, 1};
    putMatrix(kC, translate);
    run(sceVu0MulMatrix, {kDst, kB, kC});
    const Matrix rotatedThenMoved = matrixAt(kDst);
    // Row 3 is the last row of kC multiplied by rz, so the offset itself is turned: x becomes c -
    // 2s and y becomes s + 2c.
    EXPECT_EQ(rotatedThenMoved[3], vu0::applyMatrix({1, 2, 3, 1}, rz));

    // With x = 1 and the rest 0, the product picks out row 0 of the matrix.
    putVector(kC, {1, 0, 0, 0});
    run(sceVu0ApplyMatrix, {kDst, kB, kC});
    EXPECT_EQ(vectorAt(kDst), rz[0]);

    // Rigid inverse: rotation and translation undone.
    putMatrix(kA, rotatedThenMoved);
    // From here on kB holds the inverse and no longer the Z rotation; the copy at the end of the
    // test uses it.
    run(sceVu0InversMatrix, {kB, kA});
    run(sceVu0MulMatrix, {kDst, kA, kB});
    expectNear(matrixAt(kDst), vu0::kIdentity);

    putMatrix(kA, translate);
    // The x, y and z of the vector are added to row 3, giving 1 + 10 = 11 and so on. The 99 shows
    // that w is ignored.
    putVector(kC, {10, 20, 30, 99});
    run(sceVu0TransMatrix, {kDst, kA, kC});
    EXPECT_EQ(matrixAt(kDst)[3], (Vector{11, 22, 33, 1}));

    run(sceVu0TransposeMatrix, {kDst, kA});
    // Transposing moves the translation from row 3 into the last column, so its x of 1 ends row 0.
    EXPECT_EQ(matrixAt(kDst)[0], (Vector{1, 0, 0, 1}));

    // RotMatrix applies z, then y, then x.
    putMatrix(kA, vu0::kIdentity);
    // The angles are x, y and z in that order. NaN in w would spread through any sum it entered
    // and never compares equal, so the exact match shows that w is unused.
    putVector(kC, {0.3f, 0.2f, 0.1f, kNaN});
    run(sceVu0RotMatrix, {kDst, kA, kC});
    const Matrix expected =
        vu0::axisRotation(vu0::axisRotation(vu0::axisRotation(vu0::kIdentity, 0.1f, 2), 0.2f, 1), 0.3f, 0);
    EXPECT_EQ(matrixAt(kDst), expected);

    run(sceVu0CopyMatrix, {kDst, kB});
    EXPECT_EQ(std::memcmp(at(kDst), at(kB), 64), 0);
}

TEST_F(Vu0Library, LightCameraScreenAndShadowMatrices) {
    putVector(kA, {0, 0, -10, 1});
    putVector(kB, {0, 0, 1, 0});
    putVector(kC, {0, 1, 0, 0});
    run(sceVu0CameraMatrix, {kDst, kA, kB, kC});
    const Matrix camera = matrixAt(kDst);
    // Seen from z = -10 looking along +z, the world origin lies 10 ahead, which is the 10 in row
    // 3.
    EXPECT_EQ(camera, (Matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-0.0f, -0.0f, 10, 1}}}));
    // The matrix comparison cannot tell -0 from 0, so the sign is checked on its own.
    EXPECT_TRUE(std::signbit(camera[3][0]));

    putVector(kA, {0, 0, 2, 0});
    putVector(kB, {0, 3, 0, 0});
    putVector(kC, {4, 0, 0, 0});
    run(sceVu0NormalLightMatrix, {kDst, kA, kB, kC});
    // Each light direction is normalised, negated and stored as a column: (0, 0, 2) becomes (0, 0,
    // -1) in column 0.
    EXPECT_EQ(matrixAt(kDst), (Matrix{{{0, 0, -1, 0}, {0, -1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}}}));

    putVector(0x124000, {5, 6, 7, 8});
    // The fifth argument goes in t0. Here the four vectors become rows, unscaled, with the fifth
    // argument's vector as row 3.
    ctx.setGpr32(nxr::kRegT0, 0x124000);
    run(sceVu0LightColorMatrix, {kDst, kA, kB, kC});
    EXPECT_EQ(matrixAt(kDst)[3], (Vector{5, 6, 7, 8}));
    EXPECT_EQ(matrixAt(kDst)[0], (Vector{0, 0, 2, 0}));

    // p0..p7 in f12..f19, p8 at sp.
    const float p[9] = {2, 3, 5, 7, 11, 13, 17, 19, 23};
    for (int i = 0; i < 8; ++i) {
        setF(12 + i, p[i]);
    }
    // The eight float registers are used up, so the ninth value is read from the stack at sp.
    putBytes(kStackTop, &p[8], 4);
    run(sceVu0ViewScreenMatrix, {kDst});
    // With these values a = 23 x 19 x 4 / 4 = 437 and b = (299 - 323) / 4 = -6. The 1 at the end
    // of row 2 copies z into w for the later perspective divide.
    const float a = ((p[8] * p[7]) * (p[6] - p[5])) / (p[8] - p[7]);
    const float b = ((p[8] * p[5]) - (p[7] * p[6])) / (p[8] - p[7]);
    EXPECT_EQ(matrixAt(kDst),
              (Matrix{{{p[0] * p[1], 0, 0, 0}, {0, p[0] * p[2], 0, 0}, {p[3], p[4], b, 1}, {0, 0, a, 0}}}));

    // Both shadow matrices put a point on the plane y = 1 (pb = 1).
    putVector(kA, {0, 4, 0, 0}); // a light at (0, 4, 0), or a light along +y
    setF(12, 0.0f);
    setF(13, 1.0f);
    setF(14, 0.0f);
    // Mode 1 treats kA as a point: the line from (0, 4, 0) through (2, 3, 0) drops 3 to reach y =
    // 1 and so gets to x = 6. Mode 0 treats it as a direction, so x stays 2. The result is
    // homogeneous and must be divided by its w.
    for (uint32_t mode : {1u, 0u}) {
        run(sceVu0DropShadowMatrix, {kDst, kA, mode});
        const Vector h = vu0::applyMatrix({2, 3, 0, 1}, matrixAt(kDst));
        EXPECT_FLOAT_EQ(h[1] / h[3], 1.0f) << mode;
        EXPECT_FLOAT_EQ(h[0] / h[3], mode ? 6.0f : 2.0f) << mode;
    }
}

TEST_F(Vu0Library, PerspectiveTransformsAndClipping) {
    putMatrix(kA, vu0::kIdentity);
    putVector(kB, {2, 3, 5, 1});
    // x and y come out in 1/16 units: 2 becomes 32. The last argument picks the same scaling for z
    // and w; with 0 they are plain integers, 5 and 1.
    run(sceVu0RotTransPers, {kDst, kA, kB, 1});
    EXPECT_EQ(intsAt(kDst), (IntVector{32, 48, 80, 16}));
    run(sceVu0RotTransPers, {kDst, kA, kB, 0});
    EXPECT_EQ(intsAt(kDst), (IntVector{32, 48, 5, 1}));
    // w = 0 leaves nothing to divide by, and the stub answers with zeros.
    putVector(kB, {2, 3, 5, 0});
    run(sceVu0RotTransPers, {kDst, kA, kB, 0});
    EXPECT_EQ(intsAt(kDst), (IntVector{0, 0, 0, 0}));

    // In place, per element, stopping at the end of RDRAM.
    const uint32_t array = nxr::kRdramSize - 32;
    putVector(array, {1, 1, 1, 1});
    putVector(array + 16, {2, 2, 2, 2});
    ctx.setGpr32(nxr::kRegT0, 1);
    // Five elements are asked for but 32 bytes hold two. In the second, x, y and z are divided by
    // w = 2 and become 16, while w itself is not divided and becomes 32.
    run(sceVu0RotTransPersN, {array, kA, array, 5});
    EXPECT_EQ(intsAt(array), (IntVector{16, 16, 16, 16}));
    EXPECT_EQ(intsAt(array + 16), (IntVector{16, 16, 16, 32}));

    // The bits are 1 for x too large, 2 for x too small, 4 for y too large and 8 for y too small,
    // so (5000, -5000) gives 1 + 8 = 9. Exactly 4096 or -4096 is still inside, and NaN sets no
    // bit.
    const std::pair<Vector, uint32_t> clips[] = {
        {{5000, -5000, 0, 0}, 9}, {{-5000, 100, 0, 0}, 2},  {{0, 0, 0, 0}, 0},
        {{kNaN, 5000, 0, 0}, 4},  {{4096, -4096, 0, 0}, 0},
    };
    for (const auto& [v, bits] : clips) {
        putVector(kB, v);
        run(sceVu0ClipScreen, {kB});
        EXPECT_EQ(v0(), bits);
    }
    putVector(kB, {5000, 0, 0, 0});
    putVector(kC, {0, -5000, 0, 0});
    // The bits of the points are combined: 1 from the first and 8 from the second. The unreadable
    // third adds nothing.
    run(sceVu0ClipScreen3, {kB, kC, 0x10000000});
    EXPECT_EQ(v0(), 9u);

    putVector(kB, {-100, -100, 0, 0});
    putVector(kC, {100, 100, 0, 0});
    const uint32_t vertices = 0x125000;
    putVector(vertices, {500, 0, 0, 1});
    putVector(vertices + 16, {50, 50, 0, 1});
    // t0 holds the vertex count. The answer is 1 when no vertex lies within the box from kB to kC,
    // which includes a count of 0; one vertex inside is enough for 0. An unreadable matrix also
    // gives 0.
    ctx.setGpr32(nxr::kRegT0, 0);
    run(sceVu0ClipAll, {kB, kC, kA, vertices});
    EXPECT_EQ(v0(), 1u) << "no vertex";
    ctx.setGpr32(nxr::kRegT0, 1);
    run(sceVu0ClipAll, {kB, kC, kA, vertices});
    EXPECT_EQ(v0(), 1u) << "outside";
    ctx.setGpr32(nxr::kRegT0, 2);
    run(sceVu0ClipAll, {kB, kC, kA, vertices});
    EXPECT_EQ(v0(), 0u) << "the second lies inside";
    run(sceVu0ClipAll, {kB, kC, 0x10000000, vertices});
    EXPECT_EQ(v0(), 0u);
}

TEST_F(Vu0Library, UnmappedRecordsAreNeitherReadNorWritten) {
    putVector(kA, {1, 2, 3, 4});
    putVector(kDst, {9, 9, 9, 9});
    for (GuestFunction stub : {sceVu0AddVector, sceVu0CopyVector, sceVu0Normalize, sceVu0CopyMatrix}) {
        // kA in a2 is a valid second operand for the addition, so the unreadable source alone must
        // stop the write.
        run(stub, {kDst, 0x10000000, kA});
        EXPECT_EQ(vectorAt(kDst), (Vector{9, 9, 9, 9}));
        run(stub, {kDst, nxr::kRdramSize - 8, kA}); // the record would run past the end of RDRAM
        EXPECT_EQ(vectorAt(kDst), (Vector{9, 9, 9, 9}));
    }
    run(sceVu0CopyVector, {nxr::kRdramSize - 8, kA}); // an output past the end is dropped
    run(sceVpu0Reset, {});
    EXPECT_EQ(v0(), 0u);

    run(sceVu0UnitMatrix, {kDst});
    EXPECT_EQ(matrixAt(kDst), vu0::kIdentity);
    ::testing::internal::CaptureStderr();
    // Ten failed writes give eight lines, so the report is capped. The dropped vector write
    // earlier in this test does not use up any of the eight.
    for (int i = 0; i < 10; ++i) {
        run(sceVu0UnitMatrix, {0xFFFFFFF0u});
    }
    const std::string lines = ::testing::internal::GetCapturedStderr();
    std::string expected;
    for (int i = 0; i < 8; ++i) {
        expected += "sceVu0UnitMatrix: failed to write matrix at 0xfffffff0\n";
    }
    EXPECT_EQ(lines, expected);
}

} // namespace
} // namespace ps2_stubs::test
