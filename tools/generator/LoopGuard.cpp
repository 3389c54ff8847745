#include "tools/generator/LoopGuard.h"

#include <algorithm>
#include <array>
#include <map>

namespace nxr::gen {

namespace {

// Longer loops gain little from the copy and cost its compile time.
constexpr uint32_t kMaxBodyInstructions = 64;
// Bases and counters that move further per pass are left to the checked form.
constexpr int64_t kMaxStride = 1 << 16;

// A register's value during a pass, relative to the registers' values where the pass began:
// reg + (scaled << shift) + add, in word arithmetic where `scaled` is not 0.
struct Affine {
    int reg = -1; // -1: unknown; 0: the constant `add` (plus the scaled term)
    int64_t add = 0;
    bool wide = false; // last changed by 64-bit arithmetic: not a word counter
    int scaled = 0;
    int shift = 0;
    bool word = false; // written by word arithmetic: the register holds a sign-extended word
    bool operator==(const Affine&) const = default;
    // The register's own value at the pass's start plus a constant.
    bool holds(int r) const { return reg == r && scaled == 0; }
};
using State = std::array<Affine, 32>;

State passStart() {
    State s;
    for (int r = 0; r < 32; ++r)
        s[r] = {r, 0, false};
    return s;
}

void merge(State& into, const State& other) {
    for (size_t r = 0; r < into.size(); ++r)
        if (!(into[r] == other[r]))
            into[r] = {};
}

// What the copy can run: no calls, no system instructions, no instruction that needs the context
// as it stands; loads and stores only in the forms the fast path serves.
bool fitsCopy(const Instruction& in) {
    if (!in.valid() || in.has(kMmi) || in.has(kDebugReg) || in.has(kLink) || in.has(kJump) ||
        in.has(kEndsFlow))
        return false;
    switch (in.op) {
        case Op::Syscall:
        case Op::Break:
        case Op::Tge:
        case Op::Tgeu:
        case Op::Tlt:
        case Op::Tltu:
        case Op::Teq:
        case Op::Tne:
        case Op::Tgei:
        case Op::Tgeiu:
        case Op::Tlti:
        case Op::Tltiu:
        case Op::Teqi:
        case Op::Tnei:
        case Op::Mfc0:
        case Op::Mtc0:
        case Op::Ei:
        case Op::Di:
        case Op::Tlbr:
        case Op::Tlbwi:
        case Op::Tlbwr:
        case Op::Tlbp:
        case Op::Lwl:
        case Op::Lwr:
        case Op::Ldl:
        case Op::Ldr:
        case Op::Swl:
        case Op::Swr:
        case Op::Sdl:
        case Op::Sdr:
            return false;
        default:
            return true;
    }
}

// The bytes an access touches relative to its effective address: [low, high).
std::pair<int64_t, int64_t> accessExtent(Op op) {
    switch (op) {
        case Op::Lb:
        case Op::Lbu:
        case Op::Sb:
            return {0, 1};
        case Op::Lh:
        case Op::Lhu:
        case Op::Sh:
            return {0, 2};
        case Op::Ld:
        case Op::Sd:
            return {0, 8};
        case Op::Lq:
        case Op::Sq:
        case Op::Lqc2:
        case Op::Sqc2:
            return {-15, 16}; // the low four address bits are dropped
        default:
            return {0, 4};
    }
}

void step(State& s, const Instruction& in) {
    const int w = writtenGpr(in);
    if (w <= 0)
        return;
    const int rs = in.rs(), rt = in.rt();
    Affine v{};
    auto moveOf = [&](int from) { return s[from]; };
    // The sum of two values, where it has at most one plain and one scaled register; unknown
    // otherwise.
    auto sum = [](const Affine& x, const Affine& y) {
        auto constant = [](const Affine& a) { return a.reg == 0 && a.scaled == 0; };
        auto plain = [](const Affine& a) { return a.reg > 0 && a.scaled == 0; };
        auto onlyScaled = [](const Affine& a) { return a.reg == 0 && a.scaled != 0; };
        Affine r{};
        if (x.reg < 0 || y.reg < 0)
            return r;
        if (constant(x))
            r = y;
        else if (constant(y))
            r = x;
        else if (plain(x) && plain(y))
            r = {x.reg, 0, false, y.reg, 0, false};
        else if (plain(x) && onlyScaled(y))
            r = {x.reg, 0, false, y.scaled, y.shift, false};
        else if (onlyScaled(x) && plain(y))
            r = {y.reg, 0, false, x.scaled, x.shift, false};
        else
            return r;
        r.add = x.add + y.add;
        return r;
    };
    switch (in.op) {
        case Op::Addiu:
            if (s[rs].reg >= 0) {
                v = s[rs];
                v.add += in.simm();
                v.wide = false;
                v.word = true;
            }
            break;
        case Op::Daddiu:
            if (s[rs].reg >= 0) {
                v = s[rs];
                v.add += in.simm();
                v.wide = true;
                v.word = false;
            }
            break;
        case Op::Addu: // a move through word arithmetic, or a sum
            v = rt == 0 || rs == 0 ? moveOf(rt == 0 ? rs : rt) : sum(s[rs], s[rt]);
            v.wide = false;
            v.word = v.reg >= 0;
            break;
        case Op::Or:
        case Op::Daddu:
            if (rt == 0 || rs == 0) {
                v = moveOf(rt == 0 ? rs : rt);
            } else if (in.op == Op::Daddu) {
                v = sum(s[rs], s[rt]);
                v.wide = true;
            }
            break;
        case Op::Sll:
            // (r + add) << sa: the scaled term of a sum.
            if (s[rt].reg >= 0 && s[rt].scaled == 0) {
                const int64_t add = static_cast<int32_t>(static_cast<uint32_t>(s[rt].add) << in.sa());
                v = s[rt].reg == 0 ? Affine{0, add, false, 0, 0, true}
                                   : Affine{0, add, false, s[rt].reg, in.sa(), true};
            }
            break;
        case Op::Lui:
            v = {0, static_cast<int32_t>(in.uimm() << 16), false, 0, 0, true};
            break;
        default:
            break;
    }
    s[w] = v;
}

struct Access {
    uint32_t at;
    Affine base;
    int64_t low, high;
};
struct BoundCandidate {
    Affine counter;
    int limit;
    uint32_t compare;
    int compared;
};

// The one address where code outside [head, end) enters it, or 0 when there are several or none.
uint32_t loopEntry(const DiscoveredProgram& program, const GuestFunctionInfo& f, uint32_t head, uint32_t end,
                   bool& fallsThrough) {
    auto inBody = [&](uint32_t a) { return a >= head && a < end; };
    std::set<uint32_t> entries;
    for (uint32_t a = f.start; a < f.end; a += 4) {
        const Instruction* in = program.instructionAt(a);
        if (!in || inBody(a))
            continue;
        if (in->isDirectTransfer())
            for (uint32_t t : program.directDestinations(*in))
                if (inBody(t))
                    entries.insert(t);
    }
    for (const auto& [jr, table] : f.jumpTables)
        for (uint32_t t : table.targets)
            if (inBody(t))
                entries.insert(t);
    // The instruction before the head runs into it unless it is the delay slot of a transfer
    // that always leaves.
    fallsThrough = head == f.start; // the function's own entry
    if (const Instruction* before = program.instructionAt(head - 4); before && f.contains(head - 4)) {
        const Instruction* owner = program.instructionAt(head - 8);
        if (before->has(kDelaySlot)) {
            return 0; // the head is a delay slot
        } else if (owner && f.contains(head - 8) && owner->has(kDelaySlot)) {
            const bool always = owner->has(kJump) || ((owner->op == Op::Beq || owner->op == Op::Beql) &&
                                                      owner->rs() == owner->rt());
            fallsThrough = !always;
        } else {
            fallsThrough = true;
        }
    }
    if (fallsThrough)
        entries.insert(head);
    if (entries.size() != 1)
        return 0;
    const uint32_t entry = *entries.begin();
    if (const Instruction* before = program.instructionAt(entry - 4); before && before->has(kDelaySlot))
        return 0; // entered at a delay slot
    return entry;
}

// Whether the loop reads its counter only to move it and at its compare. The rs and rt fields of
// every instruction stand for what it may read.
bool onlyCounts(const DiscoveredProgram& program, const LoopGuardPlan& plan, const LoopBound& b) {
    if (b.compared != b.counter)
        return false;
    for (uint32_t a = plan.head; a < plan.end; a += 4) {
        const Instruction& in = *program.instructionAt(a);
        if (in.rs() != b.counter && in.rt() != b.counter)
            continue;
        const bool moves =
            (in.op == Op::Addiu || in.op == Op::Daddiu) && in.rs() == b.counter && in.rt() == b.counter;
        if (!moves && a != b.compare)
            return false;
    }
    return true;
}

// A register other than the counter that every pass moves by a fixed stride and whose value at each
// branch is known, for a counter that only counts.
template <typename StrideOf>
LoopPointer lockstepPointer(const DiscoveredProgram& program, const LoopGuardPlan& plan,
                            const std::map<uint32_t, State>& atBranch, StrideOf strideOf) {
    const LoopBound& b = *plan.bound;
    if (!onlyCounts(program, plan, b))
        return {};
    for (int r = 1; r < 32; ++r) {
        const std::optional<int64_t> stride = r == b.counter ? std::nullopt : strideOf(r);
        if (!stride || *stride == 0)
            continue;
        LoopPointer p{r, static_cast<int32_t>(*stride), {}};
        for (const auto& [branch, state] : atBranch) {
            if (!state[r].holds(r)) {
                p.reg = 0;
                break;
            }
            p.atBranch.emplace(branch, state[r].add);
        }
        if (p.reg != 0)
            return p;
    }
    return {};
}

// A register's value where the inner loop is entered as an expression of the outer loop's
// registers at its entry, and how far it moves per pass of the outer loop.
template <typename StrideOf>
std::optional<std::pair<LoopExpression, int64_t>> innerEntryValue(const State& atInner, int r,
                                                                  StrideOf strideOf) {
    if (r == 0)
        return std::pair{LoopExpression{}, int64_t{0}};
    const Affine& v = atInner[r];
    if (v.reg < 0)
        return std::nullopt;
    const std::optional<int64_t> plain = strideOf(v.reg);
    const std::optional<int64_t> scaled = v.scaled ? strideOf(v.scaled) : std::optional<int64_t>(0);
    if (!plain || !scaled)
        return std::nullopt;
    const int64_t stride = *plain + *scaled * (int64_t{1} << v.shift);
    if (stride < -kMaxStride || stride > kMaxStride)
        return std::nullopt;
    return std::pair{LoopExpression{v.reg, v.scaled, v.shift, v.add}, stride};
}

// An expression of the inner loop's registers at its entry as one of the outer loop's at its entry,
// and how far it moves per pass of the outer loop.
template <typename StrideOf>
std::optional<std::pair<LoopExpression, int64_t>> outerValue(const State& atInner, const LoopExpression& e,
                                                             StrideOf strideOf) {
    auto value = innerEntryValue(atInner, e.reg, strideOf);
    if (!value)
        return std::nullopt;
    auto& [x, stride] = *value;
    x.add += e.add;
    if (e.scaled != 0) {
        // (c + add) << shift, with c plain or a constant at the inner entry.
        const Affine& c = atInner[e.scaled];
        if (c.reg < 0 || c.scaled != 0 || (c.reg > 0 && x.scaled != 0))
            return std::nullopt;
        x.add += static_cast<int32_t>(static_cast<uint32_t>(c.add) << e.shift);
        if (c.reg > 0) {
            const std::optional<int64_t> step = strideOf(c.reg);
            if (!step)
                return std::nullopt;
            x.scaled = c.reg;
            x.shift = e.shift;
            stride += *step * (int64_t{1} << e.shift);
        }
    }
    if (stride < -kMaxStride || stride > kMaxStride)
        return std::nullopt;
    return value;
}

// A loop's counter and limit at each of its entries as expressions at the outer loop's entry, where
// they move alike per pass of the outer loop (its pass count stays), with the registers the outer
// entry tests to hold words; nothing where that cannot be shown.
template <typename StrideOf>
std::optional<InnerLoop> outerLoopCount(const InnerLoop& l, const State& atInner, const State& atEnd,
                                        const std::set<uint32_t>& written, StrideOf strideOf,
                                        const std::vector<int>& wordsAtInner, bool followCopies) {
    const auto counter = outerValue(atInner, l.counter, strideOf);
    const auto limit = outerValue(atInner, l.limit, strideOf);
    if (!counter || !limit || counter->second != limit->second)
        return std::nullopt;
    InnerLoop loop{l.head, l.end, counter->first, limit->first, l.step, {}};
    // Its compare is a 64-bit one: its registers must hold words at each entry, which word
    // arithmetic in the pass shows, or a small constant, or else a test at the outer entry of the
    // register whose value they hold where the outer loop writes it only by word arithmetic (or
    // copies a register it writes so into it).
    for (const int r : wordsAtInner) {
        const Affine& v = atInner[r];
        if (r == 0 || v.word || (v.reg == 0 && v.scaled == 0 && v.add == static_cast<int32_t>(v.add)))
            continue;
        if (v.reg <= 0 || v.scaled != 0 || v.add != 0)
            return std::nullopt;
        loop.words.push_back(v.reg);
        if (!written.contains(v.reg) || atEnd[v.reg].word)
            continue;
        const Affine& copied = atEnd[v.reg];
        if (!followCopies || copied.reg <= 0 || copied.scaled != 0 || copied.add != 0 ||
            (written.contains(copied.reg) && !atEnd[copied.reg].word))
            return std::nullopt;
        loop.words.push_back(copied.reg);
    }
    return loop;
}

// Takes the inner loop's windows into the outer loop's plan, over every pass of both (and of the
// inner loop's own inner loop), where its pass count is the same at every entry; false where some
// window or its bound cannot be followed so.
template <typename StrideOf>
bool coverInnerLoop(LoopGuardPlan& plan, const LoopGuardPlan& inner, const State& atInner, const State& atEnd,
                    const std::set<uint32_t>& written, StrideOf strideOf) {
    const LoopBound& b = *inner.bound;
    const InnerLoop own{inner.head, inner.end, {b.counter, 0, 0, b.offset}, {b.limit, 0, 0, 0}, b.step, {}};
    const bool deep = inner.inner.has_value();
    std::optional<InnerLoop> loop =
        outerLoopCount(own, atInner, atEnd, written, strideOf, {b.counter, b.limit}, deep);
    if (!loop)
        return false;
    if (deep) {
        const InnerLoop& d = *inner.inner;
        plan.deepest = outerLoopCount(d, atInner, atEnd, written, strideOf, d.words, true);
        if (!plan.deepest)
            return false;
    }
    for (const auto& [at, index] : inner.windowOf)
        plan.windowOf.emplace(at, plan.windows.size() + index);
    std::vector<LoopWindow> windows;
    for (const LoopWindow& w : inner.windows) {
        const auto base = outerValue(atInner, {w.base, w.scaled, w.shift, 0}, strideOf);
        if (!base || (base->second != 0 && !plan.bound))
            return false;
        const LoopExpression& e = base->first;
        LoopWindow outer{e.reg,   e.add + w.low, e.add + w.high, base->second,        e.scaled,
                         e.shift, true,          w.stride,       e.add + w.accessLow, e.add + w.accessHigh};
        if (w.inner) {
            outer.deepest = true;
            outer.deepestStride = w.innerStride;
        }
        windows.push_back(outer);
    }
    plan.windows.insert(plan.windows.end(), windows.begin(), windows.end());
    plan.covered.insert(inner.covered.begin(), inner.covered.end());
    plan.inner = std::move(*loop);
    return true;
}

} // namespace

std::optional<LoopGuardPlan> planLoopGuard(const DiscoveredProgram& program, const GuestFunctionInfo& f,
                                           uint32_t head, uint32_t backEdge) {
    const uint32_t end = backEdge + 8;
    if (!f.contains(head) || !f.contains(backEdge + 4) || head > backEdge ||
        (end - head) / 4 > kMaxBodyInstructions)
        return std::nullopt;
    auto inBody = [&](uint32_t a) { return a >= head && a < end; };
    // The body: instructions the copy can run, forward branches inside it, one back edge, and at
    // most one inner loop.
    std::set<uint32_t> written;
    std::optional<std::pair<uint32_t, uint32_t>> innerLoop; // its head and back edge
    // The inner loop is the widest one; loops in it are its own inner loops.
    for (uint32_t a = head; a < backEdge; a += 4) {
        const Instruction* in = program.instructionAt(a);
        if (!in || !in->has(kBranch) || !inBody(in->branchTarget()))
            continue;
        const uint32_t t = in->branchTarget();
        if (t > head && t <= a &&
            (!innerLoop || t < innerLoop->first || (t == innerLoop->first && a > innerLoop->second)))
            innerLoop.emplace(t, a);
    }
    auto inInnerLoop = [&](uint32_t a) {
        return innerLoop && a >= innerLoop->first && a < innerLoop->second;
    };
    for (uint32_t a = head; a < end; a += 4) {
        const Instruction* in = program.instructionAt(a);
        if (!in || !fitsCopy(*in))
            return std::nullopt;
        if (const int w = writtenGpr(*in); w > 0)
            written.insert(w);
        if (!in->has(kBranch))
            continue;
        const Instruction* slot = program.instructionAt(a + 4);
        if (!slot || slot->has(kDelaySlot) || !inBody(a + 4))
            return std::nullopt;
        const uint32_t t = in->branchTarget();
        if (innerLoop && (a == innerLoop->second || inInnerLoop(a)))
            continue; // the inner loop's own plan looks at its branches
        if (a == backEdge ? t != head : inBody(t) && t <= a + 4)
            return std::nullopt;
    }
    std::optional<LoopGuardPlan> inner;
    if (innerLoop) {
        const auto [innerHead, innerBack] = *innerLoop;
        inner = planLoopGuard(program, f, innerHead, innerBack);
        // Three levels at most; a middle loop only where its passes are exactly those its bound
        // allows, so that the whole nest's are known at its entry.
        if (!inner || inner->deepest || (inner->inner && !inner->leavesAtBoundOnly) || !inner->bound ||
            inner->entry != innerHead || !inner->entryFallsThrough)
            return std::nullopt;
        // Entered at its head only, left only at its end.
        for (uint32_t a = head; a < end; a += 4) {
            const Instruction& in = *program.instructionAt(a);
            if (!in.has(kBranch) || a == innerBack)
                continue;
            const uint32_t t = in.branchTarget();
            const bool fromInside = inner->inBody(a);
            if (fromInside ? !inner->inBody(t) : t > innerHead && inner->inBody(t))
                return std::nullopt;
        }
    }
    if (const Instruction* back = program.instructionAt(backEdge); !back || !back->has(kBranch))
        return std::nullopt;
    for (const auto& [jr, table] : f.jumpTables)
        if (inBody(jr))
            return std::nullopt;

    LoopGuardPlan plan;
    plan.head = head;
    plan.end = end;
    plan.entry = loopEntry(program, f, head, end, plan.entryFallsThrough);
    if (plan.entry == 0)
        return std::nullopt;
    const uint32_t entry = plan.entry;
    if (inner && entry != head)
        return std::nullopt;

    // One pass from the entry round to it again, in the order it runs: [entry, end), then
    // [head, entry). Forward branches join their targets; the compare that can end the loop is
    // looked for where every pass runs.
    std::vector<uint32_t> order;
    for (uint32_t a = entry; a < end; a += 4)
        order.push_back(a);
    for (uint32_t a = head; a < entry; a += 4)
        order.push_back(a);
    State s = passStart();
    bool reachable = true;
    std::map<uint32_t, State> joins;
    std::vector<Access> accesses;
    std::vector<BoundCandidate> candidates;
    std::map<uint32_t, State> atBranch; // the state at each branch the pass reaches
    std::optional<State> atInner;       // the state where the inner loop is entered
    auto note = [&](const Instruction& in, const State& at) {
        if (in.has(kLoad) || in.has(kStore)) {
            const auto [low, high] = accessExtent(in.op);
            accesses.push_back({in.address, at[in.rs()], low + in.simm(), high + in.simm()});
        }
    };
    for (size_t i = 0; i < order.size(); ++i) {
        const uint32_t a = order[i];
        if (auto join = joins.find(a); join != joins.end()) {
            if (reachable)
                merge(s, join->second);
            else
                s = join->second;
            reachable = true;
            joins.erase(join);
        }
        if (!reachable)
            continue;
        if (inner && a == inner->head) {
            // The inner loop runs whole: what it writes is unknown after it.
            atInner = s;
            for (uint32_t b = inner->head; b < inner->end; b += 4)
                if (const int w = writtenGpr(*program.instructionAt(b)); w > 0)
                    s[w] = {};
            i += (inner->end - inner->head) / 4 - 1;
            continue;
        }
        const Instruction& in = *program.instructionAt(a);
        if (!in.has(kBranch)) {
            note(in, s);
            step(s, in);
            continue;
        }
        atBranch.emplace(a, s);
        const Instruction& slot = *program.instructionAt(a + 4);
        const uint32_t t = in.branchTarget();
        const bool always = (in.op == Op::Beq || in.op == Op::Beql) && in.rs() == in.rt();
        const bool endsWhenEqual = ((in.op == Op::Beq || in.op == Op::Beql) && !inBody(t)) ||
                                   ((in.op == Op::Bne || in.op == Op::Bnel) && a == backEdge);
        if (endsWhenEqual && !always && joins.empty()) {
            candidates.push_back({s[in.rs()], in.rt(), a, in.rs()});
            candidates.push_back({s[in.rt()], in.rs(), a, in.rt()});
        }
        note(slot, s);
        State taken = s;
        step(taken, slot);
        if (a == backEdge) {
            s = taken; // the pass goes on at the head
        } else {
            if (inBody(t)) {
                if (a < entry && t >= entry)
                    return std::nullopt; // a path that skips the entry
                auto [it, fresh] = joins.try_emplace(t, taken);
                if (!fresh)
                    merge(it->second, taken);
            }
            if (!in.has(kLikely))
                s = taken;
            reachable = !always;
        }
        ++i; // past the slot
    }
    if (!reachable || !joins.empty())
        return std::nullopt;

    // Bases and counters: registers that hold their pass-start value plus a constant at the end of
    // the pass (0 for registers the loop does not move).
    auto strideOf = [&](int r) -> std::optional<int64_t> {
        if (r == 0 || !written.contains(r))
            return 0;
        if (!s[r].holds(r) || s[r].add < -kMaxStride || s[r].add > kMaxStride)
            return std::nullopt;
        return s[r].add;
    };
    for (const BoundCandidate& c : candidates) {
        if (c.counter.reg <= 0 || c.counter.scaled != 0 || c.counter.wide || written.contains(c.limit))
            continue;
        const std::optional<int64_t> stride = strideOf(c.counter.reg);
        if (stride && *stride != 0 && !s[c.counter.reg].wide) {
            plan.bound = LoopBound{c.counter.reg,
                                   c.counter.add,
                                   static_cast<int32_t>(*stride),
                                   c.limit,
                                   c.compare,
                                   c.compared,
                                   {}};
            break;
        }
    }
    if (plan.bound) {
        const int counter = plan.bound->counter;
        std::map<uint32_t, int64_t> counterAt;
        for (uint32_t a = head; a < end; a += 4) {
            const Instruction& in = *program.instructionAt(a);
            if (!in.has(kBranch))
                continue;
            const auto at = atBranch.find(a);
            if (at == atBranch.end() || !at->second[counter].holds(counter) ||
                writtenGpr(*program.instructionAt(a + 4)) == counter) {
                counterAt.clear();
                break;
            }
            counterAt.emplace(a, at->second[counter].add);
        }
        plan.bound->counterAtBranch = std::move(counterAt);
        if (!plan.bound->counterAtBranch.empty())
            plan.bound->pointer = lockstepPointer(program, plan, atBranch, strideOf);
    }
    for (const Access& acc : accesses) {
        if (acc.base.reg < 0 || acc.base.scaled != 0)
            continue;
        const std::optional<int64_t> stride = strideOf(acc.base.reg);
        if (!stride || (*stride != 0 && !plan.bound))
            continue;
        // The window holds the base register's own value too: the unchecked copy adds the offset to
        // it on the host, which is exact only where the register does not wrap round either.
        const int64_t low = std::min(acc.base.add + acc.low, acc.base.add), high = acc.base.add + acc.high;
        auto same = std::find_if(plan.windows.begin(), plan.windows.end(), [&](const LoopWindow& w) {
            return w.base == acc.base.reg && w.stride == *stride;
        });
        plan.windowOf[acc.at] = static_cast<size_t>(same - plan.windows.begin());
        const int64_t accessLow = acc.base.add + acc.low;
        if (same == plan.windows.end()) {
            plan.windows.push_back({acc.base.reg, low, high, *stride, 0, 0, false, 0, accessLow, high});
        } else {
            same->low = std::min(same->low, low);
            same->high = std::max(same->high, high);
            same->accessLow = std::min(same->accessLow, accessLow);
            same->accessHigh = std::max(same->accessHigh, high);
        }
        plan.covered.insert(acc.at);
    }
    // In a three-level nest, a register the outer loop sets to another's value at the pass's start
    // (the matrix multiply's row pointer, set to the next row's before that moves on) moves as the
    // other does once the guard has seen them so far apart.
    auto laggedStrideOf = [&](int r) -> std::optional<int64_t> {
        if (const std::optional<int64_t> stride = strideOf(r); stride || !inner || !inner->inner)
            return stride;
        const Affine& v = s[r];
        if (v.reg <= 0 || v.reg == r || v.scaled != 0 || v.wide)
            return std::nullopt;
        const std::optional<int64_t> stride = strideOf(v.reg);
        if (!stride)
            return std::nullopt;
        const LaggedRegister lag{r, v.reg, v.add, *stride};
        if (std::none_of(plan.lagged.begin(), plan.lagged.end(),
                         [&](const LaggedRegister& l) { return l.reg == r; }))
            plan.lagged.push_back(lag);
        return stride;
    };
    if (inner && !coverInnerLoop(plan, *inner, *atInner, s, written, laggedStrideOf))
        return std::nullopt;
    if (plan.bound && plan.bound->compare == backEdge) {
        // Every other branch stays in the body (an inner loop leaves only at its end, by its own
        // back edge's compare).
        plan.leavesAtBoundOnly = true;
        for (uint32_t a = head; a < backEdge; a += 4) {
            const Instruction& in = *program.instructionAt(a);
            if (in.has(kBranch) && !inBody(in.branchTarget()))
                plan.leavesAtBoundOnly = false;
        }
    } else if (plan.bound && plan.deepest) {
        // A three-level nest may also leave at its compare just before a back edge always taken.
        const Instruction& back = *program.instructionAt(backEdge);
        plan.leavesAtBoundOnly =
            (back.op == Op::Beq && back.rs() == back.rt()) && plan.bound->compare + 8 <= backEdge;
        for (uint32_t a = head; a < backEdge; a += 4) {
            const Instruction& in = *program.instructionAt(a);
            if (in.has(kBranch) &&
                (a > plan.bound->compare || (a != plan.bound->compare && !inBody(in.branchTarget()))))
                plan.leavesAtBoundOnly = false;
        }
    }
    // A three-level plan serves only with the counted copy of the whole nest; elsewhere the middle
    // loop's own guard does better.
    if (plan.deepest && !plan.leavesAtBoundOnly)
        return std::nullopt;
    if (plan.covered.empty())
        return std::nullopt;
    if (plan.inner && plan.leavesAtBoundOnly)
        plan.floatProof = planFloatProof(program, plan);
    return plan;
}

} // namespace nxr::gen
