// The upper (FMAC) instructions: operands clamped to the unit's range, single-precision arithmetic
// rounded toward zero, and the MAC/status flags of each written lane.

#include <emmintrin.h>

#include <array>
#include <cstring>
#include <utility>

#include "nxrRuntime/ee/Ps2Vu0Ops.h"
#include "nxrRuntime/vu/VuCore.h"

namespace nxr {

namespace {

enum class Kind : uint8_t {
    Add,
    Sub,
    Madd,
    Msub,
    Max,
    Min,
    Mul,
    OpMsub,
    OpMula,
    Itof,
    Ftoi,
    Abs,
    Clip,
    Nop,
    Reserved
};
enum class Operand : uint8_t { Bc, Q, I, T };

struct UpperOp {
    Kind kind;
    Operand operand;
    bool toAcc;
};

// The arithmetic of codes 0x00-0x2F, shared by the op field and (for the A forms) the 7-bit code.
constexpr UpperOp arithmetic(uint32_t k, bool toAcc) {
    if (k < 0x1C) {
        constexpr Kind kBcKinds[7] = {Kind::Add, Kind::Sub, Kind::Madd, Kind::Msub,
                                      Kind::Max, Kind::Min, Kind::Mul};
        return {kBcKinds[k >> 2], Operand::Bc, toAcc};
    }
    if (k < 0x28) {
        constexpr UpperOp kBroadcast[12] = {{Kind::Mul, Operand::Q, false}, {Kind::Max, Operand::I, false},
                                            {Kind::Mul, Operand::I, false}, {Kind::Min, Operand::I, false},
                                            {Kind::Add, Operand::Q, false}, {Kind::Madd, Operand::Q, false},
                                            {Kind::Add, Operand::I, false}, {Kind::Madd, Operand::I, false},
                                            {Kind::Sub, Operand::Q, false}, {Kind::Msub, Operand::Q, false},
                                            {Kind::Sub, Operand::I, false}, {Kind::Msub, Operand::I, false}};
        UpperOp op = kBroadcast[k - 0x1C];
        op.toAcc = toAcc;
        return op;
    }
    constexpr Kind kFull[8] = {Kind::Add, Kind::Madd, Kind::Mul,    Kind::Max,
                               Kind::Sub, Kind::Msub, Kind::OpMsub, Kind::Min};
    return {kFull[k - 0x28], Operand::T, toAcc};
}

constexpr UpperOp decodeUpperOp(uint32_t word) {
    const uint32_t op = word & 0x3F;
    if (op < 0x30) {
        return arithmetic(op, false);
    }
    if (op < 0x3C) {
        return {Kind::Reserved, Operand::T, false};
    }
    const uint32_t c = (((word >> 6) & 0x1F) << 2) | (word & 3);
    switch (c) {
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13:
            return {Kind::Itof, Operand::T, false};
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x17:
            return {Kind::Ftoi, Operand::T, false};
        case 0x1D:
            return {Kind::Abs, Operand::T, false};
        case 0x1F:
            return {Kind::Clip, Operand::T, false};
        case 0x2B:
            return {Kind::Reserved, Operand::T, false};
        case 0x2E:
            return {Kind::OpMula, Operand::T, true};
        case 0x2F:
        case 0x30:
            return {Kind::Nop, Operand::T, false};
        default:
            return c < 0x30 ? arithmetic(c, true) : UpperOp{Kind::Reserved, Operand::T, false};
    }
}

// Every op field, then every 7-bit code, decoded once.
struct UpperOpTable {
    UpperOp byOp[0x3C];
    UpperOp byCode[0x80];
};
constexpr UpperOpTable buildUpperOpTable() {
    UpperOpTable table{};
    for (uint32_t op = 0; op < 0x3C; ++op) {
        table.byOp[op] = decodeUpperOp(op);
    }
    for (uint32_t c = 0; c < 0x80; ++c) {
        table.byCode[c] = decodeUpperOp((c >> 2) << 6 | 0x3C | (c & 3));
    }
    return table;
}
constexpr UpperOpTable kUpperOps = buildUpperOpTable();

UpperOp describeUpper(uint32_t word) {
    const uint32_t op = word & 0x3F;
    return op < 0x3C ? kUpperOps.byOp[op] : kUpperOps.byCode[(((word >> 6) & 0x1F) << 2) | (word & 3)];
}

constexpr bool hasExactResult(Kind kind) {
    return kind == Kind::Add || kind == Kind::Sub || kind == Kind::Madd || kind == Kind::Msub ||
           kind == Kind::Mul || kind == Kind::OpMsub || kind == Kind::OpMula;
}

// The outer product's lane pairing: lane x multiplies fs.y by ft.z, y fs.z by ft.x, z fs.x by ft.y.
constexpr int kOuterS[3] = {1, 2, 0};
constexpr int kOuterT[3] = {2, 0, 1};

constexpr bool isOuterProduct(Kind kind) {
    return kind == Kind::OpMsub || kind == Kind::OpMula;
}

// The clamped operands of one lane: the product or sum of s and b, and the ACC lane a. For the
// outer product only lanes x, y, z.
struct LaneOperands {
    float s, b, a;
};
LaneOperands laneOperands(const VuCore& core, uint32_t word, const UpperOp& op, int lane) {
    const uint32_t ft = (word >> 16) & 31;
    const uint32_t fs = (word >> 11) & 31;
    const VuRegisters& r = core.regs;
    const bool outer = isOuterProduct(op.kind);
    float b;
    switch (op.operand) {
        case Operand::Bc:
            b = vuClampF(r.vf[ft][word & 3]);
            break;
        case Operand::Q:
            b = vuClampF(r.q);
            break;
        case Operand::I:
            b = vuClampF(r.i);
            break;
        default:
            b = vuClampF(r.vf[ft][outer ? kOuterT[lane] : lane]);
            break;
    }
    return {vuClampF(r.vf[fs][outer ? kOuterS[lane] : lane]), b, vuClampF(r.acc[lane])};
}

constexpr bool isProductSum(Kind kind) {
    return kind == Kind::Madd || kind == Kind::Msub || kind == Kind::OpMsub;
}

// The dest field's lanes (x = bit 3) as lane numbers (x = bit 0), the order of _mm_movemask_ps.
constexpr uint8_t kLaneOrder[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// Four result lanes sorted by what their flags need, as lane-number masks within the lanes asked
// for: settled lanes are well inside the range or zeros known to be exact, and their flags are
// only Z and S; unsettled ones need the exact classification.
struct LaneClasses {
    uint32_t unsettled, zero, sign;
    // Lane masks are below 16: adding 15 carries into bit 4 exactly when one is set.
    uint32_t flagBits() const {
        static_assert(kVuFlagZ == 1 && kVuFlagS == 2);
        return ((zero + 15) >> 4) | (((sign + 15) >> 3) & 2);
    }
    // The MAC flag of settled lanes: Z in bits 3-0, S in bits 7-4, lane x highest.
    uint32_t macBits() const { return uint32_t{kLaneOrder[zero]} | uint32_t{kLaneOrder[sign]} << 4; }
};
[[gnu::always_inline]] inline LaneClasses classifyLanes(__m128i bits, __m128i exactZero, uint32_t laneMask) {
    const __m128i zero = _mm_cmpeq_epi32(
        _mm_and_si128(bits, _mm_set1_epi32(static_cast<int>(kPs2FloatMagnitude))), _mm_setzero_si128());
    const __m128i tooSmall =
        _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7F000000)), _mm_setzero_si128());
    const __m128i tooLarge = _mm_cmpgt_epi32(
        _mm_and_si128(bits, _mm_set1_epi32(static_cast<int>(kPs2FloatExponent))), _mm_set1_epi32(0x7E800000));
    const __m128i unsettled =
        _mm_andnot_si128(_mm_and_si128(zero, exactZero), _mm_or_si128(tooSmall, tooLarge));
    auto mask = [laneMask](__m128i v) {
        return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(v))) & laneMask;
    };
    return {mask(unsettled), mask(zero), mask(bits)};
}

} // namespace

