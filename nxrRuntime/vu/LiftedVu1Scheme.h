#pragma once

// What generated lifted VU1 programs are made of: the locals that hold VF, ACC and VI during a run,
// the record of the last VI write that a following branch may still see, and the small runtime
// functions their code calls. A pair costs one cycle; VF, VI and ACC results are visible to the
// next pair, stores land at once and an XGKICK sends its whole packet within its pair, while Q, the
// clip flag, MAC and status still land through the core's queues. The rules shared with the
// interpreter (clamping, CLIP, DIV, FTOI, the result check) are the interpreter's own functions.

#include <algorithm>
#include <cstring>
#include <utility>
#ifdef __SSE4_1__
#include <smmintrin.h>
#endif

#include "nxrRuntime/ee/Ps2Float.h"
#include "nxrRuntime/ee/Ps2Vu0Ops.h"
#include "nxrRuntime/vu/LiftedVu1.h"
#include "nxrRuntime/vu/VuCore.h"

namespace nxr {

// VF, ACC and VI of a run. VI keeps the interpreter's 32-bit slots, except for the registers of
// the program's `kViUnextended` set, written only by 16-bit sums (which the interpreter
// sign-extends): their locals hold the sum's 16 bits in the low half, whatever lies above (every
// read masks or extends them), so that a sum needs no extension, and they are sign-extended on
// the way back. Only the VF registers of the program's `kVfUsed` set
// (bit n: VFn), those it names anywhere, are loaded and written back.
struct LiftLocals {
    uint32_t vf[32][4];
    uint32_t acc[4];
    int32_t vi[16];
    // The clamped value of the registers the generator keeps a copy of, renewed at every write.
    uint32_t cvf[32][4];
    // Of some shadowed registers, their zero lanes as liftZeroLanes gives them, renewed with the
    // shadow: a multiply-add chain reads them without a compare of its own.
    uint32_t zvf[32][4];
};

struct LiftViWrite {
    uint64_t cycle = 0;    // VuCore::cycle when the write executed
    uint32_t oldValue = 0; // the register before it
    uint8_t reg = 0;       // 0: none
};

// The VF locals of a register set, a constant of the generated code, are copied register by
// register, spelled out at compile time: every local is then reached at a constant index from the
// start and its address never leaves the program (no closure holds it), so the compiler may keep
// the locals in host registers rather than in an array on the stack.
template <uint32_t kSet, int... kReg>
[[gnu::always_inline]] inline void liftCopyVf(uint32_t (&to)[32][4], const uint32_t (&from)[32][4],
                                              std::integer_sequence<int, kReg...>) {
    ((((kSet >> kReg) & 1) != 0 ? (void)std::memcpy(to[kReg], from[kReg], sizeof to[kReg]) : void()), ...);
}

// VI slot by slot, for the same reason (a copy of the whole array would be a library call).
template <int... kReg>
[[gnu::always_inline]] inline void liftCopyVi(int32_t (&to)[16], const int32_t (&from)[16],
                                              std::integer_sequence<int, kReg...>) {
    ((to[kReg] = from[kReg]), ...);
}

template <uint32_t kVfUsed>
[[gnu::always_inline]] inline void liftLoadLocals(const VuCore& core, LiftLocals& l) {
    liftCopyVf<kVfUsed>(l.vf, core.regs.vf, std::make_integer_sequence<int, 32>{});
    std::memcpy(l.acc, core.regs.acc, sizeof l.acc);
    liftCopyVi(l.vi, core.regs.vi, std::make_integer_sequence<int, 16>{});
}

[[gnu::always_inline]] inline void liftShadow(LiftLocals& l, int reg) {
    _mm_storeu_ps(reinterpret_cast<float*>(l.cvf[reg]), vuClamp4(l.vf[reg]));
}
// A register whose four lanes are all known clean is its own clamped value.
[[gnu::always_inline]] inline void liftShadowClean(LiftLocals& l, int reg) {
    std::memcpy(l.cvf[reg], l.vf[reg], sizeof l.cvf[reg]);
}
// `kEach` on every register of a set, a constant of the generated code, spelled out at compile time.
template <uint32_t kSet, void (*kEach)(LiftLocals&, int), int... kReg>
[[gnu::always_inline]] inline void liftEachVf(LiftLocals& l, std::integer_sequence<int, kReg...>) {
    ((((kSet >> kReg) & 1) != 0 ? kEach(l, kReg) : void()), ...);
}
template <uint32_t kShadowed>
[[gnu::always_inline]] inline void liftLoadShadows(LiftLocals& l) {
    liftEachVf<kShadowed, liftShadow>(l, std::make_integer_sequence<int, 32>{});
}

// A start right after a stop that followed an integer write: a branch in the first pair still
// sees the register's old value, as the interpreter's would.
inline LiftViWrite liftViWriteFromBackup(const VuCore& core) {
    LiftViWrite write;
    if (core.viBackupValid && core.viBackupReg != 0 && core.cycle != 0) {
        write.cycle = core.cycle - 1;
        write.oldValue = core.viBackupValue;
        write.reg = core.viBackupReg;
    }
    return write;
}

template <uint32_t kViUnextended, int... kReg>
[[gnu::always_inline]] inline void liftWriteBackVi(int32_t (&to)[16], const int32_t (&from)[16],
                                                   std::integer_sequence<int, kReg...>) {
    ((to[kReg] = ((kViUnextended >> kReg) & 1) != 0 ? static_cast<int16_t>(from[kReg]) : from[kReg]), ...);
}

template <uint32_t kVfUsed, uint32_t kViUnextended>
[[gnu::always_inline]] inline void liftWriteBack(VuCore& core, const LiftLocals& l) {
    liftCopyVf<kVfUsed>(core.regs.vf, l.vf, std::make_integer_sequence<int, 32>{});
    std::memcpy(core.regs.acc, l.acc, sizeof l.acc);
    liftWriteBackVi<kViUnextended>(core.regs.vi, l.vi, std::make_integer_sequence<int, 16>{});
}

// One lane of a local register, read through the whole register: every access to a local is then
// a whole quadword, which lets the compiler keep each local in one host register.
template <int kLane>
[[gnu::always_inline]] inline uint32_t liftLaneBits(const uint32_t* lanes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, kLane * 0x55)));
}

