/*
 * Lets a test assemble small R3000 routines in C++ and run them on the interpreter under a step
 * limit. The encoders pack register numbers and immediates into instruction words through three
 * shared packers, and IopRig::load writes such words to IOP memory and sets pc. From there a test
 * steps the context by hand or runs it to a chosen address; call does the latter with a fresh
 * context whose ra holds the sentinel. Whole guest programs enter memory through loadIopProgram,
 * which sets no pc, so the caller names the function to run. Memory keeps its contents between
 * calls, while the registers do not.
 */
#pragma once

// An IOP with its memory, interpreter and one context, hand-encoded R3000 words, and a loader for
// the IOP guest programs.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "tools/generator/ElfImage.h"

namespace nxr::test::r3000 {

// Packs a register-form word, whose opcode field is 0. The fields are not masked, so a register or
// shift count above 31 would spill into the field to its left. ADDU(v0, a0, a1) packs rs 4, rt 5,
// rd 2 and funct 33 into 0x00851021.
constexpr uint32_t special(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt, uint32_t funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (shamt << 6) | funct;
}
// The mask keeps the sign bits of a negative immediate out of the register and opcode fields:
// ADDIU(sp, sp, -16) becomes 0x27BDFFF0.
constexpr uint32_t immediate(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (uint32_t(imm) & 0xFFFF);
}
// Stores bits 2 to 27 of the target as a word index, so J(0x2000) is 0x08000800. The processor
// takes the top four address bits from the delay slot's pc, so a jump cannot leave the current 256
// MB region.
constexpr uint32_t jump(uint32_t op, uint32_t target) {
    return (op << 26) | ((target >> 2) & 0x3FFFFFF);
}

// The all-zero word decodes as SLL(zero, zero, 0), which changes nothing because register 0 cannot
// be written.
constexpr uint32_t NOP = 0;
constexpr uint32_t SLL(uint32_t rd, uint32_t rt, uint32_t sa) {
    return special(0, rt, rd, sa, 0);
}
constexpr uint32_t SRL(uint32_t rd, uint32_t rt, uint32_t sa) {
    return special(0, rt, rd, sa, 2);
}
constexpr uint32_t SRA(uint32_t rd, uint32_t rt, uint32_t sa) {
    return special(0, rt, rd, sa, 3);
}
// The parameters follow assembler order, with the shift count register last, but that register
// goes into the rs field.
constexpr uint32_t SLLV(uint32_t rd, uint32_t rt, uint32_t rs) {
    return special(rs, rt, rd, 0, 4);
}
constexpr uint32_t SRLV(uint32_t rd, uint32_t rt, uint32_t rs) {
    return special(rs, rt, rd, 0, 6);
}
constexpr uint32_t SRAV(uint32_t rd, uint32_t rt, uint32_t rs) {
    return special(rs, rt, rd, 0, 7);
}
constexpr uint32_t JR(uint32_t rs) {
    return special(rs, 0, 0, 0, 8);
}
constexpr uint32_t JALR(uint32_t rd, uint32_t rs) {
    return special(rs, 0, rd, 0, 9);
}
constexpr uint32_t SYSCALL = special(0, 0, 0, 0, 12);
constexpr uint32_t BREAK = special(0, 0, 0, 0, 13);
constexpr uint32_t MFHI(uint32_t rd) {
    return special(0, 0, rd, 0, 16);
}
constexpr uint32_t MTHI(uint32_t rs) {
    return special(rs, 0, 0, 0, 17);
}
constexpr uint32_t MFLO(uint32_t rd) {
    return special(0, 0, rd, 0, 18);
}
constexpr uint32_t MTLO(uint32_t rs) {
    return special(rs, 0, 0, 0, 19);
}
constexpr uint32_t MULT(uint32_t rs, uint32_t rt) {
    return special(rs, rt, 0, 0, 24);
}
constexpr uint32_t MULTU(uint32_t rs, uint32_t rt) {
    return special(rs, rt, 0, 0, 25);
}
constexpr uint32_t DIV(uint32_t rs, uint32_t rt) {
    return special(rs, rt, 0, 0, 26);
}
constexpr uint32_t DIVU(uint32_t rs, uint32_t rt) {
    return special(rs, rt, 0, 0, 27);
}
constexpr uint32_t ADD(uint32_t rd, uint32_t rs, uint32_t rt) {
    return special(rs, rt, rd, 0, 32);
}
constexpr uint32_t ADDU(uint32_t rd, uint32_t rs, uint32_t rt) {
    return special(rs, rt, rd, 0, 33);
}
constexpr uint32_t SUB(uint32_t rd, uint32_t rs, uint32_t rt) {
    return special(rs, rt, rd, 0, 34);
}
constexpr uint32_t SUBU(uint32_t rd, uint32_t rs, uint32_t rt) {
    return special(rs, rt, rd, 0, 35);
}
constexpr uint32_t AND(uint32_t rd, uint32_t rs, uint32_t rt) {
    return special(rs, rt, rd, 0, 36);
}
constexpr uint32_t OR(uint32_t rd, uint32_t rs, uint32_t rt) {
    return special(rs, rt, rd, 0, 37);
}
constexpr uint32_t XOR(uint32_t rd, uint32_t rs, uint32_t rt) {
    return special(rs, rt, rd, 0, 38);
}
constexpr uint32_t NOR(uint32_t rd, uint32_t rs, uint32_t rt) {
    return special(rs, rt, rd, 0, 39);
}
constexpr uint32_t SLT(uint32_t rd, uint32_t rs, uint32_t rt) {
    return special(rs, rt, rd, 0, 42);
}
constexpr uint32_t SLTU(uint32_t rd, uint32_t rs, uint32_t rt) {
    return special(rs, rt, rd, 0, 43);
}
// Branch offsets count instructions from the delay slot.
constexpr uint32_t BLTZ(uint32_t rs, int32_t off) {
    // Opcode 1 is shared by four branches, and the rt field tells them apart: 0 and 1 select the
    // plain forms, 16 and 17 the ones that also write ra.
    return immediate(1, rs, 0, off);
}
constexpr uint32_t BGEZ(uint32_t rs, int32_t off) {
    return immediate(1, rs, 1, off);
}
constexpr uint32_t BLTZAL(uint32_t rs, int32_t off) {
    return immediate(1, rs, 16, off);
}
constexpr uint32_t BGEZAL(uint32_t rs, int32_t off) {
    return immediate(1, rs, 17, off);
}
constexpr uint32_t J(uint32_t target) {
    return jump(2, target);
}
constexpr uint32_t JAL(uint32_t target) {
    return jump(3, target);
}
// An offset of -1 leads back to the branch itself, so BEQ(zero, zero, -1), the word 0x1000FFFF, is
// an endless loop.
constexpr uint32_t BEQ(uint32_t rs, uint32_t rt, int32_t off) {
    return immediate(4, rs, rt, off);
}
constexpr uint32_t BNE(uint32_t rs, uint32_t rt, int32_t off) {
    return immediate(5, rs, rt, off);
}
constexpr uint32_t BLEZ(uint32_t rs, int32_t off) {
    return immediate(6, rs, 0, off);
}
constexpr uint32_t BGTZ(uint32_t rs, int32_t off) {
    return immediate(7, rs, 0, off);
}
constexpr uint32_t ADDI(uint32_t rt, uint32_t rs, int32_t imm) {
    return immediate(8, rs, rt, imm);
}
constexpr uint32_t ADDIU(uint32_t rt, uint32_t rs, int32_t imm) {
    return immediate(9, rs, rt, imm);
}
constexpr uint32_t SLTI(uint32_t rt, uint32_t rs, int32_t imm) {
    return immediate(10, rs, rt, imm);
}
constexpr uint32_t SLTIU(uint32_t rt, uint32_t rs, int32_t imm) {
    return immediate(11, rs, rt, imm);
}
constexpr uint32_t ANDI(uint32_t rt, uint32_t rs, int32_t imm) {
    return immediate(12, rs, rt, imm);
}
constexpr uint32_t ORI(uint32_t rt, uint32_t rs, int32_t imm) {
    return immediate(13, rs, rt, imm);
}
constexpr uint32_t XORI(uint32_t rt, uint32_t rs, int32_t imm) {
    return immediate(14, rs, rt, imm);
}
constexpr uint32_t LUI(uint32_t rt, int32_t imm) {
    return immediate(15, 0, rt, imm);
}
constexpr uint32_t MFC0(uint32_t rt, uint32_t rd) {
    return (16u << 26) | (rt << 16) | (rd << 11);
}
// The value 4 in the rs field marks a move to the coprocessor, where MFC0 leaves 0; rd names the
// coprocessor register in both.
constexpr uint32_t MTC0(uint32_t rt, uint32_t rd) {
    return (16u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}
constexpr uint32_t RFE = (16u << 26) | (16u << 21) | 16u;
// Loads and stores take their operands in assembler order, rt, offset, base; the base goes into
// the rs field.
constexpr uint32_t LB(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(32, base, rt, off);
}
constexpr uint32_t LH(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(33, base, rt, off);
}
// Pairs with LWR to read an unaligned word. On the little-endian IOP, LWL takes the address of the
// word's last byte and LWR that of its first, so the offsets differ by 3.
constexpr uint32_t LWL(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(34, base, rt, off);
}
constexpr uint32_t LW(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(35, base, rt, off);
}
constexpr uint32_t LBU(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(36, base, rt, off);
}
constexpr uint32_t LHU(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(37, base, rt, off);
}
constexpr uint32_t LWR(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(38, base, rt, off);
}
constexpr uint32_t SB(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(40, base, rt, off);
}
constexpr uint32_t SH(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(41, base, rt, off);
}
constexpr uint32_t SWL(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(42, base, rt, off);
}
constexpr uint32_t SW(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(43, base, rt, off);
}
constexpr uint32_t SWR(uint32_t rt, int32_t off, uint32_t base) {
    return immediate(46, base, rt, off);
}

// Register numbers.
enum : uint32_t {
    zero = 0,
    at = 1,
    v0 = 2,
    v1 = 3,
    a0 = 4,
    a1 = 5,
    a2 = 6,
    a3 = 7,
    t0 = 8,
    t1 = 9,
    t2 = 10,
    t3 = 11,
    s0 = 16,
    s1 = 17,
    sp = 29,
    ra = 31
};

} // namespace nxr::test::r3000

namespace nxr::test {

// The return address of every call the rig makes: reaching it ends the call.
constexpr uint32_t kIopReturnSentinel = 0x1FFFFF04;

// The interpreter is constructed from the memory member, so memory has to stay declared above cpu.
struct IopRig {
    iop::IopMemory memory;
    iop::IopCpu cpu{memory};
    iop::IopCpuState state;

