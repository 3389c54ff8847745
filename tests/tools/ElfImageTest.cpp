#include "tools/generator/ElfImage.h"

#include "tests/tools/TinyElf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace nxr::gen {
namespace {

TEST(ElfImage, ReadsSegmentsSectionsAndSymbols) {
    ElfImage image = ElfImage::fromBytes(TinyElf().b, "tiny");
    EXPECT_EQ(image.entry(), 0x100000u);
    ASSERT_EQ(image.segments().size(), 1u);
    EXPECT_TRUE(image.segments()[0].executable());
    ASSERT_EQ(image.sections().size(), 5u);
    EXPECT_EQ(image.sections()[1].name, ".text");
    ASSERT_EQ(image.symbols().size(), 2u);
    EXPECT_EQ(image.symbols()[1].name, "start");
    EXPECT_TRUE(image.symbols()[1].isFunction());
    EXPECT_EQ(image.readWord(0x100000), 0x03E00008u);
    EXPECT_EQ(image.readWord(0x100006), std::nullopt); // straddles the end of the file data
    EXPECT_TRUE(image.isCode(0x100004));
    EXPECT_FALSE(image.isCode(0x100008));
}

TEST(ElfImage, RejectsMalformedFilesWithAClearError) {
    struct Case {
        const char* what;
        std::function<void(TinyElf&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"empty file", [](TinyElf& e) { e.b.clear(); }, "too small"},
        {"truncated header", [](TinyElf& e) { e.b.resize(40); }, "too small"},
        {"bad magic", [](TinyElf& e) { e.b[1] = 'X'; }, "bad magic"},
        {"64-bit class", [](TinyElf& e) { e.b[4] = 2; }, "not a 32-bit"},
        {"big endian", [](TinyElf& e) { e.b[5] = 2; }, "not a little-endian"},
        {"other machine", [](TinyElf& e) { e.put16(18, 40); }, "not a MIPS"},
        {"program headers past the end", [](TinyElf& e) { e.put32(28, 0xFFFFFFF0); }, "program header table"},
        {"many program headers", [](TinyElf& e) { e.put16(44, 0xFFFF); }, "program header table"},
        {"short program header entries", [](TinyElf& e) { e.put16(42, 8); }, "entries too small"},
        {"segment data past the end", [](TinyElf& e) { e.put32(TinyElf::kPhoff + 16, 0x7FFFFFFF); },
         "outside the file"},
        {"file size above memory size", [](TinyElf& e) { e.put32(TinyElf::kPhoff + 20, 4); },
         "more file data"},
        {"segment wraps the address space", [](TinyElf& e) { e.put32(TinyElf::kPhoff + 8, 0xFFFFFFFC); },
         "wraps"},
        {"section headers past the end", [](TinyElf& e) { e.put32(32, 0x7FFFFFF0); }, "section header table"},
        {"section data past the end", [](TinyElf& e) { e.put32(TinyElf::kShoff + 40 + 20, 0x10000); },
         "section 1"},
        {"section name outside the string table", [](TinyElf& e) { e.put32(TinyElf::kShoff + 40, 500); },
         "string offset"},
        {"unterminated string table", [](TinyElf& e) { e.put32(TinyElf::kShoff + 4 * 40 + 20, 32); },
         "unterminated"},
        {"symbol table linked to a missing section",
         [](TinyElf& e) { e.put32(TinyElf::kShoff + 2 * 40 + 24, 99); }, "missing string table"},
        {"symbol name outside the string table", [](TinyElf& e) { e.put32(TinyElf::kSymtab + 16, 4000); },
         "string offset"},
        {"short symbol entries", [](TinyElf& e) { e.put32(TinyElf::kShoff + 2 * 40 + 36, 4); },
         "entries too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TinyElf elf;
        c.damage(elf);
        try {
            ElfImage::fromBytes(elf.b, "bad.elf");
            ADD_FAILURE() << "accepted";
        } catch (const ElfError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("bad.elf: ", 0), 0u) << e.what();
        }
    }
}

TEST(ElfImage, MissingFileIsAnError) {
    EXPECT_THROW(ElfImage::fromFile("/nonexistent/boot.elf"), ElfError);
}

TEST(ElfImage, ReadsARealGuestProgram) {
    ElfImage image = ElfImage::fromFile(TOOLCHAIN_PROBE_ELF);
    EXPECT_EQ(image.entry(), 0x100008u);
    bool sawMain = false;
    for (const ElfSymbol& sym : image.symbols()) {
        sawMain |= sym.name == "main" && sym.isFunction();
    }
    EXPECT_TRUE(sawMain);
    EXPECT_TRUE(image.isCode(0x100008));
}

} // namespace
} // namespace nxr::gen