// vuClamp4 where a clamp seldom changes anything (a register loaded from data memory): the lanes
// pass as they are unless one has exponent 255 or is below the smallest normal and not zero, and
// only then take the clamp. The test ends in a branch, so the operand's readers need not wait
// for it: the clamp's five dependent steps leave the chain of dependent results.
[[gnu::always_inline]] inline __m128 liftClamp4(const uint32_t* lanes) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    // The magnitude doubled (the sign shifted out) is 0 for a zero, 2 to 0x00FFFFFE below the
    // smallest normal and 0xFF000000 or more for exponent 255. With 0x01000000 added and that bit
    // flipped back, those two ranges become 2 to 0x01FFFFFE and everything else 0 or at least
    // 0x02000000; less 1 and offset by the sign bit, they are the values under 0x81FFFFFE.
    const __m128i magnitude = _mm_add_epi32(bits, bits);
    const __m128i folded =
        _mm_xor_si128(_mm_add_epi32(magnitude, _mm_set1_epi32(0x01000000)), _mm_set1_epi32(0x01000000));
    const __m128i offset = _mm_add_epi32(folded, _mm_set1_epi32(0x7FFFFFFF));
    const __m128i edge = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(0x81FFFFFEu)), offset);
    if (_mm_movemask_ps(_mm_castsi128_ps(edge)) != 0) [[unlikely]] {
        return vuClamp4(lanes);
    }
    return _mm_castsi128_ps(bits);
}

inline float liftClampOperand(uint32_t bits) {
    return vuClampF(bits);
}

inline uint32_t liftFloatBits(float value) {
    return ps2FloatBits(value);
}

inline uint32_t liftFtoi(uint32_t bits, float scale) {
    return static_cast<uint32_t>(ps2FloatToInt32Scaled(vuClampF(bits), scale));
}

// Operands the generator knows need no clamping: lanes last written by an FMAC, ITOF or ABS
// result (finite, no denormal) or VF0's constants.
inline float liftCleanOperand(uint32_t bits) {
    return ps2FloatFromBits(bits);
}
[[gnu::always_inline]] inline __m128 liftClean4(const uint32_t* lanes) {
    return _mm_loadu_ps(reinterpret_cast<const float*>(lanes));
}

// A lane of a clamped operand that is zero, as the exponent bits a chain's range test takes for a
// lane inside (liftChainStore).
[[gnu::always_inline]] inline __m128i liftZeroLanes(__m128 clamped) {
    return _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(clamped, _mm_setzero_ps())),
                         _mm_set1_epi32(0x7E000000));
}
[[gnu::always_inline]] inline __m128i liftZeros(const uint32_t* lanes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}
[[gnu::always_inline]] inline void liftShadowZeros(LiftLocals& l, int reg) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l.zvf[reg]), liftZeroLanes(liftClean4(l.cvf[reg])));
}
template <uint32_t kShadowed>
[[gnu::always_inline]] inline void liftLoadShadowZeros(LiftLocals& l) {
    liftEachVf<kShadowed, liftShadowZeros>(l, std::make_integer_sequence<int, 32>{});
}

