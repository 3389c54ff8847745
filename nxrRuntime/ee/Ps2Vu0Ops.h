#pragma once

// VU0 macro-mode operations for translated COP2 code: four host lanes at a time with the console's
// float rules applied lane by lane. The common path of add, subtract and multiply is one host
// four-lane operation and an exponent test on the result; only a result lane with exponent 255
// sends the whole vector to ps2Vec4Slow, which redoes each lane with the scalar full helpers.
//
// Vectors are Reg128 values (lane x lowest) passed by pointer and returned by value.

#include <emmintrin.h>

#include <cstdint>

#include "nxrRuntime/ee/Ps2Float.h"
#include "nxrRuntime/ee/R5900Context.h"

namespace nxr {

// Operation selector of ps2Vec4Slow and ps2Vec4Checked; any other value multiplies.
enum Ps2Vec4Mode : int { kPs2Vec4ModeAdd = 0, kPs2Vec4ModeSub = 1, kPs2Vec4ModeMul = 2 };

// Lane i = ps2FloatAdd / ps2FloatSub / ps2FloatMul of first[i] and second[i].
Reg128 ps2Vec4Slow(const Reg128* first, const Reg128* second, int mode);

// vf0, which always reads (0, 0, 0, 1).
inline __m128 ps2Vec4Vf0() {
    return _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
}
inline __m128 ps2Vec4Load(const Reg128* v) {
    return _mm_load_ps(v->f);
}
inline Reg128 ps2Vec4FromM128(__m128 v) {
    Reg128 out;
    _mm_store_ps(out.f, v);
    return out;
}
inline Reg128 ps2Vec4FromM128i(__m128i v) {
    Reg128 out;
    _mm_store_si128(reinterpret_cast<__m128i*>(out.u32), v);
    return out;
}

// ps2Vec4Slow on operands held in registers; out of line, so the fast path keeps them there.
__m128 ps2Vec4SlowM128(__m128 first, __m128 second, int mode);

// The lanes of a host result that has no exponent-255 lane, with the exponent-0 lanes reduced to
// their signs.
inline __m128 ps2Vec4FlushM128(__m128 host, __m128i exponent) {
    const __m128i zeroLanes = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
    const __m128i dropped = _mm_and_si128(zeroLanes, _mm_set1_epi32(static_cast<int>(kPs2FloatMagnitude)));
    return _mm_castsi128_ps(_mm_andnot_si128(dropped, _mm_castps_si128(host)));
}

// Checks a host four-lane result: any lane with exponent 255 redoes all lanes slowly; otherwise
// lanes with exponent 0 keep only their sign. Operand lanes are not looked at here.
//
// The M128 forms take and give vectors in registers: translated code keeps the VU0 registers in
// host locals and works on these; the Reg128 forms below wrap them.
inline __m128 ps2Vec4CheckedM128(__m128 host, __m128 first, __m128 second, int mode) {
    const __m128i bits = _mm_castps_si128(host);
    const __m128i exponentMask = _mm_set1_epi32(static_cast<int>(kPs2FloatExponent));
    const __m128i exponent = _mm_and_si128(bits, exponentMask);
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(exponent, exponentMask))) != 0) [[unlikely]] {
        return ps2Vec4SlowM128(first, second, mode);
    }
    return ps2Vec4FlushM128(host, exponent);
}
inline __m128 ps2Vec4AddM128(__m128 a, __m128 b) {
    return ps2Vec4CheckedM128(_mm_add_ps(a, b), a, b, kPs2Vec4ModeAdd);
}
inline __m128 ps2Vec4SubM128(__m128 a, __m128 b) {
    return ps2Vec4CheckedM128(_mm_sub_ps(a, b), a, b, kPs2Vec4ModeSub);
}
inline __m128 ps2Vec4MulM128(__m128 a, __m128 b) {
    return ps2Vec4CheckedM128(_mm_mul_ps(a, b), a, b, kPs2Vec4ModeMul);
}
// VMADD / VMSUB as written: the checked product, then the checked sum or difference with ACC. Out of
// line: the fast form below calls it only when the sum has an exponent-255 lane.
__m128 ps2Vec4MaddSubSlowM128(__m128 acc, __m128 a, __m128 b, int mode);

