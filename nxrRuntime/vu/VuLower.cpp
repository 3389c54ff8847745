// The lower instructions: integer arithmetic on VI, loads and stores, branches, flag tests, the
// divider (Q), the elementary-function unit (P), the random-number register and XGKICK.

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "nxrRuntime/vu/VuCore.h"

namespace nxr {

namespace {

// Bits above 15 are dropped, so sums wrap as 16-bit values: 0x7FFF + 1 becomes -32768.
int32_t sext16(uint32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}
int32_t signExtend(uint32_t value, int bits) {
    // Flipping the sign bit and subtracting it again extends it: for five bits 0x1F becomes 0x0F,
    // and 0x0F - 0x10 is -1.
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

// The quadword's byte address for a VI value (in quadwords), or -1 when it does not fit.
int64_t quadAddress(uint32_t qw, uint32_t dataSize) {
    // The mask wraps addresses and needs a power-of-two size: with 0x4000 bytes, quadword 0x401
    // lands at 0x10. A size of 0 makes the mask all ones, and the check below then answers -1.
    const uint32_t address = (qw * 16u) & (dataSize - 1);
    return uint64_t{address} + 16 <= dataSize ? int64_t{address} : -1;
}

// The lane a 16-bit load reads: the first of x, y, z, w in dest, w when dest is empty.
int loadLane(uint32_t dest) {
    for (int lane = 0; lane < 4; ++lane) {
        if (dest & (8 >> lane)) {
            return lane;
        }
    }
    return 3;
}

// A zero of either sign gives 0 here, whereas DIV answers with the largest magnitude.
float inverse(float v) {
    return v != 0.0f ? 1.0f / v : 0.0f;
}

// Records the branch without touching pc, so code that runs later in the same pair, such as the
// link write of BAL, still sees the pair's own address.
void branchTo(VuRegisters& r, uint32_t target, uint32_t pcMask) {
    r.branchTarget = target & pcMask;
    r.branchPending = true;
    r.branchDelay = 1;
}

uint32_t relativeTarget(const VuRegisters& r, int32_t imm11) {
    // Offsets count 8-byte pairs from the one after the branch: at pc 0x100 an offset of -1 leads
    // back to 0x100. The sum may wrap; branchTo masks it.
    return r.pc + 8 + static_cast<uint32_t>(imm11 * 8);
}

void loadQuad(VuRegisters& r, const uint8_t* data, uint32_t size, uint32_t qw, uint32_t reg, uint8_t dest) {
    const int64_t a = quadAddress(qw, size);
    // With no memory or no room for the quadword the register keeps its value and no fault is
    // raised.
    if (a >= 0 && data != nullptr) {
        uint32_t value[4];
        std::memcpy(value, data + a, 16);
        writeMasked(r.vf[reg], value, dest);
    }
}

// In the run loop a store would land as its pair's cycle steps, before anything reads data memory,
// so there (kStoreNow) it is written at once unless an older store still waits in the queue.
template <bool kStoreNow>
void storeQuad(VuCore& core, uint32_t size, uint32_t qw, const uint32_t value[4], uint8_t dest) {
    const uint32_t address = (qw * 16u) & (size - 1);
    if constexpr (kStoreNow) {
        // Looking at the first slot is enough, because valid entries are kept at the front of the
        // queue. Writing past a waiting store would let the older one land last and overwrite the
        // newer data.
        if (!core.storeQueue[0].valid) {
            core.landStore(address, value, dest);
            return;
        }
    }
    core.queueStore(address, value, dest);
}

// A 16-bit load into VI it; nothing read leaves the register as it is.
int32_t loadHalf(const VuRegisters& r, const uint8_t* data, uint32_t size, uint32_t qw, uint32_t it,
                 uint8_t dest) {
    const int64_t a = quadAddress(qw, size);
    if (a < 0 || data == nullptr) {
        return r.vi[it];
    }
    // The whole 32-bit lane is read, but only its low half reaches the register, sign-extended.
    uint32_t word32;
    std::memcpy(&word32, data + a + 4 * loadLane(dest), 4);
    return sext16(word32);
}

void spreadVi(uint32_t value, uint32_t out[4]) {
    // Each lane gets the value zero-extended, so a stored lane has its upper 16 bits cleared; dest
    // then picks the lanes that are written.
    out[0] = out[1] = out[2] = out[3] = value & 0xFFFF;
}

} // namespace

// Conditional branches read VI through this, so they see the saved value while the backup is valid
// for that register; JR and JALR read the register directly. There is one backup slot, and a new
// setViBackup replaces what it held.
uint32_t VuCore::readViForBranch(uint32_t reg) const {
    if (reg == 0) {
        return 0;
    }
    if (viBackupValid && reg == viBackupReg) {
        return viBackupValue;
    }
    return static_cast<uint32_t>(regs.vi[reg]);
}

void VuCore::setViBackup(uint32_t value, uint8_t reg) {
    viBackupValue = value;
    viBackupReg = reg;
    viBackupValid = true;
}

// The forms of lower words: the op field below 0x40, then for op 0x40 the low six bits below 0x3C,
// then the 7-bit code of the rest. The no-op and reserved words have handlers of their own.
namespace {
// The three ranges share one index: LQ is form 0x00, IADD with low bits 0x30 is 0x70, and DIV with
// code 0x38 is 0xB8.
constexpr uint32_t kLowerFormCount = 0x100;
constexpr uint32_t kLowerFormLow = 0x40, kLowerFormCode = 0x80;
} // namespace

template <uint32_t kForm, bool kStoreNow>
void VuCore::runLowerForm(uint32_t word, uint8_t* data, uint32_t size) {
    // kForm picks the case at compile time, while the word still supplies the operands. Forms
    // below 0x40 return from the first switch, those with low bits below 0x3C from the second, and
    // the rest go on to the 7-bit codes.
    VuRegisters& r = regs;
    constexpr uint32_t op = kForm < kLowerFormLow ? kForm : 0x40;
    const auto dest = static_cast<uint8_t>((word >> 21) & 15);
    const uint32_t ft = (word >> 16) & 31;
    const uint32_t fs = (word >> 11) & 31;
    const uint32_t it = (word >> 16) & 15;
    const uint32_t is = (word >> 11) & 15;
    const uint32_t id = (word >> 6) & 15;
    const uint32_t fsf = (word >> 21) & 3;
    const uint32_t ftf = (word >> 23) & 3;
    const int32_t imm5 = signExtend((word >> 6) & 0x1F, 5);
    const int32_t imm11 = signExtend(word & 0x7FF, 11);
    // The immediate is split in the word: bit 21 supplies bit 11 above the low eleven bits. imm15
    // does the same with bits 21 to 24, so a field of 1 over 0x005 gives 0x805. Neither is
    // sign-extended, unlike imm11 and imm5.
    const uint32_t imm12 = (((word >> 21) & 1) << 11) | (word & 0x7FF);
    const uint32_t imm15 = (((word >> 21) & 15) << 11) | (word & 0x7FF);
    const uint32_t imm24 = word & 0xFFFFFF;
    const uint32_t mask = pcMask();
    // Read as unsigned so that address and integer sums wrap without signed overflow. The upper
    // half of a VI register depends on its writer: sext16 copies bit 15 into it, while FMAND can
    // leave 0x8000 with zeros above. Code that needs the plain 16-bit value must mask it.
    auto vi = [&r](uint32_t n) { return static_cast<uint32_t>(r.vi[n]); };
    auto setVi = [&r](uint32_t n, int32_t value) {
        // Writes to VI0 are dropped here, which keeps it at zero for instructions that name it as
        // target.
        if (n != 0) {
            r.vi[n] = value;
        }
    };
    auto randomRegister = [](uint32_t mantissa) { return (mantissa & 0x7FFFFF) | kVuOneBits; };

    switch (op) {
        case 0x00: // LQ
            // A negative offset wraps through the address mask: base 0 with offset -1 reads the
            // last quadword of data memory.
            loadQuad(r, data, size, vi(is) + static_cast<uint32_t>(imm11), ft, dest);
            return;
        case 0x01: // SQ
            storeQuad<kStoreNow>(*this, size, vi(it) + static_cast<uint32_t>(imm11), r.vf[fs], dest);
            return;
        case 0x04: // ILW
            setVi(it, loadHalf(r, data, size, vi(is) + static_cast<uint32_t>(imm11), it, dest));
            return;
        case 0x05: { // ISW
            uint32_t value[4];
            spreadVi(vi(it), value);
            storeQuad<kStoreNow>(*this, size, vi(is) + static_cast<uint32_t>(imm11), value, dest);
            return;
        }
        case 0x08: // IADDIU
            setVi(it, sext16(vi(is) + imm15));
            return;
        case 0x09: // ISUBIU
            setVi(it, sext16(vi(is) - imm15));
            return;
        case 0x10: // FCEQ
            // FCEQ, FCAND and FCOR have no target field, as the immediate fills the low 24 bits;
            // their answer goes to VI1.
            r.vi[1] = ((r.clip ^ imm24) & 0xFFFFFF) == 0 ? 1 : 0;
            return;
        case 0x11: // FCSET
            // Goes through the flag queue and cancels a clip result issued on this same cycle, so
            // FCSET wins over the upper instruction of its pair.
            setClipFlag(imm24);
            return;
        case 0x12: // FCAND
            r.vi[1] = (r.clip & imm24 & 0xFFFFFF) != 0 ? 1 : 0;
            return;
        case 0x13: // FCOR
            r.vi[1] = ((r.clip | imm24) & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
            return;
        case 0x14: // FSEQ
            setVi(it, (r.status & 0xFFF) == imm12 ? 1 : 0);
            return;
        case 0x15: // FSSET
            // Only bits 6 to 11 of the immediate are kept. A status update issued on the same
            // cycle is cancelled, though its MAC part still lands.
            setStatusSticky(imm12);
            return;
        case 0x16: // FSAND
            setVi(it, static_cast<int32_t>(imm12 & r.status & 0xFFF));
            return;
        case 0x17: // FSOR
            setVi(it, static_cast<int32_t>((r.status | imm12) & 0xFFF));
            return;
        case 0x18: // FMEQ
            // Without the mask a VI holding 0x8000 in sign-extended form would compare as
            // 0xFFFF8000 and not match the 16-bit MAC flag.
            setVi(it, (vi(is) & 0xFFFF) == r.mac ? 1 : 0);
            return;
        case 0x1A: // FMAND
            setVi(it, static_cast<int32_t>(vi(is) & 0xFFFF & r.mac));
            return;
        case 0x1B: // FMOR
            setVi(it, static_cast<int32_t>((vi(is) & 0xFFFF) | r.mac));
            return;
        case 0x1C: // FCGET
            // Twelve bits are the two latest CLIP judgements, since pushClip shifts six bits in
            // for each.
            setVi(it, static_cast<int32_t>(r.clip & 0xFFF));
            return;
        case 0x20: // B
            branchTo(r, relativeTarget(r, imm11), mask);
            return;
        case 0x21: // BAL
            branchTo(r, relativeTarget(r, imm11), mask);
            // The link skips the branch and the pair after it and counts in pairs: from pc 0x100
            // it is 0x22, which JR multiplies by 8 to reach 0x110.
            setVi(it, static_cast<int32_t>((r.pc + 16) / 8));
            return;
        case 0x24: // JR
            branchTo(r, (vi(is) & 0xFFFF) * 8, mask);
            return;
        case 0x25: { // JALR
            // Read before the link is written, because both may name the same register.
            const uint32_t target = (vi(is) & 0xFFFF) * 8;
            branchTo(r, target, mask);
            setVi(it, static_cast<int32_t>((r.pc + 16) / 8));
            return;
        }
        case 0x28:   // IBEQ
        case 0x29: { // IBNE
            const bool equal = (readViForBranch(it) & 0xFFFF) == (readViForBranch(is) & 0xFFFF);
            // One test serves both forms: IBEQ branches when equal is true, IBNE when it is false.
            if (equal == (op == 0x28)) {
                branchTo(r, relativeTarget(r, imm11), mask);
            }
            return;
        }
        case 0x2C:   // IBLTZ
        case 0x2D:   // IBGTZ
        case 0x2E:   // IBLEZ
        case 0x2F: { // IBGEZ
            // The sign is that of the 16-bit value, so 0x8000 counts as negative however the
            // register's upper half was filled.
            const int32_t v = sext16(readViForBranch(is));
            const bool taken = op == 0x2C ? v < 0 : op == 0x2D ? v > 0 : op == 0x2E ? v <= 0 : v >= 0;
            if (taken) {
                branchTo(r, relativeTarget(r, imm11), mask);
            }
            return;
        }
        case 0x40:
            break;
        default:
            reportFault(false, word);
            return;
    }

    // Forms outside the middle range get 0x3C, which skips the switch below.
    constexpr uint32_t low = kForm >= kLowerFormLow && kForm < kLowerFormCode ? kForm - kLowerFormLow : 0x3C;
    if (low < 0x3C) {
        switch (low) {
            case 0x30: // IADD
                setVi(id, sext16(vi(is) + vi(it)));
                return;
            case 0x31: // ISUB
                setVi(id, sext16(vi(is) - vi(it)));
                return;
            case 0x32: // IADDI
                setVi(it, sext16(vi(is) + static_cast<uint32_t>(imm5)));
                return;
            case 0x34: // IAND
                // The upper halves are combined as they are, without a new sign extension.
                setVi(id, static_cast<int32_t>(vi(is) & vi(it)));
                return;
            case 0x35: // IOR
                setVi(id, static_cast<int32_t>(vi(is) | vi(it)));
                return;
            default:
                reportFault(false, word);
                return;
        }
    }

    constexpr uint32_t c = kForm >= kLowerFormCode ? kForm - kLowerFormCode : 0;
    const bool vu1 = unit == 1;
    auto clampedLane = [&r](uint32_t reg, uint32_t lane) { return vuClampF(r.vf[reg][lane]); };
    switch (c) {
        case 0x30: // MOVE
            writeMasked(r.vf[ft], r.vf[fs], dest);
            return;
        case 0x31: { // MR32
            const uint32_t* s = r.vf[fs];
            // The rotated copy is complete before anything is written, so ft and fs may be the
            // same register.
            const uint32_t rotated[4] = {s[1], s[2], s[3], s[0]};
            writeMasked(r.vf[ft], rotated, dest);
            return;
        }
        case 0x34: // LQI
            // LQI and SQI use the address before the increment. The mask makes the address a plain
            // 16-bit count, whatever the register's upper half holds.
            loadQuad(r, data, size, vi(is) & 0xFFFF, ft, dest);
            setVi(is, sext16(vi(is) + 1));
            return;
        case 0x35: // SQI
            storeQuad<kStoreNow>(*this, size, vi(it) & 0xFFFF, r.vf[fs], dest);
            setVi(it, sext16(vi(it) + 1));
            return;
        case 0x36: // LQD
            // LQD and SQD step down first and use the new address. With VI0 as base the write is
            // dropped, so the address stays 0.
            setVi(is, sext16(vi(is) - 1));
            loadQuad(r, data, size, vi(is) & 0xFFFF, ft, dest);
            return;
        case 0x37: // SQD
            setVi(it, sext16(vi(it) - 1));
            storeQuad<kStoreNow>(*this, size, vi(it) & 0xFFFF, r.vf[fs], dest);
            return;
        case 0x38: { // DIV
            const VuDivision division = vuDivide(r.vf[fs][fsf], r.vf[ft][ftf]);
            // Q is not changed here: the result and its flags are queued with a latency of 7, as
            // for SQRT, against 13 for RSQRT.
            queueQ(division.q, 7, division.flags);
            return;
        }
        case 0x39: { // SQRT
            const float t = clampedLane(ft, ftf);
            queueQ(ps2FloatBits(std::sqrt(std::fabs(t))), 7, t < 0.0f ? kVuStatusInvalid : 0);
            return;
        }
        case 0x3A: { // RSQRT
            const float n = clampedLane(fs, fsf);
            const float t = clampedLane(ft, ftf);
            const float s = std::sqrt(std::fabs(t));
            if (s != 0.0f) {
                queueQ(ps2FloatBits(n / s), 13, t < 0.0f ? kVuStatusInvalid : 0);
            } else {
                // The sign comes from the numerator alone, whereas DIV combines the signs of both
                // operands.
                queueQ((ps2FloatBits(n) & kPs2FloatSign) | kVuFloatMaxBits, 13,
                       n != 0.0f ? kVuStatusDivByZero : kVuStatusInvalid);
            }
            return;
        }
        case 0x3B: // WAITQ: the stall happened at issue
            return;
        case 0x3C: // MTIR
            // Takes the low 16 bits of the lane as they are, with no conversion from float.
            setVi(it, sext16(r.vf[fs][fsf]));
            return;
        case 0x3D: { // MFIR
            // The lanes receive a 32-bit integer pattern, not a float: 0xFFFF is written as
            // 0xFFFFFFFF.
            const auto v = static_cast<uint32_t>(sext16(vi(is)));
            const uint32_t value[4] = {v, v, v, v};
            writeMasked(r.vf[ft], value, dest);
            return;
        }
        case 0x3E: // ILWR
            setVi(it, loadHalf(r, data, size, vi(is) & 0xFFFF, it, dest));
            return;
        case 0x3F: { // ISWR
            uint32_t value[4];
            spreadVi(vi(it), value);
            storeQuad<kStoreNow>(*this, size, vi(is) & 0xFFFF, value, dest);
            return;
        }
        case 0x40: { // RNEXT
            // A 23-bit shift register: bits 22 and 4 are combined into the new bit 0, and the mask
            // drops the bit shifted out at the top. Low bits of 0x10 become 0x21. The register
            // steps before it is copied, so RNEXT delivers the new value and RGET repeats it.
            const uint32_t feedback = ((r.r >> 22) ^ (r.r >> 4)) & 1;
            r.r = kVuOneBits | ((r.r << 1) & 0x7FFFFE) | feedback;
            const uint32_t value[4] = {r.r, r.r, r.r, r.r};
            writeMasked(r.vf[ft], value, dest);
            return;
        }
        case 0x41: { // RGET
            const uint32_t value[4] = {r.r, r.r, r.r, r.r};
            writeMasked(r.vf[ft], value, dest);
            return;
        }
        case 0x42: // RINIT
            r.r = randomRegister(r.vf[fs][fsf]);
            return;
        case 0x43: // RXOR
            // The upper bits of the old value take part in the XOR but are masked off and set
            // afresh.
            r.r = randomRegister(r.vf[fs][fsf] ^ r.r);
            return;
        case 0x68: // XTOP
            setVi(it, static_cast<int32_t>(r.top & 0x3FF));
            return;
        case 0x69: // XITOP
            setVi(it, static_cast<int32_t>(r.itop & 0x3FF));
            return;
        default:
            break;
    }
    // The codes from here on exist on unit 1 alone; on unit 0 they fault just as a reserved code
    // does.
    if (!vu1) {
        reportFault(false, word);
        return;
    }
    const float x = clampedLane(fs, 0), y = clampedLane(fs, 1), z = clampedLane(fs, 2),
                w = clampedLane(fs, 3);
    const float t = clampedLane(fs, fsf);
    auto sumOfSquares = [&] {
        // Rounded sums depend on their order, so y and x are added before z; regrouping could
        // change the last bit.
        const float yy = y * y;
        const float xx = x * x;
        const float zz = z * z;
        return (yy + xx) + zz;
    };
    // queueP clamps the value and holds it until the latency has passed, so P keeps its old value
    // until then.
    auto efu = [this](float value, uint32_t latency) { queueP(ps2FloatBits(value), latency); };
    switch (c) {
        case 0x64: { // MFP
            // Reads P as it stands; a result still in the queue is not seen, so a program that
            // wants it has to wait with WAITP.
            const uint32_t value[4] = {r.p, r.p, r.p, r.p};
            writeMasked(r.vf[ft], value, dest);
            return;
        }
        case 0x6C: // XGKICK
            startXgkick(vi(is) & 0xFFFF);
            return;
        case 0x70: // ESADD
            efu(sumOfSquares(), 11);
            return;
        case 0x71: // ERSADD
            // A zero vector gives 0 rather than a division by zero; ERLENG behaves the same way.
            efu(inverse(sumOfSquares()), 18);
            return;
        case 0x72: // ELENG
            efu(std::sqrt(sumOfSquares()), 18);
            return;
        case 0x73: // ERLENG
            efu(inverse(std::sqrt(sumOfSquares())), 24);
            return;
        case 0x74: // EATANxy
            // Zero in x skips the division and the series, and P becomes 0.
            efu(x != 0.0f ? vuAtanPoly(y / x) : 0.0f, 54);
            return;
        case 0x75: // EATANxz
            efu(x != 0.0f ? vuAtanPoly(z / x) : 0.0f, 54);
            return;
        case 0x76: { // ESUM
            const float xy = x + y;
            const float xyz = xy + z;
            efu(xyz + w, 12);
            return;
        }
        case 0x78: // ESQRT
            // A negative operand is passed through unchanged, so -4 gives -4, where SQRT would
            // take the root of 4. ERSQRT does the same.
            efu(t >= 0.0f ? std::sqrt(t) : t, 12);
            return;
        case 0x79: // ERSQRT
            efu(t >= 0.0f ? inverse(std::sqrt(t)) : t, 18);
            return;
        case 0x7A: // ERCPR
            efu(inverse(t), 12);
            return;
        case 0x7B: // WAITP: the stall happened at issue
            return;
        case 0x7C: // ESIN
            efu(vuSinPoly(t), 29);
            return;
        case 0x7D: // EATAN
            efu(vuAtanPoly(t), 54);
            return;
        case 0x7E: // EEXP
            efu(vuExpPoly(t), 44);
            return;
        default:
            reportFault(false, word);
            return;
    }
}

namespace {

template <uint32_t kForm, bool kStoreNow>
void runLowerAt(VuCore& core, uint32_t word, uint8_t* data, uint32_t size) {
    // Wraps the member template in a plain function, so that every form fits one handler type and
    // can sit in a table.
    core.runLowerForm<kForm, kStoreNow>(word, data, size);
}
void runLowerNop(VuCore&, uint32_t, uint8_t*, uint32_t) {}
void runLowerReserved(VuCore& core, uint32_t word, uint8_t*, uint32_t) {
    core.reportFault(false, word);
}

// SQ, ISW, SQI, SQD and ISWR.
constexpr bool storesQuad(uint32_t form) {
    return form == 0x01 || form == 0x05 || form == kLowerFormCode + 0x35 || form == kLowerFormCode + 0x37 ||
           form == kLowerFormCode + 0x3F;
}

template <bool kRunLoop, size_t... kForm>
constexpr std::array<VuLowerHandler, sizeof...(kForm)> buildLowerHandlers(std::index_sequence<kForm...>) {
    // Only the five store forms get a run-loop version of their own; for the others both tables
    // point to the same function.
    return {&runLowerAt < kForm, kRunLoop && storesQuad(kForm) > ...};
}
constexpr std::array<VuLowerHandler, kLowerFormCount> kLowerHandlers =
    buildLowerHandlers<false>(std::make_index_sequence<kLowerFormCount>{});
constexpr std::array<VuLowerHandler, kLowerFormCount> kRunLoopLowerHandlers =
    buildLowerHandlers<true>(std::make_index_sequence<kLowerFormCount>{});

VuLowerHandler lowerHandler(const std::array<VuLowerHandler, kLowerFormCount>& table, uint32_t word) {
    // Both words must be caught before the lookup: 0 would decode as LQ and 0x8000033C as MOVE,
    // each with an empty dest.
    if (word == 0 || word == 0x8000033Cu) {
        return &runLowerNop;
    }
    // 0x81FFFFFF is the largest word whose op field is 0x40, so past this test op is at most 0x40
    // and the lookups stay inside the table.
    if (word > 0x81FFFFFFu) {
        return &runLowerReserved;
    }
    const uint32_t op = word >> 25;
    if (op < 0x40) {
        return table[op];
    }
    const uint32_t low = word & 0x3F;
    if (low < 0x3C) {
        return table[kLowerFormLow + low];
    }
    // Bits 6 to 10 become the upper five bits of the code and bits 0 and 1 the lower two: low bits
    // 0x3BC give 0x38, which is DIV.
    return table[kLowerFormCode + (((word >> 4) & 0x7C) | (word & 3))];
}

} // namespace

VuLowerHandler vuLowerHandler(uint32_t word) {
    return lowerHandler(kLowerHandlers, word);
}

VuLowerHandler vuRunLoopLowerHandler(uint32_t word) {
    // These handlers may write a store to memory at once, so they suit only a caller that steps
    // the cycle before anything reads data memory.
    return lowerHandler(kRunLoopLowerHandlers, word);
}

void VuCore::executeLower(uint32_t word, uint8_t* data, uint32_t size) {
    // Uses the table whose stores go through the queue, so they land when the write-back reaches
    // the next cycle. The handler is looked up anew on each call.
    vuLowerHandler(word)(*this, word, data, size);
}

} // namespace nxr
