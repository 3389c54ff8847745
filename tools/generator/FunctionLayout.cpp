// A function's layout: its ranges of guest code in order, the loop guards with their counted and
// unchecked copies, the resume points, and the write-back sets that the emitted code shares.

#include "tools/generator/FunctionEmitter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace nxr::gen::detail {

bool FunctionEmitter::alwaysTransfers(const Instruction& in) const {
    const Instruction* slot = program_.instructionAt(in.address + 4);
    if (!slot || slot->has(kDelaySlot))
        return false; // a transfer in the slot goes its own ways
    return in.op == Op::J || in.op == Op::Jr || (in.op == Op::Beq && in.rs() == in.rt());
}

std::optional<RegisterSet> plainReads(const Instruction& in) {
    RegisterSet reads;
    switch (in.op) {
        case Op::Movz:
        case Op::Movn: // the destination keeps its value when the condition fails
            reads[in.rd()] = true;
            [[fallthrough]];
        case Op::Addu:
        case Op::Subu:
        case Op::Daddu:
        case Op::Dsubu:
        case Op::And:
        case Op::Or:
        case Op::Xor:
        case Op::Nor:
        case Op::Slt:
        case Op::Sltu:
        case Op::Sllv:
        case Op::Srlv:
        case Op::Srav:
        case Op::Dsllv:
        case Op::Dsrlv:
        case Op::Dsrav:
            reads[in.rs()] = reads[in.rt()] = true;
            break;
        case Op::Sll:
        case Op::Srl:
        case Op::Sra:
        case Op::Dsll:
        case Op::Dsrl:
        case Op::Dsra:
        case Op::Dsll32:
        case Op::Dsrl32:
        case Op::Dsra32:
        case Op::Mtc1:
            reads[in.rt()] = true;
            break;
        case Op::Addiu:
        case Op::Daddiu:
        case Op::Slti:
        case Op::Sltiu:
        case Op::Andi:
        case Op::Ori:
        case Op::Xori:
            reads[in.rs()] = true;
            break;
        case Op::Lui:
        case Op::Mfc1:
            break;
        default:
            return std::nullopt;
    }
    return reads;
}

RegisterSet FunctionEmitter::writtenBeforeUse() const {
    RegisterSet written, read;
    // Probes read the registers as they stand; entry probes run before the test.
    auto probed = [&](uint32_t a) { return probeCalls_.contains(a); };
    if (f_.everyInstructionResumes || probed(f_.start))
        return {};
    // Every path into the function at its start runs this code first: a resume enters elsewhere
    // and tests every register. It ends before the first instruction that may branch, call, trap,
    // access memory or write registers back.
    for (uint32_t a = f_.start; a < f_.end && !(a != f_.start && probed(a)); a += 4) {
        const Instruction* in = program_.instructionAt(a);
        const std::optional<RegisterSet> reads = in ? plainReads(*in) : std::nullopt;
        if (!reads)
            break;
        read |= *reads & ~written;
        if (const int w = writtenGpr(*in); w > 0 && !read[w])
            written[w] = true;
    }
    written[0] = false;
    return written;
}

bool FunctionEmitter::resumeCopyEnds(uint32_t resume, const std::set<uint32_t>& labelled,
                                     const std::set<std::pair<uint32_t, uint32_t>>& rotatedEntries) const {
    constexpr uint32_t kMaxCopied = 8;
    // Entered at a delay slot, the slot runs as one (its exceptions name the branch): no copy.
    if (const Instruction* before = program_.instructionAt(resume - 4); before && before->has(kDelaySlot))
        return false;
    for (uint32_t a = resume, n = 0; a < f_.end && n < kMaxCopied; a += 4, ++n) {
        if (a != resume && labelled.contains(a))
            return rotatedEntries.contains({resume, a});
        const Instruction* in = program_.instructionAt(a);
        if (!in)
            return false;
        if (in->has(kDelaySlot))
            return rotatedEntries.contains({resume, a + 8});
    }
    return false;
}

void FunctionEmitter::emitCopyToEntry(uint32_t from, const std::set<uint32_t>& labelled) {
    inResumeCopy_ = true;
    for (auto& k : known_)
        k.reset();
    const size_t reported = untranslated_.size();
    for (uint32_t a = from;; a += 4) {
        if (a != from && labelled.contains(a)) {
            jumpTo(a);
            break;
        }
        const Instruction* in = program_.instructionAt(a);
        if (const std::string probes = probeStatements(a); !probes.empty())
            line(probes);
        emitInstruction(*in);
        if (in->has(kDelaySlot)) {
            gotoOrExit(a + 8);
            break;
        }
    }
    // The copy repeats code reported already.
    untranslated_.erase(untranslated_.begin() + static_cast<std::ptrdiff_t>(reported), untranslated_.end());
    inResumeCopy_ = false;
    unreachable_ = true;
}

