#pragma once

// Console single-precision arithmetic for translated COP1 code.
//
// The EE reads every 32-bit pattern as a finite number: exponent 255 is an ordinary value just
// below 2^129 and exponent 0 is zero whatever the mantissa. Host IEEE single operations give the
// console's answer whenever operands and result are ordinary, so the common path is one host
// operation and a one-instruction test on the result (ps2FloatIsEdge); the out-of-line helpers redo
// the rare rest in double precision under the console's reading and narrow the result by the
// console's rules.
//
// Values travel as host floats carrying the raw pattern; nothing here converts a pattern except
// through std::bit_cast, so NaN-looking patterns pass through unchanged.

#include <bit>
#include <cstdint>
#include <limits>

#include <emmintrin.h>

#include "nxrRuntime/ee/R5900Context.h"

#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "console float helpers need exact IEEE single operations: build without -ffast-math"
#endif

namespace nxr {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

inline constexpr uint32_t kPs2FloatSign = 0x80000000u;
inline constexpr uint32_t kPs2FloatMagnitude = 0x7FFFFFFFu;
inline constexpr uint32_t kPs2FloatExponent = 0x7F800000u;
// Largest console magnitude, (2 - 2^-23) x 2^128.
inline constexpr uint32_t kPs2FloatMax = 0x7FFFFFFFu;

inline uint32_t ps2FloatBits(float x) {
    return std::bit_cast<uint32_t>(x);
}
inline float ps2FloatFromBits(uint32_t bits) {
    return std::bit_cast<float>(bits);
}
inline uint32_t ps2FloatExponentField(float x) {
    return (ps2FloatBits(x) >> 23) & 0xFFu;
}

// The mnemonics of the asm statements below: their VEX forms in code built for AVX (NXR_HOST_AVX),
// since legacy SSE forms amid VEX code cost some hosts a state transition or a false dependency.
#if defined(__AVX__)
#define NXR_ASM_VEX "v"
#else
#define NXR_ASM_VEX ""
#endif

// The pattern of an FPU register's local as its write-back stores it. Opaque to the host compiler,
// which would otherwise merge the stores of neighbouring registers into vector stores and then keep
// the registers packed in vectors through the loops that write them back on exit.
inline uint32_t writeBackFloat(float x) {
#if defined(__x86_64__) && defined(__GNUC__)
    uint32_t bits;
    asm(NXR_ASM_VEX "movd %1, %0" : "=r"(bits) : "x"(x));
    return bits;
#else
    return ps2FloatBits(x);
#endif
}

// MTC1 of a word the host compiler cannot know: a register move. GCC would otherwise often take the
// word through the stack slot it keeps for the general register, a store and a load on the way of
// every value that goes from the integer unit to the FPU.
inline float ps2FloatFromWord(uint32_t word) {
#if defined(__x86_64__) && defined(__GNUC__)
    float x;
    asm(NXR_ASM_VEX "movd %1, %0" : "=x"(x) : "r"(word));
    return x;
#else
    return ps2FloatFromBits(word);
#endif
}

// (x * 2 + 0x1000000) mod 2^32 drops the sign and moves exponents 0 and 255 below 0x2000000, so
// one unsigned compare tells whether a pattern needs the console's reading (zeros included).
inline uint32_t ps2FloatKey(float x) {
    return ps2FloatBits(x) * 2u + 0x1000000u;
}
inline constexpr uint32_t kPs2FloatKeyLimit = 0x2000000u;
inline bool ps2FloatKeyIsEdge(float x) {
    return ps2FloatKey(x) < kPs2FloatKeyLimit;
}
// The same answer, the test of every result. With NXR_HOST_SSE41 (the build's option for hosts
// with SSE4.1) it is one PTEST against the exponent mask, which sets ZF where no exponent bit is
// set and CF where all are, and one branch on either: against four host instructions for the key
// (the move to an integer register, the multiply-add, the compare and the branch). Only the first
// lane of the mask is set, so whatever the register holds above the value does not matter.
inline bool ps2FloatIsEdge(float x) {
#if defined(NXR_HOST_SSE41) && defined(__x86_64__) && defined(__GNUC__)
    bool edge;
    asm(NXR_ASM_VEX "ptest %1, %2"
        : "=@ccbe"(edge)
        : "x"(_mm_cvtsi32_si128(static_cast<int>(kPs2FloatExponent))), "x"(x));
    return edge;
#else
    return ps2FloatKeyIsEdge(x);
#endif
}

// A non-zero pattern with exponent 0 or 255 (denormal-looking or beyond IEEE range).
inline bool isPs2SpecialFloat(float x) {
    const uint32_t e = ps2FloatExponentField(x);
    return (ps2FloatBits(x) & kPs2FloatMagnitude) != 0 && (e == 0 || e == 0xFF);
}
// Exponent neither 0 nor 255; zeros are not ordinary.
inline bool isOrdinaryFloat(float x) {
    const uint32_t e = ps2FloatExponentField(x);
    return e != 0 && e != 0xFF;
}
// The builtins, not <cmath>: every translation unit of generated code includes this header.
inline bool floatSignBit(double d) {
    return __builtin_signbit(d);
}
// The host root; negative arguments give NaN here and are repaired by the callers.
inline float hostSqrtf(float x) {
    return __builtin_sqrtf(x);
}

// Widening by the console's reading: exponent 0 is a signed zero, exponent 255 is finite.
double ps2FloatToDouble(float x);
// Narrowing by the console's rules: magnitudes of 2^129 and more give the signed maximum,
// magnitudes below 2^-126 give a signed zero, [2^128, 2^129) lands in exponent 255.
float ps2ClampToFloat(double d);

// Full operations: the host result unless an operand or the result is special.
float ps2FloatAdd(float a, float b);
float ps2FloatSub(float a, float b);
float ps2FloatMul(float a, float b);
// Console division once the inline test failed; a divisor with exponent 0 gives the signed maximum.
float ps2FloatDivSlow(float a, float b);
// Console square root once the inline test failed: the root of the magnitude, +0 for exponent 0.
float ps2FloatSqrtSlow(float x);

// Fast forms: only the result is tested, which is what the translated code writes inline. An
// exact host zero is returned at once: the full helper would hand back the same zero for any
// operands, and zero results are too common in game code to pay a call for. The zero test sits
// behind the exponent test, so that the common path is the host operation and a test that falls
// through.
inline bool ps2FloatResultNeedsHelper(float r) {
    return ps2FloatIsEdge(r) && (ps2FloatBits(r) & kPs2FloatMagnitude) != 0;
}
// Whether a result that failed ps2FloatIsEdge is other than a zero, on its out-of-line path. After
// a PTEST the pattern goes to an integer register by an opaque move: the host compiler would
// otherwise take a plain one up into the common path and then store the value from that integer
// register too, one host instruction more for every result that is stored. The key test has the
// pattern in an integer register already.
inline bool ps2FloatEdgeIsNonZero(float r) {
#if defined(NXR_HOST_SSE41)
    return (writeBackFloat(r) & kPs2FloatMagnitude) != 0;
#else
    return (ps2FloatBits(r) & kPs2FloatMagnitude) != 0;
#endif
}
// The host result r, or what `full` gives when r needs the helper.
template <typename Full>
inline float ps2FloatResultOr(float r, Full full) {
    if (ps2FloatIsEdge(r)) [[unlikely]] {
        if (ps2FloatEdgeIsNonZero(r))
            return full();
    }
    return r;
}
inline float ps2FloatAddFast(float a, float b) {
    return ps2FloatResultOr(a + b, [=] { return ps2FloatAdd(a, b); });
}
inline float ps2FloatSubFast(float a, float b) {
    return ps2FloatResultOr(a - b, [=] { return ps2FloatSub(a, b); });
}
inline float ps2FloatMulFast(float a, float b) {
    return ps2FloatResultOr(a * b, [=] { return ps2FloatMul(a, b); });
}

// x through an empty asm statement: the same value, which the host compiler cannot tell is x.
inline float ps2FloatOpaqueCopy(float x) {
#if defined(__x86_64__) && defined(__GNUC__)
    asm("" : "+x"(x));
#endif
    return x;
}
// ADD.S and SUB.S whose result replaces their first operand (fd = fs), with the fast forms'
// results. The fallback takes the operand through an opaque copy: otherwise the host keeps the
// operand where it is, computes the result in a register of its own and, in a loop that sums into
// the register, copies it back every pass.
inline float ps2FloatAddFastInPlace(float a, float b) {
    const float kept = ps2FloatOpaqueCopy(a);
    return ps2FloatResultOr(a + b, [=] { return ps2FloatAdd(kept, b); });
}
inline float ps2FloatSubFastInPlace(float a, float b) {
    const float kept = ps2FloatOpaqueCopy(a);
    return ps2FloatResultOr(a - b, [=] { return ps2FloatSub(kept, b); });
}

// A product that only feeds the sum right after it goes without its own test; the sum is tested
// against a narrower range instead, exponents 32 to 223 (2^-95 <= |x| < 2^97). A host sum inside it
// is what the fast forms give for the product and then the sum: a product beyond the range would
// have made the sum infinite or NaN, and a product below it (a zero for the fast form, a host
// denormal here) is less than a quarter of the other operand's last place, so that both sums round
// to that operand. Zeros lie outside the range too.
inline bool ps2FloatOutsideSumRange(float x) {
#if defined(NXR_HOST_SSE41) && defined(__x86_64__) && defined(__GNUC__)
    bool outside;
    asm(NXR_ASM_VEX "ptest %1, %2" : "=@ccbe"(outside) : "x"(_mm_cvtsi32_si128(0x70000000)), "x"(x));
    return outside;
#else
    return ps2FloatBits(x) * 2u + 0x20000000u < 0x40000000u;
#endif
}
// The host sum r, or what `replay` gives (the product and the sum by the fast forms) outside the range.
// `inRange` tells whether r was inside it: a later product by a power of two may then go untested.
template <typename Replay>
inline float ps2FloatSumOr(float r, Replay replay, bool& inRange) {
    if (ps2FloatOutsideSumRange(r)) [[unlikely]] {
        inRange = false;
        return replay();
    }
    inRange = true;
    return r;
}
template <typename Replay>
inline float ps2FloatSumOr(float r, Replay replay) {
    bool inRange;
    return ps2FloatSumOr(r, replay, inRange);
}

// A product left untested whose sum passed that range test, kept in its register for later readers:
// it was finite, so it differs from the fast form's product only where the host gave a denormal, for
// which the fast form gives the signed zero. Every reader and write-back takes it through this. Where
// the sum failed, the register holds the fast form's product, which is never a denormal pattern but
// may have exponent 255, so only exponent 0 is tested.
inline float ps2FloatFlushProduct(float p) {
#if defined(NXR_HOST_SSE41) && defined(__x86_64__) && defined(__GNUC__)
    bool belowNormal;
    asm(NXR_ASM_VEX "ptest %1, %2"
        : "=@ccz"(belowNormal)
        : "x"(_mm_cvtsi32_si128(static_cast<int>(kPs2FloatExponent))), "x"(p));
#else
    const bool belowNormal = (ps2FloatBits(p) & kPs2FloatExponent) == 0;
#endif
    if (belowNormal) [[unlikely]]
        return __builtin_copysignf(0.0f, p);
    return p;
}

// The sum c + a*b, c - a*b or a*b - c whose product stays live in `product`, tested as above: the
// host product goes to `product` as computed (to be flushed where read), and outside the range both
// come from the fast forms, c as `other` gives it (the register, or the replayed product that c is
// itself). An addition's order does not matter: the host sum and the fast form's are the same
// either way.
enum class Ps2LiveSum { Add, SubtractProduct, SubtractFromProduct };
template <Ps2LiveSum kKind, typename Other>
inline float ps2FloatLiveSum(float& product, float a, float b, float c, Other other, bool& inRange) {
    const float p = a * b;
    const float s = kKind == Ps2LiveSum::Add ? c + p : kKind == Ps2LiveSum::SubtractProduct ? c - p : p - c;
    if (ps2FloatOutsideSumRange(s)) [[unlikely]] {
        inRange = false;
        product = ps2FloatMulFast(a, b);
        const float o = other();
        return kKind == Ps2LiveSum::Add               ? ps2FloatAddFast(o, product)
               : kKind == Ps2LiveSum::SubtractProduct ? ps2FloatSubFast(o, product)
                                                      : ps2FloatSubFast(product, o);
    }
    inRange = true;
    product = p;
    return s;
}
template <Ps2LiveSum kKind, typename Other>
inline float ps2FloatLiveSum(float& product, float a, float b, float c, Other other) {
    bool inRange;
    return ps2FloatLiveSum<kKind>(product, a, b, c, other, inRange);
}
// The forms the translation writes: c a register, or (with ca and cb) the untested product of ca
// and cb whose register the sum overwrites.
inline float ps2FloatAddLive(float& product, float a, float b, float c) {
    return ps2FloatLiveSum<Ps2LiveSum::Add>(product, a, b, c, [=] { return c; });
}
inline float ps2FloatSubLive(float& product, float a, float b, float c) {
    return ps2FloatLiveSum<Ps2LiveSum::SubtractProduct>(product, a, b, c, [=] { return c; });
}
inline float ps2FloatSubFromLive(float& product, float a, float b, float c) {
    return ps2FloatLiveSum<Ps2LiveSum::SubtractFromProduct>(product, a, b, c, [=] { return c; });
}
inline float ps2FloatAddLive(float& product, float a, float b, float c, float ca, float cb) {
    return ps2FloatLiveSum<Ps2LiveSum::Add>(product, a, b, c, [=] { return ps2FloatMulFast(ca, cb); });
}
inline float ps2FloatSubLive(float& product, float a, float b, float c, float ca, float cb) {
    return ps2FloatLiveSum<Ps2LiveSum::SubtractProduct>(product, a, b, c,
                                                        [=] { return ps2FloatMulFast(ca, cb); });
}
inline float ps2FloatSubFromLive(float& product, float a, float b, float c, float ca, float cb) {
    return ps2FloatLiveSum<Ps2LiveSum::SubtractFromProduct>(product, a, b, c,
                                                            [=] { return ps2FloatMulFast(ca, cb); });
}
// The same, telling in `inRange` whether the sum lay in the range (see ps2FloatSumOr).
inline float ps2FloatAddLive(float& product, float a, float b, float c, bool& inRange) {
    return ps2FloatLiveSum<Ps2LiveSum::Add>(
        product, a, b, c, [=] { return c; }, inRange);
}
inline float ps2FloatSubLive(float& product, float a, float b, float c, bool& inRange) {
    return ps2FloatLiveSum<Ps2LiveSum::SubtractProduct>(
        product, a, b, c, [=] { return c; }, inRange);
}
inline float ps2FloatSubFromLive(float& product, float a, float b, float c, bool& inRange) {
    return ps2FloatLiveSum<Ps2LiveSum::SubtractFromProduct>(
        product, a, b, c, [=] { return c; }, inRange);
}
inline float ps2FloatAddLive(float& product, float a, float b, float c, float ca, float cb, bool& inRange) {
    return ps2FloatLiveSum<Ps2LiveSum::Add>(
        product, a, b, c, [=] { return ps2FloatMulFast(ca, cb); }, inRange);
}
inline float ps2FloatSubLive(float& product, float a, float b, float c, float ca, float cb, bool& inRange) {
    return ps2FloatLiveSum<Ps2LiveSum::SubtractProduct>(
        product, a, b, c, [=] { return ps2FloatMulFast(ca, cb); }, inRange);
}
inline float ps2FloatSubFromLive(float& product, float a, float b, float c, float ca, float cb,
                                 bool& inRange) {
    return ps2FloatLiveSum<Ps2LiveSum::SubtractFromProduct>(
        product, a, b, c, [=] { return ps2FloatMulFast(ca, cb); }, inRange);
}

// A power of two whose products with the values of the sums' range stay exact and ordinary: 2^k
// with |k| <= 31, either sign (no mantissa bits, exponent 96 to 158).
inline constexpr bool ps2FloatIsRangeScale(uint32_t bits) {
    return (bits & 0x7FFFFFu) == 0 && ((bits >> 23) & 0xFFu) - 96u <= 62u;
}
// MUL.S of a and b, one of them such a power of two, where `inRange` says that the other passed the
// sums' range test (exponents 32 to 223): the product is that operand with its exponent moved by k
// into 1 to 254, exact, which is what the fast form gives. Otherwise the fast form decides.
inline float ps2FloatMulScaled(float a, float b, bool inRange) {
    return inRange ? a * b : ps2FloatMulFast(a, b);
}

// Values proven in range: zeros and magnitudes in [2^-51, 2^33). Where every float input of a loop
// nest is such a value, each product of two of them and each sum that adds one of them or such a
// product to an accumulator is an ordinary host result or an exact zero, which is what the fast
// forms return, so the nest may run the host operations with no test at all. Every input and
// product is a multiple of 2^-125 (a product's magnitude is at least 2^-102, a normal), and so is
// every sum (a rounded sum whose last place would lie below that is exact): a non-zero sum is never
// a denormal. A product lies below 2^66, and a nest whose every level makes fewer than 2^15 passes
// adds far fewer than 2^61 of them: no sum reaches 2^127.
inline constexpr uint32_t kPs2ProvenExponentLow = 127 - 51;
inline constexpr uint32_t kPs2ProvenExponentHigh = 127 + 32;
// The most bytes a proof scans: larger windows are left to the copy with the tests.
inline constexpr int64_t kPs2ProvenScanBytes = 1024;
// A pattern doubled (its sign dropped) lies in the range when it is zero or, taken from its lowest
// value and shifted by 2^31 so that a signed compare serves, below the range's width.
inline constexpr int32_t kPs2ProvenShift = static_cast<int32_t>(0x80000000u - (kPs2ProvenExponentLow << 24));
inline constexpr int32_t kPs2ProvenLimit =
    static_cast<int32_t>(0x80000000u + ((kPs2ProvenExponentHigh - kPs2ProvenExponentLow + 1) << 24));
inline bool ps2FloatInProvenRange(float x) {
    const uint32_t doubled = ps2FloatBits(x) * 2u;
    return doubled == 0 ||
           static_cast<int32_t>(doubled + static_cast<uint32_t>(kPs2ProvenShift)) < kPs2ProvenLimit;
}
// All ones in the lanes of four patterns that are in the range.
inline __m128i ps2FloatProvenLanes(__m128i patterns) {
    const __m128i doubled = _mm_add_epi32(patterns, patterns);
    const __m128i inside = _mm_cmplt_epi32(_mm_add_epi32(doubled, _mm_set1_epi32(kPs2ProvenShift)),
                                           _mm_set1_epi32(kPs2ProvenLimit));
    return _mm_or_si128(inside, _mm_cmpeq_epi32(doubled, _mm_setzero_si128()));
}
// Whether every word of RDRAM's bytes [from, to) is in that range, for a window the loop guard has
// placed in plain RDRAM, with the lanes of the words tested four at a time ANDed into `inside` (all
// ones where they are all in it): false where `from` is not word-aligned (a load there would read
// across two words) or the window is larger than the scan takes, or where one of fewer than four
// words, tested one at a time, is not in the range. The last four end at `to` (again over some
// tested already).
inline bool ps2FloatWordsProvenInto(const uint8_t* rdram, int64_t from, int64_t to, __m128i& inside) {
    if (from % 4 != 0 || to - from > kPs2ProvenScanBytes)
        return false;
    if (to - from < 16) {
        for (int64_t at = from; at < to; at += 4) {
            uint32_t word;
            __builtin_memcpy(&word, rdram + at, 4);
            if (!ps2FloatInProvenRange(ps2FloatFromBits(word)))
                return false;
        }
        return true;
    }
    auto lanes = [&](int64_t at) {
        return ps2FloatProvenLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rdram + at)));
    };
    inside = _mm_and_si128(inside, lanes(to - 16));
    for (int64_t at = from; at < to - 16; at += 16)
        inside = _mm_and_si128(inside, lanes(at));
    return true;
}
inline bool ps2FloatWordsInProvenRange(const uint8_t* rdram, int64_t from, int64_t to) {
    __m128i inside = _mm_set1_epi32(-1);
    return ps2FloatWordsProvenInto(rdram, from, to, inside) && _mm_movemask_epi8(inside) == 0xFFFF;
}

