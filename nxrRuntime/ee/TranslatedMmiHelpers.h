#pragma once

// Lane operations of the R5900's 128-bit multimedia instructions, used by the translated code
// through TranslatedCodeHelpers.h. Lanes are little-endian: lane 0 is the lowest address.

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "nxrRuntime/ee/R5900Context.h"

namespace nxr::mmi {

template <typename T>
struct Lanes {
    static constexpr int kCount = 16 / sizeof(T);
    T v[kCount];
};

template <typename T>
inline Lanes<T> lanes(const Reg128& r) {
    Lanes<T> l;
    std::memcpy(l.v, r.u8, 16);
    return l;
}

template <typename T>
inline Reg128 quad(const Lanes<T>& l) {
    Reg128 r;
    std::memcpy(r.u8, l.v, 16);
    return r;
}

template <typename T, typename F>
inline Reg128 map2(const Reg128& a, const Reg128& b, F f) {
    Lanes<T> x = lanes<T>(a), y = lanes<T>(b), out;
    for (int i = 0; i < Lanes<T>::kCount; ++i) {
        out.v[i] = static_cast<T>(f(x.v[i], y.v[i]));
    }
    return quad(out);
}

template <typename T, typename F>
inline Reg128 map1(const Reg128& a, F f) {
    Lanes<T> x = lanes<T>(a), out;
    for (int i = 0; i < Lanes<T>::kCount; ++i) {
        out.v[i] = static_cast<T>(f(x.v[i]));
    }
    return quad(out);
}

template <typename T>
inline T saturate(int64_t v) {
    constexpr int64_t lowest = std::numeric_limits<T>::min(), highest = std::numeric_limits<T>::max();
    return static_cast<T>(v < lowest ? lowest : v > highest ? highest : v);
}

// Wrapping, signed-saturating and unsigned-saturating addition and subtraction.
template <typename T>
inline Reg128 add(const Reg128& a, const Reg128& b) {
    using U = std::make_unsigned_t<T>;
    return map2<U>(a, b, [](U x, U y) { return static_cast<U>(x + y); });
}
template <typename T>
inline Reg128 sub(const Reg128& a, const Reg128& b) {
    using U = std::make_unsigned_t<T>;
    return map2<U>(a, b, [](U x, U y) { return static_cast<U>(x - y); });
}
template <typename T>
inline Reg128 addSaturate(const Reg128& a, const Reg128& b) {
    return map2<T>(a, b, [](T x, T y) { return saturate<T>(int64_t{x} + int64_t{y}); });
}
template <typename T>
inline Reg128 subSaturate(const Reg128& a, const Reg128& b) {
    return map2<T>(a, b, [](T x, T y) { return saturate<T>(int64_t{x} - int64_t{y}); });
}
template <typename T>
inline Reg128 compareGreater(const Reg128& a, const Reg128& b) {
    return map2<T>(a, b, [](T x, T y) { return x > y ? T(-1) : T(0); });
}
template <typename T>
inline Reg128 compareEqual(const Reg128& a, const Reg128& b) {
    return map2<T>(a, b, [](T x, T y) { return x == y ? T(-1) : T(0); });
}
template <typename T>
inline Reg128 maximum(const Reg128& a, const Reg128& b) {
    return map2<T>(a, b, [](T x, T y) { return x < y ? y : x; });
}
template <typename T>
inline Reg128 minimum(const Reg128& a, const Reg128& b) {
    return map2<T>(a, b, [](T x, T y) { return y < x ? y : x; });
}
// The absolute value saturates: the most negative lane becomes the most positive.
template <typename T>
inline Reg128 absolute(const Reg128& a) {
    return map1<T>(a, [](T x) { return saturate<T>(x < 0 ? -int64_t{x} : int64_t{x}); });
}

// PADDUW: each word the unsigned sum, or 0xFFFFFFFF when it does not fit.
inline Reg128 addWordsUnsignedSaturate128(const Reg128& rs, const Reg128& rt) {
    return addSaturate<uint32_t>(rs, rt);
}

// PADSBH: the low four halfwords rs - rt, the high four rs + rt.
inline Reg128 addSubHalfwords(const Reg128& rs, const Reg128& rt) {
    Lanes<uint16_t> x = lanes<uint16_t>(rs), y = lanes<uint16_t>(rt), out;
    for (int i = 0; i < 8; ++i) {
        out.v[i] = static_cast<uint16_t>(i < 4 ? x.v[i] - y.v[i] : x.v[i] + y.v[i]);
    }
    return quad(out);
}

// Shifts of every lane by an immediate (the count is masked to the lane width).
template <typename T>
inline Reg128 shiftLeft(const Reg128& a, unsigned n) {
    using U = std::make_unsigned_t<T>;
    return map1<U>(a, [n](U x) { return static_cast<U>(x << (n % (8 * sizeof(T)))); });
}
template <typename T>
inline Reg128 shiftRightLogical(const Reg128& a, unsigned n) {
    using U = std::make_unsigned_t<T>;
    return map1<U>(a, [n](U x) { return static_cast<U>(x >> (n % (8 * sizeof(T)))); });
}
template <typename T>
inline Reg128 shiftRightArithmetic(const Reg128& a, unsigned n) {
    using S = std::make_signed_t<T>;
    return map1<S>(a, [n](S x) { return static_cast<S>(x >> (n % (8 * sizeof(T)))); });
}

// PSLLVW, PSRLVW, PSRAVW: the even words of rt shifted by the even words of rs, each result
// sign-extended into its doubleword.
enum class VariableShift { Left, RightLogical, RightArithmetic };
inline Reg128 shiftWordsVariable(const Reg128& rt, const Reg128& rs, VariableShift kind) {
    Reg128 r;
    for (int d = 0; d < 2; ++d) {
        const uint32_t x = rt.u32[2 * d];
        const unsigned n = rs.u32[2 * d] & 31;
        uint32_t v = kind == VariableShift::Left ? x << n
                     : kind == VariableShift::RightLogical
                         ? x >> n
                         : static_cast<uint32_t>(static_cast<int32_t>(x) >> n);
        r.u64[d] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
    }
    return r;
}

// Interleaves of the low (PEXTL*) or high (PEXTU*) halves: rt in the even lanes, rs in the odd.
template <typename T>
inline Reg128 interleave(const Reg128& rs, const Reg128& rt, bool upper) {
    Lanes<T> x = lanes<T>(rs), y = lanes<T>(rt), out;
    const int half = Lanes<T>::kCount / 2, base = upper ? half : 0;
    for (int i = 0; i < half; ++i) {
        out.v[2 * i] = y.v[base + i];
        out.v[2 * i + 1] = x.v[base + i];
    }
    return quad(out);
}

// PPACW, PPACH, PPACB: the even lanes of rt in the low half, those of rs in the high half.
template <typename T>
inline Reg128 packEven(const Reg128& rs, const Reg128& rt) {
    Lanes<T> x = lanes<T>(rs), y = lanes<T>(rt), out;
    const int half = Lanes<T>::kCount / 2;
    for (int i = 0; i < half; ++i) {
        out.v[i] = y.v[2 * i];
        out.v[half + i] = x.v[2 * i];
    }
    return quad(out);
}
inline Reg128 packEvenBytes128(const Reg128& rs, const Reg128& rt) {
    return packEven<uint8_t>(rs, rt);
}

// The 128-bit value with doubleword 0 = (a << 32) | b and doubleword 1 = (c << 32) | d.
inline Reg128 packWords128(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Reg128 r;
    r.u32[0] = b;
    r.u32[1] = a;
    r.u32[2] = d;
    r.u32[3] = c;
    return r;
}

// PEXT5 and PPAC5: 1-5-5-5 colours to and from 8-bit channels in each word.
inline Reg128 expand5551(const Reg128& rt) {
    return map1<uint32_t>(rt, [](uint32_t w) {
        return ((w & 0x1F) << 3) | (((w >> 5) & 0x1F) << 11) | (((w >> 10) & 0x1F) << 19) |
               (((w >> 15) & 1) << 31);
    });
}
inline Reg128 pack5551(const Reg128& rt) {
    return map1<uint32_t>(rt, [](uint32_t w) {
        return ((w >> 3) & 0x1F) | (((w >> 11) & 0x1F) << 5) | (((w >> 19) & 0x1F) << 10) |
               (((w >> 31) & 1) << 15);
    });
}

// Lane permutations: out lane i = in lane order[i].
template <typename T, int N>
inline Reg128 permute(const Reg128& a, const int (&order)[N]) {
    static_assert(N == Lanes<T>::kCount);
    Lanes<T> x = lanes<T>(a), out;
    for (int i = 0; i < N; ++i) {
        out.v[i] = x.v[order[i]];
    }
    return quad(out);
}

// PINTH (upper = true: rt's low halfwords with rs's high halfwords) and PINTEH (even halfwords).
inline Reg128 interleaveHalfwords(const Reg128& rs, const Reg128& rt, bool even) {
    Lanes<uint16_t> x = lanes<uint16_t>(rs), y = lanes<uint16_t>(rt), out;
    for (int i = 0; i < 4; ++i) {
        out.v[2 * i] = y.v[even ? 2 * i : i];
        out.v[2 * i + 1] = x.v[even ? 2 * i : 4 + i];
    }
    return quad(out);
}

// QFSRV: the 256-bit value rs:rt shifted right by SA bits, low 128 bits.
inline Reg128 funnelShiftRight(const Reg128& rs, const Reg128& rt, uint32_t sa) {
    const unsigned n = sa & 127;
    if (n == 0) {
        return rt;
    }
    unsigned __int128 lo, hi;
    std::memcpy(&lo, rt.u8, 16);
    std::memcpy(&hi, rs.u8, 16);
    unsigned __int128 r = (lo >> n) | (hi << (128 - n));
    Reg128 out;
    std::memcpy(out.u8, &r, 16);
    return out;
}

// PLZCW: for each low word, the number of leading bits equal to the sign bit, less one.
inline uint64_t leadingSignBits(uint64_t rs) {
    auto count = [](uint32_t w) -> uint32_t {
        uint32_t x = (w & 0x80000000u) ? ~w : w;
        return (x == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(x))) - 1;
    };
    return (static_cast<uint64_t>(count(static_cast<uint32_t>(rs >> 32))) << 32) |
           count(static_cast<uint32_t>(rs));
}