void FunctionEmitter::emitRange(uint32_t from, uint32_t to, const std::set<uint32_t>& labelled) {
    for (uint32_t a = from; a < to; a += 4) {
        at_ = a;
        if (labelled.contains(a)) {
            // Code before a guarded loop that runs into it goes through the guard.
            if (const LoopGuardPlan* g = guardEnteredAt(a); g && !copying_ && g->entryFallsThrough) {
                noteGuardArrival(a);
                arrive(guardLabel(a));
                line("goto " + guardLabel(a) + ";");
                unreachable_ = true;
            }
            placeLabel(a);
        }
        const Instruction* in = program_.instructionAt(a);
        if (!in)
            break;
        if (a != f_.start) {
            if (const std::string probes = probeStatements(a); !probes.empty())
                line(probes);
        }
        // In a copy whose float operations are plain host ones, the float arithmetic after a run of
        // integer steps goes first: the host compiler then folds the loads before the steps into it
        // (the matrix multiply's inner loop loses an instruction a pass). Neither reads or writes
        // what the other does, and neither can leave the copy.
        if (const auto [steps, floats] =
                provenFloats() ? stepsBeforeFloatOps(a, to, labelled) : std::pair<uint32_t, uint32_t>{};
            floats != 0) {
            auto emitRun = [&](uint32_t from, uint32_t count) {
                for (uint32_t c = from; c < from + 4 * count; c += 4) {
                    at_ = c;
                    emitInstruction(*program_.instructionAt(c));
                }
            };
            emitRun(a + 4 * steps, floats);
            emitRun(a, steps);
            a += 4 * (steps + floats - 1);
            continue;
        }
        emitInstruction(*in);
        if (in->has(kDelaySlot)) {
            // Execution continues after the slot; entering at the slot runs the slot alone. The
            // jump stays even where the code after the slot comes next: without it GCC lays out
            // rotated loops worse (the insertion sort runs a fifth slower). After a transfer that
            // always leaves, nothing continues.
            if (alwaysTransfers(*in))
                unreachable_ = true;
            else
                gotoOrExit(a + 8);
            if (f_.contains(a + 4)) {
                if (labelled.contains(a + 4)) {
                    placeLabel(a + 4);
                    // Entered at a branch in the slot, that branch runs on its own, with its own slot.
                    if (const Instruction* slot = program_.instructionAt(a + 4);
                        slot && slot->has(kDelaySlot)) {
                        emitInstruction(*slot);
                        gotoOrExit(a + 12);
                    } else {
                        emitSlot(*in);
                    }
                }
                a += 4;
            }
        }
    }
}

std::pair<uint32_t, uint32_t> FunctionEmitter::stepsBeforeFloatOps(uint32_t a, uint32_t to,
                                                                   const std::set<uint32_t>& labelled) {
    // Integer operations that cannot trap, and float arithmetic (which touches no general register).
    static constexpr Op kSteps[] = {Op::Addiu, Op::Daddiu, Op::Addu, Op::Daddu, Op::Subu, Op::Dsubu,
                                    Op::Sll,   Op::Srl,    Op::Sra,  Op::Dsll,  Op::Dsrl, Op::Dsra,
                                    Op::And,   Op::Or,     Op::Xor,  Op::Nor,   Op::Andi, Op::Ori,
                                    Op::Xori,  Op::Lui,    Op::Slt,  Op::Sltu,  Op::Slti, Op::Sltiu};
    static constexpr Op kFloatOps[] = {Op::AddS,  Op::SubS,   Op::MulS,  Op::MovS,  Op::NegS,
                                       Op::AbsS,  Op::MaddS,  Op::MsubS, Op::AddaS, Op::SubaS,
                                       Op::MulaS, Op::MaddaS, Op::MsubaS};
    auto isStep = [](const Instruction& in) { return std::ranges::find(kSteps, in.op) != std::end(kSteps); };
    auto isFloatOp = [](const Instruction& in) {
        return std::ranges::find(kFloatOps, in.op) != std::end(kFloatOps);
    };
    // An instruction of the run: straight code that nothing enters but by the run's start.
    auto plain = [&](uint32_t c) -> const Instruction* {
        if (c >= to || (c != a && labelled.contains(c)) || !probeStatements(c).empty())
            return nullptr;
        return program_.instructionAt(c);
    };
    uint32_t steps = 0, floats = 0;
    for (const Instruction* in; (in = plain(a + 4 * steps)) && isStep(*in);)
        ++steps;
    if (steps == 0)
        return {};
    for (const Instruction* in; (in = plain(a + 4 * (steps + floats))) && isFloatOp(*in);)
        ++floats;
    return floats != 0 ? std::pair{steps, floats} : std::pair<uint32_t, uint32_t>{};
}

