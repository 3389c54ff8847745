#pragma once

// Small inline helpers of the translated guest code. Every generated translation unit includes
// this header, so each compiled unit carries its own copies of what it uses; none of them
// allocates, and only the rare paths call out of line. Runtime code uses readGprWord as well.

#include <cstdint>
#include <cstring>
#include <utility>

#include "nxrRuntime/ee/Ps2Float.h"
#include "nxrRuntime/ee/R5900Context.h"

namespace nxr {

constexpr uint32_t kFastRdramSize = 0x2000000u;
constexpr uint32_t kFastRdramMask = kFastRdramSize - 1;

// ---- Address tests of the memory fast path ----

constexpr bool addressInRange(uint32_t address, uint32_t base, uint32_t size) {
    return address - base < size;
}
constexpr uint32_t stripSegmentBits(uint32_t address) {
    return address & 0x1FFFFFFFu;
}
constexpr bool isTlbMappedAddress(uint32_t address) {
    return address >= 0xC0000000u;
}

// The physical address the range test works on: the uncached mirror (0x20000000-0x3FFFFFFF) and
// the kernel segments (0x80000000-0xBFFFFFFF) lose their segment bits; the user segment below
// 0x20000000 is physical already; every other address is left as it is, so it tests as slow.
// Segments 0, 1, 4 and 5 (address >> 29) are the masked ones: bit set in 0x33.
constexpr uint32_t fastPathPhysical(uint32_t address) {
    const bool mapped = ((0x33u >> (address >> 29)) & 1u) != 0;
    return mapped ? stripSegmentBits(address) : address;
}

// Everything that is not RDRAM needs emulation: VU memories and registers (0x11000000-0x1100FFFF),
// hardware and GS registers, BIOS, scratchpad and physical addresses where nothing is mapped.
constexpr bool isSlowPhysicalAddress(uint32_t physical) {
    return physical >= kFastRdramSize;
}

constexpr bool needsSlowPath(uint32_t address) {
    return isTlbMappedAddress(address) || isSlowPhysicalAddress(fastPathPhysical(address));
}

constexpr bool fitsInRdram(uint32_t offset, uint32_t size) {
    return offset <= kFastRdramSize - size;
}

// The R5900 ignores the low four address bits of LQ, SQ, LQC2 and SQC2.
constexpr uint32_t quadwordAddress(uint32_t address) {
    return address & ~0xFu;
}

// ---- RDRAM access with wrap-around at the end of the 32 MiB ----

template <typename T>
inline T rdramReadWrap(const uint8_t* rdram, uint32_t address) {
    const uint32_t offset = address & kFastRdramMask;
    T value;
    if (fitsInRdram(offset, sizeof(T))) [[likely]] {
        std::memcpy(&value, rdram + offset, sizeof(T));
    } else {
        uint8_t bytes[sizeof(T)];
        for (uint32_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = rdram[(address + i) & kFastRdramMask];
        }
        std::memcpy(&value, bytes, sizeof(T));
    }
    return value;
}

template <typename T>
inline void rdramWriteWrap(uint8_t* rdram, uint32_t address, const T& value) {
    const uint32_t offset = address & kFastRdramMask;
    if (fitsInRdram(offset, sizeof(T))) [[likely]] {
        std::memcpy(rdram + offset, &value, sizeof(T));
    } else {
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (uint32_t i = 0; i < sizeof(T); ++i) {
            rdram[(address + i) & kFastRdramMask] = bytes[i];
        }
    }
}

inline uint8_t rdramRead8(const uint8_t* rdram, uint32_t address) {
    return rdram[address & kFastRdramMask];
}
inline uint16_t rdramRead16Wrap(const uint8_t* rdram, uint32_t a) {
    return rdramReadWrap<uint16_t>(rdram, a);
}
inline uint32_t rdramRead32Wrap(const uint8_t* rdram, uint32_t a) {
    return rdramReadWrap<uint32_t>(rdram, a);
}
inline uint64_t rdramRead64Wrap(const uint8_t* rdram, uint32_t a) {
    return rdramReadWrap<uint64_t>(rdram, a);
}
inline Reg128 rdramRead128Wrap(const uint8_t* rdram, uint32_t a) {
    return rdramReadWrap<Reg128>(rdram, a);
}
inline void rdramWrite8(uint8_t* rdram, uint32_t address, uint8_t value) {
    rdram[address & kFastRdramMask] = value;
}
inline void rdramWrite16Wrap(uint8_t* rdram, uint32_t a, uint16_t v) {
    rdramWriteWrap(rdram, a, v);
}
inline void rdramWrite32Wrap(uint8_t* rdram, uint32_t a, uint32_t v) {
    rdramWriteWrap(rdram, a, v);
}
inline void rdramWrite64Wrap(uint8_t* rdram, uint32_t a, uint64_t v) {
    rdramWriteWrap(rdram, a, v);
}
inline void rdramWrite128Wrap(uint8_t* rdram, uint32_t a, const Reg128& v) {
    rdramWriteWrap(rdram, a, v);
}

// The common case of an n-byte access, decided by one comparison: the access lies wholly in
// RDRAM without wrapping, and `physical` (= fastPathPhysical) is its RDRAM offset. Anything else
// (emulated memory, or the last bytes of RDRAM) takes the checked forms above.
constexpr bool isPlainRdramAccess(uint32_t physical, uint32_t size) {
    return physical <= kFastRdramSize - size;
}

// The fast path of translated loads and stores: the RDRAM offset of an n-byte access that lies
// wholly in RDRAM or one of its mirrors without wrapping, else kNotFastRdram. The user segment's
// image takes one comparison. The rest (the wrap at the end of RDRAM, emulated memory) goes out of
// line to loadOther / storeOther (TranslatedRuntimeCalls.h).
inline constexpr uint32_t kNotFastRdram = 0xFFFFFFFFu;
constexpr uint32_t fastRdramOffset(uint32_t address, uint32_t size) {
    if (isPlainRdramAccess(address, size)) [[likely]]
        return address;
    const uint32_t physical = fastPathPhysical(address);
    return isPlainRdramAccess(physical, size) ? physical : kNotFastRdram;
}
template <typename T>
inline T rdramLoad(const uint8_t* rdram, uint32_t offset) {
    T value;
    std::memcpy(&value, rdram + offset, sizeof(T));
    return value;
}
template <typename T>
inline void rdramStore(uint8_t* rdram, uint32_t offset, const T& value) {
    std::memcpy(rdram + offset, &value, sizeof(T));
}
// The same in a loop's copy whose guard has shown that `word` + `displacement` lies in RDRAM and that
// `word`, a base register's value, does not wrap round below 0 either: formed in 64 bits, the sum
// folds into the host's addressing mode.
template <typename T>
inline T rdramLoadAt(const uint8_t* rdram, uint32_t word, int32_t displacement) {
    T value;
    std::memcpy(&value, rdram + (int64_t{word} + displacement), sizeof(T));
    return value;
}
template <typename T>
inline void rdramStoreAt(uint8_t* rdram, uint32_t word, int32_t displacement, const T& value) {
    std::memcpy(rdram + (int64_t{word} + displacement), &value, sizeof(T));
}
// The same with the base's value held in 64 bits (it lies in RDRAM at the access): no extension.
template <typename T>
inline T rdramLoadAt(const uint8_t* rdram, uint64_t base, int32_t displacement) {
    T value;
    std::memcpy(&value, rdram + (static_cast<int64_t>(base) + displacement), sizeof(T));
    return value;
}
template <typename T>
inline void rdramStoreAt(uint8_t* rdram, uint64_t base, int32_t displacement, const T& value) {
    std::memcpy(rdram + (static_cast<int64_t>(base) + displacement), &value, sizeof(T));
}
// A loop guard's condition, marked as the way taken: GCC then lays the guarded copies out as the
// hot path and keeps their registers out of the stack slots it gives the checked loop's (normalise
// stored a word every pass).
inline bool guardHolds(bool holds) {
    return __builtin_expect(holds, 1);
}
// MUL.S whose result replaces an operand that a guarded loop's copy loaded from RDRAM at `base` plus
// `displacement` in the same pass (`again`: 1 the first operand, 2 the second, 3 both): ps2FloatMulFast,
// whose out-of-line path reads that operand there again, so that the host keeps no copy of the old
// value across the test (in a loop, a register copy at the end of every pass).
template <typename Base>
inline float ps2FloatMulFastAgain(float a, float b, const uint8_t* rdram, Base base, int32_t displacement,
                                  int again) {
    return ps2FloatResultOr(a * b, [=] {
        const float loaded = rdramLoadAt<float>(rdram, base, displacement);
        return ps2FloatMul(again & 1 ? loaded : a, again & 2 ? loaded : b);
    });
}

// ---- Loops whose accesses are tested once, before the loop ----

// A loop step's size, and how far a counter moving by `step` went from `from` to `to` in the
// step's direction, both in word arithmetic.
constexpr uint32_t loopStepMagnitude(int32_t step) {
    return step < 0 ? 0u - static_cast<uint32_t>(step) : static_cast<uint32_t>(step);
}
constexpr uint32_t loopDistanceMoved(uint32_t from, uint32_t to, int32_t step) {
    return step < 0 ? from - to : to - from;
}
// The passes a counter moving by `step` (not 0) took from `from` to `to`.
constexpr uint32_t loopPassesMoved(uint32_t from, uint32_t to, int32_t step) {
    return loopDistanceMoved(from, to, step) / loopStepMagnitude(step);
}

// How many passes after this one a loop makes before its counter, `counter` at its compare now and
// moving by `step` per pass in word arithmetic, equals `limit` there; UINT64_MAX when no pass
// count is known (the distance is no multiple of the step, so the counter may meet the limit only
// after wrapping round, or never).
constexpr uint64_t loopPassesUntil(uint32_t counter, uint32_t limit, int32_t step) {
    const uint32_t magnitude = loopStepMagnitude(step);
    const uint32_t distance = loopDistanceMoved(counter, limit, step);
    if (magnitude == 0 || distance % magnitude != 0)
        return UINT64_MAX;
    return distance / magnitude;
}

// True when a loop's yield checks of `ticks` each (below 2^31) cannot fire in passes 0..`passes`,
// which take at most passes + 1 back edges: the open budget covers them all. A bounded loop makes
// fewer than 2^32 passes, so the product cannot overflow, and a host compiler that knows the pass
// count's range drops the first test; no budget covers an unbounded loop.
constexpr bool tickBudgetCoversPasses(int64_t budget, uint64_t passes, uint32_t ticks) {
    return passes <= UINT32_MAX && static_cast<int64_t>(passes + 1) * ticks <= budget;
}

// How many arrivals at a loop's compare after this one a copy of the loop without yield checks may
// make, given that `edgesBefore` back edges (0 or 1) come before the first: the last the open budget
// covers with all the back edges before it, or the loop's own `passes` where the budget covers those.
// UINT64_MAX when it covers not even the back edges before the first arrival. At most 2^15 (a
// budget counts far fewer): the counter's values at those arrivals differ for any step up to 2^16.
constexpr uint64_t countedLoopPasses(int64_t budget, uint64_t passes, uint32_t ticks, uint32_t edgesBefore) {
    constexpr uint64_t kMostCounted = uint64_t{1} << 15;
    if (budget < 0 || static_cast<uint64_t>(budget) / ticks < edgesBefore)
        return UINT64_MAX;
    uint64_t covered = static_cast<uint64_t>(budget) / ticks - edgesBefore;
    covered = covered < kMostCounted ? covered : kMostCounted;
    return passes < covered ? passes : covered;
}

// The ticks of the back edges a loop nest takes in passes 0..`passes` of its outer loop, each with
// passes 0..`innerPasses` of its inner loop, at `ticks` (below 2^31) each; more than any budget
// holds where either count reaches 2^15 (a budget counts far fewer back edges).
constexpr int64_t loopNestTicks(uint64_t passes, uint64_t innerPasses, uint32_t ticks) {
    constexpr uint64_t kMostCounted = uint64_t{1} << 15;
    if (passes >= kMostCounted || innerPasses >= kMostCounted)
        return INT64_MAX;
    return static_cast<int64_t>((passes + (passes + 1) * innerPasses) * ticks);
}

// The same for a nest of three loops: passes 0..`passes` of the outer loop, each with passes
// 0..`innerPasses` of the middle one, each with passes 0..`deepestPasses` of the innermost one.
constexpr int64_t loopNest3Ticks(uint64_t passes, uint64_t innerPasses, uint64_t deepestPasses,
                                 uint32_t ticks) {
    const int64_t middle = loopNestTicks(innerPasses, deepestPasses, 1);
    if (passes >= uint64_t{1} << 15 || middle >= int64_t{1} << 31)
        return INT64_MAX;
    return static_cast<int64_t>((passes + (passes + 1) * static_cast<uint64_t>(middle)) * ticks);
}

// The value a loop counter moving by `step` per pass holds `passes` passes after `counter`.
constexpr uint32_t loopCounterAfter(uint32_t counter, uint64_t passes, int32_t step) {
    return counter + static_cast<uint32_t>(passes) * static_cast<uint32_t>(step);
}

// The value of a loop counter moving by `step` per pass, when a register that moves by `pointerStep`
// in lockstep with it went from `pointerFrom` (where the counter was `counterFrom`) to `pointer`.
constexpr uint32_t loopCounterAlong(uint32_t counterFrom, uint32_t pointerFrom, uint32_t pointer,
                                    int32_t pointerStep, int32_t step) {
    return loopCounterAfter(counterFrom, loopPassesMoved(pointerFrom, pointer, pointerStep), step);
}

// The ticks of the back edges a loop took while its counter moved from `from` to `counter` by `step`
// per back edge. The counter is taken as it stands at the loop's exit: left to itself the compiler
// works the count out from the counter's value of the pass before, which it then keeps in a register
// of its own through the whole loop.
inline int64_t loopTicksSince(uint32_t from, uint32_t counter, int32_t step, uint32_t ticks) {
    asm("" : "+r"(counter));
    return static_cast<int64_t>(loopPassesMoved(from, counter, step)) * ticks;
}

// True when the window [base + low, base + high), moved by `stride` per pass, lies wholly in RDRAM
// below 32 MiB in each of passes 0..`passes` (so that its addresses never wrap either).
constexpr bool loopWindowInRdram(uint32_t base, int64_t low, int64_t high, int64_t stride, uint64_t passes) {
    // More passes than RDRAM has bytes cannot fit either, with a stride below 2^31 in magnitude; the
    // test is only against the product's overflow, and a host compiler that knows the pass count's
    // range drops it.
    if (stride != 0 && passes > UINT32_MAX)
        return false;
    const int64_t move = stride * static_cast<int64_t>(stride != 0 ? passes : 0);
    const int64_t from = static_cast<int64_t>(base) + low + (move < 0 ? move : 0);
    const int64_t to = static_cast<int64_t>(base) + high + (move > 0 ? move : 0);
    return from >= 0 && to <= int64_t{kFastRdramSize};
}

// The same for the accesses of an inner loop: the window moves by `innerStride` in each of its
// passes 0..`innerPasses` and by `stride` in each of the outer loop's passes 0..`passes`.
constexpr bool loopNestWindowInRdram(uint32_t base, int64_t low, int64_t high, int64_t innerStride,
                                     uint64_t innerPasses, int64_t stride, uint64_t passes) {
    if ((innerStride != 0 && innerPasses > UINT32_MAX) || (stride != 0 && passes > UINT32_MAX))
        return false;
    const int64_t inner = innerStride * static_cast<int64_t>(innerStride != 0 ? innerPasses : 0);
    const int64_t outer = stride * static_cast<int64_t>(stride != 0 ? passes : 0);
    const int64_t from = static_cast<int64_t>(base) + low + (inner < 0 ? inner : 0) + (outer < 0 ? outer : 0);
    const int64_t to = static_cast<int64_t>(base) + high + (inner > 0 ? inner : 0) + (outer > 0 ? outer : 0);
    return from >= 0 && to <= int64_t{kFastRdramSize};
}

// The float proof of a loop nest whose windows the guard has placed in RDRAM: every word the
// `scanned` loads can read is zero or in the proven range (Ps2Float.h), and no `stored` bytes
// overlap them, so nothing the nest stores changes a value it loads. Each list holds pairs of the
// first byte and the number of bytes, worked out in the guard (where the host compiler knows the
// strides). The windows are unrolled, so that they share the scan's constants and one final test.
struct RdramBytes {
    uint64_t from;
    uint64_t length;
};
template <size_t kStored>
inline bool rdramBytesApart(const RdramBytes& w, const RdramBytes (&stored)[kStored]) {
    const int64_t from = static_cast<int64_t>(w.from), to = from + static_cast<int64_t>(w.length);
    for (const RdramBytes& o : stored)
        if (static_cast<int64_t>(o.from) < to && from < static_cast<int64_t>(o.from + o.length))
            return false;
    return true;
}
template <size_t kScanned, size_t kStored>
inline bool loopNestFloatsProven(const uint8_t* rdram, const RdramBytes (&scanned)[kScanned],
                                 const RdramBytes (&stored)[kStored]) {
    __m128i inside = _mm_set1_epi32(-1);
    const bool scans = [&]<size_t... kWindow>(std::index_sequence<kWindow...>) {
        return ((rdramBytesApart(scanned[kWindow], stored) &&
                 ps2FloatWordsProvenInto(
                     rdram, static_cast<int64_t>(scanned[kWindow].from),
                     static_cast<int64_t>(scanned[kWindow].from + scanned[kWindow].length), inside)) &&
                ...);
    }
    (std::make_index_sequence<kScanned>{});
    return scans && _mm_movemask_epi8(inside) == 0xFFFF;
}
// The same for a nest that stores nothing.
template <size_t kScanned>
inline bool loopNestFloatsProven(const uint8_t* rdram, const RdramBytes (&scanned)[kScanned]) {
    constexpr RdramBytes kNothing[1] = {{0, 0}};
    return loopNestFloatsProven(rdram, scanned, kNothing);
}

// The same for the accesses of the inner loop's own inner loop: the window moves by `deepestStride`
// in each of its passes 0..`deepestPasses` too.
constexpr bool loopNest3WindowInRdram(uint32_t base, int64_t low, int64_t high, int64_t deepestStride,
                                      uint64_t deepestPasses, int64_t innerStride, uint64_t innerPasses,
                                      int64_t stride, uint64_t passes) {
    if (deepestStride != 0 && deepestPasses > UINT32_MAX)
        return false;
    const int64_t deepest = deepestStride * static_cast<int64_t>(deepestStride != 0 ? deepestPasses : 0);
    return loopNestWindowInRdram(base, low + (deepest < 0 ? deepest : 0), high + (deepest > 0 ? deepest : 0),
                                 innerStride, innerPasses, stride, passes);
}

// Aligned units of the unaligned left/right forms: the caller has cleared the low bits already,
// so the unit never passes the end of RDRAM.
inline uint32_t rdramReadAligned32(const uint8_t* rdram, uint32_t a) {
    return rdramLoad<uint32_t>(rdram, a & kFastRdramMask);
}
inline uint64_t rdramReadAligned64(const uint8_t* rdram, uint32_t a) {
    return rdramLoad<uint64_t>(rdram, a & kFastRdramMask);
}
inline void rdramWriteAligned32(uint8_t* rdram, uint32_t a, uint32_t v) {
    rdramStore(rdram, a & kFastRdramMask, v);
}
inline void rdramWriteAligned64(uint8_t* rdram, uint32_t a, uint64_t v) {
    rdramStore(rdram, a & kFastRdramMask, v);
}

// Sixteen zero bytes: the value SQ and SQC2 store for a source that reads as zero.
inline constexpr uint8_t kZeroQuadword[16] = {};

// ---- Register values ----

// The low word of a register's value.
constexpr uint32_t lo32(uint64_t value) {
    return static_cast<uint32_t>(value);
}
constexpr uint64_t signExtend32(uint32_t value) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
}
// The write-back of a register kept as a word. The host compiler would otherwise compute the 64-bit
// value where the word is set, for every slow path that might store it, which costs a register
// and an instruction in every loop; in this form the extension stays in the path that stores.
inline uint64_t writeBackWord(uint32_t word) {
#if defined(__x86_64__) && defined(__GNUC__)
    uint64_t value;
    asm volatile("movslq %k1, %0" : "=r"(value) : "r"(word));
    return value;
#else
    return signExtend32(word);
#endif
}
// Non-zero unless `value` is a sign-extended word; OR several together to test them all at once.
constexpr uint64_t notSignExtended32(uint64_t value) {
    return (value + 0x80000000u) >> 32;
}
constexpr uint64_t joinWords64(uint32_t high, uint32_t low) {
    return (static_cast<uint64_t>(high) << 32) | low;
}
inline uint32_t gprWord(const Reg128& value, unsigned index) {
    return value.u32[index & 3];
}
inline uint64_t gprDoubleword(const Reg128& value, unsigned index) {
    return value.u64[index & 1];
}
inline void setGprLow64(Reg128* registers, unsigned n, const Reg128& value) {
    if (n != 0) {
        registers[n].u64[0] = value.u64[0];
    }
}
inline Reg128 makeQuadword(uint64_t low, uint64_t high) {
    Reg128 r;
    r.u64[0] = low;
    r.u64[1] = high;
    return r;
}

