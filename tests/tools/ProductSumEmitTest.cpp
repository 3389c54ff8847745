// Which FPU products the translation leaves untested for the sum after them to cover.

#include "tests/tools/FpuEncoding.h"
#include "tests/tools/TinyElf.h"
#include "tools/generator/CodeEmitter.h"
#include "tools/generator/ElfImage.h"
#include "tools/generator/FunctionDiscovery.h"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace nxr::gen {
namespace {

constexpr int a0 = 4, ra = 31;

using namespace fpu_encoding;

// A branch from word `from` of the code to word `to`.
uint32_t beq(int rs, int rt, int from, int to) {
    return (0x04u << 26) | (static_cast<uint32_t>(rs) << 21) | (static_cast<uint32_t>(rt) << 16) |
           static_cast<uint16_t>(to - from - 1);
}
// BNE and BNEL of a register against zero.
uint32_t bne(int rs, int from, int to) {
    return (0x05u << 26) | (static_cast<uint32_t>(rs) << 21) | static_cast<uint16_t>(to - from - 1);
}
uint32_t bnel(int rs, int from, int to) {
    return (0x15u << 26) | (static_cast<uint32_t>(rs) << 21) | static_cast<uint16_t>(to - from - 1);
}
constexpr int a1 = 5, a2 = 6;
constexpr uint32_t kJrRa = (ra << 21) | 8, kNop = 0;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Sums that cover a product left live in its register: by the helpers of one product over a plain
// register, or written out.
size_t liveSums(const std::string& text) {
    return count(text, "ps2FloatAddLive(") + count(text, "ps2FloatSubLive(") +
           count(text, "ps2FloatSubFromLive(") + count(text, "if (ps2FloatOutsideSumRange(sum))");
}

std::string emitted(std::vector<uint32_t> code) {
    code.push_back(kJrRa);
    code.push_back(kNop);
    ElfImage image = ElfImage::fromBytes(TinyElf(code).b, "products.elf");
    const DiscoveredProgram program = discoverFunctions(image);
    const GuestFunctionInfo* f = program.functionAt(TinyElf::kBase);
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    std::vector<UntranslatedInstruction> untranslated;
    std::set<uint32_t> references;
    return emitFunction(program, *f, untranslated, references, {}, 0);
}

TEST(ProductSum, OnlyAProductTheNextSumAloneReadsGoesUntested) {
    struct Case {
        const char* what;
        std::vector<uint32_t> code; // before the return
        size_t pairs;
    };
    const Case cases[] = {
        {"product then its sum", {mul(4, 1, 2), add(4, 4, 3)}, 1},
        {"the product as the second operand of a difference", {mul(4, 1, 2), sub(4, 3, 4)}, 1},
        {"the product on both sides", {mul(4, 1, 2), add(4, 4, 4)}, 1},
        // (The product between is read again after the sum, so that it is not left live in f5.)
        {"arithmetic between", {mul(4, 1, 2), mul(5, 3, 3), sub(6, 1, 3), add(4, 4, 5), sub(6, 5, 3)}, 1},
        {"the product overwrites its operand", {mul(1, 1, 2), add(1, 1, 3)}, 1},
        // Such a product keeps the operand in a block up to its sum, so its sum must follow it.
        {"the product overwrites its operand, arithmetic between",
         {mul(1, 1, 2), mul(5, 3, 3), add(1, 1, 5), sub(6, 5, 3)},
         0},
        {"two products over their operands, one inside the other",
         {mul(1, 1, 2), mul(3, 3, 4), add(1, 1, 5), add(3, 3, 6)},
         0},
        {"two pairs", {mul(4, 1, 2), add(4, 4, 3), mul(5, 1, 3), sub(5, 5, 4)}, 2},
        {"the sum goes elsewhere, the product read after it", {mul(4, 1, 2), add(5, 4, 3), add(6, 4, 3)}, 0},
        {"the product read before its sum", {mul(4, 1, 2), mul(5, 4, 3), add(4, 4, 3)}, 0},
        {"a product's product", {mul(4, 1, 2), mul(4, 4, 3)}, 0},
        {"an operand changed before the sum", {mul(4, 1, 2), add(1, 1, 3), add(4, 4, 3)}, 0},
        {"a load between", {mul(4, 1, 2), lwc1(5, 0, a0), add(4, 4, 5)}, 0},
        {"the product overwritten first (the second pairs)", {mul(4, 1, 2), mul(4, 3, 3), add(4, 4, 3)}, 1},
        // The sum is a branch target: entered there, the product would not have been made.
        {"a label at the sum", {beq(a0, 0, 0, 3), kNop, mul(4, 1, 2), add(4, 4, 3)}, 0},
        // In a delay slot, with its sum after the branch.
        {"a product in a delay slot", {beq(a0, 0, 0, 3), mul(4, 1, 2), add(4, 4, 3)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = emitted(c.code);
        // A sum that also covers a product left live is written as statements.
        EXPECT_EQ(count(text, "ps2FloatSumOr(") + liveSums(text), c.pairs) << text;
        // As many products go untested, each a plain host multiply.
        const std::regex plain("\\bf[0-9]+ = f[0-9]+ \\* f[0-9]+;");
        EXPECT_EQ(static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), plain),
                                                    std::sregex_iterator())),
                  c.pairs)
            << text;
    }
}

} // namespace
} // namespace nxr::gen

