// The upper (FMAC) instructions: operands clamped to the unit's range, single-precision arithmetic
// rounded toward zero, and the MAC/status flags of each written lane.

#include <cstring>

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
UpperOp arithmetic(uint32_t k, bool toAcc) {
    if (k < 0x1C) {
        static constexpr Kind kBcKinds[7] = {Kind::Add, Kind::Sub, Kind::Madd, Kind::Msub,
                                             Kind::Max, Kind::Min, Kind::Mul};
        return {kBcKinds[k >> 2], Operand::Bc, toAcc};
    }
    if (k < 0x28) {
        static constexpr UpperOp kBroadcast[12] = {
            {Kind::Mul, Operand::Q, false}, {Kind::Max, Operand::I, false},
            {Kind::Mul, Operand::I, false}, {Kind::Min, Operand::I, false},
            {Kind::Add, Operand::Q, false}, {Kind::Madd, Operand::Q, false},
            {Kind::Add, Operand::I, false}, {Kind::Madd, Operand::I, false},
            {Kind::Sub, Operand::Q, false}, {Kind::Msub, Operand::Q, false},
            {Kind::Sub, Operand::I, false}, {Kind::Msub, Operand::I, false}};
        UpperOp op = kBroadcast[k - 0x1C];
        op.toAcc = toAcc;
        return op;
    }
    static constexpr Kind kFull[8] = {Kind::Add, Kind::Madd, Kind::Mul,    Kind::Max,
                                      Kind::Sub, Kind::Msub, Kind::OpMsub, Kind::Min};
    return {kFull[k - 0x28], Operand::T, toAcc};
}

UpperOp describeUpper(uint32_t word) {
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

bool hasExactResult(Kind kind) {
    return kind == Kind::Add || kind == Kind::Sub || kind == Kind::Madd || kind == Kind::Msub ||
           kind == Kind::Mul || kind == Kind::OpMsub || kind == Kind::OpMula;
}

// The clamped operands of one upper instruction.
struct Operands {
    float s[4], b[4], a[4], t[4];
};

void loadOperands(const VuCore& core, uint32_t word, const UpperOp& op, Operands& out) {
    const uint32_t ft = (word >> 16) & 31;
    const uint32_t fs = (word >> 11) & 31;
    const VuRegisters& r = core.regs;
    for (int lane = 0; lane < 4; ++lane) {
        out.s[lane] = vuClampF(r.vf[fs][lane]);
        out.t[lane] = vuClampF(r.vf[ft][lane]);
        out.a[lane] = vuClampF(r.acc[lane]);
    }
    switch (op.operand) {
        case Operand::Bc: {
            const float v = out.t[word & 3];
            out.b[0] = out.b[1] = out.b[2] = out.b[3] = v;
            break;
        }
        case Operand::Q:
            out.b[0] = out.b[1] = out.b[2] = out.b[3] = vuClampF(r.q);
            break;
        case Operand::I:
            out.b[0] = out.b[1] = out.b[2] = out.b[3] = vuClampF(r.i);
            break;
        case Operand::T:
            std::memcpy(out.b, out.t, sizeof out.b);
            break;
    }
}

// The outer product's lane pairing: lane x multiplies fs.y by ft.z, y fs.z by ft.x, z fs.x by ft.y.
constexpr int kOuterS[3] = {1, 2, 0};
constexpr int kOuterT[3] = {2, 0, 1};

bool isProductSum(Kind kind) {
    return kind == Kind::Madd || kind == Kind::Msub || kind == Kind::OpMsub;
}

} // namespace

void writeMasked(uint32_t* dst, const uint32_t value[4], uint8_t mask) {
    for (int lane = 0; lane < 4; ++lane) {
        if (mask & (8 >> lane)) {
            dst[lane] = value[lane];
        }
    }
}

