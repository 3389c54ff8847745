// COP1: the FPU instructions. The registers and the accumulator live in host float locals, FCR31 in
// a local word and its condition bit in a bool, all written back like the general registers; every
// operation goes through the console float helpers, whose inline fast forms test only the result.

#include "tools/generator/FunctionEmitter.h"

namespace nxr::gen::detail {

std::string FunctionEmitter::coprocessorBranchCondition(const Instruction& in) {
    switch (in.op) {
        case Op::Bc1t:
        case Op::Bc1tl:
            return value(kFcc);
        case Op::Bc1f:
        case Op::Bc1fl:
            return "!" + value(kFcc);
        // CPCOND2 is VU0's busy bit; macro mode never leaves a micro-program running.
        case Op::Bc2t:
        case Op::Bc2tl:
            return "(ctx->vpuStat & 1u) != 0";
        case Op::Bc2f:
        case Op::Bc2fl:
            return "(ctx->vpuStat & 1u) == 0";
        default:
            return {};
    }
}

bool FunctionEmitter::fpuHeldInLoops(int n, uint32_t at) {
    if (!backwardSpans_) {
        backwardSpans_.emplace();
        for (uint32_t a = f_.start; a < f_.end; a += 4) {
            const Instruction* in = program_.instructionAt(a);
            if (in && in->isDirectTransfer() && !in->has(kLink) && f_.contains(in->directTarget()) &&
                in->directTarget() <= a)
                backwardSpans_->push_back({in->directTarget(), a + 4});
        }
    }
    bool inLoop = false;
    for (const auto& [from, to] : *backwardSpans_) {
        if (at < from || at > to)
            continue;
        inLoop = true;
        for (uint32_t a = from; a <= to && f_.contains(a); a += 4) {
            const Instruction* in = program_.instructionAt(a);
            if (!in || in->has(kLink) || in->op == Op::Syscall || writtenFpr(*in) == n)
                return false;
        }
    }
    return inLoop;
}

const std::map<uint32_t, uint32_t>& FunctionEmitter::productSums() {
    if (productSums_)
        return *productSums_;
    productSums_.emplace();
    constexpr uint32_t kMaxBetween = 8;
    auto arithmetic = [](const Instruction* in) {
        return in && (in->op == Op::AddS || in->op == Op::SubS || in->op == Op::MulS);
    };
    for (uint32_t p = f_.start; p < f_.end; p += 4) {
        const Instruction* product = program_.instructionAt(p);
        if (!product || product->op != Op::MulS)
            continue;
        const int x = product->fd(), a = product->fs(), b = product->ft();
        // A product over its own operand keeps the operand in a block of its own up to the sum;
        // only a sum right after it, so that two such blocks never interleave.
        const uint32_t between = x == a || x == b ? 0 : kMaxBetween;
        for (uint32_t at = p + 4, n = 0; f_.contains(at) && n <= between && !labels_.contains(at);
             at += 4, ++n) {
            const Instruction* in = program_.instructionAt(at);
            if (!arithmetic(in))
                break;
            const bool readsProduct = in->fs() == x || in->ft() == x;
            if (readsProduct && in->op != Op::MulS && in->fd() == x) {
                productSums_->emplace(p, at);
                break;
            }
            // Read elsewhere, overwritten, or an operand of the product changed: the product is
            // needed as it is, or its replay could not be made.
            if (readsProduct || in->fd() == x || (in->fd() == a && a != x) || (in->fd() == b && b != x))
                break;
        }
    }
    return *productSums_;
}

std::optional<uint32_t> FunctionEmitter::productOfSum(uint32_t sum) {
    for (const auto& [product, s] : productSums())
        if (s == sum)
            return product;
    return std::nullopt;
}

void FunctionEmitter::emitFpu(const Instruction& in) {
    const int fs = in.fs(), ft = in.ft(), fd = in.fd(), rt = in.rt();
    constexpr int kAcc = FunctionEmitter::kFpuAcc - FunctionEmitter::kF0;
    auto setF = [&](int n, const std::string& floatExpr) { setFpu(n, floatExpr); };
    auto setAcc = [&](const std::string& floatExpr) { setFpu(kAcc, floatExpr); };
    auto binary = [&](const std::string& helper) {
        return helper + "(" + fpuValue(fs) + ", " + fpuValue(ft) + ")";
    };
    auto accumulate = [&](const char* helper) {
        return std::string(helper) + "(" + fpuValue(kAcc) + ", " + fpuValue(fs) + ", " + fpuValue(ft) + ")";
    };
    auto condition = [&](const std::string& cond) { set(kFcc, cond); };
    // A compare in a loop that holds one operand and changes the other: the held one's bound is
    // made once, outside the loop.
    auto heldCompare = [&](const std::string& helper) {
        const bool first = fpuHeldInLoops(fs, in.address), second = fpuHeldInLoops(ft, in.address);
        return first == second ? helper : helper + (first ? "HeldFirst" : "HeldSecond");
    };
    // DIV.S and RSQRT.S set a bit of FCR31 as they divide.
    auto dividing = [&](const char* helper) {
        used_[kFcr31] = dirty_[kFcr31] = true;
        setF(fd,
             std::string(helper) + "(" + localName(kFcr31) + ", " + fpuValue(fs) + ", " + fpuValue(ft) + ")");
    };
    switch (in.op) {
        case Op::Mfc1:
            set64(rt, "signExtend32(" + fpuBits(fs) + ")", Word::Always);
            return;
        case Op::Mtc1: {
            // A known word (a constant, zero) folds; any other goes by a register move.
            const std::optional<uint64_t> word = rt == 0 ? std::optional<uint64_t>(0) : known_[rt];
            setF(fs, word ? "ps2FloatFromBits(" + hx(static_cast<uint32_t>(*word)) + ")"
                          : "ps2FloatFromWord(" + u32(rt) + ")");
            if (word)
                known_[kKnownFpu + fs] = static_cast<uint32_t>(*word);
            return;
        }
        case Op::Cfc1:
            // The FPU decodes only bit 4 of the number: 0-15 read FCR0, 16-31 read FCR31.
            set64(rt,
                  fs >= 16 ? "signExtend32(ps2FpuSetCondition(" + value(kFcr31) + ", " + value(kFcc) + "))"
                           : "uint64_t{R5900Context::kFcr0}",
                  Word::Always);
            return;
        case Op::Ctc1:
            if (fs == 31) {
                set(kFcr31, "ps2FpuWriteFcr31(" + value(kFcr31) + ", " + u32(rt) + ")");
                set(kFcc, "ps2FpuCondition(" + value(kFcr31) + ")");
            }
            return;
        case Op::AddS:
        case Op::SubS:
            if (const std::optional<uint32_t> product = productOfSum(in.address)) {
                sumAfterProduct(in, *program_.instructionAt(*product));
                return;
            }
            if (in.op == Op::AddS)
                setF(fd, binary(fd == fs ? "ps2FloatAddFastInPlace" : "ps2FloatAddFast"));
            else
                setF(fd, binary(fd == fs ? "ps2FloatSubFastInPlace" : "ps2FloatSubFast"));
            return;
        case Op::MulS:
            if (sumOfProduct(in.address)) {
                // Tested with its sum; an operand it overwrites is kept for the sum's replay.
                if (fd == fs || fd == ft)
                    line("{ const float " + keptOperand(in.address) + " = " + fpuValue(fd) + ";");
                setF(fd, fpuValue(fs) + " * " + fpuValue(ft));
                return;
            }
            setF(fd, binary("ps2FloatMulFast"));
            return;
        case Op::DivS:
            dividing("ps2FpuDiv");
            return;
        case Op::SqrtS:
            setF(fd, "ps2FloatSqrt(" + fpuValue(ft) + ")");
            return;
        case Op::RsqrtS:
            dividing("ps2FpuRsqrt");
            return;
        case Op::AbsS:
            setF(fd, "ps2FloatFromBits(" + fpuBits(fs) + " & kPs2FloatMagnitude)");
            return;
        case Op::NegS:
            setF(fd, "ps2FloatFromBits(" + fpuBits(fs) + " ^ kPs2FloatSign)");
            return;
        case Op::MovS:
            setF(fd, fpuValue(fs));
            return;
        case Op::AddaS:
            setAcc(binary("ps2FloatAddFast"));
            return;
        case Op::SubaS:
            setAcc(binary("ps2FloatSubFast"));
            return;
        case Op::MulaS:
            setAcc(binary("ps2FloatMulFast"));
            return;
        case Op::MaddS:
            setF(fd, accumulate("ps2FloatMadd"));
            return;
        case Op::MsubS:
            setF(fd, accumulate("ps2FloatMsub"));
            return;
        case Op::MaddaS:
            setAcc(accumulate("ps2FloatMadd"));
            return;
        case Op::MsubaS:
            setAcc(accumulate("ps2FloatMsub"));
            return;
        case Op::MaxS:
            setF(fd, binary("ps2FloatMax"));
            return;
        case Op::MinS:
            setF(fd, binary("ps2FloatMin"));
            return;
        case Op::CvtWS:
            setF(fd, "ps2FloatToWordPattern(" + fpuValue(fs) + ")");
            return;
        case Op::CvtSW:
            setF(fd, "ps2Int32ToFloat(static_cast<int32_t>(" + fpuBits(fs) + "))");
            return;
        case Op::CFS:
            condition("false");
            return;
        case Op::CEqS:
            condition(binary("ps2FloatCompareEqual"));
            return;
        case Op::CLtS:
            condition(binary(heldCompare("ps2FloatCompareLess")));
            return;
        case Op::CLeS:
            condition(binary(heldCompare("ps2FloatCompareLessEqual")));
            return;
        default:
            untranslatable(in, "FPU");
    }
}

void FunctionEmitter::sumAfterProduct(const Instruction& sum, const Instruction& product) {
    const int x = product.fd();
    auto productOperand = [&](int n) { return n == x ? keptOperand(product.address) : fpuValue(n); };
    const std::string replayedProduct =
        "ps2FloatMulFast(" + productOperand(product.fs()) + ", " + productOperand(product.ft()) + ")";
    auto replayOperand = [&](int n) { return n == x ? replayedProduct : fpuValue(n); };
    const bool add = sum.op == Op::AddS;
    const std::string host = fpuValue(sum.fs()) + (add ? " + " : " - ") + fpuValue(sum.ft());
    const std::string replay = std::string(add ? "ps2FloatAddFast(" : "ps2FloatSubFast(") +
                               replayOperand(sum.fs()) + ", " + replayOperand(sum.ft()) + ")";
    setFpu(x, "ps2FloatSumOr(" + host + ", [=] { return " + replay + "; })");
    if (x == product.fs() || x == product.ft())
        line("}");
}

} // namespace nxr::gen::detail