// ---- Multiply, divide and the HI/LO moves on both pipelines ----

inline Reg128 hiQuad(const R5900Context& c) {
    Reg128 r;
    r.u64[0] = c.hi;
    r.u64[1] = c.hi1;
    return r;
}
inline Reg128 loQuad(const R5900Context& c) {
    Reg128 r;
    r.u64[0] = c.lo;
    r.u64[1] = c.lo1;
    return r;
}
inline void setHi(R5900Context& c, const Reg128& v) {
    c.hi = v.u64[0], c.hi1 = v.u64[1];
}
inline void setLo(R5900Context& c, const Reg128& v) {
    c.lo = v.u64[0], c.lo1 = v.u64[1];
}

inline uint64_t sx32(uint32_t v) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

enum class WordMultiply { Multiply, MultiplyUnsigned, Add, AddUnsigned, Subtract };

// PMULTW, PMULTUW, PMADDW, PMADDUW, PMSUBW: on words 0 and 2; LO/HI of each pipeline receive the
// product's halves sign-extended, and the result is the two 64-bit products.
inline Reg128 multiplyWords(R5900Context& c, const Reg128& rs, const Reg128& rt, WordMultiply kind) {
    Reg128 lo = loQuad(c), hi = hiQuad(c), out;
    for (int d = 0; d < 2; ++d) {
        const uint32_t a = rs.u32[2 * d], b = rt.u32[2 * d];
        const uint64_t acc = (static_cast<uint64_t>(hi.u32[2 * d]) << 32) | lo.u32[2 * d];
        const bool isUnsigned = kind == WordMultiply::MultiplyUnsigned || kind == WordMultiply::AddUnsigned;
        const uint64_t product =
            isUnsigned ? uint64_t{a} * b
                       : static_cast<uint64_t>(int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b));
        uint64_t p = product;
        if (kind == WordMultiply::Add || kind == WordMultiply::AddUnsigned)
            p = acc + product;
        if (kind == WordMultiply::Subtract)
            p = acc - product;
        lo.u64[d] = sx32(static_cast<uint32_t>(p));
        hi.u64[d] = sx32(static_cast<uint32_t>(p >> 32));
        out.u64[d] = p;
    }
    setLo(c, lo);
    setHi(c, hi);
    return out;
}

