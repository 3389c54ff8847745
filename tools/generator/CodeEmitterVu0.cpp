// COP2: VU0 macro mode. The vector registers and ACC live in host vector locals, Q and I in floats,
// the integer registers and the clip flag in integer locals, all written back like the general
// registers; R and the status and MAC flags stay in the context. The four-lane helpers apply the
// console float rules. vf0 and vi0 are constants: writes to them are dropped.

#include "tools/generator/FunctionEmitter.h"

namespace nxr::gen::detail {

namespace {

// Madd and Msub read ACC as a third input, while the other operations use just the two operands.
// emitVu0 has one case for each entry; an entry without one would leave its expression empty.
enum class Arith { Add, Sub, Mul, Madd, Msub, Max, Min };
// Source of the second operand: all of ft, one lane of ft copied to all four, or Q or I, which are
// single floats and have to be spread over four lanes first.
enum class Operand { Ft, Bc, Q, I };

// With toAcc set the result goes to ACC and the fd field plays no part; the lane mask applies to
// either destination.
struct VectorOp {
    Arith arith;
    Operand operand;
    bool toAcc;
};

// Splits an opcode into operation, second operand and destination, so that emitVu0 can build all
// these instructions with one piece of code. Other opcodes give nullopt, which sends emitVu0 on to
// its own switch. A new four-lane arithmetic opcode needs a row here; Vmaddabc, for example, is
// Madd with a broadcast lane into ACC.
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

// Writes `expr` (a vector) into the lanes of the vector local n that `dest` selects.
void FunctionEmitter::writeVector(int n, unsigned dest, const std::string& expr) {
    // n is the index of a local and not a vf number, which lets ACC be written here as well. In
    // dest, 8 stands for x, 4 for y, 2 for z and 1 for w. A mask of 15 replaces the vector without
    // reading the old one; a mask of 9 merges x and w of expr into it. An empty mask emits
    // nothing.
    if (n == kVf0 || dest == 0)
        return;
    set(n, dest == 15 ? expr
                      : "ps2Vec4MaskedM128(" + value(n) + ", " + expr + ", " + std::to_string(dest) + "u)");
}

// Emits the C++ statements for one COP2 instruction. Operands are pieces of source text that the
// generated program evaluates later, so the order of the emitting calls here is the order in which
// registers and memory are read and written at run time.
void FunctionEmitter::emitVu0(const Instruction& in) {
    const int fs = in.fs(), ft = in.ft(), fd = in.fd(), rt = in.rt();
    const unsigned dest = in.vuDest();
    // Lane numbers for the instructions that read a single float, 0 for x up to 3 for w. They
    // share their bits with the lane mask, so an instruction uses either these or dest.
    const unsigned fsf = (in.word >> 21) & 3, ftf = (in.word >> 23) & 3;
    // Register locals are numbered in a row, the vectors from kVf0 and the integers from kVi0, so
    // adding the register number gives the local.
    auto vf = [&](int n) { return value(kVf0 + n); };
    auto vi = [&](int n) { return value(kVi0 + n); };
    auto lane = [&](int n, unsigned component) {
        return "ps2Vec4LaneM128<" + std::to_string(component & 3) + ">(" + vf(n) + ")";
    };
    if (auto vop = vectorOp(in.op)) {
        const std::string second =
            vop->operand == Operand::Ft ? vf(ft)
            : vop->operand == Operand::Bc
                ? "ps2Vec4BroadcastM128<" + std::to_string(in.vuBc()) + ">(" + vf(ft) + ")"
            : vop->operand == Operand::Q ? "_mm_set1_ps(" + value(kQ) + ")"
                                         : "_mm_set1_ps(" + value(kI) + ")";
        const std::string first = vf(fs);
        std::string expr;
        switch (vop->arith) {
            case Arith::Add:
                expr = "ps2Vec4AddM128(" + first + ", " + second + ")";
                break;
            case Arith::Sub:
                expr = "ps2Vec4SubM128(" + first + ", " + second + ")";
                break;
            case Arith::Mul:
                expr = "ps2Vec4MulM128(" + first + ", " + second + ")";
                break;
            case Arith::Madd:
                expr = "ps2Vec4MaddM128(" + value(kVuAcc) + ", " + first + ", " + second + ")";
                break;
            case Arith::Msub:
                expr = "ps2Vec4MsubM128(" + value(kVuAcc) + ", " + first + ", " + second + ")";
                break;
            case Arith::Max:
                expr = "ps2Vec4MaxM128(" + first + ", " + second + ")";
                break;
            case Arith::Min:
                expr = "ps2Vec4MinM128(" + first + ", " + second + ")";
                break;
        }
        // The sources are part of the expression being assigned, so fd may be the same register as
        // fs or ft.
        writeVector(vop->toAcc ? kVuAcc : kVf0 + fd, dest, expr);
        return;
    }
    // The VU0 data memory: 4 KiB addressed in quadwords by an integer register, wrapping.
    auto vuQuad = [&](const std::string& index) {
        // The mask keeps the index within 256 quadwords, so the highest offset is 255 * 16 = 4080
        // and a 16-byte access stays inside the 4 KiB. An index of 0x101 becomes 1 and reaches
        // offset 0x10.
        return "(vu0DataMemory(runtime) + ((static_cast<uint32_t>(" + index + ") & 0xFFu) << 4))";
    };
    // The sums and differences are computed as int in the generated code. The cast brings them
    // back to the 16 bits of an integer register, so 0 - 1 is kept as 0xFFFF.
    auto setVi = [&](int n, const std::string& expr) {
        set(kVi0 + n, "static_cast<uint16_t>(" + expr + ")");
    };
    // A step of -1 yields text such as "x + -1", which is valid C++ and wraps through the cast in
    // setVi.
    auto bumpVi = [&](int n, int by) { setVi(n, vi(n) + " + " + std::to_string(by)); };
    // The quadword is copied into a Reg128 first, and writeVector then picks the lanes of dest
    // from it. The braces keep the name m local, so that several loads can stand in one generated
    // function.
    auto loadQuad = [&](int target, const std::string& index) {
        line("{");
        line("Reg128 m;");
        line("std::memcpy(m.u8, " + vuQuad(index) + ", 16);");
        writeVector(kVf0 + target, dest, "ps2Vec4Load(&m)");
        line("}");
    };
    // Copies only the words named by dest, so the other words of the quadword in memory keep their
    // contents. Bit 8 >> l belongs to lane l: a mask of 9 writes the words at offsets 0 and 12.
    auto storeQuad = [&](int source, const std::string& index) {
        line("{");
        line("uint8_t* m = " + vuQuad(index) + ";");
        line("const Reg128 v = ps2Vec4FromM128(" + vf(source) + ");");
        for (unsigned l = 0; l < 4; ++l)
            if (dest & (8u >> l))
                line("std::memcpy(m + " + std::to_string(4 * l) + ", &v.u32[" + std::to_string(l) + "], 4);");
        line("}");
    };
    // CFC2 and CTC2 go through the helpers on the context: the register's local is handed over first
    // and, after a write, taken back.
    auto controlLocal = [&](unsigned n) {
        // Maps a control register number to the local that mirrors it. The result is -1 for vi0
        // and for registers without a local, whose value is in the context already.
        enum : unsigned { kClipRegister = 18, kIRegister = 21, kQRegister = 22 };
        return n >= 1 && n <= 15    ? kVi0 + static_cast<int>(n)
               : n == kClipRegister ? kClip
               : n == kIRegister    ? kI
               : n == kQRegister    ? kQ
                                    : -1;
    };
    switch (in.op) {
        case Op::Qmfc2:
            setQuad(rt, "ps2Vec4FromM128(" + vf(in.rd()) + ")");
            return;
        case Op::Qmtc2:
            // The general register is copied to a named variable because ps2Vec4Load takes an
            // address; the braces limit that name to this one instruction.
            line("{ const Reg128 q = " + quadOf(rt) + ";");
            set(kVf0 + in.rd(), "ps2Vec4Load(&q)");
            line("}");
            return;
        case Op::Cfc2: {
            // Stored whether or not it changed here: a loop may bring a later write back to this read.
            if (const int n = controlLocal(in.rd()); n >= 0) {
                // The local is named through storeLocal here and not through value(), so its use
                // is recorded by hand. The store has to come before the read below, because the
                // helper sees just the context.
                used_[n] = true;
                line(storeLocal(n));
            }
            set64(rt, "ps2Vu0ReadControl(*ctx, " + std::to_string(in.rd()) + ")");
            return;
        }
        case Op::Ctc2: {
            // The helper call comes first, so the reload below picks up what the helper left in
            // the context and not the raw rt. The reload replaces whatever value the local still
            // held.
            line("ps2Vu0WriteControl(*ctx, " + std::to_string(in.rd()) + ", " + u32(rt) + ");");
            const int n = controlLocal(in.rd());
            if (n >= 0) {
                // The context holds the value now: the local takes it back and is clean.
                used_[n] = true;
                line(localName(n) + " = " + slotValue(n) + ";");
                dirty_[n] = false;
            }
            return;
        }
        // The outer product is defined on x, y and z. No mask is used; the old ACC is an argument
        // and the helper's result replaces the whole local.
        case Op::Vopmula:
            set(kVuAcc, "ps2Vec4OpMulaM128(" + value(kVuAcc) + ", " + vf(fs) + ", " + vf(ft) + ")");
            return;
        case Op::Vopmsub:
            // The mask is a fixed 15 because the helper receives the old fd and returns the
            // complete vector. Going through writeVector still drops the write when fd is vf0.
            writeVector(kVf0 + fd, 15,
                        "ps2Vec4OpMsubM128(" + vf(fd) + ", " + value(kVuAcc) + ", " + vf(fs) + ", " + vf(ft) +
                            ")");
            return;
        case Op::Vabs:
            writeVector(kVf0 + ft, dest, "clearPackedSignBitsM128(" + vf(fs) + ")");
            return;
        case Op::Vmove:
            writeVector(kVf0 + ft, dest, vf(fs));
            return;
        case Op::Vmr32:
            // Rotates the lanes down by one: x takes y, y takes z, z takes w and w takes x. A
            // source of (1, 2, 3, 4) gives (2, 3, 4, 1), of which dest selects the lanes to write.
            writeVector(kVf0 + ft, dest,
                        "_mm_shuffle_ps(" + vf(fs) + ", " + vf(fs) + ", _MM_SHUFFLE(0, 3, 2, 1))");
            return;
        case Op::Vftoi0:
        case Op::Vftoi4:
        case Op::Vftoi12:
        case Op::Vftoi15: {
            // The number in the opcode is the count of fraction bits, and the scale is two to that
            // power. With Vftoi4, 1.5 * 16 gives the fixed-point value 24.
            const char* scale = in.op == Op::Vftoi0    ? "1.0f"
                                : in.op == Op::Vftoi4  ? "16.0f"
                                : in.op == Op::Vftoi12 ? "4096.0f"
                                                       : "32768.0f";
            writeVector(kVf0 + ft, dest, "ps2Vec4FloatToIntM128(" + vf(fs) + ", " + scale + ")");
            return;
        }
        case Op::Vitof0:
        case Op::Vitof4:
        case Op::Vitof12:
        case Op::Vitof15: {
            // These are the reciprocals of the scales above. They are powers of two, so the
            // literals are exact: with Vitof4, 24 * 0.0625 gives 1.5 again.
            const char* scale = in.op == Op::Vitof0    ? "1.0f"
                                : in.op == Op::Vitof4  ? "0.0625f"
                                : in.op == Op::Vitof12 ? "0.000244140625f"
                                                       : "0.000030517578125f";
            writeVector(kVf0 + ft, dest, "ps2Vec4IntToFloatM128(" + vf(fs) + ", " + scale + ")");
            return;
        }
        // The old flag is an input because each CLIP shifts its six new bits in below the results
        // of earlier ones. The limit is the w lane of ft, whatever the lane fields of the
        // instruction say.
        case Op::Vclipw:
            set(kClip, "ps2Vu0ClipM128(" + value(kClip) + ", " + vf(fs) + ", " + lane(ft, 3) + ")");
            return;
        case Op::Vdiv:
            set(kQ, "ps2Vu0Div(" + lane(fs, fsf) + ", " + lane(ft, ftf) + ")");
            return;
        case Op::Vsqrt:
            set(kQ, "ps2Vu0Sqrt(" + lane(ft, ftf) + ")");
            return;
        case Op::Vrsqrt:
            set(kQ, "ps2Vu0Rsqrt(" + lane(fs, fsf) + ", " + lane(ft, ftf) + ")");
            return;
        case Op::Vwaitq:
        case Op::Vnop:
            return; // Q is always current; macro mode has no pipeline to wait for
        case Op::Vmfir:
            // Places the sign-extended integer in the lanes as a bit pattern, with no conversion
            // to float: 0xFFFF becomes 0xFFFFFFFF in each selected lane. Vitof0 can turn it into a
            // number afterwards.
            writeVector(kVf0 + ft, dest,
                        "_mm_castsi128_ps(_mm_set1_epi32(static_cast<int16_t>(" + vi(fs) + ")))");
            return;
        case Op::Vmtir:
            // Takes the low 16 bits of the float's bit pattern and does not convert its value. A
            // lane holding 1.0, which is 0x3F800000, therefore gives 0.
            setVi(ft, "ps2FloatBits(" + lane(fs, fsf) + ")");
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
            // The immediate is a signed 5-bit field. Shifting it to the top and back copies its
            // sign bit, so 15 stays 15, 16 becomes -16 and 31 becomes -1.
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
            // The same word goes to each selected lane. An integer register holds 16 bits, so the
            // upper half of each stored word is zero.
            for (unsigned l = 0; l < 4; ++l)
                if (dest & (8u >> l))
                    line("std::memcpy(m + " + std::to_string(4 * l) + ", &w, 4);");
            line("}");
            return;
        case Op::Vlqi:
            // Post-increment: the load is emitted before the step, so it addresses with the old
            // value of fs. The decrementing form below emits the step first and so uses the new
            // value.
            loadQuad(ft, vi(fs));
            bumpVi(fs, 1);
            return;
        case Op::Vlqd:
            bumpVi(fs, -1);
            loadQuad(ft, vi(fs));
            return;
        case Op::Vsqi:
            // Here the address register is ft and the data register is fs, the reverse of the
            // loads. The order of store and step follows the same rule as there.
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
            // Only Vrnext advances R, and it does so before the read. The advance is emitted even
            // when ft is vf0 or the mask is empty, since writeVector drops just the register
            // write.
            if (in.op == Op::Vrnext)
                line("ps2Vu0RandomNext(ctx->vuR);");
            writeVector(kVf0 + ft, dest,
                        "_mm_castsi128_ps(_mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const "
                        "__m128i*>(ctx->vuR)), _mm_set1_epi32(0x7FFFFF)), _mm_set1_epi32(0x3F800000)))");
            return;
        case Op::Vrinit:
            // Keeps the 23 mantissa bits of the lane and sets the exponent of 1.0. A lane of 2.5,
            // which is 0x40200000, gives 0x3FA00000, or 1.25.
            line("ps2Vu0WriteControl(*ctx, kVu0ControlR, 0x3F800000u | (ps2FloatBits(" + lane(fs, fsf) +
                 ") & 0x7FFFFFu));");
            return;
        case Op::Vrxor:
            // The same 23 bits are mixed into each of the four words. The mask leaves the upper
            // nine bits of each word as they were.
            line("for (uint32_t& w : ctx->vuR) w ^= ps2FloatBits(" + lane(fs, fsf) + ") & 0x7FFFFFu;");
            return;
        // A micro program runs to its end inside the call, on the registers the context holds.
        case Op::Vcallms:
        case Op::Vcallmsr:
            // The micro program works on the context, so registers held in locals have to agree
            // with it on both sides of the call. reloadAfterCall comes last, because locals kept
            // from before would miss what the program wrote.
            beginCall(in.address + 4);
            // Micro addresses count 8-byte instructions, and the shift by 3 turns them into bytes.
            // For Vcallms the 15-bit field is known now, so a field of 0x10 is emitted as 0x80;
            // for Vcallmsr the address is read when the generated code runs.
            line("vu0CallMicro(runtime, ctx, " +
                 (in.op == Op::Vcallms ? hx(((in.word >> 6) & 0x7FFFu) << 3)
                                       : std::string("ctx->vu0Cmsar0 << 3")) +
                 ");");
            endCall();
            reloadAfterCall(in.address + 4);
            return;
        default:
            untranslatable(in, "VU0 macro mode");
    }
}

} // namespace nxr::gen::detail
