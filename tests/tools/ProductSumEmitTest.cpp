// Which FPU products the translation leaves untested for the sum after them to cover.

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

uint32_t fpu(uint32_t funct, int fd, int fs, int ft) {
    return (0x11u << 26) | (0x10u << 21) | (static_cast<uint32_t>(ft) << 16) |
           (static_cast<uint32_t>(fs) << 11) | (static_cast<uint32_t>(fd) << 6) | funct;
}
uint32_t add(int fd, int fs, int ft) {
    return fpu(0, fd, fs, ft);
}
uint32_t sub(int fd, int fs, int ft) {
    return fpu(1, fd, fs, ft);
}
uint32_t mul(int fd, int fs, int ft) {
    return fpu(2, fd, fs, ft);
}
uint32_t lwc1(int ft, int16_t off, int base) {
    return (0x31u << 26) | (static_cast<uint32_t>(base) << 21) | (static_cast<uint32_t>(ft) << 16) |
           static_cast<uint16_t>(off);
}
// A branch from word `from` of the code to word `to`.
uint32_t beq(int rs, int rt, int from, int to) {
    return (0x04u << 26) | (static_cast<uint32_t>(rs) << 21) | (static_cast<uint32_t>(rt) << 16) |
           static_cast<uint16_t>(to - from - 1);
}
constexpr uint32_t kJrRa = (ra << 21) | 8, kNop = 0;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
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
        {"arithmetic between", {mul(4, 1, 2), mul(5, 3, 3), sub(6, 1, 3), add(4, 4, 5)}, 1},
        {"the product overwrites its operand", {mul(1, 1, 2), add(1, 1, 3)}, 1},
        // Such a product keeps the operand in a block up to its sum, so its sum must follow it.
        {"the product overwrites its operand, arithmetic between",
         {mul(1, 1, 2), mul(5, 3, 3), add(1, 1, 5)},
         0},
        {"two products over their operands, one inside the other",
         {mul(1, 1, 2), mul(3, 3, 4), add(1, 1, 5), add(3, 3, 6)},
         0},
        {"two pairs", {mul(4, 1, 2), add(4, 4, 3), mul(5, 1, 3), sub(5, 5, 4)}, 2},
        {"the sum goes elsewhere", {mul(4, 1, 2), add(5, 4, 3)}, 0},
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
        std::vector<uint32_t> code = c.code;
        code.push_back(kJrRa);
        code.push_back(kNop);
        ElfImage image = ElfImage::fromBytes(TinyElf(code).b, "products.elf");
        const DiscoveredProgram program = discoverFunctions(image);
        const GuestFunctionInfo* f = program.functionAt(TinyElf::kBase);
        ASSERT_NE(f, nullptr);
        std::vector<UntranslatedInstruction> untranslated;
        std::set<uint32_t> references;
        const std::string text = emitFunction(program, *f, untranslated, references, {}, 0);
        EXPECT_EQ(count(text, "ps2FloatSumOr("), c.pairs) << text;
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
