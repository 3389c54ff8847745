// Decoding of instruction pairs into what each half reads, writes and costs, and the decode cache
// that keeps one decoded entry per pair of micro memory.

#include <algorithm>
#include <cstring>

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/VuCore.h"

namespace nxr {

namespace {

// Two layers of work happen here. decodeVuUpper and decodeVuLower turn one 32-bit word each into a
// VuOpInfo, and decodeVuPair joins the two results and derives flat lists and flags for the pair
// as a whole. fetchDecoded chooses where a pair comes from: code in the unit's own micro memory
// goes through decodeCache, which predecodeProgram fills in one pass, while other code is decoded
// afresh into scratchPair. The predecoded fields record what the cache was built from, so they
// must change together with its entries.
uint8_t laneOf(uint32_t selector) {
    // Two-bit selectors count lanes from x, while masks hold x in the highest bit: selector 0
    // gives 8 (x) and selector 3 gives 1 (w).
    return static_cast<uint8_t>(1u << (3 - (selector & 3)));
}

// Adds a VF source; a second read of the same register joins the first, a third register is dropped.
void addSource(VuOpInfo& info, uint32_t reg, uint32_t lanes) {
    // Joining keeps register numbers unique within src, which lets the conflict search in
    // decodeVuPair stop at its first match. A source may be stored with an empty lane mask, as a
    // MOVE with no destination lanes does, so srcCount alone does not prove that something is
    // read.
    for (uint8_t k = 0; k < info.srcCount; ++k) {
        if (info.src[k].reg == reg) {
            info.src[k].lanes |= static_cast<uint8_t>(lanes);
            return;
        }
    }
    if (info.srcCount < 2) {
        info.src[info.srcCount++] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(lanes)};
    }
}

void setDestination(VuOpInfo& info, uint32_t reg, uint32_t lanes) {
    // Writes to VF0 or to no lanes leave dst untouched, so a dst.reg of 0 can stand for "no
    // destination" in the rest of the decoding.
    if (reg != 0 && lanes != 0) {
        info.dst = {static_cast<uint8_t>(reg), static_cast<uint8_t>(lanes)};
    }
}

// VI0 maps to an empty mask because it is constant zero: reading it needs no wait and writing it
// has no effect.
uint16_t viBit(uint32_t reg) {
    return reg == 0 ? 0 : static_cast<uint16_t>(1u << reg);
}

// The scoreboard entries a pair sets at issue: the lower destination (unless the upper writes the
// same register, whose result wins), then the upper destination.
void setWriteSlots(VuDecodedPair& out) {
    auto add = [&out](int k, const VuVfOperand& dst, uint8_t latency) {
        out.vfWriteRegs[k] = dst.reg;
        out.vfWriteLanes[k] = dst.lanes;
        out.vfWriteLatency[k] = latency;
        out.vfWriteLatencyMax = std::max(out.vfWriteLatencyMax, latency);
    };
    // Slot 0 belongs to the lower half and slot 1 to the upper, whichever of them is filled. A
    // slot left out keeps register 0, which marksNothing later reads as empty.
    if (out.lower.dst.reg != 0 && out.lower.dst.reg != out.upper.dst.reg) {
        add(0, out.lower.dst, out.lower.latency);
    }
    if (out.upper.dst.reg != 0) {
        add(1, out.upper.dst, out.upper.latency);
    }
}

VuOpInfo reservedInfo() {
    VuOpInfo info{};
    info.reserved = true;
    return info;
}

// The upper instruction families, by what their operands are.
enum class UpperShape { Bc, Broadcast, Full, Outer, Convert, Clip, Nop, Reserved };

struct UpperForm {
    UpperShape shape;
    bool readsAcc;
    bool toAcc;
};

// Classifies the word in two steps. Low six bits below 0x3C select the operation directly and
// write fd; from 0x3C up, the fd field becomes part of the selector, so those forms write the
// accumulator, ft or no VF register at all.
UpperForm upperForm(uint32_t word) {
    const uint32_t op = word & 0x3F;
    if (op < 0x3C) {
        if (op < 0x1C) {
            return {UpperShape::Bc, op >= 0x08 && op < 0x10, false};
        }
        if (op < 0x28) {
            const bool madd = op == 0x21 || op == 0x23 || op == 0x25 || op == 0x27;
            return {UpperShape::Broadcast, madd, false};
        }
        // This has to come before the range test below, which would otherwise take 0x2E for an
        // ordinary full-vector operation.
        if (op == 0x2E) {
            return {UpperShape::Outer, true, false};
        }
        if (op < 0x30) {
            return {UpperShape::Full, op == 0x29 || op == 0x2D, false};
        }
        return {UpperShape::Reserved, false, false};
    }
    // Bits 10-6 and 1-0 form a seven-bit index; bits 5-2 are all ones on this path and carry
    // nothing. Low bits 0x2FF, for example, give (0x0B << 2) | 3 = 0x2F, which is a NOP.
    const uint32_t c = (((word >> 6) & 0x1F) << 2) | (word & 3);
    if (c < 0x10 || (c >= 0x18 && c < 0x1C)) {
        return {UpperShape::Bc, c >= 0x08 && c < 0x10, true};
    }
    if (c < 0x18 || c == 0x1D) {
        return {UpperShape::Convert, false, false};
    }
    if (c == 0x1F) {
        return {UpperShape::Clip, false, false};
    }
    // The earlier tests have already removed 0x1D and 0x1F, so what arrives here is 0x1C, 0x1E and
    // 0x20 to 0x27. The order of these tests is therefore part of the decoding.
    if (c < 0x28) {
        const bool madd = c == 0x21 || c == 0x23 || c == 0x25 || c == 0x27;
        return {UpperShape::Broadcast, madd, true};
    }
    if (c == 0x2E) {
        return {UpperShape::Outer, false, true};
    }
    if (c == 0x2F || c == 0x30) {
        return {UpperShape::Nop, false, false};
    }
    // What remains below 0x2E is 0x28 to 0x2D, of which 0x2B has no instruction and falls through
    // to Reserved.
    if (c < 0x2E && c != 0x2B) {
        return {UpperShape::Full, c == 0x29 || c == 0x2D, true};
    }
    return {UpperShape::Reserved, false, false};
}

} // namespace