// PDIVW, PDIVUW: words 0 and 2 divided as DIV and DIVU do.
inline void divideWords(R5900Context& c, const Reg128& rs, const Reg128& rt, bool isUnsigned) {
    Reg128 lo, hi;
    for (int d = 0; d < 2; ++d) {
        const uint32_t a = rs.u32[2 * d], b = rt.u32[2 * d];
        uint32_t q, r;
        if (b == 0) {
            q = (!isUnsigned && static_cast<int32_t>(a) < 0) ? 1u : 0xFFFFFFFFu;
            r = a;
        } else if (isUnsigned) {
            q = a / b, r = a % b;
        } else if (a == 0x80000000u && b == 0xFFFFFFFFu) {
            q = 0x80000000u, r = 0;
        } else {
            q = static_cast<uint32_t>(static_cast<int32_t>(a) / static_cast<int32_t>(b));
            r = static_cast<uint32_t>(static_cast<int32_t>(a) % static_cast<int32_t>(b));
        }
        lo.u64[d] = sx32(q);
        hi.u64[d] = sx32(r);
    }
    setLo(c, lo);
    setHi(c, hi);
}

// PDIVBW: every word of rs divided by rt's halfword 0; quotients to LO, remainders to HI.
inline void divideWordsByHalfword(R5900Context& c, const Reg128& rs, const Reg128& rt) {
    Reg128 lo, hi;
    const int32_t b = static_cast<int16_t>(rt.u16[0]);
    for (int i = 0; i < 4; ++i) {
        const int32_t a = rs.s32[i];
        if (b == 0) {
            lo.u32[i] = a < 0 ? 1u : 0xFFFFFFFFu;
            hi.u32[i] = static_cast<uint32_t>(a);
        } else if (a == INT32_MIN && b == -1) {
            lo.u32[i] = 0x80000000u;
            hi.u32[i] = 0;
        } else {
            lo.u32[i] = static_cast<uint32_t>(a / b);
            hi.u32[i] = static_cast<uint32_t>(a % b);
        }
    }
    setLo(c, lo);
    setHi(c, hi);
}