// FTOI on four lanes, by the console's one conversion rule. The lanes need no clamp first: an
// exponent-255 lane saturates by its sign and one below the smallest normal truncates to 0 either
// way (the same result for every bit pattern and scale).
// The scale is the multiply's memory operand: as a constant the compiler builds its broadcast
// with a load and a shuffle at every use.
// The saturation in two steps beside the truncation, off its path: the conversion answers
// 0x80000000 for every lane out of its range, which is right for the negative ones; a scaled lane
// whose bits as an integer exceed 0x4EFFFFFF (2^31 and more, or exponent 255, with the sign
// clear) takes 0x7FFFFFFF instead, the same answer with every bit flipped.
template <uint32_t kScaleBits>
alignas(16) inline constexpr uint32_t kLiftFtoiScale[4] = {kScaleBits, kScaleBits, kScaleBits, kScaleBits};
template <uint32_t kScaleBits>
[[gnu::always_inline]] inline __m128i liftFtoi4(__m128 lanes) {
    __m128 scaled = lanes;
    asm("mulps %1, %0" : "+x"(scaled) : "m"(kLiftFtoiScale<kScaleBits>));
    const __m128i positiveBeyond = _mm_cmpgt_epi32(_mm_castps_si128(scaled), _mm_set1_epi32(0x4EFFFFFF));
    return _mm_xor_si128(_mm_cvttps_epi32(scaled), positiveBeyond);
}
[[gnu::always_inline]] inline __m128i liftItof4(const uint32_t* lanes, float scale) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    return _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(bits), _mm_set1_ps(scale)));
}
inline __m128i liftAbs4(__m128 clamped) {
    return _mm_and_si128(_mm_castps_si128(clamped), _mm_set1_epi32(0x7FFFFFFF));
}

inline uint32_t liftItof(uint32_t bits, float scale) {
    return ps2FloatBits(ps2Int32ToFloat(static_cast<int32_t>(bits)) * scale);
}

inline void liftRetireIfDue(VuCore& core) {
    if (core.cycle >= core.nextDue) {
        core.retireDue();
    }
}

// The unit's cycle counter and its next due cycle as a run keeps them: stores into data memory may
// alias the core, so the counter stays in host registers. A pair only counts its cycle; what falls
// due meanwhile lands, each entry at its own due cycle as a step per cycle would land it, before
// anything that reads what the queues deliver (Q, the flags), moves them or leaves the run
// (liftClockOut, liftLandDue). Nothing read between two such points can tell the difference.
struct LiftClock {
    uint64_t cycle;
    uint64_t due;
};

// The start lands what is already due at the core's cycle, so that later dues all lie ahead.
[[gnu::always_inline]] inline LiftClock liftClockOf(VuCore& core) {
    if (core.cycle >= core.nextDue) {
        core.retireDue();
    }
    return {core.cycle, core.nextDue};
}

// Forced inline, as every helper that takes the clock: its address never escapes, so it stays in
// host registers.
[[gnu::always_inline]] inline void liftLandDue(VuCore& core, LiftClock& clock) {
    while (clock.due <= clock.cycle)
        [[unlikely]] {
            core.cycle = clock.due;
            core.retireDue();
            clock.due = core.nextDue;
        }
}

[[gnu::always_inline]] inline void liftClockOut(VuCore& core, LiftClock& clock) {
    liftLandDue(core, clock);
    core.cycle = clock.cycle;
}
[[gnu::always_inline]] inline void liftClockIn(const VuCore& core, LiftClock& clock) {
    clock.cycle = core.cycle;
    clock.due = core.nextDue;
}

// Steps to `target`, landing what falls due on the way at its own cycle.
inline uint64_t liftStallUntil(VuCore& core, uint64_t target) {
    while (core.cycle < target) {
        core.cycle = std::min(target, std::max(core.cycle + 1, core.nextDue));
        liftRetireIfDue(core);
    }
    return core.cycle;
}

inline void liftWaitFdiv(VuCore& core) {
    if (!core.fdivPending) {
        return;
    }
    // Due before everything else queued, the divider's result lands alone: the pass over the
    // queues would find nothing else and leave the earliest of their dues as the next one.
    const uint64_t others =
        std::min(std::min(std::min(core.flagQueueDue, core.storeQueueDue), core.vfQueueDue),
                 std::min(core.viQueueDue, core.accQueueDue));
    if (core.fdivDue > core.cycle && core.fdivDue < others && !core.pQueue[0].valid &&
        !core.pQueue[1].valid) {
        core.cycle = core.fdivDue;
        core.landFdiv();
        core.nextDue = others;
        return;
    }
    liftStallUntil(core, core.fdivDue);
}

// A DIV whose WAITQ follows at once: the quotient as Q will hold it, in vector registers from the
// division to Q's readers (LiftQuotient4 below; this one-lane form is the edge case's).
struct LiftQuotient {
    float q;
    uint32_t flags; // kVuStatusDivByZero (0x20) or kVuStatusInvalid (0x10)
};

// A quotient with exponent 0 or 255: the rule's own path and the clamp.
[[gnu::noinline, gnu::cold]] inline LiftQuotient liftDivideAtEdge(float numerator, float denominator) {
    const VuDivision division = vuDivideClamped(numerator, denominator);
    return {ps2FloatFromBits(vuClamp(division.q)), division.flags};
}