// The low 32 bits of GPR n as a signed value; 0 for GPR 0 and for numbers outside 1..31.
inline int32_t readGprWord(const R5900Context* ctx, int n) {
    return (n >= 1 && n <= 31) ? ctx->r[n].s32[0] : 0;
}

// ---- Multiply and divide ----

struct HiLo {
    uint64_t hi;
    uint64_t lo;
};

inline HiLo splitProduct(uint64_t product) {
    return {signExtend32(static_cast<uint32_t>(product >> 32)), signExtend32(static_cast<uint32_t>(product))};
}

inline HiLo divideSigned32(int32_t a, int32_t b) {
    if (b == 0) {
        return {signExtend32(static_cast<uint32_t>(a)), a < 0 ? 1u : ~uint64_t{0}};
    }
    if (a == INT32_MIN && b == -1) {
        return {0, signExtend32(0x80000000u)};
    }
    return {signExtend32(static_cast<uint32_t>(a % b)), signExtend32(static_cast<uint32_t>(a / b))};
}

inline HiLo divideUnsigned32(uint32_t a, uint32_t b) {
    if (b == 0) {
        return {signExtend32(a), ~uint64_t{0}};
    }
    return {signExtend32(a % b), signExtend32(a / b)};
}

// ---- Unaligned left/right merges (k = byte position of the address in its unit) ----

