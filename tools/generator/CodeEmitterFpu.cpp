// COP1: the FPU instructions. The registers and the accumulator live in host float locals, FCR31 in
// a local word and its condition bit in a bool, all written back like the general registers; every
// operation goes through the console float helpers, whose inline fast forms test only the result.

#include "tools/generator/FunctionEmitter.h"

#include "nxrRuntime/ee/Ps2Float.h"

namespace nxr::gen::detail {

namespace {

// Written inline with no write-back and no way out of the straight code.
bool staysInline(const Instruction& in) {
    return in.has(kFpu) ? !in.has(kBranch) : plainReads(in).has_value();
}

bool isSum(const Instruction* in) {
    return in && (in->op == Op::AddS || in->op == Op::SubS);
}

// The pattern of FPU register n that every way into a guard gives (a constant or a word loaded from
// read-only data), where `accept` takes it.
std::optional<uint32_t> arrivingPattern(const KnownValues& arrivals, int n, bool (*accept)(uint32_t)) {
    for (const int at : {kKnownFpu + n, kLoadedFpu + n}) {
        if (const std::optional<uint64_t>& k = arrivals[at]; k && accept(static_cast<uint32_t>(*k)))
            return static_cast<uint32_t>(*k);
    }
    return std::nullopt;
}

} // namespace

bool FunctionEmitter::fpuOverwrittenAt(int n, uint32_t at, bool checked) const {
    constexpr uint32_t kMaxLooked = 16;
    const LoopGuardPlan* copy = !checked && copying_ && copying_->inBody(at) ? copying_ : nullptr;
    for (uint32_t a = at, k = 0; f_.contains(a) && k < kMaxLooked; a += 4, ++k) {
        if (a != at && labels_.contains(a))
            return false;
        const Instruction* in = program_.instructionAt(a);
        if (!in || readsFpr(*in, n))
            return false;
        // An access with an out-of-line path writes the registers back before it.
        const bool access = in->has(kLoad) || in->has(kStore);
        if (access ? !(copy && copy->inBody(a) && copy->covered.contains(a)) : !staysInline(*in))
            return false;
        if (writtenFpr(*in) == n)
            return true;
    }
    return false;
}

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
    // After a sum into another register the product stays live: the straight code after it must not
    // read it (a reader would pay the flush the product's own test costs), and a sum in a branch's
    // delay slot meets labels only.
    auto unreadAfter = [&](uint32_t sum, int x) {
        if (const Instruction* before = program_.instructionAt(sum - 4); before && before->has(kDelaySlot))
            return true;
        for (uint32_t at = sum + 4; f_.contains(at) && !labels_.contains(at); at += 4) {
            const Instruction* in = program_.instructionAt(at);
            if (!in || readsFpr(*in, x))
                return false;
            if (writtenFpr(*in) == x)
                return true;
            if (in->has(kDelaySlot)) {
                const Instruction* slot = program_.instructionAt(at + 4);
                return !(slot && readsFpr(*slot, x));
            }
        }
        return true;
    };
    for (uint32_t p = f_.start; p < f_.end; p += 4) {
        const Instruction* product = program_.instructionAt(p);
        if (!product || product->op != Op::MulS)
            continue;
        const int x = product->fd(), a = product->fs(), b = product->ft();
        // A product over its own operand that its sum overwrites keeps the operand in a block of its
        // own up to the sum; only a sum right after it, so that two such blocks never interleave.
        // A product whose sum goes elsewhere is made at its sum, where its operands still hold.
        const bool overOwnOperand = x == a || x == b;
        for (uint32_t at = p + 4, n = 0; f_.contains(at) && n <= kMaxBetween && !labels_.contains(at);
             at += 4, ++n) {
            const Instruction* in = program_.instructionAt(at);
            // The sum in the delay slot of a branch that leaves the product's operands alone.
            if (in && in->has(kBranch) && !in->has(kLikely) && !in->has(kLink)) {
                const Instruction* slot = program_.instructionAt(at + 4);
                if (f_.contains(at + 4) && !labels_.contains(at + 4) && isSum(slot) &&
                    (slot->fs() == x || slot->ft() == x) && slot->fd() != x)
                    productSums_->emplace(p, at + 4);
                break;
            }
            if (!arithmetic(in))
                break;
            const bool readsProduct = in->fs() == x || in->ft() == x;
            if (readsProduct && in->op != Op::MulS) {
                if (in->fd() == x ? !overOwnOperand || n == 0 : unreadAfter(at, x))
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

std::vector<const Instruction*> FunctionEmitter::productsOfSum(uint32_t sum) {
    std::vector<const Instruction*> products;
    for (const auto& [product, s] : productSums())
        if (s == sum)
            products.push_back(program_.instructionAt(product));
    return products;
}

bool FunctionEmitter::liveProductPays(int x, uint32_t sum) {
    // The first transfer the product meets in the straight code after its sum.
    uint32_t branch = sum - 4;
    if (const Instruction* before = program_.instructionAt(branch); !before || !before->has(kDelaySlot)) {
        for (branch = sum + 4;; branch += 4) {
            const Instruction* in = program_.instructionAt(branch);
            if (!f_.contains(branch) || !in)
                return false;
            if (labels_.contains(branch))
                return fpuOverwrittenAt(x, branch, false);
            if (writtenFpr(*in) == x)
                return true;
            if (in->has(kDelaySlot))
                break;
        }
    }
    // Where every way on flushes it (a return, a call, a register jump), the flush costs what the
    // product's own test would. A back edge must not flush it, and some edge must leave it alone.
    const Instruction& in = *program_.instructionAt(branch);
    if (!in.isDirectTransfer() || in.has(kLink))
        return false;
    auto overwritten = [&](uint32_t t) {
        // A refill may send the loop through its guard again, by the code with the checks.
        const bool reguards =
            copying_ && !countingOnly_ && t == copying_->head && !reguardAfterRefill_.empty();
        return f_.contains(t) && fpuOverwrittenAt(x, t, false) && (!reguards || fpuOverwrittenAt(x, t, true));
    };
    const uint32_t t = in.directTarget();
    const bool taken = overwritten(t);
    if (t <= branch && f_.contains(t) && !taken)
        return false;
    return taken || (in.has(kBranch) && !in.has(kLikely) && overwritten(branch + 8));
}

void FunctionEmitter::emitFpu(const Instruction& in) {
    const int fs = in.fs(), ft = in.ft(), fd = in.fd(), rt = in.rt();
    chainWrap_.reset();
    if (const auto op = chainOps_.find(in.address);
        copying_ && op != chainOps_.end() && chainReaches(op->second, in.address)) {
        const char* sign = in.op == Op::MulS ? " * " : in.op == Op::AddS ? " + " : " - ";
        chainWrap_ = ChainWrap{fd, chainFlag(chainRoots_.at(op->second)), fpuValue(fs) + sign + fpuValue(ft)};
    }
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
            if (copying_ && chainRoots_.contains(in.address)) {
                // The chain's values are proven for positive sums that passed the range test.
                line(chainFlag(fs) + " = " + rangeFlag(fs) + " && " + fpuBits(fs) + " < 0x80000000u;");
                chainFlags_[fs] = true;
            }
            return;
        case Op::Mtc1: {
            // A known word (a constant, zero) folds; any other goes by a register move.
            const std::optional<uint64_t> word = rt == 0 ? std::optional<uint64_t>(0) : known_[rt];
            const bool zero = word && static_cast<uint32_t>(*word) == 0;
            setF(fs, zero   ? std::string("0.0f")
                     : word ? "ps2FloatFromBits(" + hx(static_cast<uint32_t>(*word)) + ")"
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
        case Op::SubS: {
            if (provenFloats()) {
                setF(fd, fpuValue(fs) + (in.op == Op::AddS ? " + " : " - ") + fpuValue(ft));
                return;
            }
            const Instruction* own = nullptr;
            std::vector<const Instruction*> live;
            for (const Instruction* product : productsOfSum(in.address)) {
                if (product->fd() == fd)
                    own = product;
                else if (liveProductPays(product->fd(), in.address))
                    live.push_back(product);
            }
            if (!live.empty()) {
                chainWrap_.reset(); // the live products are made inside the sum
                sumAfterLiveProducts(in, own, live);
                return;
            }
            if (own) {
                sumAfterProduct(in, *own);
                return;
            }
            if (in.op == Op::AddS)
                setF(fd, binary(fd == fs ? "ps2FloatAddFastInPlace" : "ps2FloatAddFast"));
            else
                setF(fd, binary(fd == fs ? "ps2FloatSubFastInPlace" : "ps2FloatSubFast"));
            return;
        }
        case Op::MulS:
            if (provenFloats()) {
                setF(fd, fpuValue(fs) + " * " + fpuValue(ft));
                return;
            }
            if (const std::optional<uint32_t> sum = sumOfProduct(in.address);
                sum && program_.instructionAt(*sum)->fd() != fd) {
                if (liveProductPays(fd, *sum))
                    return; // made at its sum
            } else if (sum) {
                // Tested with its sum; an operand it overwrites is kept for the sum's replay.
                if (fd == fs || fd == ft)
                    line("{ const float " + keptOperand(in.address) + " = " + fpuValue(fd) + ";");
                setF(fd, fpuValue(fs) + " * " + fpuValue(ft));
                return;
            }
            if (const std::optional<std::string> scaled = scaledProduct(in)) {
                setF(fd, *scaled);
                return;
            }
            if (const std::optional<std::string> reloading = reloadingProduct(in)) {
                setF(fd, *reloading);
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
    setFpu(x, "ps2FloatSumOr(" + host + ", [=] { return " + replay + "; }" + rangeFlagArgument(x) + ")");
    if (x == product.fs() || x == product.ft())
        line("}");
}

// The FPU registers a guarded loop multiplies by and leaves alone, where every way into its guard
// but a resume gives them one power of two that keeps the sums' range in range (a constant, or a
// word the code loaded from the image's read-only data), and the registers those products take
// from range-tested sums. The guard tests the patterns; a product relies on one only where the
// sum's flag holds.
void FunctionEmitter::chooseScales(const LoopGuardPlan& g) {
    const auto arrivals = guardArrivals_.find(g.entry);
    if (arrivals == guardArrivals_.end())
        return;
    FprSet written, summed;
    for (uint32_t a = g.head; a < g.end; a += 4) {
        const Instruction* in = program_.instructionAt(a);
        if (!in)
            return;
        if (const int n = writtenFpr(*in); n >= 0)
            written[n] = true;
        if (isSum(in) && !productsOfSum(a).empty())
            summed[in->fd()] = true;
    }
    auto pattern = [&](int n) { return arrivingPattern(arrivals->second, n, ps2FloatIsRangeScale); };
    for (uint32_t a = g.head; a < g.end; a += 4) {
        const Instruction& in = *program_.instructionAt(a);
        if (in.op != Op::MulS || sumOfProduct(a)) // a product tested with its sum stays so
            continue;
        for (const auto& [scale, x] : {std::pair{in.ft(), in.fs()}, std::pair{in.fs(), in.ft()}}) {
            if (scale == x || written[scale] || !summed[x])
                continue;
            if (const std::optional<uint32_t> bits = pattern(scale)) {
                scales_[scale] = *bits;
                rangeFlagged_[x] = true;
            }
        }
    }
}

// MUL.S by a power of two that the copy's guard has shown (scales_), of a register whose
// range-tested sum keeps its flag: no test where the flag holds.
std::optional<std::string> FunctionEmitter::scaledProduct(const Instruction& in) {
    if (!copying_)
        return std::nullopt;
    for (const auto& [scale, x] : {std::pair{in.ft(), in.fs()}, std::pair{in.fs(), in.ft()}}) {
        if (scale != x && scales_.contains(scale) && rangeFlagged_[x]) {
            scalesUsed_[scale] = true;
            return "ps2FloatMulScaled(" + fpuValue(in.fs()) + ", " + fpuValue(in.ft()) + ", " + rangeFlag(x) +
                   ")";
        }
    }
    return std::nullopt;
}

// Whether some way into (from, to] other than through `from` lands there: a transfer from
// outside [from, to), a jump table's case, a resume or the copy's entry.
bool FunctionEmitter::enteredBetween(uint32_t from, uint32_t to) const {
    auto inside = [&](uint32_t t) { return t > from && t <= to; };
    if (copying_ && inside(copying_->entry))
        return true;
    for (const uint32_t r : f_.resumeAddresses)
        if (inside(r))
            return true;
    for (const auto& [at, table] : f_.jumpTables)
        for (const uint32_t t : table.targets)
            if (inside(t))
                return true;
    for (uint32_t a = f_.start; a < f_.end; a += 4) {
        const Instruction* in = program_.instructionAt(a);
        if (!in || (a >= from && a < to) || !in->isDirectTransfer())
            continue;
        for (const uint32_t t : program_.directDestinations(*in))
            if (inside(t))
                return true;
    }
    return false;
}

// In a guarded loop's copy, where FPU register n still holds the word a covered LWC1 of the same
// pass loaded: the load's address as rdramLoadAt's arguments. Every way to `at` passes that load,
// and nothing between stores, calls, leaves the inline code or writes the register or the load's
// base. (Nothing else writes RDRAM while translated code runs.)
std::optional<std::string> FunctionEmitter::loadedFrom(int n, uint32_t at) {
    if (!copying_ || !copying_->inBody(at))
        return std::nullopt;
    constexpr uint32_t kMaxLooked = 32;
    RegisterSet written;
    for (uint32_t a = at - 4, k = 0; k < kMaxLooked && a >= copying_->head && a < at; a -= 4, ++k) {
        const Instruction* in = program_.instructionAt(a);
        if (!in)
            return std::nullopt;
        if (in->op == Op::Lwc1 && in->rt() == n) {
            // A load in a delay slot may be skipped (a likely branch) while the code after it runs.
            const Instruction* before = f_.contains(a - 4) ? program_.instructionAt(a - 4) : nullptr;
            if (!copying_->covered.contains(a) || written[in->rs()] || (before && before->has(kDelaySlot)) ||
                enteredBetween(a, at))
                return std::nullopt;
            return uncheckedAddress(*in, effectiveAddress(*in));
        }
        const bool inline_ = in->has(kLoad)    ? copying_->covered.contains(a)
                             : in->has(kStore) ? false
                             : in->has(kLink)  ? false
                                               : in->isDirectTransfer() || staysInline(*in);
        if (!inline_ || writtenFpr(*in) == n)
            return std::nullopt;
        if (const int w = writtenGpr(*in); w > 0)
            written[w] = true;
    }
    return std::nullopt;
}

// MUL.S that replaces an operand loaded earlier in the pass: its out-of-line path reads the
// operand from RDRAM again, so that the host keeps no copy of the old value across the test (in a
// loop, a register copy at the end of every pass).
std::optional<std::string> FunctionEmitter::reloadingProduct(const Instruction& in) {
    const int fd = in.fd();
    if (fd != in.fs() && fd != in.ft())
        return std::nullopt;
    const std::optional<std::string> from = loadedFrom(fd, in.address);
    if (!from)
        return std::nullopt;
    const int again = (in.fs() == fd ? 1 : 0) | (in.ft() == fd ? 2 : 0);
    return "ps2FloatMulFastAgain(" + fpuValue(in.fs()) + ", " + fpuValue(in.ft()) + ", rdram, " + *from +
           ", " + std::to_string(again) + ")";
}

// Whether the straight code from `from` reaches `to` on every way there: nothing enters between and
// no transfer between lands between (a skipped instruction would leave a value the chain did not
// follow).
bool FunctionEmitter::chainReaches(uint32_t from, uint32_t to) const {
    if (enteredBetween(from, to))
        return false;
    for (uint32_t a = from; a < to; a += 4) {
        const Instruction* in = program_.instructionAt(a);
        if (!in)
            return false;
        if (in->isDirectTransfer())
            for (const uint32_t t : program_.directDestinations(*in))
                if (t > from && t <= to)
                    return false;
    }
    return true;
}

// In a guarded loop, the values each pass computes from a range-tested sum alone: from the MFC1 that
// reads the sum, its bits, a shift, a constant minus them, MTC1, and products, sums and differences
// of those and of constants that every way into the guard gives registers the loop leaves alone
// (the guard tests them). Where FloatChainProof shows an operation's host result ordinary for every
// positive sum in range, the copy uses it without a test while the sum's flag holds.
void FunctionEmitter::chooseChains(const LoopGuardPlan& g) {
    const auto arrivals = guardArrivals_.find(g.entry);
    if (!chainProofs_ || arrivals == guardArrivals_.end() || !rangeFlagged_.any())
        return;
    RegisterSet writtenGprs;
    FprSet writtenFprs;
    for (uint32_t a = g.head; a < g.end; a += 4) {
        const Instruction* in = program_.instructionAt(a);
        // A call or a register jump may run code that changes the constants.
        if (!in || in->has(kLink) || (in->has(kJump) && !in->isDirectTransfer()) || in->op == Op::Syscall)
            return;
        if (const int w = writtenGpr(*in); w > 0)
            writtenGprs[w] = true;
        if (const int w = writtenFpr(*in); w >= 0)
            writtenFprs[w] = true;
    }
    std::vector<FloatChainNode> nodes;
    std::vector<uint32_t> at; // each node's instruction (0: none)
    std::vector<int> held;    // the register a constant's node reads (-1: none)
    std::array<int, 32> gpr{}, fpr{};
    uint32_t root = 0;
    int rootFpr = -1;
    auto add = [&](FloatChainNode n, uint32_t address) {
        nodes.push_back(n);
        at.push_back(address);
        held.push_back(-1);
        return static_cast<int>(nodes.size()) - 1;
    };
    auto finish = [&] {
        if (rootFpr >= 0) {
            const std::vector<bool>& proven = chainProofs_->prove(nodes);
            bool any = false;
            for (size_t i = 0; i < nodes.size(); ++i) {
                if (proven[i] && at[i] != 0 && nodes[i].kind >= FloatChainNode::Kind::Mul) {
                    chainOps_[at[i]] = root;
                    any = true;
                }
            }
            if (any) {
                chainRoots_[root] = rootFpr;
                for (size_t i = 0; i < nodes.size(); ++i) {
                    if (nodes[i].kind == FloatChainNode::Kind::SubtractFrom)
                        chainWords_[held[i]] = nodes[i].value;
                    else if (nodes[i].kind == FloatChainNode::Kind::Constant)
                        chainFloats_[held[i]] = nodes[i].value;
                }
            }
        }
        nodes.clear();
        at.clear();
        held.clear();
        gpr.fill(-1);
        fpr.fill(-1);
        rootFpr = -1;
    };
    finish();
    // The register holding a word or pattern that every way into the guard gives and the loop keeps.
    auto heldWord = [&](int n) -> std::optional<uint32_t> {
        if (n <= 0 || writtenGprs[n] || !arrivals->second[n])
            return std::nullopt;
        return static_cast<uint32_t>(*arrivals->second[n]);
    };
    auto heldFloat = [&](int n) -> std::optional<uint32_t> {
        if (writtenFprs[n])
            return std::nullopt;
        return arrivingPattern(arrivals->second, n, [](uint32_t) { return true; });
    };
    std::map<uint32_t, int> wordsAt; // SUBU -> the GPR of its constant
    for (uint32_t a = g.head; a < g.end; a += 4) {
        const Instruction& in = *program_.instructionAt(a);
        if (in.op == Op::Mfc1 && rangeFlagged_[in.fs()] && in.rt() != 0) {
            finish();
            root = a;
            rootFpr = in.fs();
            fpr[in.fs()] = add({FloatChainNode::Kind::Sum}, 0);
            gpr[in.rt()] = add({FloatChainNode::Kind::Bits, fpr[in.fs()]}, 0);
            continue;
        }
        if (rootFpr < 0)
            continue;
        if (in.has(kLikely) || in.has(kJump) || in.has(kLink) ||
            !(in.isDirectTransfer() || staysInline(in) || in.has(kLoad) || in.has(kStore))) {
            finish();
            continue;
        }
        auto floatOperand = [&](int n) {
            if (fpr[n] >= 0)
                return fpr[n];
            if (const std::optional<uint32_t> k = heldFloat(n)) {
                fpr[n] = add({FloatChainNode::Kind::Constant, -1, -1, *k}, 0);
                held.back() = n;
                return fpr[n];
            }
            return -1;
        };
        int gprNode = -1, fprNode = -1;
        switch (in.op) {
            case Op::Srl:
                if (gpr[in.rt()] >= 0)
                    gprNode = add({FloatChainNode::Kind::ShiftRight, gpr[in.rt()], -1, in.sa()}, 0);
                break;
            case Op::Subu:
                if (const std::optional<uint32_t> k = heldWord(in.rs()); k && gpr[in.rt()] >= 0) {
                    gprNode = add({FloatChainNode::Kind::SubtractFrom, gpr[in.rt()], -1, *k}, 0);
                    held.back() = in.rs();
                }
                break;
            case Op::Mtc1:
                if (in.rt() != 0 && gpr[in.rt()] >= 0)
                    fprNode = add({FloatChainNode::Kind::Word, gpr[in.rt()]}, 0);
                break;
            case Op::MovS:
                fprNode = fpr[in.fs()];
                break;
            case Op::MulS:
            case Op::AddS:
            case Op::SubS: {
                const int x = floatOperand(in.fs()), y = floatOperand(in.ft());
                if (x >= 0 && y >= 0)
                    fprNode = add({in.op == Op::MulS   ? FloatChainNode::Kind::Mul
                                   : in.op == Op::AddS ? FloatChainNode::Kind::Add
                                                       : FloatChainNode::Kind::Sub,
                                   x, y},
                                  a);
                break;
            }
            default:
                break;
        }
        if (const int w = writtenGpr(in); w > 0)
            gpr[w] = gprNode;
        if (const int w = writtenFpr(in); w >= 0)
            fpr[w] = fprNode;
    }
    finish();
}

} // namespace nxr::gen::detail

namespace nxr::gen::detail {

// A sum whose products stay live in their registers: the products are made here, the sum is tested
// against the narrower range and, outside it, products and sum are replayed through the fast forms.
// Inside it the products were finite, so their registers take them as computed and are flushed
// where they are read or written back (unverified_).
void FunctionEmitter::sumAfterLiveProducts(const Instruction& sum, const Instruction* own,
                                           const std::vector<const Instruction*>& live) {
    const int d = sum.fd();
    // One product and the sum's other operand a register, or the product the sum overwrites: the
    // helpers of those shapes.
    if (const Instruction* p = live.front(); live.size() == 1 && sum.fs() != sum.ft()) {
        const int x = p->fd();
        const bool productFirst = sum.fs() == x;
        const int c = productFirst ? sum.ft() : sum.fs();
        const char* helper = sum.op == Op::AddS ? "ps2FloatAddLive("
                             : productFirst     ? "ps2FloatSubFromLive("
                                                : "ps2FloatSubLive(";
        std::string operands = fpuValue(p->fs()) + ", " + fpuValue(p->ft()) + ", " + fpuValue(c);
        if (own) {
            auto ownOperand = [&](int m) { return m == c ? keptOperand(own->address) : fpuValue(m); };
            operands += ", " + ownOperand(own->fs()) + ", " + ownOperand(own->ft());
        }
        line(localName(kF0 + d) + " = " + helper + localName(kF0 + x) + ", " + operands +
             rangeFlagArgument(d) + ");");
        used_[kF0 + x] = dirty_[kF0 + x] = used_[kF0 + d] = dirty_[kF0 + d] = true;
        unverified_[x] = true;
        unverified_[d] = false;
        if (own && (own->fd() == own->fs() || own->fd() == own->ft()))
            line("}");
        return;
    }
    auto liveAt = [&](int n) {
        for (const Instruction* p : live)
            if (p->fd() == n)
                return p;
        return static_cast<const Instruction*>(nullptr);
    };
    line("{");
    std::vector<std::pair<int, std::string>> replays; // register, fast-form product
    for (const Instruction* p : live) {
        const std::string operands = fpuValue(p->fs()) + ", " + fpuValue(p->ft());
        line("const float product" + std::to_string(p->fd()) + " = " + fpuValue(p->fs()) + " * " +
             fpuValue(p->ft()) + ";");
        replays.push_back({p->fd(), "ps2FloatMulFast(" + operands + ")"});
    }
    auto hostOperand = [&](int n) { return liveAt(n) ? "product" + std::to_string(n) : fpuValue(n); };
    const bool add = sum.op == Op::AddS;
    line("const float sum = " + hostOperand(sum.fs()) + (add ? " + " : " - ") + hostOperand(sum.ft()) + ";");
    auto replayOperand = [&](int n) -> std::string {
        if (liveAt(n))
            return localName(kF0 + n);
        if (own && n == own->fd()) {
            auto ownOperand = [&](int m) { return m == n ? keptOperand(own->address) : fpuValue(m); };
            return "ps2FloatMulFast(" + ownOperand(own->fs()) + ", " + ownOperand(own->ft()) + ")";
        }
        return fpuValue(n);
    };
    const bool flagged = !rangeFlagArgument(d).empty();
    line("if (ps2FloatOutsideSumRange(sum)) [[unlikely]] {");
    for (const auto& [n, replay] : replays)
        line(localName(kF0 + n) + " = " + replay + ";");
    line(localName(kF0 + d) + " = " + (add ? "ps2FloatAddFast(" : "ps2FloatSubFast(") +
         replayOperand(sum.fs()) + ", " + replayOperand(sum.ft()) + ");");
    if (flagged)
        line(rangeFlag(d) + " = false;");
    line("} else {");
    for (const Instruction* p : live)
        line(localName(kF0 + p->fd()) + " = product" + std::to_string(p->fd()) + ";");
    line(localName(kF0 + d) + " = sum;");
    if (flagged)
        line(rangeFlag(d) + " = true;");
    line("}");
    line("}");
    for (const Instruction* p : live) {
        used_[kF0 + p->fd()] = dirty_[kF0 + p->fd()] = true;
        unverified_[p->fd()] = true;
    }
    used_[kF0 + d] = dirty_[kF0 + d] = true;
    unverified_[d] = false;
    if (own && (own->fd() == own->fs() || own->fd() == own->ft()))
        line("}");
}

} // namespace nxr::gen::detail