// DIV on clamped operands, each broadcast to all four lanes, the divisor tested after the division:
// the quotient comes out broadcast, as the Q forms' products take it, with no shuffle after the
// division. Rounded toward zero (the mode of a lifted run), a quotient of finite operands is
// finite, so exponent 255 comes only from a zero divisor; exponent 0 is a zero quotient or one the
// clamp flushes. The test works on a copy of the bits and only branches, so the quotient itself
// never leaves its vector register.
struct LiftQuotient4 {
    __m128 q;
    uint32_t flags; // kVuStatusDivByZero (0x20) or kVuStatusInvalid (0x10)
};
template <int kLane>
[[gnu::always_inline]] inline __m128 liftBroadcast(__m128 v) {
    return _mm_shuffle_ps(v, v, kLane * 0x55);
}
[[gnu::always_inline]] inline LiftQuotient4 liftDivide4(__m128 numerator, __m128 denominator) {
    const __m128 q = _mm_div_ps(numerator, denominator);
    // Adding 1 to the exponent wraps 255 round to 0 and moves 0 to 1: the upper seven bits of the
    // sum are clear for exactly those two.
    if (((static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(q))) + 0x00800000u) & 0x7F000000u) == 0)
        [[unlikely]] {
        const LiftQuotient edge = liftDivideAtEdge(_mm_cvtss_f32(numerator), _mm_cvtss_f32(denominator));
        return {_mm_set1_ps(edge.q), edge.flags};
    }
    return {q, 0};
}

// DIV on its clamped operand lanes, issued after liftWaitFdiv.
inline void liftDiv(VuCore& core, float numerator, float denominator) {
    const VuDivision division = vuDivideClamped(numerator, denominator);
    core.queueQ(division.q, 7, division.flags);
}

// The wait of a DIV that a WAITQ follows at once: only an earlier DIV still on its way moves the
// clock.
[[gnu::always_inline]] inline void liftWaitFdivClocked(VuCore& core, LiftClock& clock) {
    if (core.fdivPending) [[unlikely]] {
        liftClockOut(core, clock);
        liftWaitFdiv(core);
        liftClockIn(core, clock);
    }
}

// The WAITQ issued in the pair right after its DIV, which computed `quotient` and queued nothing:
// the quotient lands seven cycles after the DIV. When nothing else queued falls due by then, it
// lands at once, as the stall would land it; otherwise it is queued with the same due cycle and
// the stall steps there, landing what falls due on the way. Either way Q then holds the quotient,
// which is returned for the readers of Q that follow in the block.
[[gnu::always_inline]] inline __m128 liftLandQuotient(VuCore& core, LiftClock& clock,
                                                      LiftQuotient4 quotient) {
    const uint64_t due = clock.cycle + 6;
    const uint32_t bits = ps2FloatBits(_mm_cvtss_f32(quotient.q));
    if (clock.due > due) [[likely]] {
        core.landQuotient(bits, quotient.flags);
        clock.cycle = due;
        return quotient.q;
    }
    liftClockOut(core, clock);
    core.queueQ(bits, 6, quotient.flags);
    liftWaitFdiv(core);
    liftClockIn(core, clock);
    return quotient.q;
}

[[gnu::always_inline]] inline void liftClip(VuCore& core, const uint32_t fs[4], uint32_t wBits) {
    uint32_t lanes[4]; // a copy: the register's own address stays inside the program
    std::memcpy(lanes, fs, sizeof lanes);
    core.pushClip(vuClipJudgement(lanes, wBits));
}

inline void liftKickNow(VuCore& core, uint32_t address) {
    if (core.kickInPlace(address & 0xFFFF)) [[likely]] {
        return;
    }
    core.startXgkick(address & 0xFFFF);
    core.kickCredit = 0xFFFFFFF0u; // one step copies and delivers the whole packet
    core.stepXgkick();
}

[[gnu::always_inline]] inline uint32_t liftBranchVi(const int32_t* vi, uint64_t cycle,
                                                    const LiftViWrite& write, uint32_t reg) {
    if (reg == 0) {
        return 0;
    }
    if (reg == write.reg && write.cycle + 1 == cycle) {
        return write.oldValue & 0xFFFF;
    }
    return static_cast<uint32_t>(vi[reg]) & 0xFFFF;
}

// `unextended`: the register is one of the program's kViUnextended set, whose slot value is the
// local's 16 bits sign-extended.
[[gnu::always_inline]] inline void liftNoteViWrite(LiftViWrite& write, uint64_t cycle, const int32_t* vi,
                                                   uint8_t reg, bool unextended) {
    write.cycle = cycle;
    write.oldValue = static_cast<uint32_t>(unextended ? static_cast<int16_t>(vi[reg]) : vi[reg]);
    write.reg = reg;
}

[[gnu::always_inline]] inline void liftSetViBackup(VuCore& core, const LiftViWrite& write) {
    core.viBackupValid = write.reg != 0 && write.cycle + 1 == core.cycle;
    core.viBackupReg = write.reg;
    core.viBackupValue = write.oldValue;
}

template <uint32_t kVfUsed, uint32_t kViUnextended>
[[gnu::always_inline]] inline LiftedVu1Result liftHandOff(VuCore& core, const LiftLocals& l, LiftClock clock,
                                                          const LiftViWrite& write, uint32_t target) {
    liftClockOut(core, clock);
    liftWriteBack<kVfUsed, kViUnextended>(core, l);
    core.regs.pc = target;
    core.regs.branchPending = false;
    liftSetViBackup(core, write);
    return LiftedVu1Result::HandOff;
}