bool vuExactLaneResult(const VuCore& core, int lane, double& result) {
    const UpperOp op = describeUpper(core.currentUpper);
    if (!hasExactResult(op.kind)) {
        return false;
    }
    Operands v;
    loadOperands(core, core.currentUpper, op, v);
    const double s = v.s[lane], b = v.b[lane], a = v.a[lane];
    switch (op.kind) {
        case Kind::Add:
            result = s + b;
            break;
        case Kind::Sub:
            result = s - b;
            break;
        case Kind::Mul:
            result = s * b;
            break;
        case Kind::Madd:
            result = a + s * b;
            break;
        case Kind::Msub:
            result = a - s * b;
            break;
        default: { // the outer product
            const double product = lane == 3 ? 0.0 : double{v.s[kOuterS[lane]]} * double{v.t[kOuterT[lane]]};
            result = lane == 3 ? 0.0 : op.kind == Kind::OpMsub ? a - product : product;
            break;
        }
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
    Operands v;
    loadOperands(*this, currentUpper, op, v);
    uint32_t sticky = 0;
    for (int lane = 0; lane < 4; ++lane) {
        if (!(mask & (8 >> lane))) {
            continue;
        }
        float s = v.s[lane], b = v.b[lane];
        if (op.kind == Kind::OpMsub) {
            if (lane == 3) {
                continue; // the w lane forms no product
            }
            s = v.s[kOuterS[lane]];
            b = v.t[kOuterT[lane]];
        }
        const uint32_t product = ps2FloatBits(s * b);
        if (vuExponentWellInside(product)) {
            sticky |= (product & kPs2FloatSign) ? kVuFlagS : 0;
        } else {
            sticky |= classifyExactResult(double{s} * double{b}).flags;
        }
    }
    return sticky;
}

void VuCore::writeVfWithFlags(uint32_t* dst, uint32_t value[4], uint8_t mask) {
    uint32_t flags[4];
    computeLaneFlags(*this, value, mask, flags);
    if (flagsNeeded) {
        queueMacStatus(flags, mask, productStickyFlags(mask));
    }
    writeMasked(dst, value, mask);
}

void VuCore::writeAccWithFlags(uint32_t value[4], uint8_t mask) {
    writeVfWithFlags(regs.acc, value, mask);
}

void VuCore::executeUpper(uint32_t word) {
    currentUpper = word;
    const UpperOp op = describeUpper(word);
    const auto dest = static_cast<uint8_t>((word >> 21) & 15);
    const uint32_t ft = (word >> 16) & 31;
    const uint32_t fs = (word >> 11) & 31;
    const uint32_t fd = (word >> 6) & 31;
    uint32_t out[4];
    switch (op.kind) {
        case Kind::Nop:
            return;
        case Kind::Reserved:
            reportFault(true, word);
            return;
        case Kind::Itof: {
            static constexpr float kScale[4] = {1.0f, 0.0625f, 1.0f / 4096.0f, 1.0f / 32768.0f};
            const float scale = kScale[word & 3];
            for (int lane = 0; lane < 4; ++lane) {
                out[lane] = ps2FloatBits(ps2Int32ToFloat(static_cast<int32_t>(regs.vf[fs][lane])) * scale);
            }
            writeMasked(regs.vf[ft], out, dest);
            return;
        }
        case Kind::Ftoi: {
            static constexpr float kScale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
            const float scale = kScale[word & 3];
            for (int lane = 0; lane < 4; ++lane) {
                out[lane] = static_cast<uint32_t>(ps2FloatToInt32Scaled(vuClampF(regs.vf[fs][lane]), scale));
            }
            writeMasked(regs.vf[ft], out, dest);
            return;
        }
        case Kind::Abs:
            for (int lane = 0; lane < 4; ++lane) {
                out[lane] = vuClamp(regs.vf[fs][lane]) & kPs2FloatMagnitude;
            }
            writeMasked(regs.vf[ft], out, dest);
            return;
        case Kind::Clip: {
            const uint32_t wBits = regs.vf[ft][3];
            const auto w = static_cast<int32_t>(
                (wBits & kPs2FloatExponent) == 0 ? 0x7FFFFFu : wBits & kPs2FloatMagnitude);
            uint32_t judgement = 0;
            for (int lane = 0; lane < 3; ++lane) {
                const uint32_t x = regs.vf[fs][lane];
                judgement |= (static_cast<int32_t>(x) > w ? 1u : 0u) << (2 * lane);
                judgement |= (static_cast<int32_t>(x ^ kPs2FloatSign) > w ? 1u : 0u) << (2 * lane + 1);
            }
            pushClip(judgement);
            return;
        }
        default:
            break;
    }
    Operands v;
    loadOperands(*this, word, op, v);
    float r[4];
    switch (op.kind) {
        case Kind::Add:
            for (int lane = 0; lane < 4; ++lane) {
                r[lane] = v.s[lane] + v.b[lane];
            }
            break;
        case Kind::Sub:
            for (int lane = 0; lane < 4; ++lane) {
                r[lane] = v.s[lane] - v.b[lane];
            }
            break;
        case Kind::Mul:
            for (int lane = 0; lane < 4; ++lane) {
                r[lane] = v.s[lane] * v.b[lane];
            }
            break;
        case Kind::Madd:
            for (int lane = 0; lane < 4; ++lane) {
                const float product = v.s[lane] * v.b[lane];
                r[lane] = v.a[lane] + product;
            }
            break;
        case Kind::Msub:
            for (int lane = 0; lane < 4; ++lane) {
                const float product = v.s[lane] * v.b[lane];
                r[lane] = v.a[lane] - product;
            }
            break;
        case Kind::Max:
            for (int lane = 0; lane < 4; ++lane) {
                r[lane] = ps2FloatCompareLess(v.b[lane], v.s[lane]) ? v.s[lane] : v.b[lane];
            }
            break;
        case Kind::Min:
            for (int lane = 0; lane < 4; ++lane) {
                r[lane] = ps2FloatCompareLess(v.s[lane], v.b[lane]) ? v.s[lane] : v.b[lane];
            }
            break;
        default: // OpMsub, OpMula
            for (int lane = 0; lane < 3; ++lane) {
                const float product = v.s[kOuterS[lane]] * v.t[kOuterT[lane]];
                r[lane] = op.kind == Kind::OpMsub ? v.a[lane] - product : product;
            }
            r[3] = 0.0f;
            break;
    }
    std::memcpy(out, r, sizeof out);
    if (op.kind == Kind::Max || op.kind == Kind::Min) {
        writeMasked(regs.vf[fd], out, dest);
    } else if (op.toAcc) {
        writeAccWithFlags(out, dest);
    } else {
        writeVfWithFlags(regs.vf[fd], out, dest);
    }
}

} // namespace nxr