std::string FunctionEmitter::resumeAtGuard(uint32_t resume, const LoopGuardPlan& g) {
    const std::string guard = "goto " + guardLabel(resume) + ";";
    const auto arrivals = guardArrivals_.find(resume);
    if (arrivals == guardArrivals_.end())
        return guard;
    // The registers the loop reads and leaves alone.
    std::bitset<kKnownFpu + 32> written, read;
    for (uint32_t a = g.head; a < g.end; a += 4) {
        const Instruction* in = program_.instructionAt(a);
        if (!in)
            return guard;
        if (const int n = writtenGpr(*in); n >= 0)
            written[n] = true;
        if (const int n = writtenFpr(*in); n >= 0)
            written[kKnownFpu + n] = true;
        read[in->rs()] = read[in->rt()] = true;
        for (int n = 0; n < 32; ++n)
            read[kKnownFpu + n] = read[kKnownFpu + n] || readsFpr(*in, n);
    }
    // A few tests at most: each costs a compare at every resume.
    constexpr int kMaxTested = 4;
    std::string test, constants;
    int tested = 0;
    for (int n = 1; n < kKnownFpu + 32 && tested < kMaxTested; ++n) {
        const std::optional<uint64_t>& k = arrivals->second[n];
        const bool fpu = n >= kKnownFpu;
        if (!k || written[n] || !read[n] || !used_[fpu ? kF0 + n - kKnownFpu : n])
            continue;
        std::string value, local;
        if (fpu) {
            local = localName(kF0 + n - kKnownFpu);
            value = hx(static_cast<uint32_t>(*k));
            test += (test.empty() ? "" : " && ") + ("ps2FloatBits(" + local + ") == " + value);
            constants += local + " = ps2FloatFromBits(" + value + "); ";
        } else {
            local = localName(n);
            value = isNarrow(n) ? hx(static_cast<uint32_t>(*k)) : hx64(*k);
            test += (test.empty() ? "" : " && ") + (local + " == " + value);
            constants += local + " = " + value + "; ";
        }
        ++tested;
    }
    if (test.empty())
        return guard;
    return "{ if (" + test + ") { " + constants + guard + " } goto " + label(resume) + "; }";
}

// A three-level nest's copy with the checks would serve only a budget that covers not the whole nest,
// which at most one call in a budget's length meets: it runs the checked loop instead.
static bool hasChecksCopy(const LoopGuardPlan& g, bool counted) {
    return !(counted && g.deepest);
}