template <uint32_t kVfUsed, uint32_t kViUnextended>
[[gnu::always_inline]] inline LiftedVu1Result liftStopOutOfBudget(VuCore& core, const LiftLocals& l,
                                                                  LiftClock clock, const LiftViWrite& write,
                                                                  uint32_t pc) {
    liftClockOut(core, clock);
    liftWriteBack<kVfUsed, kViUnextended>(core, l);
    core.regs.pc = pc;
    core.regs.branchPending = false;
    liftSetViBackup(core, write);
    return LiftedVu1Result::OutOfBudget;
}

template <uint32_t kVfUsed, uint32_t kViUnextended>
[[gnu::always_inline]] inline LiftedVu1Result liftFinish(VuCore& core, const LiftLocals& l, LiftClock clock,
                                                         uint32_t pc) {
    liftClockOut(core, clock);
    liftWriteBack<kVfUsed, kViUnextended>(core, l);
    core.regs.pc = pc;
    return LiftedVu1Result::Finished;
}

// The block-head check: false when the budget is used up.
[[gnu::always_inline]] inline bool liftBlockHead(VuCore& core, const LiftedVu1Context& context,
                                                 LiftClock& clock) {
    if (clock.cycle >= context.cycleLimit) {
        return false;
    }
    liftLandDue(core, clock);
    return true;
}

// The lanes of a destination mask (8 x, 4 y, 2 z, 1 w) as movemask bits (1 x .. 8 w).
constexpr int liftMaskLanes(uint8_t mask) {
    return ((mask >> 3) & 1) | ((mask >> 1) & 2) | ((mask << 1) & 4) | ((mask << 3) & 8);
}
// The same as all-ones elements.
[[gnu::always_inline]] inline __m128i liftLaneSelect(uint8_t mask) {
    return _mm_set_epi32(mask & 1 ? -1 : 0, mask & 2 ? -1 : 0, mask & 4 ? -1 : 0, mask & 8 ? -1 : 0);
}

// The lanes of `value` that a destination mask names, the others of `old`, in one or two moves or
// shuffles (a select mask takes four, and the compiler's own shuffles of two vectors are longer).
[[gnu::always_inline]] inline __m128 liftMergeLanesByShuffles(__m128 o, __m128 v, uint8_t mask) {
    // _MM_SHUFFLE(d, c, b, a) takes lanes a and b of the first operand, c and d of the second.
    switch (mask & 15) {
        case 0:
            return o;
        case 1: // w
            return _mm_shuffle_ps(o, _mm_shuffle_ps(o, v, _MM_SHUFFLE(3, 3, 2, 2)), _MM_SHUFFLE(2, 0, 1, 0));
        case 2: // z
            return _mm_shuffle_ps(o, _mm_shuffle_ps(v, o, _MM_SHUFFLE(3, 3, 2, 2)), _MM_SHUFFLE(2, 0, 1, 0));
        case 3: // zw
            return _mm_castpd_ps(_mm_move_sd(_mm_castps_pd(v), _mm_castps_pd(o)));
        case 4: // y
            return _mm_shuffle_ps(_mm_shuffle_ps(v, o, _MM_SHUFFLE(0, 0, 1, 1)), o, _MM_SHUFFLE(3, 2, 0, 2));
        case 5: { // yw
            const __m128 t = _mm_shuffle_ps(o, v, _MM_SHUFFLE(3, 1, 2, 0));
            return _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 2, 0));
        }
        case 6: { // yz
            const __m128 t = _mm_shuffle_ps(o, v, _MM_SHUFFLE(2, 1, 3, 0));
            return _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 3, 2, 0));
        }
        case 7: // yzw
            return _mm_move_ss(v, o);
        case 8: // x
            return _mm_move_ss(o, v);
        case 9: { // xw
            const __m128 t = _mm_shuffle_ps(v, o, _MM_SHUFFLE(2, 1, 3, 0));
            return _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 3, 2, 0));
        }
        case 10: { // xz
            const __m128 t = _mm_shuffle_ps(v, o, _MM_SHUFFLE(3, 1, 2, 0));
            return _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 2, 0));
        }
        case 11: // xzw
            return _mm_shuffle_ps(_mm_shuffle_ps(v, o, _MM_SHUFFLE(1, 1, 0, 0)), v, _MM_SHUFFLE(3, 2, 2, 0));
        case 12: // xy
            return _mm_castpd_ps(_mm_move_sd(_mm_castps_pd(o), _mm_castps_pd(v)));
        case 13: // xyw
            return _mm_shuffle_ps(v, _mm_shuffle_ps(o, v, _MM_SHUFFLE(3, 3, 2, 2)), _MM_SHUFFLE(2, 0, 1, 0));
        case 14: // xyz
            return _mm_shuffle_ps(v, _mm_shuffle_ps(v, o, _MM_SHUFFLE(3, 3, 2, 2)), _MM_SHUFFLE(2, 0, 1, 0));
        default:
            return v;
    }
}
// The same; with SSE4.1 (the lifted tables are built with it under NXR_HOST_SSE41) one blend.
[[gnu::always_inline]] inline __m128 liftMergeLanes(__m128 o, __m128 v, uint8_t mask) {
#ifndef __SSE4_1__
    return liftMergeLanesByShuffles(o, v, mask);
#else
    // The blend's bit n takes lane n of `v`; lane x is bit 3 of the mask.
    switch (mask & 15) {
        case 0:
            return o;
        case 1:
            return _mm_blend_ps(o, v, 8);
        case 2:
            return _mm_blend_ps(o, v, 4);
        case 3:
            return _mm_blend_ps(o, v, 12);
        case 4:
            return _mm_blend_ps(o, v, 2);
        case 5:
            return _mm_blend_ps(o, v, 10);
        case 6:
            return _mm_blend_ps(o, v, 6);
        case 7:
            return _mm_blend_ps(o, v, 14);
        case 8:
            return _mm_blend_ps(o, v, 1);
        case 9:
            return _mm_blend_ps(o, v, 9);
        case 10:
            return _mm_blend_ps(o, v, 5);
        case 11:
            return _mm_blend_ps(o, v, 13);
        case 12:
            return _mm_blend_ps(o, v, 3);
        case 13:
            return _mm_blend_ps(o, v, 11);
        case 14:
            return _mm_blend_ps(o, v, 7);
        default:
            return v;
    }
#endif
}
[[gnu::always_inline]] inline __m128i liftMergeLanes(__m128i old, __m128i value, uint8_t mask) {
    return _mm_castps_si128(liftMergeLanes(_mm_castsi128_ps(old), _mm_castsi128_ps(value), mask));
}