bool vuExactLaneResult(const VuCore& core, int lane, double& result) {
    const UpperOp op = describeUpper(core.currentUpper);
    if (!hasExactResult(op.kind)) {
        return false;
    }
    if (isOuterProduct(op.kind) && lane == 3) {
        result = 0.0;
        return true;
    }
    const LaneOperands v = laneOperands(core, core.currentUpper, op, lane);
    const double s = v.s, b = v.b, a = v.a;
    switch (op.kind) {
        case Kind::Add:
            result = s + b;
            break;
        case Kind::Sub:
            result = s - b;
            break;
        case Kind::Mul:
        case Kind::OpMula:
            result = s * b;
            break;
        case Kind::Madd:
            result = a + s * b;
            break;
        default: // Msub, OpMsub
            result = a - s * b;
            break;
    }
    return true;
}

void computeLaneFlags(const VuCore& core, uint32_t value[4], uint8_t mask, uint32_t flags[4]) {
    for (int lane = 0; lane < 4; ++lane) {
        flags[lane] = 0;
        if (!(mask & (8 >> lane))) {
            continue;
        }
        const uint32_t bits = value[lane];
        if (vuExponentWellInside(bits)) {
            flags[lane] = (bits & kPs2FloatSign) ? kVuFlagS : 0;
            continue;
        }
        double exact;
        if (vuExactLaneResult(core, lane, exact)) {
            const VuClassified c = classifyExactResult(exact);
            flags[lane] = c.flags;
            if (c.flags & (kVuFlagZ | kVuFlagO)) {
                value[lane] = c.bits; // an in-range result keeps its single-precision value
            }
        } else {
            const VuClassified c = vuClampWithFlags(bits);
            flags[lane] = c.flags;
            value[lane] = c.bits;
        }
    }
}

