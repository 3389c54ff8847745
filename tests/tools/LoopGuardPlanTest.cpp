// Which loops get a guard that lets their accesses go without their own tests, and what it covers.

#include "tests/tools/FpuEncoding.h"
#include "tests/tools/TinyElf.h"
#include "tools/generator/CodeEmitter.h"
#include "tools/generator/ElfImage.h"
#include "tools/generator/FunctionDiscovery.h"
#include "tools/generator/LoopGuard.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace nxr::gen {
namespace {

constexpr int v0 = 2, v1 = 3, t0 = 8, t1 = 9, t2 = 10, a0 = 4, a1 = 5, a2 = 6, a3 = 7, ra = 31;
constexpr uint32_t kBase = TinyElf::kBase;

uint32_t itype(uint32_t op, int rs, int rt, int32_t imm) {
    return (op << 26) | (static_cast<uint32_t>(rs) << 21) | (static_cast<uint32_t>(rt) << 16) |
           (static_cast<uint32_t>(imm) & 0xFFFF);
}
uint32_t lbu(int rt, int16_t off, int base) {
    return itype(0x24, base, rt, off);
}
uint32_t lw(int rt, int16_t off, int base) {
    return itype(0x23, base, rt, off);
}
uint32_t sb(int rt, int16_t off, int base) {
    return itype(0x28, base, rt, off);
}
uint32_t addiu(int rt, int rs, int16_t imm) {
    return itype(0x09, rs, rt, imm);
}
// Branches from word `from` of the code to word `to`.
uint32_t bne(int rs, int rt, int from, int to) {
    return itype(0x05, rs, rt, to - from - 1);
}
uint32_t beq(int rs, int rt, int from, int to) {
    return itype(0x04, rs, rt, to - from - 1);
}
uint32_t jal(uint32_t target) {
    return (3u << 26) | ((target >> 2) & 0x03FFFFFF);
}
uint32_t addu(int rd, int rs, int rt) {
    return (static_cast<uint32_t>(rs) << 21) | (static_cast<uint32_t>(rt) << 16) |
           (static_cast<uint32_t>(rd) << 11) | 0x21;
}
uint32_t sll(int rd, int rt, int sa) {
    return (static_cast<uint32_t>(rt) << 16) | (static_cast<uint32_t>(rd) << 11) |
           (static_cast<uint32_t>(sa) << 6);
}
constexpr uint32_t kJrRa = (ra << 21) | 8, kNop = 0;

struct Case {
    const char* what;
    std::vector<uint32_t> code; // a loop from word 0 to the branch at word `back`
    int back;
    bool planned;
    std::optional<LoopBound> bound;
    std::vector<LoopWindow> windows;
};

TEST(LoopGuardPlan, CoversAccessesOnStridedBasesWithinTheLoopsOwnBound) {
    const Case cases[] = {
        {"byte copy: two bases, the bound on the first",
         {lbu(t0, 0, a0), addiu(a0, a0, 1), sb(t0, 0, a1), bne(a0, a2, 3, 0), addiu(a1, a1, 1), kJrRa, kNop},
         3,
         true,
         LoopBound{a0, 1, 1, a2, kBase + 12, a0, {{kBase + 12, 1}}},
         {{a0, 0, 1, 1}, {a1, 0, 1, 1}}},
        {"the counter moves in the compare's delay slot: a counted copy could not tell its exits",
         {lbu(t0, 0, a0), bne(a0, a2, 1, 0), addiu(a0, a0, 1), kJrRa, kNop},
         1,
         true,
         LoopBound{a0, 0, 1, a2, kBase + 4, a0, {}},
         {{a0, 0, 1, 1}}},
        {"a descending word loop that leaves at the top: the bound through beq",
         {beq(a0, a2, 0, 5), lw(t0, -4, a0), addiu(a0, a0, -4), beq(a2, a2, 3, 0), sb(t0, 0, a1), kJrRa,
          kNop},
         3,
         true,
         LoopBound{a0, 0, -4, a2, kBase, a0, {{kBase, 0}, {kBase + 12, -4}}},
         {{a0, -4, 0, -4}, {a1, 0, 1, 0}}},
        {"a descending walk that reads above its base: the window holds the base itself, which the "
         "unchecked copy adds the displacement to",
         {lbu(t0, 4, a0), addiu(a0, a0, -1), bne(a0, a2, 2, 0), kNop, kJrRa, kNop},
         2,
         true,
         LoopBound{a0, -1, -1, a2, kBase + 8, a0, {{kBase + 8, -1}}},
         {{a0, 0, 5, -1}}},
        {"a counter that only counts, beside a pointer moving with it: the counted copy can test the "
         "pointer",
         {lbu(t0, 0, a1), addiu(a0, a0, -1), bne(a0, 0, 2, 0), addiu(a1, a1, 1), kJrRa, kNop},
         2,
         true,
         LoopBound{a0, -1, -1, 0, kBase + 8, a0, {{kBase + 8, -1}}, LoopPointer{a1, 1, {{kBase + 8, 0}}}},
         {{a1, 0, 1, 1}}},
        {"a counter the loop also reads is no mere count",
         {lbu(t0, 0, a1), addiu(a0, a0, -1), sb(a0, 0, a1), bne(a0, 0, 3, 0), addiu(a1, a1, 1), kJrRa, kNop},
         3,
         true,
         LoopBound{a0, -1, -1, 0, kBase + 12, a0, {{kBase + 12, -1}}},
         {{a1, 0, 1, 1}}},
        {"a polling loop on one word needs no bound",
         {lw(t0, 0, a0), beq(t0, 0, 1, 0), kNop, kJrRa, kNop},
         1,
         true,
         std::nullopt,
         {{a0, 0, 4, 0}}},
        {"a list walk reloads its base",
         {lw(a0, 0, a0), bne(a0, 0, 1, 0), kNop, kJrRa, kNop},
         1,
         false,
         {},
         {}},
        {"strlen: no compare bounds the pointer",
         {lbu(t0, 0, a0), bne(t0, 0, 1, 0), addiu(a0, a0, 1), kJrRa, kNop},
         1,
         false,
         {},
         {}},
        {"the limit moves inside the loop",
         {lbu(t0, 0, a0), addiu(a2, a2, 1), bne(a0, a2, 2, 0), addiu(a0, a0, 1), kJrRa, kNop},
         2,
         false,
         {},
         {}},
        {"a call in the loop",
         {jal(kBase + 0x40), lbu(t0, 0, a0), bne(a0, a2, 2, 0), addiu(a0, a0, 1), kJrRa, kNop},
         2,
         false,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> code = c.code;
        code.resize(0x48 / 4, kNop);
        code[0x40 / 4] = kJrRa; // a callee for the call case
        ElfImage image = ElfImage::fromBytes(TinyElf(code).b, "loop.elf");
        const DiscoveredProgram program = discoverFunctions(image);
        const GuestFunctionInfo* f = program.functionAt(kBase);
        ASSERT_NE(f, nullptr);
        const uint32_t back = kBase + 4 * static_cast<uint32_t>(c.back);
        const uint32_t head = program.instructionAt(back)->branchTarget();
        const std::optional<LoopGuardPlan> plan = planLoopGuard(program, *f, head, back);
        ASSERT_EQ(plan.has_value(), c.planned);
        if (!plan)
            continue;
        EXPECT_EQ(plan->bound.has_value(), c.bound.has_value());
        if (plan->bound && c.bound) {
            EXPECT_EQ(plan->bound->counter, c.bound->counter);
            EXPECT_EQ(plan->bound->offset, c.bound->offset);
            EXPECT_EQ(plan->bound->step, c.bound->step);
            EXPECT_EQ(plan->bound->limit, c.bound->limit);
            EXPECT_EQ(plan->bound->compare, c.bound->compare);
            EXPECT_EQ(plan->bound->compared, c.bound->compared);
            EXPECT_EQ(plan->bound->counterAtBranch, c.bound->counterAtBranch);
            EXPECT_EQ(plan->bound->pointer.reg, c.bound->pointer.reg);
            EXPECT_EQ(plan->bound->pointer.step, c.bound->pointer.step);
            EXPECT_EQ(plan->bound->pointer.atBranch, c.bound->pointer.atBranch);
        }
        ASSERT_EQ(plan->windows.size(), c.windows.size());
        for (size_t i = 0; i < c.windows.size(); ++i) {
            EXPECT_EQ(plan->windows[i].base, c.windows[i].base) << i;
            EXPECT_EQ(plan->windows[i].low, c.windows[i].low) << i;
            EXPECT_EQ(plan->windows[i].high, c.windows[i].high) << i;
            EXPECT_EQ(plan->windows[i].stride, c.windows[i].stride) << i;
        }
    }
}

uint32_t daddu(int rd, int rs, int rt) {
    return addu(rd, rs, rt) + (0x2D - 0x21);
}

// A guard tests that a loop's counter and limit hold sign-extended words (its compare is a 64-bit
// one) only where the register can hold anything else: a 32-bit local of the narrow form cannot.
TEST(LoopGuardPlan, TestsWordsOnlyWhereTheRegisterCanHoldMore) {
    // The byte copy from a0 up to a2; `before` runs ahead of the loop.
    auto copy = [](std::vector<uint32_t> before) {
        before.insert(before.end(), {lbu(t0, 0, a0), addiu(a0, a0, 1), sb(t0, 0, a1)});
        const int back = static_cast<int>(before.size());
        before.insert(before.end(), {bne(a0, a2, back, back - 3), addiu(a1, a1, 1), kJrRa, kNop});
        return before;
    };
    struct WordCase {
        const char* what;
        std::vector<uint32_t> code;
        size_t narrowLimit;
        std::vector<std::string> tested, untested; // in the guard's text
    };
    const WordCase cases[] = {
        {"the narrow form's locals are words", copy({}), kDefaultNarrowFunctionLimit, {}, {"(r4)", "(r6)"}},
        {"the wide form's may hold doublewords", copy({}), 0, {"(r4)", "(r6)"}, {}},
        {"a limit made by 64-bit arithmetic stays wide in the narrow form",
         copy({daddu(a2, a2, a3)}),
         kDefaultNarrowFunctionLimit,
         {"(r6)"},
         {"(r4)"}},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.what);
        ElfImage image = ElfImage::fromBytes(TinyElf(c.code).b, "copy.elf");
        const DiscoveredProgram program = discoverFunctions(image);
        std::vector<UntranslatedInstruction> untranslated;
        std::set<uint32_t> references;
        const std::string text =
            emitFunction(program, *program.functionAt(kBase), untranslated, references, {}, c.narrowLimit);
        const size_t at = text.find("\nG_");
        ASSERT_NE(at, std::string::npos) << text;
        ASSERT_EQ(text.find("\nG_", at + 1), std::string::npos) << text; // one guarded form
        const size_t from = text.find('\n', at + 1) + 1;
        const std::string guard = text.substr(from, text.find('\n', from) - from);
        for (const std::string& r : c.tested)
            EXPECT_NE(guard.find("notSignExtended32" + r + " == 0"), std::string::npos) << r << "\n" << guard;
        for (const std::string& r : c.untested) {
            EXPECT_EQ(guard.find("notSignExtended32(signExtend32" + r + ")"), std::string::npos) << guard;
            EXPECT_EQ(guard.find("notSignExtended32" + r), std::string::npos) << guard;
        }
        EXPECT_NE(guard.find("loopWindowInRdram(lo32(r4)"), std::string::npos) << guard;
    }
}

// A loop whose inner loop is entered at its head and left at its end, with the same pass count at
// every entry: its guard covers the inner loop's accesses over every pass of both (a row and a column
// walk, the column's base a register plus another shifted), so that the inner loop needs no guard.
TEST(LoopGuardPlan, CoversAnInnerLoopOverEveryPassOfBoth) {
    // t0 counts the outer passes up to a2; the inner loop walks v0 from a0 to a3 by 4 and v1 from
    // a1 + 4 * t0 by 16. `tail` comes between the inner loop's end and t0's step.
    auto nest = [](std::vector<uint32_t> innerBody, std::vector<uint32_t> tail) {
        std::vector<uint32_t> code = {addu(t0, 0, 0), sll(v1, t0, 2), addu(v1, a1, v1), addu(v0, a0, 0)};
        const int innerHead = static_cast<int>(code.size());
        code.insert(code.end(), innerBody.begin(), innerBody.end());
        code.push_back(addiu(v0, v0, 4));
        code.push_back(bne(v0, a3, static_cast<int>(code.size()), innerHead));
        code.push_back(addiu(v1, v1, 16));
        code.insert(code.end(), tail.begin(), tail.end());
        code.push_back(addiu(t0, t0, 1));
        code.push_back(bne(t0, a2, static_cast<int>(code.size()), 1));
        code.insert(code.end(), {kNop, kJrRa, kNop});
        return code;
    };
    struct NestCase {
        const char* what;
        std::vector<uint32_t> code;
        bool planned;
        std::vector<int> words; // registers tested at the entry to hold words
        std::vector<LoopWindow> windows;
        bool counted =
            true; // leaves only at its compare: a copy without checks, its ticks taken at the guard
    };
    const NestCase cases[] = {
        {"rows against columns",
         nest({lw(t1, 0, v0), lw(t2, 0, v1)}, {}),
         true,
         {a3},
         {{a0, 0, 4, 0, 0, 0, true, 4}, {a1, 0, 4, 4, t0, 2, true, 16}}},
        {"counter and limit move alike in the outer loop: the pass count stays",
         nest({lw(t1, 0, v0), lw(t2, 0, v1)}, {addiu(a0, a0, 4), addiu(a3, a3, 4)}),
         true,
         {a3},
         {{a0, 0, 4, 4, 0, 0, true, 4}, {a1, 0, 4, 4, t0, 2, true, 16}}},
        {"only the limit moves in the outer loop: the pass count changes",
         nest({lw(t1, 0, v0), lw(t2, 0, v1)}, {addiu(a3, a3, 4)}),
         false,
         {},
         {}},
        {"the outer loop can leave before its compare: no count of its back edges at the entry",
         nest({lw(t1, 0, v0), lw(t2, 0, v1)}, {beq(t1, 0, 9, 14), kNop}),
         true,
         {a3},
         {{a0, 0, 4, 0, 0, 0, true, 4}, {a1, 0, 4, 4, t0, 2, true, 16}},
         false},
        {"the inner loop can leave before its end",
         nest({lw(t1, 0, v0), beq(t1, 0, 5, 10), kNop}, {}),
         false,
         {},
         {}},
    };
    for (const NestCase& c : cases) {
        SCOPED_TRACE(c.what);
        ElfImage image = ElfImage::fromBytes(TinyElf(c.code).b, "nest.elf");
        const DiscoveredProgram program = discoverFunctions(image);
        const GuestFunctionInfo* f = program.functionAt(kBase);
        ASSERT_NE(f, nullptr);
        const uint32_t back = kBase + 4 * static_cast<uint32_t>(c.code.size() - 4);
        ASSERT_EQ(program.instructionAt(back)->branchTarget(), kBase + 4);
        const std::optional<LoopGuardPlan> plan = planLoopGuard(program, *f, kBase + 4, back);
        ASSERT_EQ(plan.has_value(), c.planned);
        if (!plan)
            continue;
        ASSERT_TRUE(plan->inner.has_value());
        EXPECT_EQ(plan->inner->head, kBase + 16);
        EXPECT_EQ(plan->inner->counter.reg, a0);
        EXPECT_EQ(plan->inner->counter.add, 4); // at the compare of the first pass
        EXPECT_EQ(plan->inner->limit.reg, a3);
        EXPECT_EQ(plan->inner->step, 4);
        EXPECT_EQ(plan->inner->words, c.words);
        ASSERT_EQ(plan->windows.size(), c.windows.size());
        for (size_t i = 0; i < c.windows.size(); ++i) {
            const LoopWindow &w = plan->windows[i], &e = c.windows[i];
            EXPECT_EQ(std::tie(w.base, w.low, w.high, w.stride, w.scaled, w.shift, w.inner, w.innerStride),
                      std::tie(e.base, e.low, e.high, e.stride, e.scaled, e.shift, e.inner, e.innerStride))
                << i;
        }
        std::vector<UntranslatedInstruction> untranslated;
        std::set<uint32_t> references;
        const std::string text = emitFunction(program, *f, untranslated, references, {}, 0);
        EXPECT_NE(text.find("loopNestWindowInRdram"), std::string::npos) << text;
        EXPECT_EQ(text.find("G_00100010"), std::string::npos)
            << text; // the inner loop has no guard of its own
        EXPECT_EQ(plan->leavesAtBoundOnly, c.counted);
        EXPECT_EQ(text.find("NXR_ENTER_NEST(loopNestTicks(") != std::string::npos, c.counted) << text;
        // The counted copy has no yield check at either back edge.
        const size_t counted = text.find("V_00100004:");
        EXPECT_EQ(counted != std::string::npos, c.counted);
        if (counted != std::string::npos) {
            EXPECT_EQ(text.find("NXR_YIELD", counted), std::string::npos) << text;
        }
    }
}

uint32_t sw(int rt, int16_t off, int base) {
    return itype(0x2B, base, rt, off);
}
// OR rd, rs, zero: a 64-bit move.
uint32_t move(int rd, int rs) {
    return (static_cast<uint32_t>(rs) << 21) | (static_cast<uint32_t>(rd) << 11) | 0x25;
}

// The matrix multiply's nest of three loops: the outer loop (t3 up to t5 by 4, leaving at its compare
// before a back edge always taken) walks the row a0, which it sets to t4 at the end of each pass just
// before t4 moves on to the next row; the middle loop (t0 up to t2) stores at t1; the innermost walks
// v0 from a0 to a3 by 4 and v1 down a column by 16. One guard at the outer entry covers all three.
TEST(LoopGuardPlan, CoversANestOfThreeLoopsOverEveryPassOfAll) {
    constexpr int t3 = 11, t4 = 12, t5 = 13, t6 = 14, t7 = 15, t8 = 24;
    auto nest = [&](uint32_t pad0, uint32_t pad1, uint32_t rowStep) {
        return std::vector<uint32_t>{addiu(t4, a0, 16),
                                     move(a3, t4),
                                     addu(t3, 0, 0),
                                     addiu(t2, 0, 4),
                                     addiu(t5, 0, 16),
                                     sll(t1, t3, 2),
                                     addu(t1, a2, t1),
                                     addu(t0, 0, 0), // outer head: word 5
                                     sll(v1, t0, 2),
                                     addu(v1, a1, v1),
                                     move(v0, a0), // middle head: word 8
                                     lw(t6, 0, v0),
                                     lw(t7, 0, v1),
                                     addiu(v0, v0, 4),
                                     addiu(v1, v1, 16), // innermost head: 11
                                     bne(a3, v0, 15, 11),
                                     addu(t8, t6, t7), //
                                     addiu(t0, t0, 1),
                                     sw(t8, 0, t1),
                                     bne(t0, t2, 19, 8),
                                     addiu(t1, t1, 4), //
                                     addiu(t3, t3, 4),
                                     pad0,
                                     pad1,
                                     move(a0, t4),
                                     beq(t3, t5, 25, 29),
                                     rowStep,
                                     beq(0, 0, 27, 5),
                                     addiu(t4, t4, 16),
                                     kJrRa,
                                     kNop};
    };
    struct DeepCase {
        const char* what;
        std::vector<uint32_t> code;
        bool planned; // else the middle loop keeps a guard of its own
    };
    const DeepCase cases[] = {
        {"the matrix multiply", nest(kNop, kNop, addiu(a3, a3, 16)), true},
        {"the outer loop can leave before its compare", nest(beq(t8, 0, 22, 29), kNop, addiu(a3, a3, 16)),
         false},
        {"the innermost limit stays while its counter moves on: its pass count changes",
         nest(kNop, kNop, kNop), false},
    };
    for (const DeepCase& c : cases) {
        SCOPED_TRACE(c.what);
        ElfImage image = ElfImage::fromBytes(TinyElf(c.code).b, "deep.elf");
        const DiscoveredProgram program = discoverFunctions(image);
        const GuestFunctionInfo* f = program.functionAt(kBase);
        ASSERT_NE(f, nullptr);
        const std::optional<LoopGuardPlan> plan = planLoopGuard(program, *f, kBase + 20, kBase + 108);
        std::vector<UntranslatedInstruction> untranslated;
        std::set<uint32_t> references;
        const std::string text = emitFunction(program, *f, untranslated, references, {}, 0);
        ASSERT_EQ(plan.has_value(), c.planned) << text;
        // The middle loop's own guard where the outer loop has none.
        EXPECT_EQ(text.find("G_00100020:") != std::string::npos, !c.planned) << text;
        EXPECT_EQ(text.find("NXR_ENTER_NEST(loopNestTicks(") != std::string::npos, !c.planned) << text;
        // Only the counted copy of the whole nest has its loops start at 64-byte boundaries.
        EXPECT_EQ(text.find("NXR_NEST_LOOPS void guest_00100000(") != std::string::npos, c.planned) << text;
        if (!plan)
            continue;
        ASSERT_TRUE(plan->inner && plan->deepest);
        EXPECT_TRUE(plan->leavesAtBoundOnly);
        EXPECT_EQ(plan->inner->head, kBase + 32);
        EXPECT_EQ(plan->deepest->head, kBase + 44);
        EXPECT_EQ(plan->deepest->counter.reg, a0);
        EXPECT_EQ(plan->deepest->counter.add, 4);
        EXPECT_EQ(plan->deepest->limit.reg, a3);
        // a0 holds words where t4 does: it takes t4's word at the end of every pass.
        EXPECT_EQ(plan->deepest->words, (std::vector<int>{a0, t4, a3}));
        ASSERT_EQ(plan->lagged.size(), 1u);
        const LaggedRegister& lag = plan->lagged[0];
        EXPECT_EQ(std::tuple(lag.reg, lag.from, lag.add, lag.stride),
                  std::tuple(a0, t4, int64_t{0}, int64_t{16}));
        const LoopWindow expected[] = {{a2, 0, 4, 16, t3, 2, true, 4},
                                       {a0, 0, 4, 16, 0, 0, true, 0, 0, 4, true, 4},
                                       {a1, 0, 4, 0, 0, 0, true, 4, 0, 4, true, 16}};
        ASSERT_EQ(plan->windows.size(), std::size(expected));
        for (size_t i = 0; i < std::size(expected); ++i) {
            const LoopWindow &w = plan->windows[i], &e = expected[i];
            EXPECT_EQ(std::tie(w.base, w.low, w.high, w.stride, w.scaled, w.shift, w.inner, w.innerStride,
                               w.deepest, w.deepestStride),
                      std::tie(e.base, e.low, e.high, e.stride, e.scaled, e.shift, e.inner, e.innerStride,
                               e.deepest, e.deepestStride))
                << i;
        }
        EXPECT_NE(text.find("lo32(r4) + 0x10u == lo32(r12)"), std::string::npos) << text;
        EXPECT_NE(text.find("NXR_ENTER_NEST(loopNest3Ticks(passes, innerPasses, deepestPasses, 32), true, "
                            "V_00100014)"),
                  std::string::npos)
            << text;
        // The counted copy of the whole nest has no yield check at any of its three back edges.
        const size_t counted = text.find("V_00100014:");
        ASSERT_NE(counted, std::string::npos) << text;
        EXPECT_EQ(text.find("NXR_YIELD", counted), std::string::npos) << text;
    }
}

// Two loops that share code, each entered only where the other's back edge lands: each could be
// guarded alone, but their copies would share labels. The translation must stay valid C++.
TEST(LoopGuardPlan, InterleavedLoopsGetOneCopyBetweenThem) {
    const std::vector<uint32_t> code = {beq(0, 0, 0, 3),
                                        kNop,
                                        addiu(a0, a0, 1),
                                        lbu(t0, 0, a1),
                                        bne(a0, a2, 4, 2),
                                        addiu(a1, a1, 1),
                                        bne(a1, a3, 6, 3),
                                        kNop,
                                        kJrRa,
                                        kNop};
    ElfImage image = ElfImage::fromBytes(TinyElf(code).b, "interleaved.elf");
    const DiscoveredProgram program = discoverFunctions(image);
    const GuestFunctionInfo* f = program.functionAt(kBase);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(planLoopGuard(program, *f, kBase + 8, kBase + 16)); // each alone would be guarded
    ASSERT_TRUE(planLoopGuard(program, *f, kBase + 12, kBase + 24));
    std::vector<UntranslatedInstruction> untranslated;
    std::set<uint32_t> references;
    const std::string text = emitFunction(program, *f, untranslated, references, {}, 0); // one form
    const std::regex labelLine("\\n([A-Z]_[0-9a-f]{8}):");
    std::set<std::string> labels;
    size_t count = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), labelLine); it != std::sregex_iterator();
         ++it, ++count)
        labels.insert((*it)[1]);
    EXPECT_GT(count, 0u);
    EXPECT_EQ(labels.size(), count) << text;
    EXPECT_NE(text.find("U_"), std::string::npos); // one of them keeps its copy
}