[[gnu::always_inline]] inline void liftStoreLanes4(uint32_t* dst, __m128i value, uint8_t mask) {
    if (mask == 15) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), value);
        return;
    }
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), liftMergeLanes(old, value, mask));
}

[[gnu::always_inline]] inline void liftStoreLanes(uint32_t* dst, const uint32_t value[4], uint8_t mask) {
    liftStoreLanes4(dst, _mm_loadu_si128(reinterpret_cast<const __m128i*>(value)), mask);
}

[[gnu::always_inline]] inline void liftResetVf0(LiftLocals& l) {
    l.vf[0][0] = l.vf[0][1] = l.vf[0][2] = 0;
    l.vf[0][3] = kVuOneBits;
}

// Data memory: `at` is a quadword's address, already wrapped by the context's mask.
[[gnu::always_inline]] inline void liftLoadQuad(uint32_t* dst, const uint8_t* at, uint8_t mask) {
    liftStoreLanes4(dst, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), mask);
}
// Lanes outside the mask are not written: data memory keeps them.
[[gnu::always_inline]] inline void liftStoreQuad(uint8_t* at, const uint32_t value[4], uint8_t mask) {
    if (mask == 15) {
        std::memcpy(at, value, 16);
        return;
    }
    // Spelled out: the compiler keeps a loop here even for a constant mask. Neighbouring lanes at
    // either end go as one 8-byte store (the low or high half of the register).
    if ((mask & 12) == 12) {
        std::memcpy(at, &value[0], 8);
        mask &= 3;
    }
    if ((mask & 3) == 3) {
        std::memcpy(at + 8, &value[2], 8);
        mask &= 12;
    }
    if (mask & 8) {
        std::memcpy(at, &value[0], 4);
    }
    if (mask & 4) {
        std::memcpy(at + 4, &value[1], 4);
    }
    if (mask & 2) {
        std::memcpy(at + 8, &value[2], 4);
    }
    if (mask & 1) {
        std::memcpy(at + 12, &value[3], 4);
    }
}
// ILW, ILWR: the low 16 bits of a field, sign-extended.
inline int32_t liftLoad16(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return static_cast<int16_t>(static_cast<uint16_t>(word));
}
// ISW, ISWR: the VI value zero-extended into every selected field.
[[gnu::always_inline]] inline void liftStoreVi(uint8_t* at, uint32_t vi, uint8_t mask) {
    const uint32_t v = vi & 0xFFFF;
    const uint32_t value[4] = {v, v, v, v};
    liftStoreQuad(at, value, mask);
}

// An arithmetic upper instruction's result that the quick test cannot settle, or whose flags are
// wanted: the interpreter's own instruction runs on the program's registers and its result is
// taken back.
// The locals reach it by value, so that their address never escapes the program and the compiler
// may keep them in host registers across stores into data memory.
[[gnu::noinline, gnu::cold]] inline __m128i liftExactUpperOn(VuCore& core, uint32_t upperWord,
                                                             __m128i fsValue, __m128i ftValue,
                                                             __m128i fdValue, __m128i accValue, bool toAcc) {
    const uint32_t ft = (upperWord >> 16) & 31, fs = (upperWord >> 11) & 31, fd = (upperWord >> 6) & 31;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(core.regs.vf[fd]), fdValue);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(core.regs.vf[fs]), fsValue);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(core.regs.vf[ft]), ftValue);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(core.regs.acc), accValue);
    core.executeUpper(upperWord);
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(toAcc ? core.regs.acc : core.regs.vf[fd]));
}