uint32_t VuCore::productStickyFlags(uint8_t mask) const {
    const UpperOp op = describeUpper(currentUpper);
    if (!isProductSum(op.kind)) {
        return 0;
    }
    uint32_t sticky = 0;
    for (int lane = 0; lane < 4; ++lane) {
        if (!(mask & (8 >> lane)) || (op.kind == Kind::OpMsub && lane == 3)) {
            continue; // the outer product's w lane forms no product
        }
        const LaneOperands v = laneOperands(*this, currentUpper, op, lane);
        const uint32_t product = ps2FloatBits(v.s * v.b);
        if (vuExponentWellInside(product)) {
            sticky |= (product & kPs2FloatSign) ? kVuFlagS : 0;
        } else {
            sticky |= classifyExactResult(double{v.s} * double{v.b}).flags;
        }
    }
    return sticky;
}

void VuCore::writeVfWithFlags(uint32_t* dst, uint32_t value[4], uint8_t mask) {
    writeFlagged(dst, value, mask, flagsNeeded ? productStickyFlags(mask) : 0);
}

void VuCore::writeFlagged(uint32_t* dst, uint32_t value[4], uint8_t mask, uint32_t extraSticky) {
    uint32_t flags[4];
    computeLaneFlags(*this, value, mask, flags);
    if (flagsNeeded) {
        queueMacStatus(flags, mask, extraSticky);
    }
    writeMasked(dst, value, mask);
}

void VuCore::writeAccWithFlags(uint32_t value[4], uint8_t mask) {
    writeVfWithFlags(regs.acc, value, mask);
}