// VMADD / VMSUB (and the A forms): the product is checked on its own, then added to or taken from
// ACC by a second checked step; never fused. An exponent-255 product lane makes the same lane of the
// sum exponent 255 too (the host has it as infinity or NaN), so the product's own test for it is
// left to the sum's: when the sum's fails, both steps are redone as written. The product's
// exponent-0 lanes are reduced before the sum sees them.
inline __m128 ps2Vec4MaddSubM128(__m128 acc, __m128 a, __m128 b, int mode) {
    const __m128i exponentMask = _mm_set1_epi32(static_cast<int>(kPs2FloatExponent));
    const __m128 host = _mm_mul_ps(a, b);
    const __m128 product = ps2Vec4FlushM128(host, _mm_and_si128(_mm_castps_si128(host), exponentMask));
    const __m128 sum = mode == kPs2Vec4ModeAdd ? _mm_add_ps(acc, product) : _mm_sub_ps(acc, product);
    const __m128i exponent = _mm_and_si128(_mm_castps_si128(sum), exponentMask);
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(exponent, exponentMask))) != 0) [[unlikely]] {
        return ps2Vec4MaddSubSlowM128(acc, a, b, mode);
    }
    return ps2Vec4FlushM128(sum, exponent);
}
inline __m128 ps2Vec4MaddM128(__m128 acc, __m128 a, __m128 b) {
    return ps2Vec4MaddSubM128(acc, a, b, kPs2Vec4ModeAdd);
}
inline __m128 ps2Vec4MsubM128(__m128 acc, __m128 a, __m128 b) {
    return ps2Vec4MaddSubM128(acc, a, b, kPs2Vec4ModeSub);
}

inline Reg128 ps2Vec4Checked(const Reg128* first, const Reg128* second, const Reg128* hostResult, int mode) {
    return ps2Vec4FromM128(
        ps2Vec4CheckedM128(ps2Vec4Load(hostResult), ps2Vec4Load(first), ps2Vec4Load(second), mode));
}
inline Reg128 ps2Vec4Add(const Reg128* first, const Reg128* second) {
    return ps2Vec4FromM128(ps2Vec4AddM128(ps2Vec4Load(first), ps2Vec4Load(second)));
}
inline Reg128 ps2Vec4Sub(const Reg128* first, const Reg128* second) {
    return ps2Vec4FromM128(ps2Vec4SubM128(ps2Vec4Load(first), ps2Vec4Load(second)));
}
inline Reg128 ps2Vec4Mul(const Reg128* first, const Reg128* second) {
    return ps2Vec4FromM128(ps2Vec4MulM128(ps2Vec4Load(first), ps2Vec4Load(second)));
}
inline Reg128 ps2Vec4Madd(const Reg128* acc, const Reg128* first, const Reg128* second) {
    return ps2Vec4FromM128(ps2Vec4MaddM128(ps2Vec4Load(acc), ps2Vec4Load(first), ps2Vec4Load(second)));
}
inline Reg128 ps2Vec4Msub(const Reg128* acc, const Reg128* first, const Reg128* second) {
    return ps2Vec4FromM128(ps2Vec4MsubM128(ps2Vec4Load(acc), ps2Vec4Load(first), ps2Vec4Load(second)));
}

// The bc, q and i operands: one value spread to all four lanes.
template <int Lane>
inline __m128 ps2Vec4BroadcastM128(__m128 v) {
    return _mm_shuffle_ps(v, v, Lane * 0x55);
}
inline Reg128 ps2Vec4Broadcast(const Reg128* v, int lane) {
    Reg128 out;
    out.u32[0] = out.u32[1] = out.u32[2] = out.u32[3] = v->u32[lane & 3];
    return out;
}
inline Reg128 ps2Vec4Splat(float value) {
    return ps2Vec4FromM128(_mm_set1_ps(value));
}
// One lane as a float.
template <int Lane>
inline float ps2Vec4LaneM128(__m128 v) {
    return _mm_cvtss_f32(ps2Vec4BroadcastM128<Lane>(v));
}