std::string FunctionEmitter::guardCondition(const LoopGuardPlan& g, bool counted, const RegisterSet& bases) {
    std::string passes = "0";
    std::string test;
    auto both = [&](const std::string& term) { test += (test.empty() ? "" : " && ") + term; };
    // Register n holds a sign-extended word; a narrow local or r0 can hold nothing else.
    auto testWord = [&](int n) {
        if (n != 0 && !isNarrow(n))
            both("notSignExtended32(" + reg(n) + ") == 0");
    };
    if (g.bound) {
        const LoopBound& b = *g.bound;
        passes = "loopPassesUntil(" + u32(b.counter) + " + " + hx(static_cast<uint32_t>(b.offset)) + ", " +
                 u32(b.limit) + ", " + std::to_string(b.step) + ")";
        // The compare is a 64-bit one: it meets the word counter only where the limit is a word.
        testWord(b.counter);
        testWord(b.limit);
    }
    // An inner loop's pass count, from the registers at the outer loop's entry.
    std::string innerPasses;
    auto word = [&](const LoopExpression& e) {
        std::string v = e.reg ? u32(e.reg) : std::string("0u");
        if (e.scaled)
            v += " + (" + u32(e.scaled) + " << " + std::to_string(e.shift) + ")";
        if (e.add)
            v += " + " + hx(static_cast<uint32_t>(e.add));
        return "static_cast<uint32_t>(" + v + ")";
    };
    std::vector<int> words;
    auto passesOf = [&](const char* name, const InnerLoop& l) {
        for (const int r : l.words) {
            if (std::find(words.begin(), words.end(), r) == words.end()) {
                words.push_back(r);
                testWord(r);
            }
        }
        innerPasses += std::string(" const uint64_t ") + name + " = loopPassesUntil(" + word(l.counter) +
                       ", " + word(l.limit) + ", " + std::to_string(l.step) + ");";
    };
    if (g.inner)
        passesOf("innerPasses", *g.inner);
    if (g.deepest)
        passesOf("deepestPasses", *g.deepest);
    for (const LaggedRegister& l : g.lagged)
        both(u32(l.reg) + " + " + hx(static_cast<uint32_t>(l.stride - l.add)) + " == " + u32(l.from));
    for (const LoopWindow& w : g.windows) {
        if (w.deepest) {
            both("loopNest3WindowInRdram(" + word({w.base, w.scaled, w.shift, 0}) + ", " +
                 std::to_string(w.low) + ", " + std::to_string(w.high) + ", " +
                 std::to_string(w.deepestStride) + ", deepestPasses, " + std::to_string(w.innerStride) +
                 ", innerPasses, " + std::to_string(w.stride) + ", " +
                 (w.stride ? std::string("passes") : std::string("0")) + ")");
            continue;
        }
        if (w.inner) {
            both("loopNestWindowInRdram(" + word({w.base, w.scaled, w.shift, 0}) + ", " +
                 std::to_string(w.low) + ", " + std::to_string(w.high) + ", " +
                 std::to_string(w.innerStride) + ", innerPasses, " + std::to_string(w.stride) + ", " +
                 (w.stride ? std::string("passes") : std::string("0")) + ")");
            continue;
        }
        both("loopWindowInRdram(" + (w.base ? u32(w.base) : std::string("0u")) + ", " +
             std::to_string(w.low) + ", " + std::to_string(w.high) + ", " + std::to_string(w.stride) + ", " +
             (w.stride ? std::string("passes") : std::string("0")) + ")");
    }
    // The counted copy while the open budget covers a back edge: it hands over to the copy with the
    // checks at the arrival at the compare after which the budget would cover no further one. One
    // that counts its back edges itself, only where the budget covers every one the bound allows.
    std::string counting;
    if (counted && g.inner) {
        // A nest's counted copy takes the ticks of all its back edges off the budget here. Where its
        // float code has the proven shape, it runs the host operations untested: the guard proves them
        // in range first, else the nest runs the copy with the checks and the tests.
        std::string proof;
        if (const std::optional<LoopFloatProof>& p = g.floatProof) {
            // Each window as its first byte and its length, over every pass of all the loops.
            auto spans = [&](const std::vector<size_t>& windows) {
                std::string list;
                for (const size_t i : windows) {
                    const LoopWindow& w = g.windows[i];
                    std::string from = w.base ? u32(w.base) : std::string("0u");
                    if (w.scaled)
                        from += " + (" + u32(w.scaled) + " << " + std::to_string(w.shift) + ")";
                    if (w.accessLow)
                        from += (w.accessLow < 0 ? " - " : " + ") + std::to_string(std::abs(w.accessLow));
                    std::string length = std::to_string(w.accessHigh - w.accessLow);
                    for (const auto& [stride, passes] : {std::pair{w.deepestStride, "deepestPasses"},
                                                         {w.innerStride, "innerPasses"},
                                                         {w.stride, "passes"}}) {
                        if (stride == 0)
                            continue;
                        const std::string move = " " + std::to_string(std::abs(stride)) + " * " + passes;
                        length += " +" + move;
                        if (stride < 0)
                            from += " -" + move;
                    }
                    list += (list.empty() ? "{" : ", {") + from + ", " + length + "}";
                }
                return "{" + list + "}";
            };
            for (const int n : p->liveIn) {
                used_[kF0 + n] = true;
                proof += "ps2FloatInProvenRange(" + localName(kF0 + n) + ") && ";
            }
            proof += "loopNestFloatsProven(rdram, " + spans(p->scanned) +
                     (p->stored.empty() ? std::string() : ", " + spans(p->stored)) + ")";
        }
        // Marked as the way taken (in the macro): GCC otherwise lays the proven copy out as the cold
        // side of the scan's branch, and the matrix multiply runs 12% slower.
        const std::string ticks = g.deepest ? "loopNest3Ticks(passes, innerPasses, deepestPasses, 32)"
                                            : "loopNestTicks(passes, innerPasses, 32)";
        counting = "NXR_ENTER_NEST(" + ticks + ", " + (proof.empty() ? std::string("true") : proof) + ", " +
                   countedLabel(g.entry) + ") ";
    } else if (counted && !countsAtExits_) {
        counting = "if (tickBudgetCoversPasses(tickBudget, passes, 32)) goto " + countedLabel(g.entry) + "; ";
    } else if (counted) {
        const LoopBound& b = *g.bound;
        const uint32_t edgesBefore = b.compare < g.entry ? 1 : 0;
        const bool along = b.pointer.reg != 0;
        counting = std::string(along ? "NXR_ENTER_COUNTED_ALONG(" : "NXR_ENTER_COUNTED(") +
                   std::to_string(edgesBefore) + ", " + u32(b.counter) + ", " +
                   hx(static_cast<uint32_t>(b.offset)) + ", " + std::to_string(b.step) + ", " +
                   countedLabel(g.entry);
        if (along)
            counting += ", " + u32(b.pointer.reg) + ", " +
                        hx(static_cast<uint32_t>(b.pointer.atBranch.at(b.compare))) + ", " +
                        std::to_string(b.pointer.step);
        counting += ") ";
    }
    // The powers of two the copies' products rely on, which then are constants there; the sums'
    // flags start cleared.
    std::string wideBases;
    for (const auto& [n, bits] : scales_) {
        if (scalesUsed_[n]) {
            both("ps2FloatBits(" + localName(kF0 + n) + ") == " + hx(bits));
            wideBases += localName(kF0 + n) + " = ps2FloatFromBits(" + hx(bits) + "); ";
        }
    }
    for (int n = 0; n < 32; ++n) {
        if (rangeFlagged_[n])
            wideBases += rangeFlag(n) + " = false; ";
    }
    // The constants of the values proven from a range-tested sum.
    for (const auto& [n, word] : chainWords_)
        both(u32(n) + " == " + hx(word));
    for (const auto& [n, bits] : chainFloats_) {
        if (!scalesUsed_[n] || scales_.at(n) != bits) // a scale's pattern is tested above
            both("ps2FloatBits(" + localName(kF0 + n) + ") == " + hx(bits));
    }
    // The copies' 64-bit bases start from the registers' words.
    for (int n = 1; n < 32; ++n) {
        if (bases[n])
            wideBases += wideBase(n) + " = r" + std::to_string(n) + "; ";
    }
    // Marked as the way taken (see guardHolds). The pragmas of the unit keep an unused count quiet.
    return "{ const uint64_t passes = " + passes + ";" + innerPasses + " if (guardHolds(" + test + ")) { " +
           wideBases + counting + (hasChecksCopy(g, counted) ? "goto " + uncheckedLabel(g.entry) + ";" : "") +
           " } }";
}

