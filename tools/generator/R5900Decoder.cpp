#include "tools/generator/R5900Instruction.h"

#include <array>

namespace nxr::gen {

namespace {

constexpr OpInfo kOpInfo[] = {
    {".word", OperandForm::None, 0},
#define X(name, mnemonic, form, flags) {mnemonic, OperandForm::form, flags},
#include "tools/generator/R5900Ops.def"
#undef X
};
static_assert(std::size(kOpInfo) == static_cast<size_t>(Op::Count));

using enum Op;

Op decodeSpecial(uint32_t w) {
    static constexpr Op table[64] = {
        Sll,  Invalid, Srl,  Sra,  Sllv,    Invalid, Srlv,    Srav,    // 0
        Jr,   Jalr,    Movz, Movn, Syscall, Break,   Invalid, Sync,    // 8
        Mfhi, Mthi,    Mflo, Mtlo, Dsllv,   Invalid, Dsrlv,   Dsrav,   // 16
        Mult, Multu,   Div,  Divu, Invalid, Invalid, Invalid, Invalid, // 24
        Add,  Addu,    Sub,  Subu, And,     Or,      Xor,     Nor,     // 32
        Mfsa, Mtsa,    Slt,  Sltu, Dadd,    Daddu,   Dsub,    Dsubu,   // 40
        Tge,  Tgeu,    Tlt,  Tltu, Teq,     Invalid, Tne,     Invalid, // 48
        Dsll, Invalid, Dsrl, Dsra, Dsll32,  Invalid, Dsrl32,  Dsra32,  // 56
    };
    Op op = table[w & 63];
    const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
    switch (op) {
        case Sll:
        case Srl:
        case Sra:
        case Dsll:
        case Dsrl:
        case Dsra:
        case Dsll32:
        case Dsrl32:
        case Dsra32:
            return rs == 0 ? op : Invalid;
        case Jr:
            return (rt | rd | sa) == 0 ? op : Invalid;
        case Jalr:
            return (rt | sa) == 0 ? op : Invalid;
        default:
            break;
    }
    if (op == Sync) {
        uint32_t stype = (w >> 6) & 31;
        if ((w & 0x03FFF800u) != 0 || (stype != 0 && stype != 0x10)) {
            return Invalid;
        }
        return stype == 0x10 ? SyncP : Sync;
    }
    return op;
}

Op decodeRegimm(uint32_t w) {
    static constexpr Op table[32] = {
        Bltz,    Bgez,    Bltzl,   Bgezl, Invalid, Invalid, Invalid, Invalid, Tgei,    Tgeiu,   Tlti,
        Tltiu,   Teqi,    Invalid, Tnei,  Invalid, Bltzal,  Bgezal,  Bltzall, Bgezall, Invalid, Invalid,
        Invalid, Invalid, Mtsab,   Mtsah, Invalid, Invalid, Invalid, Invalid, Invalid, Invalid,
    };
    return table[(w >> 16) & 31];
}

Op decodeMmi0(uint32_t w) {
    static constexpr Op table[32] = {
        Paddw,  Psubw,  Pcgtw,  Pmaxw,   Paddh,   Psubh,   Pcgth,   Pmaxh,   //
        Paddb,  Psubb,  Pcgtb,  Invalid, Invalid, Invalid, Invalid, Invalid, //
        Paddsw, Psubsw, Pextlw, Ppacw,   Paddsh,  Psubsh,  Pextlh,  Ppach,   //
        Paddsb, Psubsb, Pextlb, Ppacb,   Invalid, Invalid, Pext5,   Ppac5,
    };
    return table[(w >> 6) & 31];
}

Op decodeMmi1(uint32_t w) {
    static constexpr Op table[32] = {
        Invalid, Pabsw,   Pceqw,  Pminw,   Padsbh,  Pabsh,   Pceqh,   Pminh,   //
        Invalid, Invalid, Pceqb,  Invalid, Invalid, Invalid, Invalid, Invalid, //
        Padduw,  Psubuw,  Pextuw, Invalid, Padduh,  Psubuh,  Pextuh,  Invalid, //
        Paddub,  Psubub,  Pextub, Qfsrv,   Invalid, Invalid, Invalid, Invalid,
    };
    return table[(w >> 6) & 31];
}

Op decodeMmi2(uint32_t w) {
    static constexpr Op table[32] = {
        Pmaddw,  Invalid, Psllvw, Psrlvw,  Pmsubw, Invalid, Invalid, Invalid, //
        Pmfhi,   Pmflo,   Pinth,  Invalid, Pmultw, Pdivw,   Pcpyld,  Invalid, //
        Pmaddh,  Phmadh,  Pand,   Pxor,    Pmsubh, Phmsbh,  Invalid, Invalid, //
        Invalid, Invalid, Pexeh,  Prevh,   Pmulth, Pdivbw,  Pexew,   Prot3w,
    };
    return table[(w >> 6) & 31];
}

Op decodeMmi3(uint32_t w) {
    static constexpr Op table[32] = {
        Pmadduw, Invalid, Invalid, Psravw,  Invalid, Invalid, Invalid, Invalid, //
        Pmthi,   Pmtlo,   Pinteh,  Invalid, Pmultuw, Pdivuw,  Pcpyud,  Invalid, //
        Invalid, Invalid, Por,     Pnor,    Invalid, Invalid, Invalid, Invalid, //
        Invalid, Invalid, Pexch,   Pcpyh,   Invalid, Invalid, Pexcw,   Invalid,
    };
    return table[(w >> 6) & 31];
}

Op decodeMmi(uint32_t w) {
    uint32_t sa = (w >> 6) & 31;
    switch (w & 63) {
        case 0:
            return Madd;
        case 1:
            return Maddu;
        case 4:
            return Plzcw;
        case 8:
            return decodeMmi0(w);
        case 9:
            return decodeMmi2(w);
        case 16:
            return Mfhi1;
        case 17:
            return Mthi1;
        case 18:
            return Mflo1;
        case 19:
            return Mtlo1;
        case 24:
            return Mult1;
        case 25:
            return Multu1;
        case 26:
            return Div1;
        case 27:
            return Divu1;
        case 32:
            return Madd1;
        case 33:
            return Maddu1;
        case 40:
            return decodeMmi1(w);
        case 41:
            return decodeMmi3(w);
        case 48: {
            static constexpr Op forms[5] = {PmfhlLw, PmfhlUw, PmfhlSlw, PmfhlLh, PmfhlSh};
            return sa < 5 ? forms[sa] : Invalid;
        }
        case 49:
            return sa == 0 ? PmthlLw : Invalid;
        case 52:
            return Psllh;
        case 54:
            return Psrlh;
        case 55:
            return Psrah;
        case 60:
            return Psllw;
        case 62:
            return Psrlw;
        case 63:
            return Psraw;
        default:
            return Invalid;
    }
}

Op decodeCop0(uint32_t w) {
    uint32_t rs = (w >> 21) & 31;
    uint32_t rd = (w >> 11) & 31;
    uint32_t low = w & 0x7FF;
    switch (rs) {
        case 0:
        case 4: {
            bool to = rs == 4;
            if (rd == 24) {
                static constexpr Op from[8] = {Mfbpc, Invalid, Mfiab, Mfiabm, Mfdab, Mfdabm, Mfdvb, Mfdvbm};
                static constexpr Op into[8] = {Mtbpc, Invalid, Mtiab, Mtiabm, Mtdab, Mtdabm, Mtdvb, Mtdvbm};
                return low < 8 ? (to ? into : from)[low] : Invalid;
            }
            if (rd == 25) {
                if (low >= 64) {
                    return Invalid;
                }
                return (low & 1) ? (to ? Mtpc : Mfpc) : (to ? Mtps : Mfps);
            }
            if (low != 0) {
                return Invalid;
            }
            return to ? Mtc0 : Mfc0;
        }
        case 8: {
            static constexpr Op branches[4] = {Bc0f, Bc0t, Bc0fl, Bc0tl};
            uint32_t rt = (w >> 16) & 31;
            return rt < 4 ? branches[rt] : Invalid;
        }
        case 16:
            if ((w & 0x01FFFFC0u) != 0) {
                return Invalid;
            }
            switch (w & 63) {
                case 1:
                    return Tlbr;
                case 2:
                    return Tlbwi;
                case 6:
                    return Tlbwr;
                case 8:
                    return Tlbp;
                case 24:
                    return Eret;
                case 56:
                    return Ei;
                case 57:
                    return Di;
                default:
                    return Invalid;
            }
        default:
            return Invalid;
    }
}

Op decodeCop1(uint32_t w) {
    uint32_t rs = (w >> 21) & 31;
    switch (rs) {
        case 0:
            return Mfc1;
        case 2:
            return Cfc1;
        case 4:
            return Mtc1;
        case 6:
            return Ctc1;
        case 8: {
            static constexpr Op branches[4] = {Bc1f, Bc1t, Bc1fl, Bc1tl};
            uint32_t rt = (w >> 16) & 31;
            return rt < 4 ? branches[rt] : Invalid;
        }
        case 16: {
            static constexpr Op table[64] = {
                AddS,    SubS,    MulS,    DivS,    SqrtS,   AbsS,    MovS,    NegS,    // 0
                Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, // 8
                Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, RsqrtS,  Invalid, // 16
                AddaS,   SubaS,   MulaS,   Invalid, MaddS,   MsubS,   MaddaS,  MsubaS,  // 24
                Invalid, Invalid, Invalid, Invalid, CvtWS,   Invalid, Invalid, Invalid, // 32
                MaxS,    MinS,    Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, // 40
                CFS,     Invalid, CEqS,    Invalid, CLtS,    Invalid, CLeS,    Invalid, // 48
                Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, // 56
            };
            const Op op = table[w & 63];
            // Unused register fields must be zero: fd of the accumulator forms and of the compares
            // (no condition-code field on the R5900), ft of the one-operand forms, fs of SQRT.S.
            const OperandForm form = opInfo(op).form;
            if (form == OperandForm::FsFt && ((w >> 6) & 31) != 0)
                return Invalid;
            if (form == OperandForm::FdFs && ((w >> 16) & 31) != 0)
                return Invalid;
            if (form == OperandForm::FdFt && ((w >> 11) & 31) != 0)
                return Invalid;
            return op;
        }
        case 20:
            return (w & 63) == 32 && ((w >> 16) & 31) == 0 ? CvtSW : Invalid;
        default:
            return Invalid;
    }
}

Op decodeVuSpecial1(uint32_t w) {
    static constexpr Op table[60] = {
        Vaddbc,  Vaddbc,   Vaddbc,  Vaddbc,  Vsubbc,  Vsubbc,  Vsubbc,  Vsubbc,  // 0
        Vmaddbc, Vmaddbc,  Vmaddbc, Vmaddbc, Vmsubbc, Vmsubbc, Vmsubbc, Vmsubbc, // 8
        Vmaxbc,  Vmaxbc,   Vmaxbc,  Vmaxbc,  Vminibc, Vminibc, Vminibc, Vminibc, // 16
        Vmulbc,  Vmulbc,   Vmulbc,  Vmulbc,  Vmulq,   Vmaxi,   Vmuli,   Vminii,  // 24
        Vaddq,   Vmaddq,   Vaddi,   Vmaddi,  Vsubq,   Vmsubq,  Vsubi,   Vmsubi,  // 32
        Vadd,    Vmadd,    Vmul,    Vmax,    Vsub,    Vmsub,   Vopmsub, Vmini,   // 40
        Viadd,   Visub,    Viaddi,  Invalid, Viand,   Vior,    Invalid, Invalid, // 48
        Vcallms, Vcallmsr, Invalid, Invalid,                                     // 56
    };
    return table[w & 63];
}

Op decodeVuSpecial2(uint32_t w) {
    static constexpr Op table[128] = {
        Vaddabc,  Vaddabc,  Vaddabc,  Vaddabc,  Vsubabc,  Vsubabc,  Vsubabc,  Vsubabc,  // 0
        Vmaddabc, Vmaddabc, Vmaddabc, Vmaddabc, Vmsubabc, Vmsubabc, Vmsubabc, Vmsubabc, // 8
        Vitof0,   Vitof4,   Vitof12,  Vitof15,  Vftoi0,   Vftoi4,   Vftoi12,  Vftoi15,  // 16
        Vmulabc,  Vmulabc,  Vmulabc,  Vmulabc,  Vmulaq,   Vabs,     Vmulai,   Vclipw,   // 24
        Vaddaq,   Vmaddaq,  Vaddai,   Vmaddai,  Vsubaq,   Vmsubaq,  Vsubai,   Vmsubai,  // 32
        Vadda,    Vmadda,   Vmula,    Invalid,  Vsuba,    Vmsuba,   Vopmula,  Vnop,     // 40
        Vmove,    Vmr32,    Invalid,  Invalid,  Vlqi,     Vsqi,     Vlqd,     Vsqd,     // 48
        Vdiv,     Vsqrt,    Vrsqrt,   Vwaitq,   Vmtir,    Vmfir,    Vilwr,    Viswr,    // 56
        Vrnext,   Vrget,    Vrinit,   Vrxor,                                            // 64
    };
    uint32_t index = (((w >> 6) & 31) << 2) | (w & 3);
    return table[index];
}

Op decodeCop2(uint32_t w) {
    uint32_t rs = (w >> 21) & 31;
    if (rs >= 16) {
        return (w & 63) >= 60 ? decodeVuSpecial2(w) : decodeVuSpecial1(w);
    }
    switch (rs) {
        case 1:
            return Qmfc2;
        case 2:
            return Cfc2;
        case 5:
            return Qmtc2;
        case 6:
            return Ctc2;
        case 8: {
            static constexpr Op branches[4] = {Bc2f, Bc2t, Bc2fl, Bc2tl};
            uint32_t rt = (w >> 16) & 31;
            return rt < 4 ? branches[rt] : Invalid;
        }
        default:
            return Invalid;
    }
}

Op decodeWord(uint32_t w) {
    static constexpr Op primary[64] = {
        Invalid, Invalid, J,       Jal,     Beq,     Bne,     Blez,  Bgtz,  // 0
        Addi,    Addiu,   Slti,    Sltiu,   Andi,    Ori,     Xori,  Lui,   // 8
        Invalid, Invalid, Invalid, Invalid, Beql,    Bnel,    Blezl, Bgtzl, // 16
        Daddi,   Daddiu,  Ldl,     Ldr,     Invalid, Invalid, Lq,    Sq,    // 24
        Lb,      Lh,      Lwl,     Lw,      Lbu,     Lhu,     Lwr,   Lwu,   // 32
        Sb,      Sh,      Swl,     Sw,      Sdl,     Sdr,     Swr,   Cache, // 40
        Invalid, Lwc1,    Invalid, Pref,    Invalid, Invalid, Lqc2,  Ld,    // 48
        Invalid, Swc1,    Invalid, Invalid, Invalid, Invalid, Sqc2,  Sd,    // 56
    };
    switch (w >> 26) {
        case 0:
            return decodeSpecial(w);
        case 1:
            return decodeRegimm(w);
        case 16:
            return decodeCop0(w);
        case 17:
            return decodeCop1(w);
        case 18:
            return decodeCop2(w);
        case 28:
            return decodeMmi(w);
        default:
            return primary[w >> 26];
    }
}

} // namespace

const OpInfo& opInfo(Op op) {
    auto index = static_cast<size_t>(op);
    return kOpInfo[index < std::size(kOpInfo) ? index : 0];
}

int writtenGpr(const Instruction& in) {
    if (!in.valid())
        return -1;
    if (in.op == Op::Jal || (in.has(kBranch) && in.has(kLink)))
        return 31;
    if (in.op == Op::Jalr)
        return in.rd();
    if (in.has(kLoad))
        return (in.op == Op::Lwc1 || in.op == Op::Lqc2) ? -1 : in.rt();
    switch (in.info().form) {
        case OperandForm::RtRsImm:
        case OperandForm::RtRsImmU:
        case OperandForm::RtImmU:
        case OperandForm::RtCop0:
        case OperandForm::RtFs:
        case OperandForm::RtFcr:
        case OperandForm::RtVf:
        case OperandForm::RtVi:
            return (in.op == Op::Mtc0 || in.op == Op::Mtc1 || in.op == Op::Ctc1 || in.op == Op::Qmtc2 ||
                    in.op == Op::Ctc2)
                       ? -1
                       : in.rt();
        case OperandForm::Rd:
        case OperandForm::RdRs:
        case OperandForm::RdRt:
        case OperandForm::RdRsRt:
        case OperandForm::RdRtRs:
        case OperandForm::RdRtSa:
        case OperandForm::MulRdRsRt:
            return in.rd();
        default:
            return -1;
    }
}

int writtenFpr(const Instruction& in) {
    switch (in.op) {
        case Op::Lwc1:
            return in.ft();
        case Op::Mtc1:
            return in.fs();
        case Op::AddS:
        case Op::SubS:
        case Op::MulS:
        case Op::DivS:
        case Op::SqrtS:
        case Op::AbsS:
        case Op::MovS:
        case Op::NegS:
        case Op::RsqrtS:
        case Op::MaddS:
        case Op::MsubS:
        case Op::CvtWS:
        case Op::MaxS:
        case Op::MinS:
        case Op::CvtSW:
            return in.fd();
        default:
            return -1;
    }
}

bool readsFpr(const Instruction& in, int n) {
    switch (in.op) {
        case Op::Swc1:
        case Op::SqrtS:
            return in.ft() == n;
        case Op::Mfc1:
        case Op::AbsS:
        case Op::MovS:
        case Op::NegS:
        case Op::CvtWS:
        case Op::CvtSW:
            return in.fs() == n;
        case Op::Mtc1:
        case Op::Cfc1:
        case Op::Ctc1:
            return false;
        default:
            return in.has(kFpu) && !in.has(kBranch) && (in.fs() == n || in.ft() == n);
    }
}

Instruction decodeInstruction(uint32_t address, uint32_t word) {
    Instruction insn;
    insn.address = address;
    insn.word = word;
    insn.op = decodeWord(word);
    return insn;
}

} // namespace nxr::gen