uint32_t negS(int fd, int fs) {
    return fpu_encoding::fpu(7, fd, fs, 0);
}

// A matrix multiply's nest: t0 counts the outer passes up to a2, the inner loop walks v0 from a0 to
// a3 by 4 and v1 from a1 + 4 * t0 by 16; `before` opens each outer pass, `inner` is the inner body and
// `after` comes between the inner loop's end and t0's step (t1 the outer loop's store pointer).
std::vector<uint32_t> floatNest(std::vector<uint32_t> before, std::vector<uint32_t> inner,
                                std::vector<uint32_t> after) {
    std::vector<uint32_t> code = {addu(t0, 0, 0)};
    code.insert(code.end(), before.begin(), before.end());
    code.insert(code.end(), {sll(v1, t0, 2), addu(v1, a1, v1), addu(v0, a0, 0)});
    const int innerHead = static_cast<int>(code.size());
    code.insert(code.end(), inner.begin(), inner.end());
    code.push_back(addiu(v0, v0, 4));
    code.push_back(bne(v0, a3, static_cast<int>(code.size()), innerHead));
    code.push_back(addiu(v1, v1, 16));
    code.insert(code.end(), after.begin(), after.end());
    code.push_back(addiu(t0, t0, 1));
    code.push_back(bne(t0, a2, static_cast<int>(code.size()), 1));
    code.insert(code.end(), {kNop, kJrRa, kNop});
    return code;
}