// Destination mask of the instruction word's field: x = 8, y = 4, z = 2, w = 1. Lanes outside
// the mask keep the old value.
inline __m128 ps2Vec4MaskedM128(__m128 old, __m128 value, unsigned dest) {
    const __m128i laneBits = _mm_setr_epi32(8, 4, 2, 1);
    const __m128 take = _mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(dest)), laneBits), laneBits));
    return _mm_or_ps(_mm_and_ps(take, value), _mm_andnot_ps(take, old));
}
inline Reg128 ps2Vec4Masked(const Reg128* old, const Reg128* value, unsigned dest) {
    return ps2Vec4FromM128(ps2Vec4MaskedM128(ps2Vec4Load(old), ps2Vec4Load(value), dest));
}

// VOPMULA: ACC.xyz = checked (fs.y, fs.z, fs.x) x (ft.z, ft.x, ft.y); ACC.w is kept.
inline __m128 ps2Vec4OuterProductM128(__m128 fs, __m128 ft) {
    return ps2Vec4MulM128(_mm_shuffle_ps(fs, fs, _MM_SHUFFLE(3, 0, 2, 1)),
                          _mm_shuffle_ps(ft, ft, _MM_SHUFFLE(3, 1, 0, 2)));
}
inline __m128 ps2Vec4OpMulaM128(__m128 acc, __m128 fs, __m128 ft) {
    return ps2Vec4MaskedM128(acc, ps2Vec4OuterProductM128(fs, ft), 0xE);
}
// VOPMSUB: fd.xyz = checked ACC - (the same outer product); fd.w is kept.
inline __m128 ps2Vec4OpMsubM128(__m128 fd, __m128 acc, __m128 fs, __m128 ft) {
    return ps2Vec4MaskedM128(fd, ps2Vec4SubM128(acc, ps2Vec4OuterProductM128(fs, ft)), 0xE);
}
inline Reg128 ps2Vec4OuterProduct(const Reg128* fs, const Reg128* ft) {
    return ps2Vec4FromM128(ps2Vec4OuterProductM128(ps2Vec4Load(fs), ps2Vec4Load(ft)));
}
inline Reg128 ps2Vec4OpMula(const Reg128* acc, const Reg128* fs, const Reg128* ft) {
    return ps2Vec4FromM128(ps2Vec4OpMulaM128(ps2Vec4Load(acc), ps2Vec4Load(fs), ps2Vec4Load(ft)));
}
inline Reg128 ps2Vec4OpMsub(const Reg128* fd, const Reg128* acc, const Reg128* fs, const Reg128* ft) {
    return ps2Vec4FromM128(
        ps2Vec4OpMsubM128(ps2Vec4Load(fd), ps2Vec4Load(acc), ps2Vec4Load(fs), ps2Vec4Load(ft)));
}

// Lane-wise console order (ps2FloatOrderKey) as signed integers.
inline __m128i ps2Vec4OrderKeysM128(__m128 v) {
    const __m128i bits = _mm_castps_si128(v);
    const __m128i exponentZero = _mm_cmpeq_epi32(
        _mm_and_si128(bits, _mm_set1_epi32(static_cast<int>(kPs2FloatExponent))), _mm_setzero_si128());
    const __m128i magnitude = _mm_andnot_si128(
        exponentZero, _mm_and_si128(bits, _mm_set1_epi32(static_cast<int>(kPs2FloatMagnitude))));
    const __m128i sign = _mm_srai_epi32(bits, 31);
    return _mm_sub_epi32(_mm_xor_si128(magnitude, sign), sign);
}
inline __m128 ps2Vec4SelectM128(__m128i takeFirst, __m128 first, __m128 second) {
    const __m128 take = _mm_castsi128_ps(takeFirst);
    return _mm_or_ps(_mm_and_ps(take, first), _mm_andnot_ps(take, second));
}
// VMINI / VMAX: a lane takes fs when strictly smaller / larger by the console order, else ft.
inline __m128 ps2Vec4MinM128(__m128 fs, __m128 ft) {
    return ps2Vec4SelectM128(_mm_cmplt_epi32(ps2Vec4OrderKeysM128(fs), ps2Vec4OrderKeysM128(ft)), fs, ft);
}
inline __m128 ps2Vec4MaxM128(__m128 fs, __m128 ft) {
    return ps2Vec4SelectM128(_mm_cmpgt_epi32(ps2Vec4OrderKeysM128(fs), ps2Vec4OrderKeysM128(ft)), fs, ft);
}
inline Reg128 ps2Vec4Min(const Reg128* fs, const Reg128* ft) {
    return ps2Vec4FromM128(ps2Vec4MinM128(ps2Vec4Load(fs), ps2Vec4Load(ft)));
}
inline Reg128 ps2Vec4Max(const Reg128* fs, const Reg128* ft) {
    return ps2Vec4FromM128(ps2Vec4MaxM128(ps2Vec4Load(fs), ps2Vec4Load(ft)));
}

