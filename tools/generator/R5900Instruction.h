#pragma once

#include <cstdint>
#include <string>

namespace nxr::gen {

// How an instruction's operands are written in the disassembly (objdump's syntax).
enum class OperandForm : uint8_t {
    None,
    Rd,
    Rs,
    Rt,
    RdRs,
    RdRt,
    RsRt,
    TrapRsRt, // the register traps, with their optional code
    RdRsRt,
    RdRtRs,
    RdRtSa,
    MulRdRsRt,
    DivRsRt,
    RtRsImm,
    RtRsImmU,
    RtImmU,
    RsImm,
    RsBranch,
    RsRtBranch,
    Branch,
    Jump,
    Jalr,
    Mem,
    MemFpu,
    MemVu,
    CacheOp,
    Code20,
    BreakCode,
    RtCop0,
    RtPerf,
    RtFs,
    RtFcr,
    FdFsFt,
    FdFs,
    FdFt, // SQRT.S: the R5900 takes the radicand from ft, fs is zero
    FsFt,
    RtVf,
    RtVi,
    VuFdFsFtBc,
    VuFdFsFt,
    VuFdFsQ,
    VuFdFsI,
    VuAccFsFtBc,
    VuAccFsFt,
    VuAccFtFs, // objdump lists the two sources of VADDA and VMSUBA the other way round
    VuAccFsQ,
    VuAccFsI,
    VuFtFs,
    VuClip,
    VuIdIsIt,
    VuItIsImm5,
    VuImm15,
    VuCallmsr,
    VuLqi,
    VuSqi,
    VuLqd,
    VuSqd,
    VuDiv,
    VuSqrt,
    VuMtir,
    VuMfir,
    VuIlwr,
    VuRnext,
    VuRinit,
};

enum OpFlag : uint32_t {
    kBranch = 1u << 0,    // conditional PC-relative branch
    kLikely = 1u << 1,    // delay slot runs only when taken
    kLink = 1u << 2,      // writes a return address
    kJump = 1u << 3,      // J, JAL, JR, JALR
    kIndirect = 1u << 4,  // target from a register
    kDelaySlot = 1u << 5, // followed by a delay slot
    kLoad = 1u << 6,
    kStore = 1u << 7,
    kMmi = 1u << 8,
    kFpu = 1u << 9,
    kVu = 1u << 10,
    kDebugReg = 1u << 11,
    kEndsFlow = 1u << 12, // control never falls through (ERET)
};

enum class Op : uint16_t {
    Invalid,
#define X(name, mnemonic, form, flags) name,
#include "tools/generator/R5900Ops.def"
#undef X
    Count
};

struct OpInfo {
    const char* mnemonic;
    OperandForm form;
    uint32_t flags;
};

const OpInfo& opInfo(Op op);

// One decoded instruction. Field names follow the MIPS encoding; the COP1 and COP2 forms reuse
// them (fs = rd, ft = rt, fd = sa).
struct Instruction {
    uint32_t address = 0;
    uint32_t word = 0;
    Op op = Op::Invalid;

    uint8_t rs() const { return (word >> 21) & 31; }
    uint8_t rt() const { return (word >> 16) & 31; }
    uint8_t rd() const { return (word >> 11) & 31; }
    uint8_t sa() const { return (word >> 6) & 31; }
    uint8_t fs() const { return rd(); }
    uint8_t ft() const { return rt(); }
    uint8_t fd() const { return sa(); }
    int32_t simm() const { return static_cast<int16_t>(word & 0xFFFF); }
    uint32_t uimm() const { return word & 0xFFFF; }
    // SYSCALL's 20-bit code field.
    uint32_t code20() const { return (word >> 6) & 0xFFFFF; }
    // VU0 destination mask (x = 8, y = 4, z = 2, w = 1) and broadcast field.
    uint8_t vuDest() const { return (word >> 21) & 15; }
    uint8_t vuBc() const { return word & 3; }

    const OpInfo& info() const { return opInfo(op); }
    bool has(uint32_t flag) const { return (info().flags & flag) != 0; }
    bool valid() const { return op != Op::Invalid; }

    // Branch or J/JAL destination; only meaningful for kBranch and direct kJump ops.
    uint32_t branchTarget() const { return address + 4 + static_cast<uint32_t>(simm() * 4); }
    uint32_t jumpTarget() const { return ((address + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2); }
    // The control-transfer destination of a direct branch or jump.
    uint32_t directTarget() const { return op == Op::J || op == Op::Jal ? jumpTarget() : branchTarget(); }
    bool isDirectTransfer() const { return has(kBranch) || op == Op::J || op == Op::Jal; }
};

// Decodes one instruction word at a guest address. Unknown encodings give Op::Invalid.
Instruction decodeInstruction(uint32_t address, uint32_t word);

// The general register an instruction writes (its link register for JAL, JALR and the linking
// branches), or -1.
int writtenGpr(const Instruction& insn);
// The FPU register an instruction writes (not the accumulator), or -1.
int writtenFpr(const Instruction& insn);
// Whether an instruction reads FPU register n (the accumulator aside).
bool readsFpr(const Instruction& insn, int n);

// Disassembly in objdump's -M no-aliases syntax with ABI register names.
struct Disassembly {
    std::string mnemonic;
    std::string operands;
};
Disassembly disassemble(const Instruction& insn);

const char* gprName(unsigned n);

} // namespace nxr::gen