    static constexpr uint32_t kCodeBase = 0x1000;

    // Places the words from kCodeBase on and points pc at the first.
    void load(std::initializer_list<uint32_t> words, uint32_t base = kCodeBase) {
        uint32_t at = base;
        for (uint32_t w : words) {
            memory.write32(at, w);
            at += 4;
        }
        // Registers set earlier survive a load. After several loads pc is at the base of the last
        // one, so a test that starts elsewhere sets pc again.
        state.pc = base;
    }
    // Steps until pc reaches `end`, the context stops, or `limit` steps have run; the steps run.
    uint64_t runUntil(uint32_t end, uint64_t limit = 1000) {
        uint64_t steps = 0;
        // The end is checked before each step, so a context already there runs 0 steps and the
        // instruction at the end address is not run. A step that reports a stop is still counted.
        while (state.pc != end && steps < limit) {
            ++steps;
            if (!cpu.step(state)) {
                break;
            }
        }
        return steps;
    }
    // Ignores what step reports, so unlike runUntil it goes on for the full count even if the
    // context stops.
    void steps(int n) {
        for (int i = 0; i < n; ++i) {
            cpu.step(state);
        }
    }
    // A guest call: arguments in a0-a3, the stack near the top of RAM, ra at the sentinel.
    uint32_t call(uint32_t function, std::initializer_list<uint32_t> args, uint64_t limit = 500000000) {
        // Replacing the whole context keeps registers left by an earlier call from leaking into
        // this one.
        state = iop::IopCpuState{};
        state.pc = function;
        uint32_t reg = r3000::a0;
        for (uint32_t a : args) {
            // The arguments fill registers 4 to 7. Nothing moves a fifth one to the stack, it
            // would land in t0, so callers pass at most four.
            state.gpr[reg++] = a;
        }
        // This is 0x100 bytes below the 2 MB mark, which leaves room above sp for a callee to
        // store its argument registers.
        state.gpr[r3000::sp] = 0x1FFF00;
        state.gpr[r3000::ra] = kIopReturnSentinel;
        const uint64_t steps = runUntil(kIopReturnSentinel, limit);
        // A stopped context and a used-up limit both end the run with pc elsewhere and fail here.
        // The check is not fatal, since ASSERT macros need a void function, so v0 is returned even
        // after a failure.
        EXPECT_EQ(state.pc, kIopReturnSentinel)
            << "call of " << std::hex << function << " did not return in " << std::dec << steps << " steps";
        return state.gpr[r3000::v0];
    }
};

// Copies an IOP guest program's segments into IOP RAM.
inline void loadIopProgram(const gen::ElfImage& image, iop::IopMemory& memory) {
    for (const gen::ElfSegment& seg : image.segments()) {
        const auto bytes = image.segmentBytes(seg);
        // A failed ASSERT returns from this function only, so the caller goes on with a partly
        // loaded program unless it checks for the failure.
        ASSERT_TRUE(memory.writeBlock(seg.vaddr, bytes.data(), bytes.size()));
        // The part of a segment without file bytes is cleared explicitly: 0x100 bytes with a
        // memSize of 0x180 at 0x1000 clear 0x80 bytes from 0x1100.
        if (seg.memSize > bytes.size()) {
            ASSERT_TRUE(memory.zeroBlock(seg.vaddr + uint32_t(bytes.size()), seg.memSize - bytes.size()));
        }
    }
}

} // namespace nxr::test