// VFTOI0 / VFTOI4: fs x 1 or x 16 in host single precision, truncated, saturated by fs's sign. An
// exponent-255 lane is an infinity or NaN on the host, which keeps it one through the positive
// scale, so it saturates by its own sign as well.
inline int32_t ps2FloatToInt32Scaled(float x, float scale) {
    const __m128 v = _mm_set_ss(x);
    return _mm_cvtsi128_si32(ps2TruncateSaturatedM128(_mm_mul_ss(v, _mm_set_ss(scale)), v));
}
inline __m128 ps2Vec4FloatToIntM128(__m128 fs, float scale) {
    return _mm_castsi128_ps(ps2TruncateSaturatedM128(_mm_mul_ps(fs, _mm_set1_ps(scale)), fs));
}
inline Reg128 ps2Vec4FloatToInt(const Reg128* fs, float scale) {
    return ps2Vec4FromM128(ps2Vec4FloatToIntM128(ps2Vec4Load(fs), scale));
}
inline Reg128 ps2Vec4FloatToInt0(const Reg128* fs) {
    return ps2Vec4FloatToInt(fs, 1.0f);
}
inline Reg128 ps2Vec4FloatToInt4(const Reg128* fs) {
    return ps2Vec4FloatToInt(fs, 16.0f);
}
// VITOF0 / VITOF4: the lane read as a signed integer, rounded to nearest even, then scaled.
inline __m128 ps2Vec4IntToFloatM128(__m128 fs, float scale) {
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(fs)), _mm_set1_ps(scale));
}
inline Reg128 ps2Vec4IntToFloat(const Reg128* fs, float scale) {
    return ps2Vec4FromM128(ps2Vec4IntToFloatM128(ps2Vec4Load(fs), scale));
}
inline Reg128 ps2Vec4IntToFloat0(const Reg128* fs) {
    return ps2Vec4IntToFloat(fs, 1.0f);
}
inline Reg128 ps2Vec4IntToFloat4(const Reg128* fs) {
    return ps2Vec4IntToFloat(fs, 0.0625f);
}

// Lane-wise absolute value.
inline __m128 clearPackedSignBitsM128(__m128 v) {
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(kPs2FloatMagnitude))));
}
inline Reg128 clearPackedSignBits(Reg128 v) {
    return ps2Vec4FromM128(clearPackedSignBitsM128(ps2Vec4Load(&v)));
}

// VDIV, VSQRT and VRSQRT results for Q, by the console's reading: a divisor with exponent 0 gives
// the maximum with the sign of fs XOR ft, a negative radicand gives the root of its magnitude, and
// VRSQRT divides by the root rounded to a single.
inline float ps2Vu0Div(float fs, float ft) {
    return ps2FloatDiv(fs, ft);
}
inline float ps2Vu0Sqrt(float ft) {
    return ps2FloatSqrt(ft);
}
inline float ps2Vu0Rsqrt(float fs, float ft) {
    if (ps2FloatExponentField(ft) == 0) {
        return ps2FloatFromBits(((ps2FloatBits(fs) ^ ps2FloatBits(ft)) & kPs2FloatSign) | kPs2FloatMax);
    }
    return ps2FloatDiv(fs, ps2FloatSqrt(ft));
}

