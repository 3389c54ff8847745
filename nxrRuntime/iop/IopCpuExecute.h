#pragma once

// The instruction table of the R3000 interpreter: one step, inline so that the loops that run a
// context (IopCpu::run, the emulator's execution loop) hold it without a call per instruction.
// Included by IopCpu.h; not to be included on its own.

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop {

template <typename AtReturnJump>
inline bool IopCpu::stepInline(IopCpuState& s, AtReturnJump& atReturnJump) {
    if (trace_ != nullptr) [[unlikely]] {
        trace(s);
    }
    uint32_t* const r = s.gpr;
    const uint32_t pc = s.pc;
    const uint32_t insn = memory_->read32(pc);
    if constexpr (!std::is_same_v<std::decay_t<AtReturnJump>, NoReturnJumpHook>) {
        if (insn == kIopJumpToRa && atReturnJump(s)) [[unlikely]] {
            return !s.exitRequested;
        }
    }
    const bool inDelaySlot = s.branchPending;
    // The load in flight from the instruction before (register 0: none).
    const uint32_t pendingReg = s.loadDelayPending ? (s.loadDelayRegister & 31) : 0;
    const uint32_t pendingValue = s.loadDelayValue;
    const uint32_t delayedTarget = s.branchTarget;
    s.branchPending = false;
    s.rescheduleRequested = false;
    s.exceptionRaised = false;
    r[0] = 0;

    // Fields are extracted where an instruction uses them.
    const auto rs = [insn] { return (insn >> 21) & 31; };
    const auto rt = [insn] { return (insn >> 16) & 31; };
    const auto rd = [insn] { return (insn >> 11) & 31; };
    const auto imm = [insn] { return uint32_t(int32_t(int16_t(insn))); };
    const auto uimm = [insn] { return insn & 0xFFFF; };

    // Each instruction ends at the retirement of its kind: retire (it wrote `written` at once, 0 for
    // none), retireLoad (it started the delayed load loadReg = loadValue) or retireBranch (it may
    // have linked `written` and takes the branch to `target` when `taken`).
    uint32_t written = 0;
    uint32_t loadReg = 0;
    uint32_t loadValue = 0;
    bool taken = false;
    uint32_t target = 0;

    // The value an LWL/LWR merges into: a load to the same register still in flight from the
    // instruction before is merged with, as a back-to-back LWL/LWR pair expects.
    const auto mergeBase = [r, pendingReg, pendingValue](uint32_t reg) {
        return reg == pendingReg ? pendingValue : r[reg];
    };

    // One table for both levels: the primary opcode, or kSpecial + funct for SPECIAL.
    constexpr uint32_t kSpecial = 64;
    const uint32_t op = insn >> 26;
    switch (op != 0 ? op : kSpecial + (insn & 63)) {
        // SPECIAL (op 0), by funct
        case kSpecial + 0: // SLL
            r[rd()] = r[rt()] << ((insn >> 6) & 31);
            written = rd();
            goto retire;
        case kSpecial + 2: // SRL
            r[rd()] = r[rt()] >> ((insn >> 6) & 31);
            written = rd();
            goto retire;
        case kSpecial + 3: // SRA
            r[rd()] = uint32_t(int32_t(r[rt()]) >> ((insn >> 6) & 31));
            written = rd();
            goto retire;
        case kSpecial + 4: // SLLV
            r[rd()] = r[rt()] << (r[rs()] & 31);
            written = rd();
            goto retire;
        case kSpecial + 6: // SRLV
            r[rd()] = r[rt()] >> (r[rs()] & 31);
            written = rd();
            goto retire;
        case kSpecial + 7: // SRAV
            r[rd()] = uint32_t(int32_t(r[rt()]) >> (r[rs()] & 31));
            written = rd();
            goto retire;
        case kSpecial + 8: // JR
            taken = true;
            target = r[rs()];
            goto retireBranch;
        case kSpecial + 9: { // JALR: rd 0 links r31; the target is read after the link is written
            const uint32_t link = rd() != 0 ? rd() : kIopRa;
            r[link] = pc + 8;
            written = link;
            taken = true;
            target = r[rs()];
            goto retireBranch;
        }
        case kSpecial + 12: // SYSCALL
            return exception(s, kIopExcSyscall, pc, inDelaySlot);
        case kSpecial + 13: // BREAK
            return exception(s, kIopExcBreak, pc, inDelaySlot);
        case kSpecial + 16: // MFHI
            r[rd()] = s.hi;
            written = rd();
            goto retire;
        case kSpecial + 17: // MTHI
            s.hi = r[rs()];
            goto retire;
        case kSpecial + 18: // MFLO
            r[rd()] = s.lo;
            written = rd();
            goto retire;
        case kSpecial + 19: // MTLO
            s.lo = r[rs()];
            goto retire;
        case kSpecial + 24: { // MULT
            const int64_t p = int64_t(int32_t(r[rs()])) * int64_t(int32_t(r[rt()]));
            s.lo = uint32_t(p);
            s.hi = uint32_t(uint64_t(p) >> 32);
            goto retire;
        }
        case kSpecial + 25: { // MULTU
            const uint64_t p = uint64_t(r[rs()]) * uint64_t(r[rt()]);
            s.lo = uint32_t(p);
            s.hi = uint32_t(p >> 32);
            goto retire;
        }
        case kSpecial + 26: { // DIV
            const int32_t n = int32_t(r[rs()]);
            const int32_t d = int32_t(r[rt()]);
            if (d == 0) {
                s.lo = n < 0 ? 1u : 0xFFFFFFFFu;
                s.hi = uint32_t(n);
            } else if (n == INT32_MIN && d == -1) {
                s.lo = 0x80000000u;
                s.hi = 0;
            } else {
                s.lo = uint32_t(n / d);
                s.hi = uint32_t(n % d);
            }
            goto retire;
        }
        case kSpecial + 27: // DIVU
            if (r[rt()] == 0) {
                s.lo = 0xFFFFFFFFu;
                s.hi = r[rs()];
            } else {
                s.lo = r[rs()] / r[rt()];
                s.hi = r[rs()] % r[rt()];
            }
            goto retire;
        case kSpecial + 32: { // ADD
            int32_t sum;
            if (__builtin_add_overflow(int32_t(r[rs()]), int32_t(r[rt()]), &sum)) {
                return exception(s, kIopExcOverflow, pc, inDelaySlot);
            }
            r[rd()] = uint32_t(sum);
            written = rd();
            goto retire;
        }
        case kSpecial + 33: // ADDU
            r[rd()] = r[rs()] + r[rt()];
            written = rd();
            goto retire;
        case kSpecial + 34: { // SUB
            int32_t difference;
            if (__builtin_sub_overflow(int32_t(r[rs()]), int32_t(r[rt()]), &difference)) {
                return exception(s, kIopExcOverflow, pc, inDelaySlot);
            }
            r[rd()] = uint32_t(difference);
            written = rd();
            goto retire;
        }
        case kSpecial + 35: // SUBU
            r[rd()] = r[rs()] - r[rt()];
            written = rd();
            goto retire;
        case kSpecial + 36: // AND
            r[rd()] = r[rs()] & r[rt()];
            written = rd();
            goto retire;
        case kSpecial + 37: // OR
            r[rd()] = r[rs()] | r[rt()];
            written = rd();
            goto retire;
        case kSpecial + 38: // XOR
            r[rd()] = r[rs()] ^ r[rt()];
            written = rd();
            goto retire;
        case kSpecial + 39: // NOR
            r[rd()] = ~(r[rs()] | r[rt()]);
            written = rd();
            goto retire;
        case kSpecial + 42: // SLT
            r[rd()] = int32_t(r[rs()]) < int32_t(r[rt()]) ? 1 : 0;
            written = rd();
            goto retire;
        case kSpecial + 43: // SLTU
            r[rd()] = r[rs()] < r[rt()] ? 1 : 0;
            written = rd();
            goto retire;
        case 1: // REGIMM
            target = pc + 4 + (imm() << 2);
            switch (rt()) {
                case 0: // BLTZ
                    taken = int32_t(r[rs()]) < 0;
                    goto retireBranch;
                case 1: // BGEZ
                    taken = int32_t(r[rs()]) >= 0;
                    goto retireBranch;
                case 16: // BLTZAL: the link is written before rs is compared
                    r[kIopRa] = pc + 8;
                    written = kIopRa;
                    taken = int32_t(r[rs()]) < 0;
                    goto retireBranch;
                case 17: // BGEZAL
                    r[kIopRa] = pc + 8;
                    written = kIopRa;
                    taken = int32_t(r[rs()]) >= 0;
                    goto retireBranch;
                default:
                    return exception(s, kIopExcReserved, pc, inDelaySlot);
            }
            goto retireBranch;
        case 2: // J
            taken = true;
            target = ((pc + 4) & 0xF0000000u) | ((insn & 0x3FFFFFF) << 2);
            goto retireBranch;
        case 3: // JAL
            r[kIopRa] = pc + 8;
            written = kIopRa;
            taken = true;
            target = ((pc + 4) & 0xF0000000u) | ((insn & 0x3FFFFFF) << 2);
            goto retireBranch;
        case 4: // BEQ
            taken = r[rs()] == r[rt()];
            target = pc + 4 + (imm() << 2);
            goto retireBranch;
        case 5: // BNE
            taken = r[rs()] != r[rt()];
            target = pc + 4 + (imm() << 2);
            goto retireBranch;
        case 6: // BLEZ
            taken = int32_t(r[rs()]) <= 0;
            target = pc + 4 + (imm() << 2);
            goto retireBranch;
        case 7: // BGTZ
            taken = int32_t(r[rs()]) > 0;
            target = pc + 4 + (imm() << 2);
            goto retireBranch;
        case 8: { // ADDI
            int32_t sum;
            if (__builtin_add_overflow(int32_t(r[rs()]), int32_t(imm()), &sum)) {
                return exception(s, kIopExcOverflow, pc, inDelaySlot);
            }
            r[rt()] = uint32_t(sum);
            written = rt();
            goto retire;
        }
        case 9: // ADDIU
            r[rt()] = r[rs()] + imm();
            written = rt();
            goto retire;
        case 10: // SLTI
            r[rt()] = int32_t(r[rs()]) < int32_t(imm()) ? 1 : 0;
            written = rt();
            goto retire;
        case 11: // SLTIU
            r[rt()] = r[rs()] < imm() ? 1 : 0;
            written = rt();
            goto retire;
        case 12: // ANDI
            r[rt()] = r[rs()] & uimm();
            written = rt();
            goto retire;
        case 13: // ORI
            r[rt()] = r[rs()] | uimm();
            written = rt();
            goto retire;
        case 14: // XORI
            r[rt()] = r[rs()] ^ uimm();
            written = rt();
            goto retire;
        case 15: // LUI
            r[rt()] = insn << 16;
            written = rt();
            goto retire;
        case 16:             // COP0
            if (rs() == 0) { // MFC0, delayed like a load
                loadReg = rt();
                loadValue = s.cop0[rd()];
            } else if (rs() == 4) { // MTC0
                s.cop0[rd()] = r[rt()];
            } else if (rs() == 16 && (insn & 63) == 16) { // RFE pops the interrupt/mode pairs
                const uint32_t sr = s.cop0[kCop0Status];
                s.cop0[kCop0Status] = (sr & ~0xFu) | ((sr >> 2) & 0xF);
            } else {
                return exception(s, kIopExcReserved, pc, inDelaySlot);
            }
            goto retireLoad;
        case 32: // LB
            loadReg = rt();
            loadValue = uint32_t(int32_t(int8_t(memory_->read8(r[rs()] + imm()))));
            goto retireLoad;
        case 33: { // LH
            const uint32_t address = r[rs()] + imm();
            if (address & 1) {
                return exception(s, kIopExcAddressLoad, pc, inDelaySlot, address);
            }
            loadReg = rt();
            loadValue = uint32_t(int32_t(int16_t(memory_->read16(address))));
            goto retireLoad;
        }
        case 34: { // LWL
            const uint32_t address = r[rs()] + imm();
            const uint32_t word = memory_->read32(address & ~3u);
            const unsigned n = address & 3;
            static constexpr uint32_t kKeep[4] = {0x00FFFFFF, 0x0000FFFF, 0x000000FF, 0};
            loadReg = rt();
            loadValue = (mergeBase(rt()) & kKeep[n]) | (word << (24 - 8 * n));
            goto retireLoad;
        }
        case 35: { // LW
            const uint32_t address = r[rs()] + imm();
            if (address & 3) {
                return exception(s, kIopExcAddressLoad, pc, inDelaySlot, address);
            }
            loadReg = rt();
            loadValue = memory_->read32(address);
            goto retireLoad;
        }
        case 36: // LBU
            loadReg = rt();
            loadValue = memory_->read8(r[rs()] + imm());
            goto retireLoad;
        case 37: { // LHU
            const uint32_t address = r[rs()] + imm();
            if (address & 1) {
                return exception(s, kIopExcAddressLoad, pc, inDelaySlot, address);
            }
            loadReg = rt();
            loadValue = memory_->read16(address);
            goto retireLoad;
        }
        case 38: { // LWR
            const uint32_t address = r[rs()] + imm();
            const uint32_t word = memory_->read32(address & ~3u);
            const unsigned n = address & 3;
            static constexpr uint32_t kKeep[4] = {0, 0xFF000000, 0xFFFF0000, 0xFFFFFF00};
            loadReg = rt();
            loadValue = (mergeBase(rt()) & kKeep[n]) | (word >> (8 * n));
            goto retireLoad;
        }
        case 40: // SB
            memory_->write8(r[rs()] + imm(), uint8_t(r[rt()]));
            goto retire;
        case 41: { // SH
            const uint32_t address = r[rs()] + imm();
            if (address & 1) {
                return exception(s, kIopExcAddressStore, pc, inDelaySlot, address);
            }
            memory_->write16(address, uint16_t(r[rt()]));
            goto retire;
        }
        case 42: { // SWL
            const uint32_t address = r[rs()] + imm();
            const uint32_t aligned = address & ~3u;
            const uint32_t word = memory_->read32(aligned);
            const unsigned n = address & 3;
            static constexpr uint32_t kKeep[4] = {0xFFFFFF00, 0xFFFF0000, 0xFF000000, 0};
            memory_->write32(aligned, (word & kKeep[n]) | (r[rt()] >> (24 - 8 * n)));
            goto retire;
        }
        case 43: { // SW
            const uint32_t address = r[rs()] + imm();
            if (address & 3) {
                return exception(s, kIopExcAddressStore, pc, inDelaySlot, address);
            }
            memory_->write32(address, r[rt()]);
            goto retire;
        }
        case 46: { // SWR
            const uint32_t address = r[rs()] + imm();
            const uint32_t aligned = address & ~3u;
            const uint32_t word = memory_->read32(aligned);
            const unsigned n = address & 3;
            static constexpr uint32_t kKeep[4] = {0, 0x000000FF, 0x0000FFFF, 0x00FFFFFF};
            memory_->write32(aligned, (r[rt()] << (8 * n)) | (word & kKeep[n]));
            goto retire;
        }
        default: // coprocessors 1-3, LWC/SWC, branch-likely, unassigned opcodes and functions
            return exception(s, kIopExcReserved, pc, inDelaySlot);
    }

retire:
    // The load in flight lands unless this instruction wrote its register (the later write wins).
    if (pendingReg != written) {
        r[pendingReg] = pendingValue; // r0 is cleared below
    }
    s.loadDelayPending = false;
    r[0] = 0;
    s.pc = inDelaySlot ? delayedTarget : pc + 4;
    s.branchTarget = inDelaySlot ? delayedTarget : 0;
    return !s.exitRequested;

retireLoad:
    // A load writes nothing at once: the one in flight lands, and this one takes its place.
    r[pendingReg] = pendingValue;
    s.loadDelayPending = loadReg != 0;
    s.loadDelayRegister = loadReg;
    s.loadDelayValue = loadValue;
    r[0] = 0;
    s.pc = inDelaySlot ? delayedTarget : pc + 4;
    s.branchTarget = inDelaySlot ? delayedTarget : 0;
    return !s.exitRequested;

retireBranch:
    if (pendingReg != written) {
        r[pendingReg] = pendingValue;
    }
    s.loadDelayPending = false;
    r[0] = 0;
    // A branch in a delay slot links but does not move control.
    if (inDelaySlot) {
        s.pc = delayedTarget;
    } else {
        s.pc = pc + 4;
        s.branchPending = taken;
        s.branchTarget = taken ? target : 0;
    }
    return !s.exitRequested;
}

} // namespace nxr::iop