TEST(LoopGuardPlan, ProvesTheFloatsOfNestsThatOnlyAccumulateProductsOfInputs) {
    using namespace fpu_encoding;
    const std::vector<uint32_t> loads = {lwc1(0, 0, v0), lwc1(2, 0, v1)};
    auto with = [&](std::vector<uint32_t> more) {
        std::vector<uint32_t> body = loads;
        body.insert(body.end(), more.begin(), more.end());
        return body;
    };
    const std::vector<uint32_t> zeroed = {mtc1(0, 1)}, stored = {swc1(1, 0, t1), addiu(t1, t1, 4)};
    struct Case {
        const char* what;
        std::vector<uint32_t> code;
        bool proven;
        std::vector<int> liveIn;
        size_t scanned = 2, storedWindows = 1;
    };
    const Case cases[] = {
        {"dot products from zero", floatNest(zeroed, with({mul(0, 0, 2), add(1, 1, 0)}), stored), true, {}},
        {"the accumulator subtracts",
         floatNest(zeroed, with({mul(4, 0, 2), sub(1, 1, 4)}), stored),
         true,
         {}},
        {"the accumulator carried in from before the nest",
         floatNest({}, with({mul(0, 0, 2), add(1, 0, 1)}), stored),
         true,
         {1}},
        {"a factor held in a register",
         floatNest(zeroed, with({mul(0, 0, 3), add(1, 1, 0)}), stored),
         true,
         {3}},
        {"a load added as it is", floatNest(zeroed, with({add(1, 1, 0), add(1, 2, 1)}), stored), true, {}},
        {"two products summed anew each pass",
         floatNest({}, with({mul(4, 0, 0), mul(5, 2, 2), add(1, 4, 5)}), stored),
         true,
         {}},
        {"a sum added to itself", floatNest(zeroed, with({mul(0, 0, 2), add(1, 1, 1)}), stored), false, {}},
        {"two accumulators added",
         floatNest(zeroed, with({add(1, 1, 0), add(3, 3, 2), add(1, 1, 3)}), stored),
         false,
         {}},
        {"a product read by a product",
         floatNest(zeroed, with({mul(0, 0, 2), mul(0, 0, 2), add(1, 1, 0)}), stored),
         false,
         {}},
        {"a sum read by a product", floatNest(zeroed, with({add(1, 1, 0), mul(4, 1, 2)}), stored), false, {}},
        {"another float operation",
         floatNest(zeroed, with({negS(0, 0), mul(0, 0, 2), add(1, 1, 0)}), stored),
         false,
         {}},
        {"a register word moved in",
         floatNest({mtc1(t2, 1)}, with({mul(0, 0, 2), add(1, 1, 0)}), stored),
         false,
         {}},
        {"a store through a float load's base",
         floatNest(zeroed, with({mul(0, 0, 2), add(1, 1, 0), swc1(1, 0, v0)}), {}),
         false,
         {}},
        {"a word load beside a float load",
         floatNest(zeroed, with({lw(t2, 4, v1), mul(0, 0, 2), add(1, 1, 0)}), stored),
         false,
         {}},
        {"the accumulator read by the next pass's product",
         floatNest({}, with({mul(0, 0, 1), add(1, 1, 2)}), stored),
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElfImage image = ElfImage::fromBytes(TinyElf(c.code).b, "proof.elf");
        const DiscoveredProgram program = discoverFunctions(image);
        const GuestFunctionInfo* f = program.functionAt(kBase);
        ASSERT_NE(f, nullptr);
        const uint32_t back = kBase + 4 * static_cast<uint32_t>(c.code.size() - 4);
        const std::optional<LoopGuardPlan> plan = planLoopGuard(program, *f, kBase + 4, back);
        ASSERT_TRUE(plan && plan->inner && plan->leavesAtBoundOnly);
        ASSERT_EQ(plan->floatProof.has_value(), c.proven);
        std::vector<UntranslatedInstruction> untranslated;
        std::set<uint32_t> references;
        const std::string text = emitFunction(program, *f, untranslated, references, {}, 0);
        ASSERT_TRUE(untranslated.empty());
        EXPECT_EQ(text.find("loopNestFloatsProven(") != std::string::npos, c.proven) << text;
        const size_t counted = text.find("V_00100004:"), guard = text.find("G_00100004:");
        ASSERT_NE(counted, std::string::npos);
        const std::string countedCopy = text.substr(counted, guard - counted);
        const std::string checkedCopies = text.substr(0, counted);
        // The proven copy has no result tests; the copies with the checks keep theirs.
        EXPECT_EQ(countedCopy.find("Fast") == std::string::npos &&
                      countedCopy.find("Live(") == std::string::npos &&
                      countedCopy.find("ps2FloatSumOr") == std::string::npos,
                  c.proven)
            << countedCopy;
        EXPECT_TRUE(checkedCopies.find("Fast") != std::string::npos ||
                    checkedCopies.find("Live(") != std::string::npos)
            << checkedCopies;
        if (!c.proven)
            continue;
        EXPECT_EQ(plan->floatProof->liveIn, c.liveIn);
        EXPECT_EQ(plan->floatProof->scanned.size(), c.scanned);
        EXPECT_EQ(plan->floatProof->stored.size(), c.storedWindows);
        for (const int n : c.liveIn)
            EXPECT_NE(text.find("ps2FloatInProvenRange(f" + std::to_string(n) + ")"), std::string::npos)
                << text;
    }
}

// In the proven copy the float arithmetic after a pointer step goes first (the host compiler can
// then fold the load before the step into it); the copies with the checks keep the guest's order.
TEST(LoopGuardPlan, ProvenCopyPutsFloatArithmeticBeforeTheStepsBeforeIt) {
    using namespace fpu_encoding;
    const std::vector<uint32_t> code = floatNest(
        {mtc1(0, 1)}, {lwc1(0, 0, v0), lwc1(2, 0, v1), addiu(t2, t2, 8), mul(0, 0, 2), add(1, 1, 0)},
        {swc1(1, 0, t1), addiu(t1, t1, 4)});
    ElfImage image = ElfImage::fromBytes(TinyElf(code).b, "steps.elf");
    const DiscoveredProgram program = discoverFunctions(image);
    const GuestFunctionInfo* f = program.functionAt(kBase);
    ASSERT_NE(f, nullptr);
    std::vector<UntranslatedInstruction> untranslated;
    std::set<uint32_t> references;
    const std::string text = emitFunction(program, *f, untranslated, references, {}, 0);
    const size_t counted = text.find("V_00100004:"), guard = text.find("G_00100004:");
    ASSERT_NE(counted, std::string::npos) << text;
    ASSERT_NE(text.find("loopNestFloatsProven("), std::string::npos) << text;
    const std::string countedCopy = text.substr(counted, guard - counted);
    const std::string checkedCopy = text.substr(0, counted);
    const std::string step = "lo32(r10) + 0x8u";
    ASSERT_NE(countedCopy.find(step), std::string::npos) << countedCopy;
    EXPECT_LT(countedCopy.find("f0 = f0 * f2;"), countedCopy.find(step)) << countedCopy;
    EXPECT_LT(checkedCopy.find(step), checkedCopy.find("ps2FloatMul")) << checkedCopy;
}

} // namespace
} // namespace nxr::gen