// VCLIP (w form): six bits of fs.xyz against +w and -w, shifted into the 24-bit clip flag. The
// comparisons use w as it is, so a negative w can set both bits of an axis. The console order of -w
// is the negated order of w.
inline uint32_t ps2Vu0ClipM128(uint32_t clipFlag, __m128 fs, float w) {
    const __m128i keys = ps2Vec4OrderKeysM128(fs);
    const __m128i plus = ps2Vec4OrderKeysM128(_mm_set1_ps(w));
    const __m128i minus = _mm_sub_epi32(_mm_setzero_si128(), plus);
    const __m128i below = _mm_cmplt_epi32(keys, minus);
    const __m128i above = _mm_cmpgt_epi32(keys, plus);
    // Lane k's pair lands in bits 2k and 2k + 1; lane w's is dropped.
    const auto xy =
        static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_unpacklo_epi32(below, above))));
    const auto zw =
        static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_unpackhi_epi32(below, above))));
    return ((clipFlag << 6) | xy | ((zw & 3u) << 4)) & 0xFFFFFFu;
}
inline uint32_t ps2Vu0Clip(uint32_t clipFlag, const Reg128* fs, float w) {
    return ps2Vu0ClipM128(clipFlag, ps2Vec4Load(fs), w);
}

// VRNEXT: advances the four R words.
inline void ps2Vu0RandomNext(uint32_t (&r)[4]) {
    const uint32_t next = r[0] ^ (r[0] << 13) ^ (r[2] << 7) ^ (r[1] >> 19);
    r[0] = r[1];
    r[1] = r[2];
    r[2] = r[3];
    r[3] = next;
}

// VU0 control registers reached by CFC2 and CTC2.
enum Vu0ControlRegister : unsigned {
    kVu0ControlStatus = 16,
    kVu0ControlMac = 17,
    kVu0ControlClip = 18,
    kVu0ControlR = 20,
    kVu0ControlI = 21,
    kVu0ControlQ = 22,
    kVu0ControlCmsar0 = 27,
};
// CFC2: the value for rt's low doubleword. Registers outside the set read as 0. Inline, so that
// with the register number a constant, translated code reads the one field.
inline uint64_t ps2Vu0ReadControl(const R5900Context& context, unsigned n) {
    auto signExtend = [](uint32_t value) {
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
    };
    if (n >= 1 && n <= 15) {
        return context.vi[n];
    }
    switch (n) {
        case kVu0ControlStatus:
            return context.statusFlag;
        case kVu0ControlMac:
            return signExtend(context.macFlag);
        case kVu0ControlClip:
            return context.clipFlag & 0xFFFFFFu;
        case kVu0ControlR:
            return signExtend(context.vuR[0]);
        case kVu0ControlI:
            return signExtend(ps2FloatBits(context.i));
        case kVu0ControlQ:
            return signExtend(ps2FloatBits(context.q));
        case kVu0ControlCmsar0:
            return context.vu0Cmsar0;
        default:
            return 0; // vi0 and the registers translated code never names
    }
}
// CTC2 from rt's low word. The MAC flag and registers outside the set are not written.
inline void ps2Vu0WriteControl(R5900Context& context, unsigned n, uint32_t value) {
    if (n >= 1 && n <= 15) {
        context.vi[n] = static_cast<uint16_t>(value);
        return;
    }
    switch (n) {
        case kVu0ControlStatus:
            context.statusFlag = static_cast<uint16_t>(value);
            break;
        case kVu0ControlClip:
            context.clipFlag = value & 0xFFFFFFu;
            break;
        case kVu0ControlR:
            context.vuR[0] = context.vuR[1] = context.vuR[2] = context.vuR[3] = value;
            break;
        case kVu0ControlI:
            context.i = ps2FloatFromBits(value);
            break;
        case kVu0ControlQ:
            context.q = ps2FloatFromBits(value);
            break;
        case kVu0ControlCmsar0:
            context.vu0Cmsar0 = value & 0xFFFFu;
            break;
        default:
            break; // the MAC flag only follows arithmetic, which translated code does not track
    }
}

} // namespace nxr
