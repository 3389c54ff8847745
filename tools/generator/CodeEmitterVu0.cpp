// COP2: VU0 macro mode. The vector registers, ACC, Q, I, R, the integer registers and the flags stay
// in the context; the four-lane helpers apply the console float rules. vf0 and vi0 are constants:
// writes to them are dropped.

#include "tools/generator/FunctionEmitter.h"

namespace nxr::gen::detail {

namespace {

std::string vf(int n) {
    return "ctx->vf[" + std::to_string(n) + "]";
}
std::string vfp(int n) {
    return "&" + vf(n);
}
std::string vi(int n) {
    return "ctx->vi[" + std::to_string(n) + "]";
}
std::string lane(int n, unsigned component) {
    return vf(n) + ".f[" + std::to_string(component & 3) + "]";
}

enum class Arith { Add, Sub, Mul, Madd, Msub, Max, Min };
enum class Operand { Ft, Bc, Q, I };

struct VectorOp {
    Arith arith;
    Operand operand;
    bool toAcc;
};

std::optional<VectorOp> vectorOp(Op op) {
    using A = Arith;
    using O = Operand;
    switch (op) {
        case Op::Vadd:
            return VectorOp{A::Add, O::Ft, false};
        case Op::Vaddbc:
            return VectorOp{A::Add, O::Bc, false};
        case Op::Vaddq:
            return VectorOp{A::Add, O::Q, false};
        case Op::Vaddi:
            return VectorOp{A::Add, O::I, false};
        case Op::Vsub:
            return VectorOp{A::Sub, O::Ft, false};
        case Op::Vsubbc:
            return VectorOp{A::Sub, O::Bc, false};
        case Op::Vsubq:
            return VectorOp{A::Sub, O::Q, false};
        case Op::Vsubi:
            return VectorOp{A::Sub, O::I, false};
        case Op::Vmul:
            return VectorOp{A::Mul, O::Ft, false};
        case Op::Vmulbc:
            return VectorOp{A::Mul, O::Bc, false};
        case Op::Vmulq:
            return VectorOp{A::Mul, O::Q, false};
        case Op::Vmuli:
            return VectorOp{A::Mul, O::I, false};
        case Op::Vmadd:
            return VectorOp{A::Madd, O::Ft, false};
        case Op::Vmaddbc:
            return VectorOp{A::Madd, O::Bc, false};
        case Op::Vmaddq:
            return VectorOp{A::Madd, O::Q, false};
        case Op::Vmaddi:
            return VectorOp{A::Madd, O::I, false};
        case Op::Vmsub:
            return VectorOp{A::Msub, O::Ft, false};
        case Op::Vmsubbc:
            return VectorOp{A::Msub, O::Bc, false};
        case Op::Vmsubq:
            return VectorOp{A::Msub, O::Q, false};
        case Op::Vmsubi:
            return VectorOp{A::Msub, O::I, false};
        case Op::Vmax:
            return VectorOp{A::Max, O::Ft, false};
        case Op::Vmaxbc:
            return VectorOp{A::Max, O::Bc, false};
        case Op::Vmaxi:
            return VectorOp{A::Max, O::I, false};
        case Op::Vmini:
            return VectorOp{A::Min, O::Ft, false};
        case Op::Vminibc:
            return VectorOp{A::Min, O::Bc, false};
        case Op::Vminii:
            return VectorOp{A::Min, O::I, false};
        case Op::Vadda:
            return VectorOp{A::Add, O::Ft, true};
        case Op::Vaddabc:
            return VectorOp{A::Add, O::Bc, true};
        case Op::Vaddaq:
            return VectorOp{A::Add, O::Q, true};
        case Op::Vaddai:
            return VectorOp{A::Add, O::I, true};
        case Op::Vsuba:
            return VectorOp{A::Sub, O::Ft, true};
        case Op::Vsubabc:
            return VectorOp{A::Sub, O::Bc, true};
        case Op::Vsubaq:
            return VectorOp{A::Sub, O::Q, true};
        case Op::Vsubai:
            return VectorOp{A::Sub, O::I, true};
        case Op::Vmula:
            return VectorOp{A::Mul, O::Ft, true};
        case Op::Vmulabc:
            return VectorOp{A::Mul, O::Bc, true};
        case Op::Vmulaq:
            return VectorOp{A::Mul, O::Q, true};
        case Op::Vmulai:
            return VectorOp{A::Mul, O::I, true};
        case Op::Vmadda:
            return VectorOp{A::Madd, O::Ft, true};
        case Op::Vmaddabc:
            return VectorOp{A::Madd, O::Bc, true};
        case Op::Vmaddaq:
            return VectorOp{A::Madd, O::Q, true};
        case Op::Vmaddai:
            return VectorOp{A::Madd, O::I, true};
        case Op::Vmsuba:
            return VectorOp{A::Msub, O::Ft, true};
        case Op::Vmsubabc:
            return VectorOp{A::Msub, O::Bc, true};
        case Op::Vmsubaq:
            return VectorOp{A::Msub, O::Q, true};
        case Op::Vmsubai:
            return VectorOp{A::Msub, O::I, true};
        default:
            return std::nullopt;
    }
}

} // namespace

// Writes `expr` (a Reg128 value) into the lanes of `target` that `dest` selects.
void FunctionEmitter::writeVector(const std::string& target, unsigned dest, const std::string& expr) {
    if (target == vf(0) || dest == 0)
        return;
    if (dest == 15)
        line(target + " = " + expr + ";");
    else
        line("{ const Reg128 v = " + expr + "; " + target + " = ps2Vec4Masked(&" + target + ", &v, " +
             std::to_string(dest) + "u); }");
}

void FunctionEmitter::emitVu0(const Instruction& in) {
    const int fs = in.fs(), ft = in.ft(), fd = in.fd(), rt = in.rt();
    const unsigned dest = in.vuDest();
    const unsigned fsf = (in.word >> 21) & 3, ftf = (in.word >> 23) & 3;
    if (auto vop = vectorOp(in.op)) {
        line("{");
        std::string second = vfp(ft);
        if (vop->operand != Operand::Ft) {
            const std::string value = vop->operand == Operand::Bc ? "ps2Vec4Broadcast(" + vfp(ft) + ", " +
                                                                        std::to_string(in.vuBc()) + ")"
                                      : vop->operand == Operand::Q ? std::string("ps2Vec4Splat(ctx->q)")
                                                                   : std::string("ps2Vec4Splat(ctx->i)");
            line("const Reg128 b = " + value + ";");
            second = "&b";
        }
        const std::string first = vfp(fs);
        std::string expr;
        switch (vop->arith) {
            case Arith::Add:
                expr = "ps2Vec4Add(" + first + ", " + second + ")";
                break;
            case Arith::Sub:
                expr = "ps2Vec4Sub(" + first + ", " + second + ")";
                break;
            case Arith::Mul:
                expr = "ps2Vec4Mul(" + first + ", " + second + ")";
                break;
            case Arith::Madd:
                expr = "ps2Vec4Madd(&ctx->acc, " + first + ", " + second + ")";
                break;
            case Arith::Msub:
                expr = "ps2Vec4Msub(&ctx->acc, " + first + ", " + second + ")";
                break;
            case Arith::Max:
                expr = "ps2Vec4Max(" + first + ", " + second + ")";
                break;
            case Arith::Min:
                expr = "ps2Vec4Min(" + first + ", " + second + ")";
                break;
        }
        writeVector(vop->toAcc ? "ctx->acc" : vf(fd), dest, expr);
        line("}");
        return;
    }
    // The VU0 data memory: 4 KiB addressed in quadwords by an integer register, wrapping.
    auto vuQuad = [&](const std::string& index) {
        return "(vu0DataMemory(runtime) + ((static_cast<uint32_t>(" + index + ") & 0xFFu) << 4))";
    };
    auto bumpVi = [&](int n, int by) {
        if (n != 0)
            line(vi(n) + " = static_cast<uint16_t>(" + vi(n) + " + " + std::to_string(by) + ");");
    };
    auto loadQuad = [&](int target, const std::string& index) {
        line("{");
        line("Reg128 m;");
        line("std::memcpy(m.u8, " + vuQuad(index) + ", 16);");
        writeVector(vf(target), dest, "m");
        line("}");
    };
    auto storeQuad = [&](int source, const std::string& index) {
        line("{");
        line("uint8_t* m = " + vuQuad(index) + ";");
        for (unsigned l = 0; l < 4; ++l)
            if (dest & (8u >> l))
                line("std::memcpy(m + " + std::to_string(4 * l) + ", &" + vf(source) + ".u32[" +
                     std::to_string(l) + "], 4);");
        line("}");
    };
    auto setVi = [&](int n, const std::string& expr) {
        if (n != 0)
            line(vi(n) + " = static_cast<uint16_t>(" + expr + ");");
    };
    switch (in.op) {
        case Op::Qmfc2:
            setQuad(rt, vf(in.rd()));
            return;
        case Op::Qmtc2:
            if (in.rd() != 0)
                line(vf(in.rd()) + " = " + quadOf(rt) + ";");
            return;
        case Op::Cfc2:
            set64(rt, "ps2Vu0ReadControl(*ctx, " + std::to_string(in.rd()) + ")");
            return;
        case Op::Ctc2:
            line("ps2Vu0WriteControl(*ctx, " + std::to_string(in.rd()) + ", " + u32(rt) + ");");
            return;
        case Op::Vopmula:
            line("ctx->acc = ps2Vec4OpMula(&ctx->acc, " + vfp(fs) + ", " + vfp(ft) + ");");
            return;
        case Op::Vopmsub:
            writeVector(vf(fd), 15,
                        "ps2Vec4OpMsub(" + vfp(fd) + ", &ctx->acc, " + vfp(fs) + ", " + vfp(ft) + ")");
            return;
        case Op::Vabs:
            writeVector(vf(ft), dest, "clearPackedSignBits(" + vf(fs) + ")");
            return;
        case Op::Vmove:
            writeVector(vf(ft), dest, vf(fs));
            return;
        case Op::Vmr32:
            line("{");
            line("const Reg128& s = " + vf(fs) + ";");
            line("Reg128 r;");
            line("r.u32[0] = s.u32[1]; r.u32[1] = s.u32[2]; r.u32[2] = s.u32[3]; r.u32[3] = s.u32[0];");
            writeVector(vf(ft), dest, "r");
            line("}");
            return;
        case Op::Vftoi0:
        case Op::Vftoi4:
        case Op::Vftoi12:
        case Op::Vftoi15: {
            const char* scale = in.op == Op::Vftoi0    ? "1.0f"
                                : in.op == Op::Vftoi4  ? "16.0f"
                                : in.op == Op::Vftoi12 ? "4096.0f"
                                                       : "32768.0f";
            writeVector(vf(ft), dest, "ps2Vec4FloatToInt(" + vfp(fs) + ", " + scale + ")");
            return;
        }
        case Op::Vitof0:
        case Op::Vitof4:
        case Op::Vitof12:
        case Op::Vitof15: {
            const char* scale = in.op == Op::Vitof0    ? "1.0f"
                                : in.op == Op::Vitof4  ? "0.0625f"
                                : in.op == Op::Vitof12 ? "0.000244140625f"
                                                       : "0.000030517578125f";
            writeVector(vf(ft), dest, "ps2Vec4IntToFloat(" + vfp(fs) + ", " + scale + ")");
            return;
        }
        case Op::Vclipw:
            line("ctx->clipFlag = ps2Vu0Clip(ctx->clipFlag, " + vfp(fs) + ", " + lane(ft, 3) + ");");
            return;
        case Op::Vdiv:
            line("ctx->q = ps2Vu0Div(" + lane(fs, fsf) + ", " + lane(ft, ftf) + ");");
            return;
        case Op::Vsqrt:
            line("ctx->q = ps2Vu0Sqrt(" + lane(ft, ftf) + ");");
            return;
        case Op::Vrsqrt:
            line("ctx->q = ps2Vu0Rsqrt(" + lane(fs, fsf) + ", " + lane(ft, ftf) + ");");
            return;
        case Op::Vwaitq:
        case Op::Vnop:
            return; // Q is always current; macro mode has no pipeline to wait for
        case Op::Vmfir:
            writeVector(vf(ft), dest,
                        "ps2Vec4FromM128i(_mm_set1_epi32(static_cast<int16_t>(" + vi(fs) + ")))");
            return;
        case Op::Vmtir:
            setVi(ft, vf(fs) + ".u32[" + std::to_string(fsf) + "]");
            return;
        case Op::Viadd:
            setVi(fd, vi(fs) + " + " + vi(ft));
            return;
        case Op::Visub:
            setVi(fd, vi(fs) + " - " + vi(ft));
            return;
        case Op::Viand:
            setVi(fd, vi(fs) + " & " + vi(ft));
            return;
        case Op::Vior:
            setVi(fd, vi(fs) + " | " + vi(ft));
            return;
        case Op::Viaddi:
            setVi(ft, vi(fs) + " + " + std::to_string(static_cast<int32_t>(in.sa() << 27) >> 27));
            return;
        case Op::Vilwr: {
            // The word of the first lane the mask names.
            const unsigned l = dest & 8 ? 0 : dest & 4 ? 1 : dest & 2 ? 2 : 3;
            line("{");
            line("uint32_t w;");
            line("std::memcpy(&w, " + vuQuad(vi(fs)) + " + " + std::to_string(4 * l) + ", 4);");
            setVi(ft, "w");
            line("}");
            return;
        }
        case Op::Viswr:
            line("{");
            line("uint8_t* m = " + vuQuad(vi(fs)) + ";");
            line("const uint32_t w = " + vi(ft) + ";");
            for (unsigned l = 0; l < 4; ++l)
                if (dest & (8u >> l))
                    line("std::memcpy(m + " + std::to_string(4 * l) + ", &w, 4);");
            line("}");
            return;
        case Op::Vlqi:
            loadQuad(ft, vi(fs));
            bumpVi(fs, 1);
            return;
        case Op::Vlqd:
            bumpVi(fs, -1);
            loadQuad(ft, vi(fs));
            return;
        case Op::Vsqi:
            storeQuad(fs, vi(ft));
            bumpVi(ft, 1);
            return;
        case Op::Vsqd:
            bumpVi(ft, -1);
            storeQuad(fs, vi(ft));
            return;
        // R as the four words r0-r3 (lane x first); the vector forms read each as a float in [1, 2).
        case Op::Vrnext:
        case Op::Vrget:
            if (in.op == Op::Vrnext)
                line("ps2Vu0RandomNext(ctx->vuR);");
            writeVector(vf(ft), dest,
                        "ps2Vec4FromM128i(_mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const "
                        "__m128i*>(ctx->vuR)), _mm_set1_epi32(0x7FFFFF)), _mm_set1_epi32(0x3F800000)))");
            return;
        case Op::Vrinit:
            line("ps2Vu0WriteControl(*ctx, kVu0ControlR, 0x3F800000u | (" + vf(fs) + ".u32[" +
                 std::to_string(fsf) + "] & 0x7FFFFFu));");
            return;
        case Op::Vrxor:
            line("for (uint32_t& w : ctx->vuR) w ^= " + vf(fs) + ".u32[" + std::to_string(fsf) +
                 "] & 0x7FFFFFu;");
            return;
        default:
            untranslatable(in, in.op == Op::Vcallms || in.op == Op::Vcallmsr ? "VU0 micro-program"
                                                                             : "VU0 macro mode");
    }
}

} // namespace nxr::gen::detail