enum class HalfMultiply { Multiply, Add, Subtract, HorizontalAdd, HorizontalSubtract };

// PMULTH, PMADDH, PMSUBH, PHMADH, PHMSBH on the eight signed halfword products.
inline Reg128 multiplyHalfwords(R5900Context& c, const Reg128& rs, const Reg128& rt, HalfMultiply kind) {
    int32_t p[8];
    for (int i = 0; i < 8; ++i) {
        p[i] = int32_t{static_cast<int16_t>(rs.u16[i])} * static_cast<int16_t>(rt.u16[i]);
    }
    Reg128 lo = loQuad(c), hi = hiQuad(c), out;
    if (kind == HalfMultiply::HorizontalAdd || kind == HalfMultiply::HorizontalSubtract) {
        for (int i = 0; i < 4; ++i) {
            const int64_t pairValue = kind == HalfMultiply::HorizontalAdd ? int64_t{p[2 * i + 1]} + p[2 * i]
                                                                          : int64_t{p[2 * i + 1]} - p[2 * i];
            const uint32_t s = static_cast<uint32_t>(pairValue);
            out.u32[i] = s;
            ((i & 1) ? hi : lo).u32[(i & 2)] = s;
        }
    } else {
        // Products 0,1 -> LO words 0,1; 2,3 -> HI words 0,1; 4,5 -> LO words 2,3; 6,7 -> HI words 2,3.
        static constexpr int slot[8] = {0, 1, 0, 1, 2, 3, 2, 3};
        for (int i = 0; i < 8; ++i) {
            Reg128& dst = ((i >> 1) & 1) ? hi : lo;
            uint32_t v = static_cast<uint32_t>(p[i]);
            if (kind == HalfMultiply::Add)
                v = dst.u32[slot[i]] + v;
            if (kind == HalfMultiply::Subtract)
                v = dst.u32[slot[i]] - v;
            dst.u32[slot[i]] = v;
        }
        out.u32[0] = lo.u32[0];
        out.u32[1] = hi.u32[0];
        out.u32[2] = lo.u32[2];
        out.u32[3] = hi.u32[2];
    }
    setLo(c, lo);
    setHi(c, hi);
    return out;
}

// PMFHL with its five formats (sa field 0-4) and PMTHL.LW.
inline Reg128 moveFromHiLo(const R5900Context& c, unsigned format) {
    const Reg128 lo = loQuad(c), hi = hiQuad(c);
    Reg128 r;
    switch (format) {
        case 0:
            return packWords128(hi.u32[0], lo.u32[0], hi.u32[2], lo.u32[2]);
        case 1:
            return packWords128(hi.u32[1], lo.u32[1], hi.u32[3], lo.u32[3]);
        case 2:
            for (int d = 0; d < 2; ++d) {
                const int64_t v =
                    static_cast<int64_t>((static_cast<uint64_t>(hi.u32[2 * d]) << 32) | lo.u32[2 * d]);
                r.u64[d] = static_cast<uint64_t>(static_cast<int64_t>(saturate<int32_t>(v)));
            }
            return r;
        case 3: {
            const uint16_t h[8] = {lo.u16[0], lo.u16[2], hi.u16[0], hi.u16[2],
                                   lo.u16[4], lo.u16[6], hi.u16[4], hi.u16[6]};
            std::memcpy(r.u8, h, 16);
            return r;
        }
        default: {
            const int32_t w[8] = {lo.s32[0], lo.s32[1], hi.s32[0], hi.s32[1],
                                  lo.s32[2], lo.s32[3], hi.s32[2], hi.s32[3]};
            for (int i = 0; i < 8; ++i)
                r.u16[i] = static_cast<uint16_t>(saturate<int16_t>(w[i]));
            return r;
        }
    }
}
inline void moveToHiLo(R5900Context& c, const Reg128& rs) {
    Reg128 lo = loQuad(c), hi = hiQuad(c);
    lo.u32[0] = rs.u32[0];
    hi.u32[0] = rs.u32[1];
    lo.u32[2] = rs.u32[2];
    hi.u32[2] = rs.u32[3];
    setLo(c, lo);
    setHi(c, hi);
}

} // namespace nxr::mmi

namespace nxr {
using mmi::addWordsUnsignedSaturate128;
using mmi::packEvenBytes128;
using mmi::packWords128;
} // namespace nxr
