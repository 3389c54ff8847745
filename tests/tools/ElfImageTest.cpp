#include "tools/generator/ElfImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace nxr::gen {
namespace {

// A minimal executable: ELF header, one executable PT_LOAD of two words at 0x100000, and the
// sections .text, .symtab, .strtab and .shstrtab. Offsets are fixed so that cases can patch them.
struct TinyElf {
    static constexpr uint32_t kPhoff = 52, kText = 84, kSymtab = 92, kStrtab = 124, kShstr = 136,
                              kShoff = 176;
    std::vector<uint8_t> b = std::vector<uint8_t>(kShoff + 5 * 40, 0);

    void put16(size_t at, uint32_t v) { b[at] = v & 0xFF, b[at + 1] = (v >> 8) & 0xFF; }
    void put32(size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); }
    void section(int i, uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t off,
                 uint32_t size, uint32_t link, uint32_t entsize) {
        size_t s = kShoff + i * 40;
        put32(s, name), put32(s + 4, type), put32(s + 8, flags), put32(s + 12, addr);
        put32(s + 16, off), put32(s + 20, size), put32(s + 24, link), put32(s + 36, entsize);
    }

    TinyElf() {
        std::memcpy(b.data(),
                    "\x7F"
                    "ELF\x01\x01\x01",
                    7);
        put16(16, 2), put16(18, 8), put32(20, 1), put32(24, 0x100000);
        put32(28, kPhoff), put32(32, kShoff), put16(40, 52), put16(42, 32), put16(44, 1);
        put16(46, 40), put16(48, 5), put16(50, 4);
        // PT_LOAD R+X of the two text words.
        put32(kPhoff, 1), put32(kPhoff + 4, kText), put32(kPhoff + 8, 0x100000);
        put32(kPhoff + 16, 8), put32(kPhoff + 20, 8), put32(kPhoff + 24, 5);
        put32(kText, 0x03E00008), put32(kText + 4, 0); // jr ra; nop
        // Symbol 1: "start", a function at 0x100000 of 8 bytes in section 1.
        put32(kSymtab + 16, 1), put32(kSymtab + 20, 0x100000), put32(kSymtab + 24, 8);
        b[kSymtab + 28] = 0x12, put16(kSymtab + 30, 1);
        std::memcpy(&b[kStrtab], "\0start\0", 7);
        std::memcpy(&b[kShstr], "\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
        section(1, 1, 1, 6, 0x100000, kText, 8, 0, 0);
        section(2, 7, 2, 0, 0, kSymtab, 32, 3, 16);
        section(3, 15, 3, 0, 0, kStrtab, 7, 0, 0);
        section(4, 23, 3, 0, 0, kShstr, 33, 0, 0);
    }
};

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