// Starts from the common FMAC cost of four cycles, adds the sources by operand shape, then records
// the accumulator and the destination. Shapes that do not follow the fd-or-accumulator pattern
// return from inside the switch.
VuOpInfo decodeVuUpper(uint32_t word) {
    VuOpInfo info{};
    info.latency = 4;
    info.unitClass = kVuUnitFmac;
    const uint32_t dest = (word >> 21) & 15;
    const uint32_t ft = (word >> 16) & 31;
    const uint32_t fs = (word >> 11) & 31;
    const uint32_t fd = (word >> 6) & 31;
    const UpperForm form = upperForm(word);
    // Accumulator forms use the fd bits as part of their selector, so those bits must not be taken
    // for a register number.
    const uint32_t out = form.toAcc ? 0 : fd;
    switch (form.shape) {
        case UpperShape::Bc:
            if (dest != 0) {
                addSource(info, fs, dest);
                // The ft operand contributes one lane, named by the lowest two bits of the word,
                // however many lanes fs is read in.
                addSource(info, ft, laneOf(word));
            }
            break;
        case UpperShape::Broadcast:
            if (dest != 0) {
                addSource(info, fs, dest);
            }
            break;
        case UpperShape::Full:
            if (dest != 0) {
                addSource(info, fs, dest);
                addSource(info, ft, dest);
            }
            break;
        case UpperShape::Outer:
            if (dest != 0) {
                addSource(info, fs, dest);
            }
            // The outer product crosses lanes, so the lanes read from ft do not match the
            // destination mask and x, y and z are all recorded.
            addSource(info, ft, kVuLaneX | kVuLaneY | kVuLaneZ);
            break;
        case UpperShape::Convert:
            if (dest != 0) {
                addSource(info, fs, dest);
            }
            // Conversions keep their result register in ft, since fd is taken by the selector.
            setDestination(info, ft, dest);
            return info;
        case UpperShape::Clip:
            addSource(info, fs, kVuLaneX | kVuLaneY | kVuLaneZ);
            addSource(info, ft, kVuLaneW);
            return info;
        case UpperShape::Nop:
            return info;
        case UpperShape::Reserved:
            info.reserved = true;
            return info;
    }
    if (form.readsAcc) {
        // Multiply-accumulate works lane by lane, so the accumulator lanes it depends on are those
        // it produces.
        info.accRead = static_cast<uint8_t>(dest);
    }
    if (form.toAcc) {
        info.accWrite = static_cast<uint8_t>(dest);
    } else {
        setDestination(info, out, dest);
    }
    return info;
}