// The quotient q of a and b is the console's when all three are ordinary. One test each: three
// tests that fall through cost fewer host instructions than the lowest of the three keys.
inline bool ps2FloatDivIsPlain(float a, float b, float q) {
    return !ps2FloatIsEdge(a) && !ps2FloatIsEdge(b) && !ps2FloatIsEdge(q);
}
inline float ps2FloatDiv(float a, float b) {
    const float q = a / b;
    if (ps2FloatDivIsPlain(a, b, q)) [[likely]]
        return q;
    return ps2FloatDivSlow(a, b);
}

// SQRT.S: the host root where x is positive and ordinary, whose root then is too; zeros, negative
// values and exponents 0 and 255 go through ps2FloatSqrtSlow. One unsigned compare on the pattern.
inline bool ps2FloatSqrtIsPlain(float x) {
    return ps2FloatBits(x) - 0x00800000u < 0x7F000000u;
}
inline float ps2FloatSqrt(float x) {
    if (ps2FloatSqrtIsPlain(x)) [[likely]]
        return hostSqrtf(x);
    return ps2FloatSqrtSlow(x);
}

// RSQRT.S: a over the root of b by the division and square-root rules, rounded once as the
// console does (not the quotient of a rounded root). The root of a b with exponent 0 is +0, so the
// result is then the maximum with a's sign. This is the whole rule; ps2FloatRsqrt is its fast form.
float ps2FloatRsqrtSlow(float a, float b);