// The instruction reads fs, ft and ACC and keeps fd's other lanes; the rest of the locals stand
// until the write-back.
[[gnu::always_inline]] inline void liftExactUpper(VuCore& core, LiftLocals& l, uint32_t upperWord,
                                                  uint32_t* dst) {
    auto lanes = [](const uint32_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); };
    const uint32_t ft = (upperWord >> 16) & 31, fs = (upperWord >> 11) & 31, fd = (upperWord >> 6) & 31;
    const __m128i result = liftExactUpperOn(core, upperWord, lanes(l.vf[fs]), lanes(l.vf[ft]),
                                            lanes(l.vf[fd]), lanes(l.acc), dst == l.acc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), result);
}

// The range test of a result's lanes, in two steps that a chain of results shares (liftChainStore).
// Adding 2 to the exponent wraps 254 and 255 round to 0 and 1 (the carry leaves through the sign),
// so exactly the lanes whose exponent lies outside 2-253 have the exponent's upper six bits all
// clear; less the lowest value they have otherwise, those bits are then negative. (A constant other
// than -1: that one the compiler builds in a register.)
[[gnu::always_inline]] inline __m128i liftRaisedExponentBits(__m128i bits) {
    return _mm_and_si128(_mm_add_epi32(bits, _mm_set1_epi32(0x01000000)), _mm_set1_epi32(0x7E000000));
}
// The lanes (movemask bits) whose raised exponent bits are all clear.
[[gnu::always_inline]] inline int liftRaisedBitsZero(__m128i raised) {
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_add_epi32(raised, _mm_set1_epi32(-0x02000000))));
}
// The lanes (movemask bits) whose exponent lies outside 2-253.
[[gnu::always_inline]] inline int liftLanesOutside(__m128i bits) {
    return liftRaisedBitsZero(liftRaisedExponentBits(bits));
}
// The same for the lanes of a destination mask only.
[[gnu::always_inline]] inline int liftLanesOutside(__m128i bits, uint8_t mask) {
    const int outside = liftLanesOutside(bits);
    return outside & liftMaskLanes(mask);
}

// A lane below the smallest normal keeps only its sign. Every step is a float operation: the result
// often feeds the next sum or product at once, and a detour through the integer unit would cost
// a cycle each way on that chain. (The exponent alone, as a float, is zero exactly for such lanes
// and zeros: a power of two or infinity otherwise, never a NaN.)
[[gnu::always_inline]] inline __m128 liftFlushDenormals(__m128 result) {
    const __m128 exponent =
        _mm_and_ps(result, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(kPs2FloatExponent))));
    const __m128 belowNormal = _mm_cmpeq_ps(exponent, _mm_setzero_ps());
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(~kPs2FloatSign)));
    return _mm_andnot_ps(_mm_and_ps(belowNormal, magnitude), result);
}

// liftFlushDenormals where such lanes are rare: the result stands unless a lane of the mask lies
// below the smallest normal, which a branch tests, so that the result's readers need not wait
// for the flush. Doubled, a lane's magnitude loses its sign; less 2, the lanes below the smallest
// normal are exactly those whose value, offset by the sign bit, lies under 0x80FFFFFD.
[[gnu::always_inline]] inline __m128 liftFlushSeldomDenormals(__m128 result, uint8_t mask) {
    const __m128i bits = _mm_castps_si128(result);
    const __m128i offset = _mm_add_epi32(_mm_add_epi32(bits, bits), _mm_set1_epi32(0x7FFFFFFE));
    const int below = _mm_movemask_ps(
        _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(0x80FFFFFDu)), offset)));
    if ((below & liftMaskLanes(mask)) != 0) [[unlikely]] {
        return liftFlushDenormals(result);
    }
    return result;
}

// The result write of an arithmetic upper instruction (`productSum`: a multiply-add or -subtract,
// whose lanes the interpreter always classifies). Lanes with an exponent from 2 to 253 stand as
// computed; a plain sum or product without flags only loses a denormal's magnitude. `flags` is the
// core's flagsNeeded, a constant of each of the program's two bodies.
[[gnu::always_inline]] inline void liftStoreMasked(VuCore& core, LiftLocals& l, LiftClock& clock, bool flags,
                                                   uint32_t upperWord, __m128 result, uint32_t* dst,
                                                   uint8_t mask, bool productSum) {
    if (!flags) {
        const __m128i bits = _mm_castps_si128(result);
        if (!productSum) {
            liftStoreLanes4(dst, _mm_castps_si128(liftFlushSeldomDenormals(result, mask)), mask);
            return;
        }
        if (liftLanesOutside(bits, mask) == 0) [[likely]] {
            liftStoreLanes4(dst, bits, mask);
            return;
        }
    }
    // The flags land through the core's queue, at the core's cycle.
    liftClockOut(core, clock);
    liftExactUpper(core, l, upperWord, dst);
    clock.due = core.nextDue;
}

