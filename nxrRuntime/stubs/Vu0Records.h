#pragma once

// The VU0 library stubs' guest records and the arithmetic they share. A record is read or written
// only when all of its bytes lie in one directly mapped memory; otherwise it counts as unmapped.

#include "nxrRuntime/ee/R5900Context.h"

#include <array>
#include <bit>
#include <cstdint>

namespace ps2_stubs::vu0 {

using Vector = std::array<float, 4>;
using IntVector = std::array<int32_t, 4>;
// m[i][j]: row i, element j.
using Matrix = std::array<Vector, 4>;

bool readVector(uint8_t* rdram, uint32_t address, Vector& out);
bool readIntVector(uint8_t* rdram, uint32_t address, IntVector& out);
bool readMatrix(uint8_t* rdram, uint32_t address, Matrix& out);
// Dropped when the address is unmapped.
void writeVector(uint8_t* rdram, uint32_t address, const Vector& v);
void writeIntVector(uint8_t* rdram, uint32_t address, const IntVector& v);
void writeMatrix(uint8_t* rdram, uint32_t address, const Matrix& m);

// Any of the records above, whole or not at all.
template <typename Record>
bool readRecord(uint8_t* rdram, uint32_t address, Record& out);
template <typename Record>
void writeRecord(uint8_t* rdram, uint32_t address, const Record& record);

// The two shapes most stubs have, v0 cleared: dst (a0) = op(record at a1), and
// dst (a0) = op(record at a1, record at a2). Nothing is written when an input is unmapped.
template <typename In, typename Op>
void mapRecord(uint8_t* rdram, nxr::R5900Context* ctx, Op op) {
    ctx->r[nxr::kRegV0].u64[0] = 0;
    ctx->r[nxr::kRegV0].u64[1] = 0;
    In in;
    if (readRecord(rdram, ctx->gpr32(nxr::kRegA1), in)) {
        writeRecord(rdram, ctx->gpr32(nxr::kRegA0), op(in));
    }
}
template <typename InA, typename InB, typename Op>
void combineRecords(uint8_t* rdram, nxr::R5900Context* ctx, Op op) {
    ctx->r[nxr::kRegV0].u64[0] = 0;
    ctx->r[nxr::kRegV0].u64[1] = 0;
    InA a;
    InB b;
    if (readRecord(rdram, ctx->gpr32(nxr::kRegA1), a) && readRecord(rdram, ctx->gpr32(nxr::kRegA2), b)) {
        writeRecord(rdram, ctx->gpr32(nxr::kRegA0), op(a, b));
    }
}

// Float argument registers: f12, f13, ... f19 in turn.
inline float argFloat(const nxr::R5900Context* ctx, int index) {
    return std::bit_cast<float>(ctx->f[12 + index]);
}

inline constexpr Matrix kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// a x b, each element summed from +0.0 in the order k = 0..3.
Matrix mulMatrix(const Matrix& a, const Matrix& b);
// v x m.
Vector applyMatrix(const Vector& v, const Matrix& m);
// m x R(angle) for axis 0 (x), 1 (y) or 2 (z).
Matrix axisRotation(const Matrix& m, float angle, int axis);
// ((x^2 + y^2) + z^2) + w^2, square-rooted, over all four elements.
float length(const Vector& v);
// 1 / len(v) when len(v) > 1e-6, else 0 (also for a NaN length).
float scaleFactor(const Vector& v);
// Toward zero; NaN and values outside int32 give 0x80000000.
int32_t truncToInt(float x);

} // namespace ps2_stubs::vu0
