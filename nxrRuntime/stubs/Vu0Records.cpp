/*
 * Copies VU0 records between guest memory and host arrays, and supplies the matrix, rotation,
 * length and conversion arithmetic the stubs share. Stubs read inputs into host copies, compute,
 * then write the result, so a destination may overlap its own source.
 */
#include "nxrRuntime/stubs/Vu0Records.h"

#include "nxrRuntime/stubs/GuestMemoryView.h"

#include <cmath>
#include <cstring>

namespace ps2_stubs::vu0 {
template <typename Record>
bool readRecord(uint8_t* rdram, uint32_t address, Record& out) {
    const uint8_t* p = GuestMemoryView(rdram, nullptr).span(address, sizeof(Record));
    if (p == nullptr) {
        return false;
    }
    // Copying bytes avoids any alignment demand on the guest address. On failure above, out is
    // left as it was.
    std::memcpy(&out, p, sizeof(Record));
    return true;
}

template <typename Record>
void writeRecord(uint8_t* rdram, uint32_t address, const Record& record) {
    if (uint8_t* p = GuestMemoryView(rdram, nullptr).span(address, sizeof(Record))) {
        std::memcpy(p, &record, sizeof(Record));
    }
}

// The template bodies are visible only in this source file, so a new record type needs its own
// pair of instantiations here or its users will not link.
template bool readRecord(uint8_t*, uint32_t, Vector&);
template bool readRecord(uint8_t*, uint32_t, IntVector&);
template bool readRecord(uint8_t*, uint32_t, Matrix&);
template void writeRecord(uint8_t*, uint32_t, const Vector&);
template void writeRecord(uint8_t*, uint32_t, const IntVector&);
template void writeRecord(uint8_t*, uint32_t, const Matrix&);

bool readVector(uint8_t* rdram, uint32_t address, Vector& out) {
    return readRecord(rdram, address, out);
}
bool readIntVector(uint8_t* rdram, uint32_t address, IntVector& out) {
    return readRecord(rdram, address, out);
}
bool readMatrix(uint8_t* rdram, uint32_t address, Matrix& out) {
    return readRecord(rdram, address, out);
}
void writeVector(uint8_t* rdram, uint32_t address, const Vector& v) {
    writeRecord(rdram, address, v);
}
void writeIntVector(uint8_t* rdram, uint32_t address, const IntVector& v) {
    writeRecord(rdram, address, v);
}
void writeMatrix(uint8_t* rdram, uint32_t address, const Matrix& m) {
    writeRecord(rdram, address, m);
}

Matrix mulMatrix(const Matrix& a, const Matrix& b) {
    Matrix out;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += a[i][k] * b[k][j];
            }
            out[i][j] = sum;
        }
    }
    return out;
}

Vector applyMatrix(const Vector& v, const Matrix& m) {
    Vector out;
    for (int j = 0; j < 4; ++j) {
        out[j] = ((v[0] * m[0][j] + v[1] * m[1][j]) + v[2] * m[2][j]) + v[3] * m[3][j];
    }
    return out;
}

Matrix axisRotation(const Matrix& m, float angle, int axis) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    Matrix r = kIdentity;
    switch (axis) {
        case 0:
            // Rows are the images of the axes: a quarter turn about x sends y to z. Likewise about
            // y it sends z to x, and about z it sends x to y.
            r[1] = {0, c, s, 0};
            r[2] = {0, -s, c, 0};
            break;
        case 1:
            r[0] = {c, 0, -s, 0};
            r[2] = {s, 0, c, 0};
            break;
        // Any axis value other than 0 or 1 turns about z.
        default:
            r[0] = {c, s, 0, 0};
            r[1] = {-s, c, 0, 0};
            break;
    }
    return mulMatrix(m, r);
}

float length(const Vector& v) {
    return std::sqrt(((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]) + v[3] * v[3]);
}

float scaleFactor(const Vector& v) {
    const float len = length(v);
    // The threshold keeps tiny vectors from producing huge factors. For (3, 0, 4, 0) the length is
    // 5 and the factor 0.2.
    return len > 1e-6f ? 1.0f / len : 0.0f;
}

int32_t truncToInt(float x) {
    // Written as a negated range test so that NaN, which fails both comparisons, is caught too.
    // The upper bound is exclusive because 2^31 does not fit, and casting an out-of-range float is
    // undefined in C++.
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(x);
}

} // namespace ps2_stubs::vu0
