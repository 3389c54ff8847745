/*
 * Checks how an ELF image is loaded, from bytes in memory and from a path. A small valid ELF built
 * in memory shows what a good file reads as, and damaged copies of it must be refused with an
 * ElfError. The message is part of the contract: it starts with the name or path given to the
 * loader, then a colon and the reason, so the tests compare text and not just the exception type.
 * The path tests add files that must be turned away for what they are: missing, a directory, a
 * FIFO or too large. A real guest program closes the set.
 */
#include "tools/generator/ElfImage.h"

#include "tests/support/TempFolder.h"
#include "tests/tools/TinyElf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>

namespace nxr::gen {
namespace {

TEST(ElfImage, ReadsSegmentsSectionsAndSymbols) {
    ElfImage image = ElfImage::fromBytes(TinyElf().b, "tiny");
    EXPECT_EQ(image.entry(), 0x100000u);
    ASSERT_EQ(image.segments().size(), 1u);
    EXPECT_TRUE(image.segments()[0].executable());
    // The count includes the reserved null section at index 0, which is why .text is found at
    // index 1; the symbol table likewise keeps its null symbol, so "start" is symbol 1.
    ASSERT_EQ(image.sections().size(), 5u);
    EXPECT_EQ(image.sections()[1].name, ".text");
    ASSERT_EQ(image.symbols().size(), 2u);
    EXPECT_EQ(image.symbols()[1].name, "start");
    EXPECT_TRUE(image.symbols()[1].isFunction());
    EXPECT_EQ(image.readWord(0x100000), 0x03E00008u);
    EXPECT_EQ(image.readWord(0x100006), std::nullopt); // straddles the end of the file data
    // The code is two words long, 0x100000 to 0x100007: 0x100004 is its last instruction and
    // 0x100008 the first address past it.
    EXPECT_TRUE(image.isCode(0x100004));
    EXPECT_FALSE(image.isCode(0x100008));
}

TEST(ElfImage, RejectsMalformedFilesWithAClearError) {
    struct Case {
        const char* what;
        std::function<void(TinyElf&)> damage;
        const char* message;
    };
    // Offsets are those of the ELF32 layout. A section header takes 40 bytes, so kShoff + 2 * 40 +
    // 24 is byte 24 of header 2, its link field; within a header, 4 is the type, 16 the file
    // offset, 20 the size and 36 the entry size. In a program header 8 is the virtual address, 16
    // the size in the file and 20 the size in memory.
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
        // Sections of type 0 are not checked with the others, but may still be named as tables.
        {"section names from a type-0 section outside the file",
         [](TinyElf& e) {
             // The type must become 0 as well as the offset going bad: with its old type the
             // section would be caught by the general section check, and the string table's own
             // bounds check would go untested.
             e.put32(TinyElf::kShoff + 4 * 40 + 4, 0);
             e.put32(TinyElf::kShoff + 4 * 40 + 16, 0xFFFFFF00);
         },
         "string table data lies outside the file"},
        {"symbol names from a type-0 section outside the file",
         [](TinyElf& e) {
             // Section 3 holds the symbol names, section 4 the section names, so this reaches the
             // same check by way of the symbol table's link.
             e.put32(TinyElf::kShoff + 3 * 40 + 4, 0);
             e.put32(TinyElf::kShoff + 3 * 40 + 16, 0x7FFFFFF0);
         },
         "string table data lies outside the file"},
        {"string table of type NOBITS", [](TinyElf& e) { e.put32(TinyElf::kShoff + 4 * 40 + 4, 8); },
         "string table data lies outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh image for each case keeps one case's damage from reaching the next.
        TinyElf elf;
        c.damage(elf);
        try {
            ElfImage::fromBytes(elf.b, "bad.elf");
            ADD_FAILURE() << "accepted";
        } catch (const ElfError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(std::string(e.what()).rfind("bad.elf: ", 0), 0u) << e.what();
        }
    }
}

// The header, three section headers and nothing else: the section names come from a section of
// type 0 whose data lies 4 GiB past the file.
std::vector<uint8_t> craftedSectionNameFile() {
    // 172 = 52 bytes of ELF header + 3 section headers of 40.
    std::vector<uint8_t> b(172, 0);
    auto put16 = [&](size_t at, uint32_t v) { b[at] = v & 0xFF, b[at + 1] = (v >> 8) & 0xFF; };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    // The literal is split after \x7F because E is a hex digit: joined, the escape would swallow
    // it. The last three bytes select 32-bit, little-endian and version 1.
    std::memcpy(b.data(),
                "\x7F"
                "ELF\x01\x01\x01",
                7);
    put16(16, 2), put16(18, 8), put32(20, 1), put32(24, 0x100000), put32(32, 52);
    // The program header count at 44 stays 0. There are 3 section headers, and index 1 names the
    // section that holds the section names.
    put16(40, 52), put16(42, 32), put16(46, 40), put16(48, 3), put16(50, 1);
    // Offset and size add up to exactly 2^32, so a sum kept in 32 bits would wrap to 0 and pass a
    // bounds check.
    put32(52 + 40 + 16, 0xFFFFFF00), put32(52 + 40 + 20, 0x100);
    return b;
}

TEST(ElfImage, CraftedSectionNameTableIsAnErrorNotACrash) {
    test::TempFolder folder;
    const std::string path = (folder.path() / "crafted.elf").string();
    const std::vector<uint8_t> bytes = craftedSectionNameFile();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    try {
        ElfImage::fromFile(path);
        ADD_FAILURE() << "accepted";
    } catch (const ElfError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": string table data lies outside the file");
    }
}

TEST(ElfImage, OnlyRegularFilesAreRead) {
    test::TempFolder folder;
    auto messageOf = [](const std::string& path) -> std::string {
        try {
            ElfImage::fromFile(path);
        } catch (const ElfError& e) {
            return e.what();
        }
        return "accepted";
    };
    // Only the beginning is compared, so the text after "cannot open file" may vary.
    EXPECT_EQ(messageOf("/nonexistent/boot.elf").rfind("/nonexistent/boot.elf: cannot open file", 0), 0u);
    const std::string dir = (folder.path() / "SLUS_990.17").string();
    std::filesystem::create_directory(dir);
    EXPECT_EQ(messageOf(dir), dir + ": is a directory, not a file");

    // Opening a FIFO for reading waits for a writer; the reader must refuse it instead.
    const std::string fifo = (folder.path() / "boot.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The async policy forces a separate thread; a deferred call would never become ready in the
    // wait below.
    auto refused = std::async(std::launch::async, messageOf, fifo);
    if (refused.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Release the blocked reader so that the test can end.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when no reader has the FIFO open, so there may be
        // no descriptor to close.
        if (writer >= 0)
            ::close(writer);
        ADD_FAILURE() << "the reader blocked on a FIFO";
    }
    // get() waits for the thread, so a reader still blocked here would hang the test.
    EXPECT_EQ(refused.get(), fifo + ": is not a regular file");
}

TEST(ElfImage, FilesPastTheSizeBoundAreRefused) {
    test::TempFolder folder;
    const std::string path = (folder.path() / "big.bin").string();
    {
        // 300 MiB of zeros, sparse: refused on its size before anything is read.
        std::ofstream out(path, std::ios::binary);
        // Seeking to 314,572,799 and writing one byte gives a file of exactly 300 MiB; the inner
        // scope closes it before the load.
        out.seekp((300 << 20) - 1);
        out.put('\0');
    }
    try {
        ElfImage::fromFile(path);
        ADD_FAILURE() << "accepted";
    } catch (const ElfError& e) {
        EXPECT_NE(std::string(e.what()).find("file too large"), std::string::npos) << e.what();
    }
}

TEST(ElfImage, ReadsARealGuestProgram) {
    ElfImage image = ElfImage::fromFile(TOOLCHAIN_PROBE_ELF);
    EXPECT_EQ(image.entry(), 0x100008u);
    bool sawMain = false;
    for (const ElfSymbol& sym : image.symbols()) {
        // The name alone is not enough: the symbol must also be typed as a function.
        sawMain |= sym.name == "main" && sym.isFunction();
    }
    EXPECT_TRUE(sawMain);
    EXPECT_TRUE(image.isCode(0x100008));
}

} // namespace
} // namespace nxr::gen