// RSQRT.S inline while both operands are ordinary and the double quotient lies in the single range,
// where the rule narrows it as it stands: true with that quotient in `r`; false where the
// out-of-line form must decide (always for a b with exponent 0 or 255).
inline bool ps2FloatRsqrtInline(float a, float b, float& r) {
    if (!ps2FloatIsEdge(a) && !ps2FloatIsEdge(b)) [[likely]] {
        const double root =
            _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(__builtin_fabs(double{b}))));
        const double quotient = double{a} / root;
        const double magnitude = __builtin_fabs(quotient);
        if (magnitude >= 0x1p-126 && magnitude < 0x1p128) [[likely]] {
            r = static_cast<float>(quotient);
            return true;
        }
    }
    return false;
}
// RSQRT.S: the inline form where it serves, else ps2FloatRsqrtSlow.
inline float ps2FloatRsqrt(float a, float b) {
    if (float r; ps2FloatRsqrtInline(a, b, r)) [[likely]]
        return r;
    return ps2FloatRsqrtSlow(a, b);
}

// MADD.S / MSUB.S once the host product failed the inline test: the product of the console
// readings, rounded to a single's precision but not clamped, then the sum, narrowed once. A product
// below the range is a signed zero as every result is; one beyond the largest magnitude keeps its
// size, so the maximum minus an overflowing product is the negative maximum, not 0.
float ps2FloatMaddSlow(float acc, float a, float b, bool subtract);

