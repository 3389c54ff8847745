// The 128-bit multimedia instructions: each becomes one call of a lane helper of the support header.

#include "tools/generator/FunctionEmitter.h"

namespace nxr::gen::detail {

namespace {

// The operations that read or write HI and LO through the context.
bool usesHiLo(Op op) {
    // This list has to match the cases of emitMmiOperation that hand *ctx to a helper. An
    // operation that does so but is absent here would get no transfer lines around it, so its
    // helper could read old HI and LO values, or its new ones could be missed by later code. Qfsrv
    // also reads the context, but only ctx->sa, so it doesn't belong here.
    switch (op) {
        case Op::Pmfhi:
        case Op::Pmflo:
        case Op::Pmthi:
        case Op::Pmtlo:
        case Op::PmfhlLw:
        case Op::PmfhlUw:
        case Op::PmfhlSlw:
        case Op::PmfhlLh:
        case Op::PmfhlSh:
        case Op::PmthlLw:
        case Op::Pmultw:
        case Op::Pmultuw:
        case Op::Pmaddw:
        case Op::Pmadduw:
        case Op::Pmsubw:
        case Op::Pdivw:
        case Op::Pdivuw:
        case Op::Pdivbw:
        case Op::Pmulth:
        case Op::Pmaddh:
        case Op::Pmsubh:
        case Op::Phmadh:
        case Op::Phmsbh:
            return true;
        default:
            return false;
    }
}

} // namespace

// Wraps the code of one operation in the HI/LO transfers it needs. The helpers take HI and LO from
// the context and leave them there, so the generated text must first store them, then run the
// operation, then load them back. The result tells the caller whether the operation was handled.
bool FunctionEmitter::emitMmi(const Instruction& in) {
    const bool hiLo = usesHiLo(in.op);
    // Must come before the operation, since the emitted lines run in the order in which they are
    // produced. Pmaddw, for example, accumulates onto the HI and LO that this step puts into the
    // context.
    if (hiLo)
        hiLoToContext();
    const bool done = emitMmiOperation(in);
    // Picks up what the helper left in the context, as after Pmthi or Pdivw. Operations that only
    // read, such as Pmfhi, get the same reload, which brings back unchanged values.
    if (hiLo)
        hiLoFromContext();
    return done;
}

// Chooses the generated text by opcode and returns true once it is emitted. It does no HI/LO
// transfer itself, so it should be reached through emitMmi. The lane type in the template argument
// carries both width and signedness: uint16_t means eight halfword lanes, int32_t four signed
// words.
bool FunctionEmitter::emitMmiOperation(const Instruction& in) {
    const int rs = in.rs(), rt = in.rt(), rd = in.rd(), sa = in.sa();
    // For operations with two sources and one result. With rs 4, rt 5 and rd 3, Psubw gives
    // register 3 the value mmi::sub<uint32_t>(quad of 4, quad of 5). The order rs, rt matters for
    // subtraction and for the greater-than compare.
    auto two = [&](const std::string& fn) { setQuad(rd, fn + "(" + quadOf(rs) + ", " + quadOf(rt) + ")"); };
    // For rearrangements of rt alone. The order text is a braced list naming, for each result lane
    // from the lowest up, the source lane to copy, so it needs four entries for uint32_t and eight
    // for uint16_t.
    auto perm = [&](const char* type, const char* order) {
        setQuad(rd, std::string("mmi::permute<") + type + ">(" + quadOf(rt) + ", " + order + ")");
    };
    // For helpers whose call stands as a statement of its own instead of giving a value for rd.
    // The call text must bring its own semicolon. Despite the name, the transfers of HI and LO are
    // done in emitMmi.
    auto withHiLo = [&](const std::string& call) { line("{ " + call + " }"); };
    switch (in.op) {
        // The plain adds and subtracts wrap around, and wrapping gives the same bits for signed
        // and unsigned lanes, so unsigned types serve for both.
        case Op::Paddw:
            two("mmi::add<uint32_t>");
            return true;
        case Op::Psubw:
            two("mmi::sub<uint32_t>");
            return true;
        case Op::Paddh:
            two("mmi::add<uint16_t>");
            return true;
        case Op::Psubh:
            two("mmi::sub<uint16_t>");
            return true;
        case Op::Paddb:
            two("mmi::add<uint8_t>");
            return true;
        case Op::Psubb:
            two("mmi::sub<uint8_t>");
            return true;
        // Saturating forms clamp at the limits of the lane type, so signedness counts here. For
        // int16_t lanes 32767 + 1 stays 32767, where the wrapping Paddh would give 0x8000.
        case Op::Paddsw:
            two("mmi::addSaturate<int32_t>");
            return true;
        case Op::Psubsw:
            two("mmi::subSaturate<int32_t>");
            return true;
        case Op::Paddsh:
            two("mmi::addSaturate<int16_t>");
            return true;
        case Op::Psubsh:
            two("mmi::subSaturate<int16_t>");
            return true;
        case Op::Paddsb:
            two("mmi::addSaturate<int8_t>");
            return true;
        case Op::Psubsb:
            two("mmi::subSaturate<int8_t>");
            return true;
        // The unsigned forms clamp to zero and the unsigned maximum: in uint8_t lanes 250 + 10
        // gives 255 and 5 - 10 gives 0.
        case Op::Padduw:
            two("mmi::addSaturate<uint32_t>");
            return true;
        case Op::Psubuw:
            two("mmi::subSaturate<uint32_t>");
            return true;
        case Op::Padduh:
            two("mmi::addSaturate<uint16_t>");
            return true;
        case Op::Psubuh:
            two("mmi::subSaturate<uint16_t>");
            return true;
        case Op::Paddub:
            two("mmi::addSaturate<uint8_t>");
            return true;
        case Op::Psubub:
            two("mmi::subSaturate<uint8_t>");
            return true;
        // Greater-than needs signed lanes: the byte 0xFF counts as -1 and is therefore not greater
        // than 1.
        case Op::Pcgtw:
            two("mmi::compareGreater<int32_t>");
            return true;
        case Op::Pcgth:
            two("mmi::compareGreater<int16_t>");
            return true;
        case Op::Pcgtb:
            two("mmi::compareGreater<int8_t>");
            return true;
        // Equality compares bit patterns, so the signedness of the lane type makes no difference.
        case Op::Pceqw:
            two("mmi::compareEqual<uint32_t>");
            return true;
        case Op::Pceqh:
            two("mmi::compareEqual<uint16_t>");
            return true;
        case Op::Pceqb:
            two("mmi::compareEqual<uint8_t>");
            return true;
        case Op::Pmaxw:
            two("mmi::maximum<int32_t>");
            return true;
        case Op::Pminw:
            two("mmi::minimum<int32_t>");
            return true;
        case Op::Pmaxh:
            two("mmi::maximum<int16_t>");
            return true;
        case Op::Pminh:
            two("mmi::minimum<int16_t>");
            return true;
        case Op::Padsbh:
            two("mmi::addSubHalfwords");
            return true;
        // Absolute value has a single source, rt, so the two-operand lambda doesn't fit.
        case Op::Pabsw:
            setQuad(rd, "mmi::absolute<int32_t>(" + quadOf(rt) + ")");
            return true;
        case Op::Pabsh:
            setQuad(rd, "mmi::absolute<int16_t>(" + quadOf(rt) + ")");
            return true;
        // In this group the last argument picks the half of each source to interleave: false for
        // the lower 64 bits (Pextl forms), true for the upper 64 bits (Pextu forms).
        case Op::Pextlw:
            setQuad(rd, "mmi::interleave<uint32_t>(" + quadOf(rs) + ", " + quadOf(rt) + ", false)");
            return true;
        case Op::Pextuw:
            setQuad(rd, "mmi::interleave<uint32_t>(" + quadOf(rs) + ", " + quadOf(rt) + ", true)");
            return true;
        case Op::Pextlh:
            setQuad(rd, "mmi::interleave<uint16_t>(" + quadOf(rs) + ", " + quadOf(rt) + ", false)");
            return true;
        case Op::Pextuh:
            setQuad(rd, "mmi::interleave<uint16_t>(" + quadOf(rs) + ", " + quadOf(rt) + ", true)");
            return true;
        case Op::Pextlb:
            setQuad(rd, "mmi::interleave<uint8_t>(" + quadOf(rs) + ", " + quadOf(rt) + ", false)");
            return true;
        case Op::Pextub:
            setQuad(rd, "mmi::interleave<uint8_t>(" + quadOf(rs) + ", " + quadOf(rt) + ", true)");
            return true;
        case Op::Ppacw:
            two("mmi::packEven<uint32_t>");
            return true;
        case Op::Ppach:
            two("mmi::packEven<uint16_t>");
            return true;
        case Op::Ppacb:
            two("mmi::packEvenBytes128");
            return true;
        case Op::Pext5:
            setQuad(rd, "mmi::expand5551(" + quadOf(rt) + ")");
            return true;
        case Op::Ppac5:
            setQuad(rd, "mmi::pack5551(" + quadOf(rt) + ")");
            return true;
        // The bitwise operations need no lanes, so they are written as two 64-bit expressions. The
        // first argument of makeQuadword is the low half, taken through reg(); the second is the
        // high half, read from u64[1] of the context register.
        case Op::Pand:
            setQuad(rd, "makeQuadword(" + reg(rs) + " & " + reg(rt) + ", ctx->r[" + std::to_string(rs) +
                            "].u64[1] & ctx->r[" + std::to_string(rt) + "].u64[1])");
            return true;
        case Op::Por:
            setQuad(rd, "makeQuadword(" + reg(rs) + " | " + reg(rt) + ", ctx->r[" + std::to_string(rs) +
                            "].u64[1] | ctx->r[" + std::to_string(rt) + "].u64[1])");
            return true;
        case Op::Pxor:
            setQuad(rd, "makeQuadword(" + reg(rs) + " ^ " + reg(rt) + ", ctx->r[" + std::to_string(rs) +
                            "].u64[1] ^ ctx->r[" + std::to_string(rt) + "].u64[1])");
            return true;
        // The inner parentheses make the complement cover the whole OR. Without them ~ would bind
        // to the first operand only: for the bits 1100 and 1010 the OR is 1110 and its complement
        // 0001, whereas ~1100 | 1010 gives 1011.
        case Op::Pnor:
            setQuad(rd, "makeQuadword(~(" + reg(rs) + " | " + reg(rt) + "), ~(ctx->r[" + std::to_string(rs) +
                            "].u64[1] | ctx->r[" + std::to_string(rt) + "].u64[1]))");
            return true;
        // Joins the two low halves, with rt going to the low half of the result and rs to the high
        // half.
        case Op::Pcpyld:
            setQuad(rd, "makeQuadword(" + reg(rt) + ", " + reg(rs) + ")");
            return true;
        // Joins the two high halves. The operands are the other way round from Pcpyld: rs supplies
        // the low half and rt the high half.
        case Op::Pcpyud:
            setQuad(rd, "makeQuadword(ctx->r[" + std::to_string(rs) + "].u64[1], ctx->r[" +
                            std::to_string(rt) + "].u64[1])");
            return true;
        // Spreads the lowest halfword of each 64-bit half over that half, so halfwords 0 and 4
        // each appear four times.
        case Op::Pcpyh:
            perm("uint16_t", "{0, 0, 0, 0, 4, 4, 4, 4}");
            return true;
        // Swaps the two middle words: words A, B, C, D, lowest first, become A, C, B, D. Pexch
        // does the same with halfwords within each 64-bit half.
        case Op::Pexcw:
            perm("uint32_t", "{0, 2, 1, 3}");
            return true;
        case Op::Pexch:
            perm("uint16_t", "{0, 2, 1, 3, 4, 6, 5, 7}");
            return true;
        // Swaps the even words 0 and 2 and leaves 1 and 3 in place; Pexeh repeats this for the
        // halfwords of each 64-bit half.
        case Op::Pexew:
            perm("uint32_t", "{2, 1, 0, 3}");
            return true;
        case Op::Pexeh:
            perm("uint16_t", "{2, 1, 0, 3, 6, 5, 4, 7}");
            return true;
        case Op::Prevh:
            perm("uint16_t", "{3, 2, 1, 0, 7, 6, 5, 4}");
            return true;
        // Rotates the lower three words and keeps the top one: A, B, C, D, lowest first, become B,
        // C, A, D.
        case Op::Prot3w:
            perm("uint32_t", "{1, 2, 0, 3}");
            return true;
        // The flag has another meaning here than in the Pext group: it separates Pinth from
        // Pinteh, which interleaves the even halfwords.
        case Op::Pinth:
            setQuad(rd, "mmi::interleaveHalfwords(" + quadOf(rs) + ", " + quadOf(rt) + ", false)");
            return true;
        case Op::Pinteh:
            setQuad(rd, "mmi::interleaveHalfwords(" + quadOf(rs) + ", " + quadOf(rt) + ", true)");
            return true;
        // In the six immediate shifts the amount is the sa field of the instruction, so it is
        // known at generation time and written into the text as a decimal literal.
        case Op::Psllh:
            setQuad(rd, "mmi::shiftLeft<uint16_t>(" + quadOf(rt) + ", " + std::to_string(sa) + ")");
            return true;
        case Op::Psrlh:
            setQuad(rd, "mmi::shiftRightLogical<uint16_t>(" + quadOf(rt) + ", " + std::to_string(sa) + ")");
            return true;
        case Op::Psrah:
            setQuad(rd,
                    "mmi::shiftRightArithmetic<uint16_t>(" + quadOf(rt) + ", " + std::to_string(sa) + ")");
            return true;
        case Op::Psllw:
            setQuad(rd, "mmi::shiftLeft<uint32_t>(" + quadOf(rt) + ", " + std::to_string(sa) + ")");
            return true;
        case Op::Psrlw:
            setQuad(rd, "mmi::shiftRightLogical<uint32_t>(" + quadOf(rt) + ", " + std::to_string(sa) + ")");
            return true;
        case Op::Psraw:
            setQuad(rd,
                    "mmi::shiftRightArithmetic<uint32_t>(" + quadOf(rt) + ", " + std::to_string(sa) + ")");
            return true;
        // The variable shifts take their amounts from rs at run time. The value to shift comes
        // first, so rt precedes rs, the reverse of most calls here.
        case Op::Psllvw:
            setQuad(rd, "mmi::shiftWordsVariable(" + quadOf(rt) + ", " + quadOf(rs) +
                            ", mmi::VariableShift::Left)");
            return true;
        case Op::Psrlvw:
            setQuad(rd, "mmi::shiftWordsVariable(" + quadOf(rt) + ", " + quadOf(rs) +
                            ", mmi::VariableShift::RightLogical)");
            return true;
        case Op::Psravw:
            setQuad(rd, "mmi::shiftWordsVariable(" + quadOf(rt) + ", " + quadOf(rs) +
                            ", mmi::VariableShift::RightArithmetic)");
            return true;
        // The amount is the run-time ctx->sa, not the local sa decoded from the instruction word.
        case Op::Qfsrv:
            setQuad(rd, "mmi::funnelShiftRight(" + quadOf(rs) + ", " + quadOf(rt) + ", ctx->sa)");
            return true;
        // Works on the low 64 bits only, hence reg() and set64 in place of the quadword forms.
        case Op::Plzcw:
            set64(rd, "mmi::leadingSignBits(" + reg(rs) + ")");
            return true;
        case Op::Pmfhi:
            setQuad(rd, "mmi::hiQuad(*ctx)");
            return true;
        case Op::Pmflo:
            setQuad(rd, "mmi::loQuad(*ctx)");
            return true;
        case Op::Pmthi:
            withHiLo("mmi::setHi(*ctx, " + quadOf(rs) + ");");
            return true;
        case Op::Pmtlo:
            withHiLo("mmi::setLo(*ctx, " + quadOf(rs) + ");");
            return true;
        // The five formats share one call; the sa field tells the helper which one to produce.
        case Op::PmfhlLw:
        case Op::PmfhlUw:
        case Op::PmfhlSlw:
        case Op::PmfhlLh:
        case Op::PmfhlSh:
            setQuad(rd, "mmi::moveFromHiLo(*ctx, " + std::to_string(sa) + ")");
            return true;
        case Op::PmthlLw:
            withHiLo("mmi::moveToHiLo(*ctx, " + quadOf(rs) + ");");
            return true;
        // The multiply helpers take the context for HI and LO and also return the quadword for rd,
        // so one assignment covers both effects. The enumerator selects signedness and whether the
        // product is stored, added or subtracted.
        case Op::Pmultw:
            setQuad(rd, "mmi::multiplyWords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) +
                            ", mmi::WordMultiply::Multiply)");
            return true;
        case Op::Pmultuw:
            setQuad(rd, "mmi::multiplyWords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) +
                            ", mmi::WordMultiply::MultiplyUnsigned)");
            return true;
        case Op::Pmaddw:
            setQuad(rd, "mmi::multiplyWords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) +
                            ", mmi::WordMultiply::Add)");
            return true;
        case Op::Pmadduw:
            setQuad(rd, "mmi::multiplyWords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) +
                            ", mmi::WordMultiply::AddUnsigned)");
            return true;
        case Op::Pmsubw:
            setQuad(rd, "mmi::multiplyWords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) +
                            ", mmi::WordMultiply::Subtract)");
            return true;
        // Division leaves its results in HI and LO and has no rd, so it is emitted as a statement.
        // The last argument is true for the unsigned form.
        case Op::Pdivw:
            withHiLo("mmi::divideWords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) + ", false);");
            return true;
        case Op::Pdivuw:
            withHiLo("mmi::divideWords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) + ", true);");
            return true;
        case Op::Pdivbw:
            withHiLo("mmi::divideWordsByHalfword(*ctx, " + quadOf(rs) + ", " + quadOf(rt) + ");");
            return true;
        case Op::Pmulth:
            setQuad(rd, "mmi::multiplyHalfwords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) +
                            ", mmi::HalfMultiply::Multiply)");
            return true;
        case Op::Pmaddh:
            setQuad(rd, "mmi::multiplyHalfwords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) +
                            ", mmi::HalfMultiply::Add)");
            return true;
        case Op::Pmsubh:
            setQuad(rd, "mmi::multiplyHalfwords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) +
                            ", mmi::HalfMultiply::Subtract)");
            return true;
        case Op::Phmadh:
            setQuad(rd, "mmi::multiplyHalfwords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) +
                            ", mmi::HalfMultiply::HorizontalAdd)");
            return true;
        case Op::Phmsbh:
            setQuad(rd, "mmi::multiplyHalfwords(*ctx, " + quadOf(rs) + ", " + quadOf(rt) +
                            ", mmi::HalfMultiply::HorizontalSubtract)");
            return true;
        // Nothing has been emitted at this point. Every operation named in usesHiLo has a case
        // above, so emitMmi adds no transfer lines around an unhandled one either.
        default:
            return false;
    }
}

} // namespace nxr::gen::detail