namespace nxr::gen {
namespace {

// A product whose sum goes to another register stays in its own untested where nothing reads it in
// the straight code after the sum, no back edge after it needs it and some way on overwrites it:
// where it is live, an edge into a label flushes it (a statement of its own) and a write-back stores
// it flushed. Where every way on would flush it, that costs what its own test does: it keeps it.
TEST(ProductSum, AProductLeftInItsRegisterIsFlushedWhereItIsLive) {
    struct Case {
        const char* what;
        std::vector<uint32_t> code; // before the return
        size_t live;                // sums covering a product that stays live
        size_t edgeFlushes;         // of f4, before a jump or a label
        bool flushedWriteBack;      // f4 stored flushed
    };
    const Case cases[] = {
        {"the sum goes elsewhere, live to the return", {mul(4, 1, 2), add(5, 4, 3)}, 0, 0, false},
        {"overwritten after its sum", {mul(4, 1, 2), add(5, 4, 3), mtc1(a1, 4)}, 1, 0, false},
        {"overwritten by a load, whose other path writes it back",
         {mul(4, 1, 2), sub(5, 4, 3), lwc1(4, 0, a0)},
         1,
         0,
         true},
        {"two squares into one sum, one of them its own",
         {mul(4, 1, 1), mul(5, 2, 2), add(5, 5, 4), mtc1(a1, 4)},
         1,
         0,
         false},
        {"two products into one sum",
         {mul(4, 1, 1), mul(5, 2, 2), sub(6, 4, 5), mtc1(a1, 4), mtc1(a1, 5)},
         1,
         0,
         false},
        {"a branch after the sum, both ways to the return",
         {mul(4, 1, 2), add(5, 4, 3), beq(a0, 0, 2, 4), kNop},
         0,
         0,
         false},
        {"a branch after the sum, one way overwriting it",
         {mul(4, 1, 2), sub(5, 3, 4), beq(a0, 0, 2, 5), kNop, mtc1(a1, 4), kNop},
         1,
         1,
         false},
        {"a branch after the sum, both ways overwriting it",
         {mul(4, 1, 2), add(5, 4, 3), beq(a0, 0, 2, 5), kNop, mtc1(a1, 4), mtc1(a2, 4)},
         1,
         0,
         false},
        // The dot product's shape: the loop makes the product anew before it reads it, so the back
        // edge keeps it as it is; the exit flushes it, and the yield's write-back stores it flushed.
        {"a sum in the loop branch's delay slot",
         {mtc1(a1, 4), mul(4, 4, 2), bne(a0, 2, 0), add(5, 5, 4)},
         1,
         1,
         true},
        {"a loop that reads the product before making it anew",
         {add(6, 4, 3), mtc1(a1, 4), mul(4, 4, 2), bne(a0, 3, 0), add(5, 5, 4)},
         0,
         0,
         false},
        {"a sum in a likely branch's slot",
         {mtc1(a1, 4), mul(4, 4, 2), bnel(a0, 2, 0), add(5, 5, 4)},
         0,
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = emitted(c.code);
        EXPECT_EQ(liveSums(text), c.live) << text;
        EXPECT_EQ(count(text, "f4 = ps2FloatFlushProduct(f4);\n"), c.edgeFlushes) << text;
        EXPECT_EQ(count(text, "f4 = ps2FloatFlushProduct(f4); NXR_WF(4)") > 0, c.flushedWriteBack) << text;
        // A product that is not left live is tested on its own.
        if (c.live == 0) {
            EXPECT_GT(count(text, "ps2FloatMulFast(f"), 0u) << text;
        }
    }
}

} // namespace
} // namespace nxr::gen

namespace nxr::gen {
namespace {

// A guarded loop whose product of a range-tested sum by a register it leaves alone relies on that
// register's power of two: the guard tests the pattern that every way into the loop gives it (a
// constant, or a word loaded from the read-only data) and the product reads the sum's flag. The
// table's loop is a sum of squares scaled and stored; `scale` sets f8 before it.
TEST(ScaledProduct, OnlyAPowerOfTwoTheGuardCanTestScalesARangeTestedSum) {
    constexpr int t0 = 8, t1 = 9, a3 = 7;
    auto lui = [](int rt, uint32_t imm) { return (0x0Fu << 26) | (static_cast<uint32_t>(rt) << 16) | imm; };
    auto addiu = [](int rt, int rs, uint32_t imm) {
        return (0x09u << 26) | (static_cast<uint32_t>(rs) << 21) | (static_cast<uint32_t>(rt) << 16) | imm;
    };
    auto swc1 = [](int ft, int16_t off, int base) {
        return (0x39u << 26) | (static_cast<uint32_t>(base) << 21) | (static_cast<uint32_t>(ft) << 16) |
               static_cast<uint16_t>(off);
    };
    const uint32_t fromData = lwc1(8, 0, t0), moved = mtc1(t1, 8); // (the load's offset set below)
    struct Case {
        const char* what;
        uint32_t constant;
        uint32_t scale, product;
        std::vector<uint32_t> extra = {}; // in the loop, before its back edge
        bool scaled;
    };
    const Case cases[] = {
        {"one half from the read-only data", 0x3F000000, fromData, mul(0, 0, 8), {}, true},
        {"2^-31, the scale first", 0x30000000, fromData, mul(0, 8, 0), {}, true},
        {"-2^31", 0xCF000000, fromData, mul(0, 0, 8), {}, true},
        {"a constant moved in", 0, moved, mul(0, 0, 8), {}, true},
        {"not a power of two", 0x3FC00000, fromData, mul(0, 0, 8), {}, false},
        {"2^32", 0x4F800000, fromData, mul(0, 0, 8), {}, false},
        {"2^-32", 0x2F800000, fromData, mul(0, 0, 8), {}, false},
        {"loaded through a base the code does not know", 0x3F000000, lwc1(8, 0, a3), mul(0, 0, 8), {}, false},
        {"the scale changed in the loop", 0x3F000000, fromData, mul(0, 0, 8), {add(8, 8, 8)}, false},
        {"a loaded value scaled", 0x3F000000, fromData, mul(0, 1, 8), {}, false},
        {"a product tested with its sum after it", 0x3F000000, fromData, mul(0, 0, 8), {add(0, 0, 1)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> code;
        if (c.scale == moved)
            code.push_back(lui(t1, 0x3F00));
        code.insert(code.end(), {lui(t0, TinyElf::kBase >> 16), c.scale});
        const int head = static_cast<int>(code.size());
        code.insert(code.end(),
                    {lwc1(1, 0, a0), lwc1(2, 4, a0), mul(0, 1, 1), mul(3, 2, 2), add(0, 0, 3), c.product});
        code.insert(code.end(), c.extra.begin(), c.extra.end());
        code.insert(code.end(), {swc1(0, 8, a0), addiu(a0, a0, 12)});
        const int back = static_cast<int>(code.size());
        code.insert(code.end(),
                    {(0x05u << 26) | (a0 << 21) | (a1 << 16) | static_cast<uint16_t>(head - back - 1), kNop,
                     kJrRa, kNop});
        // The constant lies after the return, where the loads from the data find it.
        for (uint32_t& w : code) {
            if (w == fromData)
                w = lwc1(8, static_cast<int16_t>(4 * code.size()), t0);
        }
        code.push_back(c.constant);
        ElfImage elf = ElfImage::fromBytes(TinyElf(code).b, "scaled.elf");
        const DiscoveredProgram program = discoverFunctions(elf);
        std::vector<UntranslatedInstruction> untranslated;
        std::set<uint32_t> references;
        const std::string text =
            emitFunction(program, *program.functionAt(TinyElf::kBase), untranslated, references, {}, 0);
        EXPECT_EQ(count(text, "ps2FloatMulScaled("), c.scaled ? 1u : 0u) << text;
        // The guard tests it after its windows (the resume tests a constant of its own).
        EXPECT_EQ(count(text, "passes) && ps2FloatBits(f8) == "), c.scaled ? 1u : 0u) << text;
    }
}

} // namespace
} // namespace nxr::gen

namespace nxr::gen {
namespace {

// A product in a guarded loop's copy that replaces an operand the same pass loaded: its out-of-line
// path reads that operand from RDRAM again, where every way to the product passes the load and
// nothing between could change the word, the register or the load's base.
TEST(ReloadingProduct, OnlyAnOperandEveryWayLoadsUnchangedIsReadAgain) {
    constexpr int t0 = 8;
    auto addiu = [](int rt, int rs, int16_t imm) {
        return (0x09u << 26) | (static_cast<uint32_t>(rs) << 21) | (static_cast<uint32_t>(rt) << 16) |
               static_cast<uint16_t>(imm);
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> before, body; // body: from the loop's head up to its back edge
        std::set<std::string> products;     // as written in each copy
        bool likely = false;                // a BNEL back edge that loads f1 in its delay slot
    };
    const uint32_t step = addiu(a0, a0, 12);
    const Case cases[] = {
        {"the first operand",
         {},
         {lwc1(1, 0, a0), lwc1(2, 4, a0), mul(1, 1, 2), swc1(1, 8, a0), step},
         {"f1 = ps2FloatMulFastAgain(f1, f2, rdram, lo32(r4), 0, 1);"}},
        {"the second operand",
         {},
         {lwc1(1, 0, a0), lwc1(2, 4, a0), mul(2, 1, 2), swc1(2, 8, a0), step},
         {"f2 = ps2FloatMulFastAgain(f1, f2, rdram, lo32(r4), 4, 2);"}},
        {"a square",
         {},
         {lwc1(1, 0, a0), mul(1, 1, 1), swc1(1, 8, a0), step},
         {"f1 = ps2FloatMulFastAgain(f1, f1, rdram, lo32(r4), 0, 3);"}},
        {"other work between",
         {},
         {lwc1(1, 0, a0), lwc1(2, 4, a0), add(3, 2, 2), addiu(t0, t0, 1), mul(1, 1, 3), swc1(1, 8, a0), step},
         {"f1 = ps2FloatMulFastAgain(f1, f3, rdram, lo32(r4), 0, 1);"}},
        {"a store between",
         {},
         {lwc1(1, 0, a0), lwc1(2, 4, a0), swc1(2, 12, a0), mul(1, 1, 2), swc1(1, 8, a0), step},
         {}},
        {"the register written between",
         {},
         {lwc1(1, 0, a0), lwc1(2, 4, a0), add(1, 1, 2), mul(1, 1, 2), swc1(1, 8, a0), step},
         {}},
        {"the base moved between",
         {},
         {lwc1(1, 0, a0), step, lwc1(2, -8, a0), mul(1, 1, 2), swc1(1, -4, a0)},
         {}},
        {"a product into another register",
         {},
         {lwc1(1, 0, a0), lwc1(2, 4, a0), mul(3, 1, 2), swc1(3, 8, a0), step},
         {}},
        {"a way around the load",
         {},
         {lwc1(2, 4, a0), beq(a2, 0, 1, 4), kNop, lwc1(1, 0, a0), mul(1, 1, 2), swc1(1, 8, a0), step},
         {}},
        {"the load in a likely branch's delay slot",
         {},
         {lwc1(2, 4, a0), bnel(a2, 1, 3), lwc1(1, 0, a0), mul(1, 1, 2), swc1(1, 8, a0), step},
         {}},
        {"loaded in the pass before",
         {lwc1(1, 0, a0)},
         {lwc1(2, 4, a0), mul(1, 1, 2), swc1(1, 8, a0), step},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> code = c.before; // (the body's branches count from word 0: no words before)
        const int head = static_cast<int>(code.size());
        code.insert(code.end(), c.body.begin(), c.body.end());
        const int back = static_cast<int>(code.size());
        const uint32_t edge = (c.likely ? 0x15u : 0x05u) << 26 | (a0 << 21) | (a1 << 16) |
                              static_cast<uint16_t>(head - back - 1);
        code.insert(code.end(), {edge, c.likely ? lwc1(1, 0, a0) : kNop});
        const std::string text = emitted(code);
        // Each case has its guarded copy: a refusal is the rule's, not the guard's.
        EXPECT_NE(text.find("goto U_"), std::string::npos) << text;
        std::set<std::string> products;
        for (size_t at = text.find("ps2FloatMulFastAgain("); at != std::string::npos;
             at = text.find("ps2FloatMulFastAgain(", at + 1)) {
            const size_t from = text.rfind('\n', at) + 1;
            products.insert(text.substr(from, text.find('\n', at) - from));
        }
        EXPECT_EQ(products, c.products) << text;
    }
}

} // namespace
} // namespace nxr::gen