// MADD.S / MSUB.S: the product and the sum are rounded separately, never fused. ADDA.S, SUBA.S and
// MULA.S are the fast forms written to the accumulator; MADDA.S and MSUBA.S these two.
inline float ps2FloatMadd(float acc, float a, float b) {
    const float p = a * b;
    if (ps2FloatIsEdge(p)) [[unlikely]] {
        if (ps2FloatEdgeIsNonZero(p))
            return ps2FloatMaddSlow(acc, a, b, false);
    }
    return ps2FloatAddFast(acc, p);
}
inline float ps2FloatMsub(float acc, float a, float b) {
    const float p = a * b;
    if (ps2FloatIsEdge(p)) [[unlikely]] {
        if (ps2FloatEdgeIsNonZero(p))
            return ps2FloatMaddSlow(acc, a, b, true);
    }
    return ps2FloatSubFast(acc, p);
}

// DIV.S: sets the sticky divide-by-zero bit when the divisor is +0 or -0 (tested on the pattern, so
// a host that treats denormals as zero cannot change it), then divides. A zero divisor never passes
// the inline test, so the bit is tested on the out-of-line path only.
inline float ps2FpuDiv(uint32_t& fcr31, float a, float b) {
    const float q = a / b;
    if (ps2FloatDivIsPlain(a, b, q)) [[likely]]
        return q;
    if ((ps2FloatBits(b) & kPs2FloatMagnitude) == 0)
        fcr31 |= R5900Context::kFcr31DivideByZero;
    return ps2FloatDivSlow(a, b);
}