// The same for a plain sum or product whose lanes only the next pair's FTOI reads before it
// overwrites them: a lane below the smallest normal converts to 0 flushed or not, so without
// flags the lanes are written as computed.
[[gnu::always_inline]] inline void liftStoreForFtoi(VuCore& core, LiftLocals& l, LiftClock& clock, bool flags,
                                                    uint32_t upperWord, __m128 result, uint32_t* dst,
                                                    uint8_t mask) {
    if (!flags) {
        liftStoreLanes4(dst, _mm_castps_si128(result), mask);
        return;
    }
    liftStoreMasked(core, l, clock, flags, upperWord, result, dst, mask, false);
}

// A multiply-add's result write, told its clamped operands: a lane whose product has a zero factor
// is ACC's lane itself, as the exact evaluation finds too, so it stands whatever its exponent.
[[gnu::always_inline]] inline void liftStoreProductSum(VuCore& core, LiftLocals& l, LiftClock& clock,
                                                       bool flags, uint32_t upperWord, __m128 result,
                                                       __m128 s, __m128 b, uint32_t* dst, uint8_t mask) {
    if (!flags) {
        const __m128i bits = _mm_castps_si128(result);
        const int outside = liftLanesOutside(bits, mask);
        if (outside == 0) [[likely]] {
            liftStoreLanes4(dst, bits, mask);
            return;
        }
        const __m128 zeroFactor =
            _mm_or_ps(_mm_cmpeq_ps(s, _mm_setzero_ps()), _mm_cmpeq_ps(b, _mm_setzero_ps()));
        if ((outside & ~_mm_movemask_ps(zeroFactor)) == 0) {
            liftStoreLanes4(dst, bits, mask);
            return;
        }
    }
    liftClockOut(core, clock);
    liftExactUpper(core, l, upperWord, dst);
    clock.due = core.nextDue;
}

// A chain of multiply-adds without flags, one after another through ACC, shares one range test:
// each member writes its lanes as computed and leaves in `lanes` the upper six exponent bits of
// each lane raised by 2 (liftRaisedExponentBits: zero exactly outside 2-253), the chain keeps
// their minimum, and one test at its end tells whether any member had such a lane. A lane whose fs
// factor is zero is ACC's lane itself and counts as inside; so do lanes outside the member's mask.
// When the test fails, the generated code puts ACC (and the register the last member writes) back
// and replays the members through liftStoreProductSum, which settles every lane exactly.
struct LiftChain {
    __m128i lanes;
    __m128i acc; // ACC before the chain
};
[[gnu::always_inline]] inline LiftChain liftChainStart(const uint32_t* acc) {
    return {_mm_set1_epi32(0x7E000000), _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc))};
}
[[gnu::always_inline]] inline __m128i liftChainSave(const uint32_t* reg) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(reg));
}
// The value put back is opaque to the compiler: else it would share the replay's sums and their
// tests with the chain's own and keep those alive, in registers the chain needs, until the end.
[[gnu::always_inline]] inline void liftChainRestore(uint32_t* reg, __m128i saved) {
    asm("" : "+x"(saved));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reg), saved);
}
[[gnu::always_inline]] inline void liftChainRestore(uint32_t* acc, const LiftChain& chain) {
    liftChainRestore(acc, chain.acc);
}
// With flags each member settles its own lanes at once.
[[gnu::always_inline]] inline void liftChainStore(VuCore& core, LiftLocals& l, LiftClock& clock, bool flags,
                                                  LiftChain& chain, uint32_t upperWord, __m128 result,
                                                  __m128 s, __m128 b, uint32_t* dst, uint8_t mask,
                                                  __m128i zeroLanes) {
    if (flags) {
        liftStoreProductSum(core, l, clock, flags, upperWord, result, s, b, dst, mask);
        return;
    }
    const __m128i bits = _mm_castps_si128(result);
    const __m128i upperSix = _mm_set1_epi32(0x7E000000);
    __m128i inside = _mm_or_si128(liftRaisedExponentBits(bits), zeroLanes);
    if (mask != 15) {
        inside = _mm_or_si128(inside, _mm_andnot_si128(liftLaneSelect(mask), upperSix));
    }
    // The values lie in the upper halves of the lanes (the lower ones are zero): a 16-bit minimum
    // serves.
    chain.lanes = _mm_min_epi16(chain.lanes, inside);
    liftStoreLanes4(dst, bits, mask);
}
[[gnu::always_inline]] inline bool liftChainFailed(bool flags, const LiftChain& chain) {
    return !flags && liftRaisedBitsZero(chain.lanes) != 0;
}

[[gnu::always_inline]] inline void liftStoreMasked(VuCore& core, LiftLocals& l, LiftClock& clock, bool flags,
                                                   uint32_t upperWord, const uint32_t value[4], uint32_t* dst,
                                                   uint8_t mask, bool productSum) {
    liftStoreMasked(core, l, clock, flags, upperWord, _mm_loadu_ps(reinterpret_cast<const float*>(value)),
                    dst, mask, productSum);
}

} // namespace nxr