// Decodes the lower word by its top seven bits; value 0x40 opens a second table chosen by the low
// bits. The unit number matters because the EFU instructions, MFP, WAITP and XGKICK exist on VU1
// alone and come back as reserved on VU0.
VuOpInfo decodeVuLower(uint32_t word, uint8_t unit) {
    VuOpInfo info{};
    // 0x8000033C is a MOVE with no destination lanes, the usual lower NOP. Without this test it
    // would reach the MOVE case and be charged to the FMAC with a latency of 4.
    if (word == 0 || word == 0x8000033Cu) {
        return info;
    }
    // 0x81FFFFFF is the last word whose top seven bits are 0x40, and no opcode is defined beyond
    // that.
    if (word > 0x81FFFFFFu) {
        return reservedInfo();
    }
    const uint32_t op = word >> 25;
    const uint32_t dest = (word >> 21) & 15;
    const uint32_t ft = (word >> 16) & 31;
    const uint32_t fs = (word >> 11) & 31;
    const uint32_t it = (word >> 16) & 15;
    const uint32_t is = (word >> 11) & 15;
    const uint32_t id = (word >> 6) & 15;
    // The two lane selectors overlap the dest field (bits 22-21 and 24-23), so an instruction uses
    // either them or dest, not both.
    const uint8_t fsf = laneOf(word >> 21);
    const uint8_t ftf = laneOf(word >> 23);
    auto set = [&info](uint8_t unitClass, uint8_t latency) {
        info.unitClass = unitClass;
        info.latency = latency;
    };
    switch (op) {
        case 0x00: // LQ
            set(kVuUnitLoadStore, 4);
            setDestination(info, ft, dest);
            info.viSrc = viBit(is);
            return info;
        case 0x01: // SQ
            set(kVuUnitLoadStore, 1);
            addSource(info, fs, dest);
            // Stores take their base address from the it field, whereas LQ takes it from is; fs
            // holds the vector being stored.
            info.viSrc = viBit(it);
            return info;
        case 0x04: // ILW
            set(kVuUnitLoadStore, 4);
            info.viSrc = viBit(is);
            info.viDst = viBit(it);
            return info;
        case 0x05: // ISW
            set(kVuUnitLoadStore, 1);
            info.viSrc = viBit(is) | viBit(it);
            return info;
        case 0x08: // IADDIU
        case 0x09: // ISUBIU
            set(kVuUnitIalu, 1);
            info.viSrc = viBit(is);
            info.viDst = viBit(it);
            info.ialuVi = true;
            return info;
        case 0x10: // FCEQ
        case 0x12: // FCAND
        case 0x13: // FCOR
            set(kVuUnitIalu, 1);
            // These clip flag tests have no register field for their result, which goes to VI1 by
            // definition.
            info.viDst = viBit(1);
            return info;
        case 0x11: // FCSET
        case 0x15: // FSSET
            set(kVuUnitFmac, 4);
            return info;
        case 0x14: // FSEQ
        case 0x16: // FSAND
        case 0x17: // FSOR
        case 0x1C: // FCGET
            set(kVuUnitIalu, 1);
            info.viDst = viBit(it);
            return info;
        case 0x18: // FMEQ
        case 0x1A: // FMAND
        case 0x1B: // FMOR
            set(kVuUnitIalu, 1);
            info.viSrc = viBit(is);
            info.viDst = viBit(it);
            return info;
        case 0x20: // B
            set(kVuUnitBranch, 0);
            return info;
        case 0x21: // BAL
            set(kVuUnitBranch, 1);
            // Branches that save a return address write a VI register and so get a latency of 1,
            // while those without a result use 0.
            info.viDst = viBit(it);
            return info;
        case 0x24: // JR
            set(kVuUnitBranch, 0);
            info.viSrc = viBit(is);
            return info;
        case 0x25: // JALR
            set(kVuUnitBranch, 1);
            info.viSrc = viBit(is);
            info.viDst = viBit(it);
            return info;
        case 0x28: // IBEQ
        case 0x29: // IBNE
            set(kVuUnitBranch, 0);
            info.viSrc = viBit(is) | viBit(it);
            return info;
        case 0x2C: // IBLTZ
        case 0x2D: // IBGTZ
        case 0x2E: // IBLEZ
        case 0x2F: // IBGEZ
            set(kVuUnitBranch, 0);
            info.viSrc = viBit(is);
            return info;
        case 0x40:
            break;
        default:
            return reservedInfo();
    }
    const uint32_t low = word & 0x3F;
    if (low < 0x3C) {
        switch (low) {
            case 0x30: // IADD
            case 0x31: // ISUB
            case 0x34: // IAND
            case 0x35: // IOR
                set(kVuUnitIalu, 1);
                info.viSrc = viBit(is) | viBit(it);
                info.viDst = viBit(id);
                info.ialuVi = true;
                return info;
            case 0x32: // IADDI
                set(kVuUnitIalu, 1);
                info.viSrc = viBit(is);
                info.viDst = viBit(it);
                info.ialuVi = true;
                return info;
            default:
                return reservedInfo();
        }
    }
    // Same index as in upperForm, built with one shift: bits 10-6 land in bits 6-2 and the low two
    // bits stay. SQRT, with low bits 0x3BD, gives 0x38 | 1 = 0x39.
    const uint32_t c = ((word >> 4) & 0x7C) | (word & 3);
    const bool vu1 = unit == 1;
    // Handles the check for VU1 and the recording together. On VU0 it replaces the whole info, so
    // that nothing of a half-filled entry survives beside the reserved flag.
    auto efu = [&](uint8_t latency, uint32_t lanes) {
        if (!vu1) {
            info = reservedInfo();
            return;
        }
        set(kVuUnitEfu, latency);
        addSource(info, fs, lanes);
    };
    switch (c) {
        case 0x30: // MOVE
            set(kVuUnitFmac, 4);
            addSource(info, fs, dest);
            setDestination(info, ft, dest);
            break;
        case 0x31: // MR32
            set(kVuUnitFmac, 4);
            // The rotation feeds each lane from its neighbour, so the destination mask does not
            // say what is read. Taking all four lanes covers whatever dest selects.
            addSource(info, fs, kVuLanesAll);
            setDestination(info, ft, dest);
            break;
        case 0x34: // LQI
        case 0x36: // LQD
            set(kVuUnitLoadStore, 4);
            setDestination(info, ft, dest);
            info.viSrc = viBit(is);
            info.viDst = viBit(is);
            info.ialuVi = true;
            // Two results with different timing come from one instruction: the loaded vector takes
            // 4 cycles, the stepped address register 1. SQI and SQD need no such split because
            // their latency is already 1.
            info.viUpdateLatency = 1;
            break;
        case 0x35: // SQI
        case 0x37: // SQD
            set(kVuUnitLoadStore, 1);
            addSource(info, fs, dest);
            info.viSrc = viBit(it);
            info.viDst = viBit(it);
            info.ialuVi = true;
            break;
        case 0x38: // DIV
        case 0x3A: // RSQRT
            set(kVuUnitFdiv, c == 0x38 ? 7 : 13);
            addSource(info, fs, fsf);
            // When fs and ft name the same register, addSource merges the lanes: VF5.x divided by
            // VF5.w becomes one source with mask 9.
            addSource(info, ft, ftf);
            break;
        case 0x39: // SQRT
            set(kVuUnitFdiv, 7);
            addSource(info, ft, ftf);
            break;
        case 0x3B: // WAITQ
            set(kVuUnitFdiv, 0);
            // The wait has no fixed cost of its own; the flag marks the pair as dependent on a
            // pending Q result.
            info.waitsQ = true;
            break;
        case 0x3C: // MTIR
            set(kVuUnitIalu, 1);
            addSource(info, fs, fsf);
            info.viDst = viBit(it);
            info.ialuVi = true;
            break;
        case 0x3D: // MFIR
            set(kVuUnitFmac, 4);
            setDestination(info, ft, dest);
            info.viSrc = viBit(is);
            break;
        case 0x3E: // ILWR
            set(kVuUnitLoadStore, 4);
            info.viSrc = viBit(is);
            info.viDst = viBit(it);
            break;
        case 0x3F: // ISWR
            set(kVuUnitLoadStore, 1);
            info.viSrc = viBit(is) | viBit(it);
            break;
        case 0x40: // RNEXT
        case 0x41: // RGET
            set(kVuUnitFmac, 4);
            setDestination(info, ft, dest);
            break;
        case 0x42: // RINIT
        case 0x43: // RXOR
            set(kVuUnitIalu, 1);
            addSource(info, fs, fsf);
            break;
        case 0x64: // MFP
            if (!vu1) {
                return reservedInfo();
            }
            set(kVuUnitFmac, 4);
            setDestination(info, ft, dest);
            break;
        case 0x68: // XTOP
        case 0x69: // XITOP
            set(kVuUnitIalu, 1);
            info.viDst = viBit(it);
            break;
        case 0x6C: // XGKICK
            if (!vu1) {
                return reservedInfo();
            }
            set(kVuUnitXgkick, 2);
            info.viSrc = viBit(is);
            break;
        case 0x70: // ESADD
            efu(11, kVuLaneX | kVuLaneY | kVuLaneZ);
            break;
        case 0x71: // ERSADD
        case 0x72: // ELENG
            efu(18, kVuLaneX | kVuLaneY | kVuLaneZ);
            break;
        case 0x73: // ERLENG
            efu(24, kVuLaneX | kVuLaneY | kVuLaneZ);
            break;
        case 0x74: // EATANxy
            efu(54, kVuLaneX | kVuLaneY);
            break;
        case 0x75: // EATANxz
            efu(54, kVuLaneX | kVuLaneZ);
            break;
        case 0x76: // ESUM
            efu(12, kVuLanesAll);
            break;
        case 0x78: // ESQRT
        case 0x7A: // ERCPR
            efu(12, fsf);
            break;
        case 0x79: // ERSQRT
            efu(18, fsf);
            break;
        case 0x7C: // ESIN
            efu(29, fsf);
            break;
        case 0x7D: // EATAN
            efu(54, fsf);
            break;
        case 0x7E: // EEXP
            efu(44, fsf);
            break;
        case 0x7B: // WAITP
            if (!vu1) {
                return reservedInfo();
            }
            set(kVuUnitEfu, 0);
            info.waitsP = true;
            break;
        default:
            return reservedInfo();
    }
    return info;
}