// RSQRT.S: the root is a zero, and the divide-by-zero bit is set, exactly when b's exponent is 0;
// such a b never takes the inline path, so the bit is tested on the out-of-line one only.
inline float ps2FpuRsqrt(uint32_t& fcr31, float a, float b) {
    if (float r; ps2FloatRsqrtInline(a, b, r)) [[likely]]
        return r;
    if (ps2FloatExponentField(b) == 0)
        fcr31 |= R5900Context::kFcr31DivideByZero;
    return ps2FloatRsqrtSlow(a, b);
}

// Order of the console's reading as a signed integer: sign-magnitude, exponent 0 is zero (so +0,
// -0 and denormal patterns are equal), exponent 255 is above every smaller exponent.
inline int32_t ps2FloatOrderKey(float x) {
    const uint32_t bits = ps2FloatBits(x);
    const int32_t magnitude =
        (bits & kPs2FloatExponent) == 0 ? 0 : static_cast<int32_t>(bits & kPs2FloatMagnitude);
    return (bits & kPs2FloatSign) != 0 ? -magnitude : magnitude;
}
inline bool ps2FloatCompareEqual(float a, float b) {
    return ps2FloatOrderKey(a) == ps2FloatOrderKey(b);
}
inline bool ps2FloatCompareLess(float a, float b) {
    return ps2FloatOrderKey(a) < ps2FloatOrderKey(b);
}
inline bool ps2FloatCompareLessEqual(float a, float b) {
    return ps2FloatOrderKey(a) <= ps2FloatOrderKey(b);
}
// The compares again, for a loop whose one operand does not change in it (the other is "probed").
// The order key of the held operand becomes a bound on the probed one's pattern: key(x) > k exactly
// when (pattern of x ^ flip) >= bound as unsigned numbers. The bound is built without selects, so
// the host compiler moves it out of the loop, and each pass costs one exclusive or and one compare
// in place of the probed operand's key (about eight host instructions).
struct Ps2FloatOrderBound {
    uint32_t flip;
    uint64_t bound;
};
// ps2FloatOrderKey without selects.
inline int32_t ps2FloatOrderKeyArithmetic(float x) {
    const uint32_t bits = ps2FloatBits(x);
    const uint32_t magnitude = bits & kPs2FloatMagnitude;
    const uint32_t kept = magnitude & (0u - static_cast<uint32_t>(magnitude >= 0x800000u));
    const uint32_t negative = static_cast<uint32_t>(static_cast<int32_t>(bits) >> 31);
    return static_cast<int32_t>((kept ^ negative) - negative);
}
// The patterns whose key exceeds k, for any k (keys are sign-magnitude words with every
// exponent-0 pattern at 0): for k >= 0, positive words above max(k, 0x7FFFFF), taken with the sign
// bit flipped so that one unsigned compare orders them; for k < 0, every positive pattern and the
// negative ones whose magnitude lies below max(-k, 0x800000), taken inverted.
inline Ps2FloatOrderBound ps2FloatAboveKey(int64_t k) {
    const int64_t negative = k >> 63;
    const int64_t above = k + 1 > 0x800000 ? k + 1 : 0x800000;
    const int64_t below = k < -0x800000 ? k : -0x800000;
    return {kPs2FloatSign | static_cast<uint32_t>(negative),
            static_cast<uint64_t>(int64_t{kPs2FloatSign} + ((above & ~negative) | (below & negative)))};
}
inline bool ps2FloatIsAbove(uint32_t bits, Ps2FloatOrderBound b) {
    return uint64_t{bits ^ b.flip} >= b.bound;
}
// key(a) < key(b) and key(a) <= key(b), with a held (the bound made from it) or b held (then the
// probe is -a against the bound of -b: negation reverses the order exactly).
inline bool ps2FloatCompareLessHeldFirst(float a, float b) {
    return ps2FloatIsAbove(ps2FloatBits(b), ps2FloatAboveKey(ps2FloatOrderKeyArithmetic(a)));
}
inline bool ps2FloatCompareLessHeldSecond(float a, float b) {
    return ps2FloatIsAbove(ps2FloatBits(a) ^ kPs2FloatSign,
                           ps2FloatAboveKey(-int64_t{ps2FloatOrderKeyArithmetic(b)}));
}
inline bool ps2FloatCompareLessEqualHeldFirst(float a, float b) {
    return ps2FloatIsAbove(ps2FloatBits(b), ps2FloatAboveKey(int64_t{ps2FloatOrderKeyArithmetic(a)} - 1));
}
inline bool ps2FloatCompareLessEqualHeldSecond(float a, float b) {
    return ps2FloatIsAbove(ps2FloatBits(a) ^ kPs2FloatSign,
                           ps2FloatAboveKey(-int64_t{ps2FloatOrderKeyArithmetic(b)} - 1));
}
// CTC1 to FCR31: the writable bits from the value, the fixed bits set; the divide-by-zero bit DIV.S
// sets is not one of the console's and stays as it is.
inline uint32_t ps2FpuWriteFcr31(uint32_t fcr31, uint32_t value) {
    return (value & R5900Context::kFcr31Writable) | (fcr31 & R5900Context::kFcr31DivideByZero) |
           R5900Context::kFcr31Fixed;
}