namespace {

// The rare ends of an FMAC result, out of line and reached by a jump, so that the common end keeps
// its values in registers that need no saving. Lanes near or beyond the range, and such products,
// take the exact classification, which reads the operands: the result is written after it.
[[gnu::noinline]] void writeUnsettled(VuCore& core, uint32_t* target, __m128 result) {
    const auto dest = static_cast<uint8_t>((core.currentUpper >> 21) & 15);
    uint32_t out[4], flags[4];
    _mm_storeu_ps(reinterpret_cast<float*>(out), result);
    computeLaneFlags(core, out, dest, flags); // only its rewritten values are kept
    writeMasked(target, out, dest);
}
[[gnu::noinline]] void writeUnsettledWithFlags(VuCore& core, uint32_t* target, __m128 result,
                                               LaneClasses lanes, LaneClasses products) {
    const auto dest = static_cast<uint8_t>((core.currentUpper >> 21) & 15);
    uint32_t out[4];
    _mm_storeu_ps(reinterpret_cast<float*>(out), result);
    const uint32_t sticky = products.unsettled != 0 ? core.productStickyFlags(dest) : products.flagBits();
    if (lanes.unsettled != 0) {
        uint32_t flags[4];
        computeLaneFlags(core, out, dest, flags);
        core.queueMacStatus(flags, dest, sticky);
    } else if (dest != 0) {
        core.queueFlagBits(lanes.macBits(), lanes.flagBits(), sticky);
    }
    writeMasked(target, out, dest);
}

// One upper form with its kind and operand fixed, so that each form's own path is all that runs.
template <Kind kKind, Operand kOperand, bool kToAcc>
void runUpperForm(VuCore& core, uint32_t word) {
    VuRegisters& regs = core.regs;
    constexpr UpperOp op{kKind, kOperand, kToAcc};
    const bool flagsNeeded = core.flagsNeeded;
    core.currentUpper = word;
    const auto dest = static_cast<uint8_t>((word >> 21) & 15);
    const uint32_t ft = (word >> 16) & 31;
    const uint32_t fs = (word >> 11) & 31;
    const uint32_t fd = (word >> 6) & 31;
    uint32_t out[4];
    switch (op.kind) {
        case Kind::Nop:
            return;
        case Kind::Reserved:
            core.reportFault(true, word);
            return;
        case Kind::Itof: {
            static constexpr float kScale[4] = {1.0f, 0.0625f, 1.0f / 4096.0f, 1.0f / 32768.0f};
            const __m128 bits = _mm_loadu_ps(reinterpret_cast<const float*>(regs.vf[fs]));
            _mm_storeu_ps(reinterpret_cast<float*>(out), ps2Vec4IntToFloatM128(bits, kScale[word & 3]));
            writeMasked(regs.vf[ft], out, dest);
            return;
        }
        case Kind::Ftoi: {
            static constexpr float kScale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
            _mm_storeu_ps(reinterpret_cast<float*>(out),
                          ps2Vec4FloatToIntM128(vuClamp4(regs.vf[fs]), kScale[word & 3]));
            writeMasked(regs.vf[ft], out, dest);
            return;
        }
        case Kind::Abs:
            _mm_storeu_ps(reinterpret_cast<float*>(out), clearPackedSignBitsM128(vuClamp4(regs.vf[fs])));
            writeMasked(regs.vf[ft], out, dest);
            return;
        case Kind::Clip:
            core.pushClip(vuClipJudgement(regs.vf[fs], regs.vf[ft][3]));
            return;
        default:
            break;
    }
    // The arithmetic families, four lanes at once on clamped operands (the thread rounds toward
    // zero, and each product is rounded before its sum).
    const __m128 sv = vuClamp4(regs.vf[fs]);
    __m128 bv;
    switch (op.operand) {
        case Operand::Bc:
            bv = _mm_set1_ps(vuClampF(regs.vf[ft][word & 3]));
            break;
        case Operand::Q:
            bv = _mm_set1_ps(vuClampF(regs.q));
            break;
        case Operand::I:
            bv = _mm_set1_ps(vuClampF(regs.i));
            break;
        default:
            bv = vuClamp4(regs.vf[ft]);
            break;
    }
    __m128 result;
    __m128 product = _mm_setzero_ps();
    switch (op.kind) {
        case Kind::Add:
            result = _mm_add_ps(sv, bv);
            break;
        case Kind::Sub:
            result = _mm_sub_ps(sv, bv);
            break;
        case Kind::Mul:
            result = _mm_mul_ps(sv, bv);
            break;
        case Kind::Madd:
            product = _mm_mul_ps(sv, bv);
            result = _mm_add_ps(vuClamp4(regs.acc), product);
            break;
        case Kind::Msub:
            product = _mm_mul_ps(sv, bv);
            result = _mm_sub_ps(vuClamp4(regs.acc), product);
            break;
        case Kind::Max: // equal lanes (+0 against -0 too) give the right-hand operand
            result = _mm_max_ps(sv, bv);
            break;
        case Kind::Min:
            result = _mm_min_ps(sv, bv);
            break;
        default: { // OpMsub, OpMula: lane x is fs.y x ft.z, y is fs.z x ft.x, z is fs.x x ft.y; w is 0
            const __m128 xyzOnly = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
            product = _mm_and_ps(_mm_mul_ps(_mm_shuffle_ps(sv, sv, _MM_SHUFFLE(3, 0, 2, 1)),
                                            _mm_shuffle_ps(bv, bv, _MM_SHUFFLE(3, 1, 0, 2))),
                                 xyzOnly);
            result = op.kind == Kind::OpMsub ? _mm_and_ps(_mm_sub_ps(vuClamp4(regs.acc), product), xyzOnly)
                                             : product;
            break;
        }
    }
    if (op.kind == Kind::Max || op.kind == Kind::Min) {
        _mm_storeu_ps(reinterpret_cast<float*>(out), result);
        writeMasked(regs.vf[fd], out, dest);
        return;
    }
    uint32_t* target = op.toAcc ? regs.acc : regs.vf[fd];
    if (!flagsNeeded && !isProductSum(op.kind)) {
        // Only the value matters here. Rounding toward zero on clamped operands never leaves the
        // range, and a sum or a single product is the exact result rounded, so the exact
        // classification changes nothing but underflows, which become zeros of their sign.
        const __m128i exponent =
            _mm_and_si128(_mm_castps_si128(result), _mm_set1_epi32(static_cast<int>(kPs2FloatExponent)));
        _mm_storeu_ps(reinterpret_cast<float*>(out), ps2Vec4FlushM128(result, exponent));
        writeMasked(target, out, dest);
        return;
    }
    _mm_storeu_ps(reinterpret_cast<float*>(out), result);
    // Most lanes are settled without the exact second computation: a result well inside the
    // range only has its sign to report, and a zero is exact (Z) when a sum gave it or when a
    // multiplicand is zero. Anything else takes the full classification.
    const bool outer = isOuterProduct(op.kind);
    const __m128 left = outer ? _mm_shuffle_ps(sv, sv, _MM_SHUFFLE(3, 0, 2, 1)) : sv;
    const __m128 right = outer ? _mm_shuffle_ps(bv, bv, _MM_SHUFFLE(3, 1, 0, 2)) : bv;
    const __m128i zeroFactor = _mm_castps_si128(
        _mm_or_ps(_mm_cmpeq_ps(left, _mm_setzero_ps()), _mm_cmpeq_ps(right, _mm_setzero_ps())));
    const bool sumOnly = op.kind == Kind::Add || op.kind == Kind::Sub;
    const uint32_t destLanes = kLaneOrder[dest];
    const LaneClasses lanes =
        classifyLanes(_mm_castps_si128(result), sumOnly ? _mm_set1_epi32(-1) : zeroFactor, destLanes);
    if (!flagsNeeded) {
        if (lanes.unsettled != 0) [[unlikely]] {
            writeUnsettled(core, target, result);
            return;
        }
        writeMasked(target, out, dest);
        return;
    }
    const uint8_t productLanes = op.kind == Kind::OpMsub ? (dest & 0xE) : isProductSum(op.kind) ? dest : 0;
    const LaneClasses products =
        classifyLanes(_mm_castps_si128(product), zeroFactor, kLaneOrder[productLanes]);
    if ((lanes.unsettled | products.unsettled) != 0) [[unlikely]] {
        writeUnsettledWithFlags(core, target, result, lanes, products);
        return;
    }
    // The flag entry of settled lanes needs no operand, so it may follow the result's write (the
    // report of a full queue reads no register).
    writeMasked(target, out, dest);
    if (dest != 0) {
        core.queueFlagBits(lanes.macBits(), lanes.flagBits(), products.flagBits());
    }
}

// The handlers in the order of describeUpper's tables: the op field below 0x3C, then the 7-bit code.
constexpr uint32_t kUpperHandlerCount = 0x3C + 0x80;
constexpr UpperOp upperOpAt(uint32_t index) {
    return index < 0x3C ? kUpperOps.byOp[index] : kUpperOps.byCode[index - 0x3C];
}
template <size_t... kIndex>
constexpr std::array<VuUpperHandler, sizeof...(kIndex)> buildUpperHandlers(std::index_sequence<kIndex...>) {
    return {&runUpperForm<upperOpAt(kIndex).kind, upperOpAt(kIndex).operand, upperOpAt(kIndex).toAcc>...};
}
constexpr std::array<VuUpperHandler, kUpperHandlerCount> kUpperHandlers =
    buildUpperHandlers(std::make_index_sequence<kUpperHandlerCount>{});

} // namespace

VuUpperHandler vuUpperHandler(uint32_t word) {
    const uint32_t op = word & 0x3F;
    return kUpperHandlers[op < 0x3C ? op : 0x3C + ((((word >> 6) & 0x1F) << 2) | (word & 3))];
}

void VuCore::executeUpper(uint32_t word) {
    vuUpperHandler(word)(*this, word);
}

} // namespace nxr