// Rebuilds out completely from the eight bytes at code + pc, which the caller must make sure are
// readable. The derived fields depend on one another, so the order of the steps matters: both
// halves first, then the read lists and write slots, then the flags that summarise them.
void decodeVuPair(const VuCore& core, VuDecodedPair& out, const uint8_t* code, uint32_t pc) {
    out = VuDecodedPair{};
    // The lower word comes first in memory. Copying avoids any demand on the alignment of code.
    std::memcpy(&out.lowerWord, code + pc, 4);
    std::memcpy(&out.upperWord, code + pc + 4, 4);
    out.ibit = (out.upperWord >> 31) & 1;
    out.ebit = (out.upperWord >> 30) & 1;
    out.mbit = (out.upperWord >> 29) & 1;
    out.dbit = (out.upperWord >> 28) & 1;
    out.tbit = (out.upperWord >> 27) & 1;
    out.upper = decodeVuUpper(out.upperWord);
    out.upperRun = vuUpperHandler(out.upperWord);
    out.lowerRun = vuRunLoopLowerHandler(out.lowerWord);
    if (!out.ibit) {
        out.lower = decodeVuLower(out.lowerWord, core.unit);
    }
    for (const VuOpInfo* info : {&out.upper, &out.lower}) {
        for (uint8_t k = 0; k < info->srcCount; ++k) {
            // Full-vector reads go to a list of registers and partial ones to a list of single
            // lanes, so a reader of the lists must consult both.
            if (info->src[k].lanes == kVuLanesAll) {
                out.vfReadWholeRegs[out.vfReadWholeCount++] = info->src[k].reg;
                continue;
            }
            // Slots are numbered register * 4 + lane with x as 0, and the lowest mask bit is taken
            // first. VF5 with mask 9 gives slot 23 (w), then slot 20 (x).
            for (uint32_t lanes = info->src[k].lanes; lanes != 0; lanes &= lanes - 1) {
                out.vfReadSlots[out.vfReadCount++] =
                    static_cast<uint8_t>(info->src[k].reg * 4 + 3 - __builtin_ctz(lanes));
            }
        }
    }
    setWriteSlots(out);
    out.upperNop = upperForm(out.upperWord).shape == UpperShape::Nop;
    out.lowerNop = out.ibit || out.lowerWord == 0 || out.lowerWord == 0x8000033Cu;
    const VuOpInfo& lower = out.lower;
    // True when the pair has no VF or VI register to wait for and does not touch a unit with its
    // own timing: divider, EFU or XGKICK.
    out.issuesFreely = out.vfReadCount == 0 && out.vfReadWholeCount == 0 && lower.viSrc == 0 &&
                       lower.unitClass != kVuUnitFdiv && lower.unitClass != kVuUnitEfu &&
                       lower.unitClass != kVuUnitXgkick && !lower.waitsQ && !lower.waitsP;
    // Relies on setWriteSlots having run, because an upper or lower destination is seen here
    // through the slots.
    out.marksNothing =
        out.vfWriteRegs[0] == 0 && out.vfWriteRegs[1] == 0 && lower.viDst == 0 && out.upper.accWrite == 0;
    out.noStopBits = !out.ebit && !out.dbit && !out.tbit;
    const uint32_t viDst = lower.viDst & ~1u;
    // The zero test is needed because __builtin_ctz is undefined for 0; a result of 0 then means
    // that no VI register is written.
    out.viDstReg = viDst != 0 ? static_cast<uint8_t>(__builtin_ctz(viDst)) : 0;
    // For LQI and LQD this picks the address step's single cycle instead of the 4 cycles of the
    // load.
    out.viLatency = lower.viUpdateLatency ? 1 : lower.latency;
    // A lower instruction reads at most two VI.
    uint32_t viSrc = lower.viSrc & ~1u;
    // Peels registers off the mask from the lowest up. A store reading VI3 and VI7 has mask 0x88
    // and yields 3, then 7; once the mask is empty, the remaining entries become 0.
    for (uint8_t& reg : out.viSrcRegs) {
        reg = viSrc != 0 ? static_cast<uint8_t>(__builtin_ctz(viSrc)) : 0;
        viSrc &= viSrc - 1;
    }
    out.fetchFault = out.upper.reserved || lower.reserved;
    out.unitRules = lower.unitClass == kVuUnitFdiv || lower.unitClass == kVuUnitEfu ||
                    lower.unitClass == kVuUnitXgkick || lower.waitsQ || lower.waitsP;
    const uint8_t u = out.upper.dst.reg;
    // An upper half without a VF destination cannot disturb the lower one, so the swap fields keep
    // their initial values.
    if (u == 0) {
        return;
    }
    const bool lowerWrites = out.lower.dst.reg == u;
    // Both halves of a pair see registers as they were before it, so a lower half that reads or
    // writes the upper's target needs special handling. The comparison is by register, even if the
    // lanes differ. With the upper writing VF5, a lower SQ of VF5 sets swapReg to 5 and
    // sharedDestReg to 0; an LQ into VF5 sets both to 5.
    bool conflict = lowerWrites;
    for (uint8_t k = 0; k < out.lower.srcCount; ++k) {
        if (out.lower.src[k].reg == u) {
            // A source with no lanes reads nothing, so by itself it is no conflict; a shared
            // destination still counts.
            conflict = out.lower.src[k].lanes != 0 || lowerWrites;
            break;
        }
    }
    if (conflict) {
        out.swapReg = u;
        out.sharedDestReg = lowerWrites ? u : 0;
    }
}