// Loops longer than this gain less from a copy without the check than its compile time costs.
constexpr uint32_t kMaxCountedCopyInstructions = 8;
// A nest's counted copy saves the checks of every pass of its inner loop too.
constexpr uint32_t kMaxCountedNestInstructions = 32;

// The loop once more, with its covered accesses going straight to RDRAM: the guard at its entry has
// shown that every byte they can touch until the loop's compare ends it lies in plain RDRAM. Exits,
// yields and the other accesses are those of the checked loop, which a yield resumes in.
void FunctionEmitter::emitUncheckedCopy(const LoopGuardPlan& g, const std::set<uint32_t>& labelled) {
    line("return;");
    // With a bound on its passes the loop has a second copy, whose yield checks cannot fire: entered
    // where the open budget covers the back edges it takes there, the loop runs without their refill
    // path.
    // A loop nest has one where its passes are exactly those its bounds allow: the guard takes the
    // ticks of every back edge of both loops off the budget where it covers them all.
    const uint32_t length = (g.end - g.head) / 4;
    const bool counted = countedCopies_ && g.bound.has_value() &&
                         (g.inner ? g.leavesAtBoundOnly && length <= kMaxCountedNestInstructions
                                  : length <= kMaxCountedCopyInstructions);
    // A rotated loop's counted copy counts its back edges at its exits: its entries make many passes.
    // A loop entered at its head makes few per entry (the matrix multiply's four), which its exits'
    // count and the guard's limit would cost more than they save.
    countsAtExits_ = counted && g.entry != g.head && !g.bound->counterAtBranch.empty();
    if (countsAtExits_) {
        countsPasses_ = true;
        countsAlong_ = countsAlong_ || g.bound->pointer.reg != 0;
    }
    // After a refill a rotated loop's back edge goes through its guard again, by a copy of the code
    // from its head up to its entry: a fresh budget mostly covers the passes left, and the loop
    // goes on in its counted copy. (Loops entered at their head gain nothing from it: they make
    // few passes per entry where it would matter, and their code is laid out worse.)
    const bool reguards =
        counted && g.entry != g.head &&
        resumeCopyEnds(g.head, labelled, std::set<std::pair<uint32_t, uint32_t>>{{g.head, g.entry}});
    reguardAfterRefill_ = reguards ? reguardLabel(g.head) : std::string();
    // The narrow registers that covered accesses use as their base (a quadword's address is masked),
    // where the loop that holds those accesses (an inner loop, or the whole) only steps them: a base
    // set anew in every pass would be sign-extended on the host in every pass.
    // (The loop that holds a base's accesses is the innermost one holding all of them: 0 the whole,
    // 1 its inner loop, 2 that loop's own.)
    RegisterSet bases;
    std::array<int, 32> holding{};
    auto level = [&](uint32_t a) {
        auto in = [&](const std::optional<InnerLoop>& l) { return l && a >= l->head && a < l->end; };
        return in(g.deepest) ? 2 : in(g.inner) ? 1 : 0;
    };
    for (const uint32_t a : g.covered) {
        const Instruction& in = *program_.instructionAt(a);
        const bool quadword = in.op == Op::Lq || in.op == Op::Sq || in.op == Op::Lqc2 || in.op == Op::Sqc2;
        if (!quadword && isNarrow(in.rs())) {
            holding[in.rs()] = bases[in.rs()] ? std::min(holding[in.rs()], level(a)) : level(a);
            bases[in.rs()] = true;
        }
    }
    for (uint32_t a = g.head; a < g.end; a += 4) {
        const Instruction& in = *program_.instructionAt(a);
        const int w = writtenGpr(in);
        const bool steps = in.op == Op::Addiu && in.rs() == w;
        if (w > 0 && bases[w] && !steps && level(a) >= holding[w])
            bases[w] = false;
    }
    chooseScales(g);
    chooseChains(g);
    countsNest3_ = countsNest3_ || (counted && g.deepest);
    for (const bool counting : {false, true}) {
        if (counting && !counted)
            break;
        if (!counting && !hasChecksCopy(g, counted))
            continue;
        unreachable_ = true; // the copy is entered through its guard only
        copying_ = &g;
        countingOnly_ = counting;
        for (auto& k : known_)
            k.reset();
        const size_t reported = untranslated_.size();
        wideBases_ = bases;
        emitRange(g.head, g.end, labelled);
        wideBases_.reset();
        unreachable_ = true; // the copy ends with its loop's last transfer
        untranslated_.erase(untranslated_.begin() + static_cast<std::ptrdiff_t>(reported),
                            untranslated_.end());
    }
    copying_ = nullptr;
    countingOnly_ = false;
    wideBasesUsed_ |= bases;
    enterLabel(guardLabel(g.entry));
    const std::string guard = guardCondition(g, counted, bases);
    // The guard leaves the budget as it found it: a nest's counted copy has its ticks counted at
    // once where the budget is closed (see NXR_ENTER_NEST).
    if (hasChecksCopy(g, counted))
        arrive(uncheckedLabel(g.entry));
    if (counted)
        arrive(countedLabel(g.entry));
    line(guard);
    countsAtExits_ = false;
    rangeFlags_ |= rangeFlagged_;
    scales_.clear();
    scalesUsed_.reset();
    rangeFlagged_.reset();
    chainRoots_.clear();
    chainOps_.clear();
    chainWords_.clear();
    chainFloats_.clear();
    arrive(label(g.entry));
    line("goto " + label(g.entry) + ";");
    unreachable_ = true;
    if (reguards) {
        enterLabel(reguardLabel(g.head));
        // Reached from the copy after a refill: the registers take their words from the copy's bases.
        wideBases_ = bases;
        if (bases.any())
            line(wideBaseWords());
        wideBases_.reset();
        emitCopyToEntry(g.head, labelled);
    }
    reguardAfterRefill_.clear();
}