// The condition bit C that C.cond.S writes and BC1T / BC1F read.
inline bool ps2FpuCondition(uint32_t fcr31) {
    return (fcr31 & R5900Context::kFcr31Condition) != 0;
}
// C.cond.S: only the condition bit changes.
inline uint32_t ps2FpuSetCondition(uint32_t fcr31, bool condition) {
    return condition ? (fcr31 | R5900Context::kFcr31Condition) : (fcr31 & ~R5900Context::kFcr31Condition);
}

// MIN.S / MAX.S: fs when strictly smaller / larger by the console order, else ft; no clamping.
inline float ps2FloatMin(float fs, float ft) {
    return ps2FloatCompareLess(fs, ft) ? fs : ft;
}
inline float ps2FloatMax(float fs, float ft) {
    return ps2FloatCompareLess(ft, fs) ? fs : ft;
}

// Lanes of `values` truncated toward zero, saturated by the signs of the lanes of `signs`. The host
// gives INT32_MIN for every value it cannot truncate (magnitudes of 2^31 and more, infinities,
// NaNs), -2^31 included: it stands for itself where the sign is negative and for INT32_MAX
// otherwise. Exponent-0 patterns lie below 1, so their 0 stands as the host gives it. (The
// four-lane conversion serves single values too: the host's scalar one is slower on its own.)
inline __m128i ps2TruncateSaturatedM128(__m128 values, __m128 signs) {
    const __m128i truncated = _mm_cvttps_epi32(values);
    const __m128i saturated = _mm_cmpeq_epi32(truncated, _mm_set1_epi32(INT32_MIN));
    const __m128i negative = _mm_srai_epi32(_mm_castps_si128(signs), 31);
    return _mm_add_epi32(truncated, _mm_andnot_si128(negative, saturated));
}

// CVT.W.S and the VU0 float-to-integer conversions: truncation toward zero, saturation by sign
// for magnitudes of 2^31 and more and for every exponent-255 pattern.
inline int32_t ps2FloatToInt32(float x) {
    const __m128 v = _mm_set_ss(x);
    return _mm_cvtsi128_si32(ps2TruncateSaturatedM128(v, v));
}
// CVT.W.S as the FPU register holds its result: the word's pattern, kept in the vector register.
inline float ps2FloatToWordPattern(float x) {
    const __m128 v = _mm_set_ss(x);
    return _mm_cvtss_f32(_mm_castsi128_ps(ps2TruncateSaturatedM128(v, v)));
}
// CVT.S.W: the pattern read as a signed integer, rounded to nearest even.
inline float ps2Int32ToFloat(int32_t value) {
    return static_cast<float>(value);
}

} // namespace nxr