void VuCore::predecodeProgram(const uint8_t* code, uint32_t codeSize, const PS2Memory* memory,
                              uint64_t generation) {
    // Bytes after the last whole pair are ignored, and entries past this count keep their old
    // contents. A 16 KiB program makes 2048 pairs, if the cache has that many entries.
    const uint32_t pairs = std::min(codeSize / 8, kVuDecodeCacheEntries);
    for (uint32_t n = 0; n < pairs; ++n) {
        decodeVuPair(*this, decodeCache[n], code, n * 8);
    }
    // Code pointer, memory and size form the key that fetchDecoded compares before it uses the
    // cache again.
    predecodedCode = code;
    predecodedMemory = memory;
    predecodedSize = codeSize;
    predecodedGeneration = generation;
    predecoded = true;
}

// The returned pair belongs to this core. One that comes from scratchPair lasts until the next
// fetch that takes the same path, so a caller must not hold it across fetches.
const VuDecodedPair* VuCore::fetchDecoded(const uint8_t* code, uint32_t codeSize, const PS2Memory* memory,
                                          uint32_t pc) {
    const uint8_t* own = memory == nullptr ? nullptr
                         : unit == 1       ? memory->vu1MicroMemory
                                           : memory->vu0MicroMemory;
    // The cache has one entry per aligned pair of the unit's own memory. A misaligned or too large
    // pc, a null memory or foreign code has no entry there and is decoded on the spot.
    if ((pc & 7) != 0 || pc > 0x3FFF || own == nullptr || code != own) {
        decodeVuPair(*this, scratchPair, code, pc);
        return &scratchPair;
    }
    if (!predecoded || code != predecodedCode || memory != predecodedMemory || codeSize != predecodedSize) {
        // Read before decoding starts, so a change of generation during the decoding leaves the
        // older number stored with the cache.
        const uint64_t generation = unit == 1 ? memory->vu1MicroGeneration.load(std::memory_order_relaxed)
                                              : memory->vu0MicroGeneration.load(std::memory_order_relaxed);
        predecodeProgram(code, codeSize, memory, generation);
    }
    return cachedPair(code, pc);
}

} // namespace nxr