std::string FunctionEmitter::run() {
    // Labels: resume points, local targets and the code after each delay slot.
    const std::set<uint32_t>& resumes = f_.resumeAddresses;
    std::set<uint32_t> labelled(resumes.begin(), resumes.end());
    std::vector<std::pair<uint32_t, uint32_t>> loops, forward; // (head, backward jump), (jump, target)
    for (uint32_t a = f_.start; a < f_.end; a += 4) {
        const Instruction* in = program_.instructionAt(a);
        if (!in)
            continue;
        auto edge = [&](uint32_t t) {
            labelled.insert(t);
            if (t <= a)
                loops.push_back({t, a});
            else
                forward.push_back({a, t});
        };
        if (in->isDirectTransfer() && !in->has(kLink)) {
            for (uint32_t t : program_.directDestinations(*in))
                if (f_.contains(t))
                    edge(t);
        }
        if (in->has(kDelaySlot) && f_.contains(a + 8))
            labelled.insert(a + 8);
        if (auto table = f_.jumpTables.find(a); table != f_.jumpTables.end()) {
            for (uint32_t t : table->second.targets)
                if (f_.contains(t))
                    edge(t);
        }
    }
    labels_ = labelled;
    // Loop heads, and the labels inside a loop that code before the loop jumps to (the entries of
    // rotated loops).
    std::set<std::pair<uint32_t, uint32_t>> rotatedEntries; // (loop head, the entry code before it uses)
    for (const auto& [head, tail] : loops)
        loopHeads_.insert(head);
    for (const auto& [from, to] : forward) {
        for (const auto& [head, tail] : loops) {
            if (from < head && to > head && to <= tail) {
                loopHeads_.insert(to);
                rotatedEntries.insert({head, to});
            }
        }
    }
    for (const auto& [head, tail] : guardLoops_ ? loops : decltype(loops){}) {
        const bool oneBackEdge =
            std::count_if(loops.begin(), loops.end(), [&](const auto& l) { return l.first == head; }) == 1;
        auto g = oneBackEdge ? planLoopGuard(program_, f_, head, tail) : std::nullopt;
        // A three-level nest takes its middle loop's guard only for the counted copy of the whole.
        if (g && g->deepest && !(countedCopies_ && (g->end - g->head) / 4 <= kMaxCountedNestInstructions))
            continue;
        // Loops that share code would share the labels of their copies. A loop that covers its inner
        // loop takes the place of that loop's own guard: the inner loop then runs guard-free in
        // the outer copy, where it would test its accesses' range at every entry.
        if (!g || !loopHeads_.contains(g->entry))
            continue;
        auto innerOf = [&](const LoopGuardPlan& o) { return g->inner && o.head == g->inner->head; };
        const bool overlaps = std::any_of(guards_.begin(), guards_.end(), [&](const LoopGuardPlan& o) {
            return !innerOf(o) && g->head < o.end && o.head < g->end;
        });
        if (overlaps)
            continue;
        std::erase_if(guards_, innerOf);
        guards_.push_back(std::move(*g));
    }
    emitRange(f_.start, f_.end, labelled);
    if (!unreachable_) { // the code falls through to the end
        body_ += label(f_.end) + ":\n";
        line("ctx->pc = " + hx(f_.end) + ";");
        spill();
    }
    unreachable_ = false;

    std::vector<uint32_t> cases;
    for (uint32_t a : resumes)
        if (a != f_.start && f_.contains(a))
            cases.push_back(a);
    // A resume at the head of a rotated loop would enter the loop beside the entry the code before
    // it takes, and GCC optimises a loop with two entries as no loop at all. Such a resume runs its
    // own copy of the few instructions up to that entry instead.
    std::set<uint32_t> copiedResumes;
    for (uint32_t r : cases) {
        if (resumeCopyEnds(r, labelled, rotatedEntries))
            copiedResumes.insert(r);
    }
    if (!copiedResumes.empty())
        line("return;");
    for (uint32_t r : copiedResumes) {
        body_ += resumeLabel(r) + ":\n";
        dirty_.reset(); // entered from the re-entry switch, with the locals just loaded
        unverified_.reset();
        unreachable_ = false;
        emitCopyToEntry(r, labelled);
    }
    for (const LoopGuardPlan& g : guards_)
        emitUncheckedCopy(g, labelled);

    // Entry probes run before the re-entry switch, on the registers as the function is entered.
    const std::string entryProbes = probeStatements(f_.start);
    std::string out;
    out += "// " + (f_.name.empty() ? std::string("(unnamed)") : commentSafe(f_.name)) + " [" + hx(f_.start) +
           ", " + hx(f_.end) + ")\n";
    // The locals are declared by type and take their values through NXR_RELOAD.
    // The test that some of the word registers but those of `skipped` do not hold a word in the context.
    auto notNarrowTest = [&](const RegisterSet& skipped) {
        std::string test;
        for (int n = 1; n < kTrackedRegisters; ++n) {
            if (used_[n] && words_[n] && !skipped[n])
                test += (test.empty() ? "" : " | ") +
                        (n < 32 ? "NXR_NW(" + std::to_string(n) + ")"
                                : std::string("notSignExtended32(") + contextSlot(n) + ")");
        }
        return test;
    };
    const std::string notNarrow = notNarrowTest({});
    std::string reload;
    std::map<std::string, std::string> localsByType;
    for (int n = 1; n < kTracked; ++n) {
        if (!used_[n])
            continue;
        std::string& names = localsByType[isNarrow(n) ? "uint32_t" : localType(n)];
        names += (names.empty() ? "" : ", ") + localName(n);
        reload += " " + reloadOf(n);
    }
    std::string locals;
    for (const auto& [type, names] : localsByType)
        locals += type + " " + names + ";\n";
    if (!reload.empty())
        locals += "NXR_RELOAD();\n";
    out += "#define NXR_RELOAD() do {" + reload + " } while (0)\n";
    if (words_.any())
        out +=
            "#define NXR_NOT_NARROW() ((" + (notNarrow.empty() ? std::string("0") : notNarrow) + ") != 0)\n";
    std::string defines, undefines;
    const std::string body = resolveWriteBacks(defines, undefines);
    out += defines;
    if (countsAlong_)
        out += "NXR_ALIGNED_LOOPS ";
    else if (countsNest3_)
        out += "NXR_NEST_LOOPS ";
    out += "void " + guestFunctionName(f_.start) +
           "([[maybe_unused]] uint8_t* rdram, R5900Context* ctx, [[maybe_unused]] PS2Runtime* runtime) {\n";
    if (words_.any()) {
        // Entered at its start, the function tests only the registers it may read (or write back)
        // before writing them; a resume tests every one.
        const RegisterSet dead = writtenBeforeUse();
        std::string test = "NXR_NOT_NARROW()";
        if ((words_ & dead).any()) {
            const std::string atStart = notNarrowTest(dead);
            test = atStart.empty() ? std::string() : "(" + atStart + ") != 0";
            if (!cases.empty())
                test += (test.empty() ? "" : " || ") + std::string("(ctx->pc != ") + hx(f_.start) +
                        " && NXR_NOT_NARROW())";
        }
        if (!test.empty())
            out += "if (" + test + ") [[unlikely]]\n    return " + wideName_ + "(rdram, ctx, runtime);\n";
    }
    out += locals;
    if (countsTicks_)
        out += "int64_t tickBudget = -1;\n";
    if (countsPasses_)
        out += "uint32_t countedFrom = 0, countedLimit = 0;\n";
    if (countsAlong_)
        out += "uint32_t countedPointer = 0, countedPointerLimit = 0;\n";
    if (capturesPointer_)
        out += "uint32_t countedPointerAt = 0;\n";
    if (rangeFlags_.any() || chainFlags_.any()) {
        std::string names;
        for (int n = 0; n < 32; ++n) {
            if (rangeFlags_[n])
                names += (names.empty() ? "" : ", ") + rangeFlag(n) + " = false";
            if (chainFlags_[n])
                names += (names.empty() ? "" : ", ") + chainFlag(n) + " = false";
        }
        out += "bool " + names + ";\n";
    }
    if (wideBasesUsed_.any()) {
        std::string names;
        for (int n = 1; n < 32; ++n) {
            if (wideBasesUsed_[n])
                names += (names.empty() ? "" : ", ") + wideBase(n);
        }
        out += "uint64_t " + names + ";\n";
    }
    if (!entryProbes.empty())
        out += entryProbes + "\n";
    auto resumeTarget = [&](uint32_t a) {
        return copiedResumes.contains(a) ? resumeLabel(a) : guardEnteredAt(a) ? guardLabel(a) : label(a);
    };
    if (cases.size() == 1) {
        const uint32_t r = cases[0];
        const LoopGuardPlan* g = copiedResumes.contains(r) ? nullptr : guardEnteredAt(r);
        out += "if (ctx->pc == " + hx(r) + ") " +
               (g ? resumeAtGuard(r, *g) : "goto " + resumeTarget(r) + ";") + "\n";
    } else if (!cases.empty()) {
        out += "switch (ctx->pc) {\n";
        for (uint32_t a : cases)
            out += std::string(copiedResumes.contains(a) ? "NXR_RESUME_COPY(" : "NXR_RESUME(") +
                   labelDigits(a) + ")\n";
        out += "default: break;\n}\n";
    }
    out += body;
    out += "}\n#undef NXR_RELOAD\n" + undefines;
    if (words_.any())
        out += "#undef NXR_NOT_NARROW\n";
    out += "\n";
    return out;
}

