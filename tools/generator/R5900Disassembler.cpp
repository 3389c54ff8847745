#include "tools/generator/R5900Instruction.h"

#include <cstdio>

namespace nxr::gen {

namespace {

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

std::string dec(int32_t v) {
    return std::to_string(v);
}

std::string fpr(unsigned n) {
    return "$f" + std::to_string(n);
}
std::string vf(unsigned n) {
    return "$vf" + std::to_string(n);
}
std::string vi(unsigned n) {
    return "$vi" + std::to_string(n);
}

std::string destSuffix(uint8_t dest) {
    std::string s;
    if (dest & 8)
        s += 'x';
    if (dest & 4)
        s += 'y';
    if (dest & 2)
        s += 'z';
    if (dest & 1)
        s += 'w';
    return s;
}

char component(unsigned n) {
    return "xyzw"[n & 3];
}

std::string fcrName(unsigned n) {
    if (n == 31)
        return "c1_fcsr";
    if (n == 0)
        return "c1_fir";
    return "$" + std::to_string(n);
}

bool usesDestSuffix(OperandForm form) {
    switch (form) {
        case OperandForm::VuFdFsFtBc:
        case OperandForm::VuFdFsFt:
        case OperandForm::VuFdFsQ:
        case OperandForm::VuFdFsI:
        case OperandForm::VuAccFsFtBc:
        case OperandForm::VuAccFsFt:
        case OperandForm::VuAccFtFs:
        case OperandForm::VuAccFsQ:
        case OperandForm::VuAccFsI:
        case OperandForm::VuFtFs:
        case OperandForm::VuClip:
        case OperandForm::VuLqi:
        case OperandForm::VuSqi:
        case OperandForm::VuLqd:
        case OperandForm::VuSqd:
        case OperandForm::VuMfir:
        case OperandForm::VuIlwr:
        case OperandForm::VuRnext:
            return true;
        default:
            return false;
    }
}

} // namespace

const char* gprName(unsigned n) {
    static constexpr const char* names[32] = {
        "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
        "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};
    return n < 32 ? names[n] : "?";
}

Disassembly disassemble(const Instruction& in) {
    const OpInfo& info = in.info();
    Disassembly out;
    if (!in.valid()) {
        // Unknown coprocessor operations are listed as "cN" with their 25-bit operation field.
        const uint32_t primary = in.word >> 26;
        if (primary >= 16 && primary <= 18 && (in.word & (1u << 25))) {
            out.mnemonic = "c" + std::to_string(primary - 16);
            out.operands = hex(in.word & 0x1FFFFFFu);
        } else {
            out.mnemonic = ".word";
            out.operands = hex(in.word);
        }
        return out;
    }
    out.mnemonic = info.mnemonic;
    // Negation and load-immediate forms keep objdump's names even without aliases.
    if (in.rs() == 0) {
        switch (in.op) {
            case Op::Subu:
                return {"negu", std::string(gprName(in.rd())) + "," + gprName(in.rt())};
            case Op::Dsubu:
                return {"dnegu", std::string(gprName(in.rd())) + "," + gprName(in.rt())};
            case Op::Sub:
                return {"neg", std::string(gprName(in.rd())) + "," + gprName(in.rt())};
            case Op::Dsub:
                return {"dneg", std::string(gprName(in.rd())) + "," + gprName(in.rt())};
            case Op::Ori:
                return {"dli", std::string(gprName(in.rt())) + "," + hex(in.uimm())};
            default:
                break;
        }
    }
    const std::string rs = gprName(in.rs()), rt = gprName(in.rt()), rd = gprName(in.rd());
    const uint8_t dest = in.vuDest();
    const std::string d = destSuffix(dest);
    if (usesDestSuffix(info.form)) {
        if (info.form == OperandForm::VuFdFsFtBc || info.form == OperandForm::VuAccFsFtBc) {
            out.mnemonic += component(in.vuBc());
        }
        out.mnemonic += "." + d;
    }
    if ((in.op == Op::Qmfc2 || in.op == Op::Qmtc2 || in.op == Op::Cfc2 || in.op == Op::Ctc2) &&
        (in.word & 1)) {
        out.mnemonic += ".i";
    }
    std::string& o = out.operands;
    switch (info.form) {
        case OperandForm::None:
            break;
        case OperandForm::Rd:
            o = rd;
            break;
        case OperandForm::Rs:
            o = rs;
            break;
        case OperandForm::Rt:
            o = rt;
            break;
        case OperandForm::RdRs:
            o = rd + "," + rs;
            break;
        case OperandForm::RdRt:
            o = rd + "," + rt;
            break;
        case OperandForm::RsRt:
            o = rs + "," + rt;
            break;
        case OperandForm::TrapRsRt:
            o = rs + "," + rt;
            if (uint32_t code = (in.word >> 6) & 0x3FF)
                o += "," + hex(code);
            break;
        case OperandForm::RdRsRt:
            o = rd + "," + rs + "," + rt;
            break;
        case OperandForm::RdRtRs:
            o = rd + "," + rt + "," + rs;
            break;
        case OperandForm::RdRtSa:
            o = rd + "," + rt + "," + hex(in.sa());
            break;
        case OperandForm::MulRdRsRt:
            o = (in.rd() ? rd + "," : std::string()) + rs + "," + rt;
            break;
        case OperandForm::DivRsRt:
            o = "zero," + rs + "," + rt;
            break;
        case OperandForm::RtRsImm:
            o = rt + "," + rs + "," + dec(in.simm());
            break;
        case OperandForm::RtRsImmU:
            o = rt + "," + rs + "," + hex(in.uimm());
            break;
        case OperandForm::RtImmU:
            o = rt + "," + hex(in.uimm());
            break;
        case OperandForm::RsImm:
            o = rs + "," + dec(in.simm());
            break;
        case OperandForm::RsBranch:
            o = rs + "," + hex(in.branchTarget());
            break;
        case OperandForm::RsRtBranch:
            o = rs + "," + rt + "," + hex(in.branchTarget());
            break;
        case OperandForm::Branch:
            o = hex(in.branchTarget());
            break;
        case OperandForm::Jump:
            o = hex(in.jumpTarget());
            break;
        case OperandForm::Jalr:
            o = in.rd() == 31 ? rs : rd + "," + rs;
            break;
        case OperandForm::Mem:
            o = rt + "," + dec(in.simm()) + "(" + rs + ")";
            break;
        case OperandForm::MemFpu:
            o = fpr(in.ft()) + "," + dec(in.simm()) + "(" + rs + ")";
            break;
        case OperandForm::MemVu:
            o = vf(in.ft()) + "," + dec(in.simm()) + "(" + rs + ")";
            break;
        case OperandForm::CacheOp:
            o = hex(in.rt()) + "," + dec(in.simm()) + "(" + rs + ")";
            break;
        case OperandForm::Code20:
            if (in.code20() != 0)
                o = hex(in.code20());
            break;
        case OperandForm::BreakCode: {
            uint32_t hi = (in.word >> 16) & 0x3FF, lo = (in.word >> 6) & 0x3FF;
            if (hi != 0 || lo != 0)
                o = hex(hi);
            if (lo != 0)
                o += "," + hex(lo);
            break;
        }
        case OperandForm::RtCop0:
            o = rt + ",$" + std::to_string(in.rd());
            break;
        case OperandForm::RtPerf:
            o = rt + "," + std::to_string((in.word >> 1) & 31);
            break;
        case OperandForm::RtFs:
            o = rt + "," + fpr(in.fs());
            break;
        case OperandForm::RtFcr:
            o = rt + "," + fcrName(in.fs());
            break;
        case OperandForm::FdFsFt:
            o = fpr(in.fd()) + "," + fpr(in.fs()) + "," + fpr(in.ft());
            break;
        case OperandForm::FdFs:
            o = fpr(in.fd()) + "," + fpr(in.fs());
            break;
        case OperandForm::FdFt:
            o = fpr(in.fd()) + "," + fpr(in.ft());
            break;
        case OperandForm::FsFt:
            o = fpr(in.fs()) + "," + fpr(in.ft());
            break;
        case OperandForm::RtVf:
            o = rt + "," + vf(in.rd());
            break;
        case OperandForm::RtVi:
            o = rt + "," + vi(in.rd());
            break;
        case OperandForm::VuFdFsFtBc:
            o = vf(in.fd()) + d + "," + vf(in.fs()) + d + "," + vf(in.ft()) + component(in.vuBc());
            break;
        case OperandForm::VuFdFsFt:
            o = vf(in.fd()) + d + "," + vf(in.fs()) + d + "," + vf(in.ft()) + d;
            break;
        case OperandForm::VuFdFsQ:
            o = vf(in.fd()) + d + "," + vf(in.fs()) + d + ",$Q";
            break;
        case OperandForm::VuFdFsI:
            o = vf(in.fd()) + d + "," + vf(in.fs()) + d + ",$I";
            break;
        case OperandForm::VuAccFsFtBc:
            o = "$ACC" + d + "," + vf(in.fs()) + d + "," + vf(in.ft()) + component(in.vuBc());
            break;
        case OperandForm::VuAccFsFt:
            o = "$ACC" + d + "," + vf(in.fs()) + d + "," + vf(in.ft()) + d;
            break;
        case OperandForm::VuAccFtFs:
            o = "$ACC" + d + "," + vf(in.ft()) + d + "," + vf(in.fs()) + d;
            break;
        case OperandForm::VuAccFsQ:
            o = "$ACC" + d + "," + vf(in.fs()) + d + ",$Q";
            break;
        case OperandForm::VuAccFsI:
            o = "$ACC" + d + "," + vf(in.fs()) + d + ",$I";
            break;
        case OperandForm::VuFtFs:
            o = vf(in.ft()) + d + "," + vf(in.fs()) + d;
            break;
        case OperandForm::VuClip:
            o = vf(in.fs()) + d + "," + vf(in.ft()) + "w";
            break;
        case OperandForm::VuIdIsIt:
            o = vi(in.fd()) + "," + vi(in.fs()) + "," + vi(in.ft());
            break;
        case OperandForm::VuItIsImm5: {
            int32_t imm = static_cast<int32_t>(in.sa() << 27) >> 27;
            o = vi(in.ft()) + "," + vi(in.fs()) + "," + dec(imm);
            break;
        }
        case OperandForm::VuImm15:
            o = hex(((in.word >> 6) & 0x7FFF) << 3);
            break;
        case OperandForm::VuCallmsr:
            o = "$vi27";
            break;
        case OperandForm::VuLqi:
            o = vf(in.ft()) + d + ",(" + vi(in.fs()) + "++)";
            break;
        case OperandForm::VuSqi:
            o = vf(in.fs()) + d + ",(" + vi(in.ft()) + "++)";
            break;
        case OperandForm::VuLqd:
            o = vf(in.ft()) + d + ",(--" + vi(in.fs()) + ")";
            break;
        case OperandForm::VuSqd:
            o = vf(in.fs()) + d + ",(--" + vi(in.ft()) + ")";
            break;
        case OperandForm::VuDiv:
            o = std::string("$Q,") + vf(in.fs()) + component((in.word >> 21) & 3) + "," + vf(in.ft()) +
                component((in.word >> 23) & 3);
            break;
        case OperandForm::VuSqrt:
            o = std::string("$Q,") + vf(in.ft()) + component((in.word >> 23) & 3);
            break;
        case OperandForm::VuMtir:
            o = vi(in.ft()) + "," + vf(in.fs()) + component((in.word >> 21) & 3);
            break;
        case OperandForm::VuMfir:
            o = vf(in.ft()) + d + "," + vi(in.fs());
            break;
        case OperandForm::VuIlwr:
            o = vi(in.ft()) + ",(" + vi(in.fs()) + ")";
            break;
        case OperandForm::VuRnext:
            o = vf(in.ft()) + d + ",$R";
            break;
        case OperandForm::VuRinit:
            o = std::string("$R,") + vf(in.fs()) + component((in.word >> 21) & 3);
            break;
    }
    return out;
}

} // namespace nxr::gen