inline uint64_t mergeLwl(uint32_t memory, uint64_t reg, unsigned k) {
    const unsigned s = 24 - 8 * k;
    const uint32_t keep = s == 0 ? 0 : static_cast<uint32_t>(reg) & ((1u << s) - 1);
    return signExtend32((memory << s) | keep);
}
inline uint64_t mergeLwr(uint32_t memory, uint64_t reg, unsigned k) {
    if (k == 0) {
        return signExtend32(memory);
    }
    const uint32_t low = (static_cast<uint32_t>(reg) & (0xFFFFFFFFu << (32 - 8 * k))) | (memory >> (8 * k));
    return (reg & 0xFFFFFFFF00000000ull) | low;
}
inline uint64_t mergeLdl(uint64_t memory, uint64_t reg, unsigned k) {
    if (k == 7) {
        return memory;
    }
    const unsigned s = 56 - 8 * k;
    return (memory << s) | (reg & ((uint64_t{1} << s) - 1));
}
inline uint64_t mergeLdr(uint64_t memory, uint64_t reg, unsigned k) {
    if (k == 0) {
        return memory;
    }
    return (memory >> (8 * k)) | (reg & (~uint64_t{0} << (64 - 8 * k)));
}
inline uint32_t mergeSwl(uint32_t memory, uint64_t reg, unsigned k) {
    const unsigned s = 24 - 8 * k;
    const uint32_t r = static_cast<uint32_t>(reg);
    return s == 0 ? r : (memory & ~(0xFFFFFFFFu >> s)) | (r >> s);
}
inline uint32_t mergeSwr(uint32_t memory, uint64_t reg, unsigned k) {
    const uint32_t r = static_cast<uint32_t>(reg);
    return k == 0 ? r : (memory & ~(0xFFFFFFFFu << (8 * k))) | (r << (8 * k));
}
inline uint64_t mergeSdl(uint64_t memory, uint64_t reg, unsigned k) {
    const unsigned s = 56 - 8 * k;
    return s == 0 ? reg : (memory & ~(~uint64_t{0} >> s)) | (reg >> s);
}
inline uint64_t mergeSdr(uint64_t memory, uint64_t reg, unsigned k) {
    return k == 0 ? reg : (memory & ~(~uint64_t{0} << (8 * k))) | (reg << (8 * k));
}

// ---- Instructions the generator cannot translate yet ----

// Throws std::runtime_error "Untranslated guest instruction '<text>' at 0x<address>".
[[noreturn, gnu::cold]] void throwUntranslatedInstruction(uint32_t address, const char* text);

} // namespace nxr

#include "nxrRuntime/ee/TranslatedMmiHelpers.h"