// The write-back sets of a function nest, as the code goes on writing registers: a set is written
// as the macro of its largest subset that has one and the statements of the rest. A set becomes a
// macro where that costs less text than writing it out wherever it is used, itself or as a subset.
std::string FunctionEmitter::resolveWriteBacks(std::string& defines, std::string& undefines) const {
    std::vector<const WriteBackSet*> sets;
    for (const auto& [text, set] : writeBackSets_)
        sets.push_back(&set);
    std::sort(sets.begin(), sets.end(), [](const WriteBackSet* a, const WriteBackSet* b) {
        return a->set.count() != b->set.count() ? a->set.count() < b->set.count() : a->id < b->id;
    });
    auto largestSubset = [&](size_t i, const std::vector<bool>& eligible) -> std::optional<size_t> {
        for (size_t j = i; j-- > 0;) {
            if (eligible[j] && sets[j]->set.count() < sets[i]->set.count() &&
                (sets[j]->set & ~sets[i]->set).none())
                return j;
        }
        return std::nullopt;
    };
    std::vector<size_t> uses(sets.size());
    const std::vector<bool> all(sets.size(), true);
    for (size_t i = 0; i < sets.size(); ++i) {
        uses[i] += sets[i]->uses;
        if (auto j = largestSubset(i, all))
            ++uses[*j];
    }
    std::vector<bool> isMacro(sets.size(), false);
    std::vector<std::string> replacement(writeBackSets_.size());
    for (size_t i = 0; i < sets.size(); ++i) {
        const WriteBackSet& w = *sets[i];
        std::string text = statementsOf(w.set);
        if (auto j = largestSubset(i, isMacro))
            text = replacement[sets[*j]->id] + " " + statementsOf(w.set & ~sets[*j]->set);
        const std::string name = "NXR_WB" + std::to_string(w.id);
        const std::string define = "#define " + name + " " + text.substr(0, text.size() - 1) + "\n";
        const std::string undefine = "#undef " + name + "\n";
        if (define.size() + undefine.size() + uses[i] * (name.size() + 1) < uses[i] * text.size()) {
            defines += define;
            undefines += undefine;
            replacement[w.id] = name;
            isMacro[i] = true;
        } else {
            replacement[w.id] = text;
        }
    }
    std::string out;
    out.reserve(body_.size());
    for (size_t at = 0;;) {
        const size_t mark = body_.find(kWriteBackMark, at);
        out.append(body_, at, mark == std::string::npos ? std::string::npos : mark - at);
        if (mark == std::string::npos)
            return out;
        const size_t end = body_.find(kWriteBackMarkEnd, mark);
        out += replacement[std::stoul(body_.substr(mark + 1, end - mark - 1))];
        at = end + 1;
    }
}

FunctionEmitter::WriteBackPlan FunctionEmitter::nextPlan() const {
    WriteBackPlan next;
    if (plan_)
        next = *plan_;
    for (const auto& [name, arrived] : arriving_)
        next.arriving[name] |= arrived;
    return next;
}

FunctionEmitter::WriteBackPlan FunctionEmitter::conservativePlan() const {
    WriteBackPlan all;
    all.everywhere = written_;
    all.everywhere->set(kBudgetOpen);
    return all;
}

} // namespace nxr::gen::detail
