/*
 * Checks that the ELF loader puts good images where they belong in emulated memory, refuses
 * malformed ones with an exact message, and attaches a CRC when it loads from a path. ElfBuilder
 * assembles an image as a string, the string becomes a stream for loadElfImage, and the loader
 * writes through a PS2MemoryElfTarget into a PS2Memory whose bytes the tests then compare. That
 * memory has to be initialized before a load can succeed. Tests of loadElfFile and of the file CRC
 * use real files in a temporary folder, and the heap-start arithmetic is tested directly.
 */
#include "nxrRuntime/runtime/ElfLoader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "nxrRuntime/common/FileCrc32.h"
#include "nxrRuntime/runtime/PS2MemoryElfTarget.h"
#include "tests/support/ElfBuilder.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TempFolder.h"

namespace nxr {
namespace {

using test::ElfBuilder;
using test::ElfSegment;
using test::patternBytes;
using test::segmentAt;

// GoogleTest builds a new fixture for each test, so bytes, code regions and TLB entries left by
// one test cannot reach another.
class ElfLoaderTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on to dereference
    // memory that failed to allocate.
    void SetUp() override { ASSERT_TRUE(memory.initialize(kRdramSize)); }

    // Loads from a string stream, so no file is needed. The name "game.elf" is just a label, but
    // the "too small" message repeats it, so changing it breaks that expectation in badElfCases.
    ElfLoadResult load(const std::string& image) {
        std::istringstream file(image);
        return loadElfImage(file, "game.elf", target);
    }

    // Must stay declared before target: members are constructed in declaration order, and target
    // is built from this object.
    PS2Memory memory;
    PS2MemoryElfTarget target{memory};
};

TEST_F(ElfLoaderTest, LoadsSegmentsIntoRdramAndScratchpad) {
    const std::string code = patternBytes(0x123, 1);
    const std::string data = patternBytes(0x40, 2);
    const std::string spr = patternBytes(0x4000, 3);
    // Dirty both ranges first. Without the 0xAA fill, the zero checks below would also pass if the
    // loader never cleared the tails.
    std::memset(memory.rdram + 0x200000, 0xAA, 0x100);
    std::memset(memory.rdram + 0x300000, 0xAA, 0x100);
    ElfBuilder elf;
    elf.entry = 0x100008;
    // Flags are the ELF permission bits: execute 1, write 2, read 4. So 5 is read and execute, 6
    // is read and write, and 7 is all three. Type 4 is a note segment, not a loadable one.
    elf.add(segmentAt(0x100000, code).withFlags(5))
        // Kernel-segment mirror, data only, with a zeroed tail.
        .add(segmentAt(0x80200000, data).withMemsz(0x100).withFlags(6))
        // The whole scratchpad.
        .add(segmentAt(0x70000000, spr).withFlags(6))
        // No file bytes at all: only zeroes, still a loaded segment.
        .add(segmentAt(0x300000).withMemsz(0x100).withFlags(7))
        // Not loadable, or empty: skipped without a word.
        .add(segmentAt(0x400000, "note").withType(4))
        .add(segmentAt(0x500000).withMemsz(0));
    const ElfLoadResult r = load(elf.build());
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(r.entry, 0x100008u);
    EXPECT_EQ(0, std::memcmp(memory.rdram + 0x100000, code.data(), code.size()));
    EXPECT_EQ(0, std::memcmp(memory.rdram + 0x200000, data.data(), data.size()));
    // The mirror address 0x80200000 lands at RDRAM offset 0x200000. Its 0x40 file bytes are
    // followed by 0x100 - 0x40 = 0xC0 zeroes, starting at 0x200040.
    EXPECT_EQ(std::string(0xC0, '\0'), std::string(reinterpret_cast<char*>(memory.rdram) + 0x200040, 0xC0));
    EXPECT_EQ(std::string(0x100, '\0'), std::string(reinterpret_cast<char*>(memory.rdram) + 0x300000, 0x100));
    EXPECT_EQ(0, std::memcmp(memory.scratchpad, spr.data(), spr.size()));
    // Only the executable segment's file bytes are code.
    EXPECT_EQ(r.codeRegions, (std::vector<ElfCodeRange>{{0x100000, 0x100123}}));
    // Code ranges are half-open: 0x100000 + 0x123 = 0x100123 is the first address outside. The
    // segment at 0x300000 is executable too, but has no file bytes and so adds no range.
    EXPECT_TRUE(memory.isCodeAddress(0x100122));
    EXPECT_FALSE(memory.isCodeAddress(0x100123));
    // The end counts memsz, not filesz: 0x300000 + 0x100. The skipped segments at 0x400000 and
    // 0x500000 must not raise it.
    EXPECT_EQ(r.highestRdramEnd, 0x300100u);
    EXPECT_EQ(r.suggestedHeapStart, 0x301100u);
    // These bounds are virtual addresses as written in the file, before translation, so the mirror
    // segment gives the highest end: 0x80200000 + 0x100.
    EXPECT_EQ(r.lowestVirtualAddress, 0x100000u);
    EXPECT_EQ(r.highestVirtualEnd, 0x80200100u);
}

TEST_F(ElfLoaderTest, SecondScratchpadWindowLandsInTheScratchpad) {
    const std::string bytes = patternBytes(0x80, 9);
    const ElfLoadResult r = load(ElfBuilder().add(segmentAt(0xF0000100, bytes).withFlags(6)).build());
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(0, std::memcmp(memory.scratchpad + 0x100, bytes.data(), bytes.size()));
    // RDRAM at the same offset must still be zero, which shows that the address was not simply
    // masked down into RDRAM.
    EXPECT_EQ(std::string(0x80, '\0'), std::string(reinterpret_cast<char*>(memory.rdram) + 0x100, 0x80));
    // With no segment in RDRAM the result is still 0x100000, the end of the runtime's reserved
    // area, and not zero.
    EXPECT_EQ(r.highestRdramEnd, 0x100000u); // the scratchpad is not RDRAM
}

// A segment without file bytes gets a notice where one with bytes would fail the load; compare
// "past RDRAM" in badElfCases, which has the same address and memsz. A successful load can
// therefore carry messages, so ok is what decides.
TEST_F(ElfLoaderTest, EmptySegmentsOutsideTheirMemoryAreSkipped) {
    ElfBuilder elf;
    elf.add(segmentAt(0x1FFFF00).withMemsz(0x200))
        .add(segmentAt(0x80000).withMemsz(0x10))
        .add(segmentAt(0x100000, "code"));
    const ElfLoadResult r = load(elf.build());
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.messages,
              (std::vector<std::string>{
                  "ELF segment 0 is empty and outside RDRAM (vaddr=0x1ffff00 memsz=0x200), skipping.",
                  "ELF segment 1 is empty and overlaps the runtime's reserved RDRAM below 0x100000 "
                  "(vaddr=0x80000 memsz=0x10), skipping.",
              }));
    // Only the third segment counts: 0x100000 plus the four bytes of "code".
    EXPECT_EQ(r.highestRdramEnd, 0x100004u);
}

// The heap starts 0x1000 past the end, rounded up to 16 and capped at the RDRAM size. For example,
// 0x1A3F2C + 0x1000 = 0x1A4F2C, which rounds to 0x1A4F30. The last input would wrap to 0xFFF in
// 32-bit arithmetic and must still give the cap.
TEST(ElfHeapStart, SuggestedHeapStart) {
    EXPECT_EQ(suggestedHeapStart(0x1A3F2C), 0x1A4F30u);
    EXPECT_EQ(suggestedHeapStart(0x100000), 0x101000u);
    EXPECT_EQ(suggestedHeapStart(0x1FFF000), 0x2000000u);
    EXPECT_EQ(suggestedHeapStart(0x1FFF001), 0x2000000u);
    EXPECT_EQ(suggestedHeapStart(0xFFFFFFFF), 0x2000000u);
}

// One malformed image with the complete error text expected for it; what only labels the case in
// test output.
struct BadElf {
    const char* what;
    std::string image;
    std::string message;
};

std::vector<BadElf> badElfCases() {
    const std::string code = patternBytes(0x10, 4);
    // Starts from an image that would load and lets the case alter builder fields before build(),
    // so the failure comes from that change alone.
    auto with = [](auto change) {
        ElfBuilder elf;
        elf.add(segmentAt(0x100000, patternBytes(0x10, 4)));
        change(elf);
        return elf.build();
    };
    // Puts a good segment first, so the one under test has index 1. That is why the messages below
    // say "ELF segment 1".
    auto segment = [](ElfSegment s) {
        ElfBuilder elf;
        elf.add(segmentAt(0x100000, "good")).add(std::move(s));
        return elf.build();
    };
    // Each case breaks a limit by a small step where it can. 51 bytes is one short of the 52-byte
    // ELF32 header. For "past RDRAM", 0x1FFFF00 + 0x200 = 0x2000100 passes the end at 0x2000000.
    // For the second scratchpad window, offset 0x3FF8 + 0x10 = 0x4008 passes 0x4000. The TLB case
    // relies on the fixture mapping no page.
    return {
        {"51 bytes", ElfBuilder().build().substr(0, 51), "ELF file is too small: game.elf"},
        {"magic", with([](ElfBuilder& e) { e.magic = 0x464C457E; }), "Invalid ELF magic number"},
        {"64-bit", with([](ElfBuilder& e) { e.fileClass = 2; }),
         "Unsupported ELF format (expected 32-bit little-endian)."},
        {"big-endian", with([](ElfBuilder& e) { e.dataEncoding = 2; }),
         "Unsupported ELF format (expected 32-bit little-endian)."},
        {"relocatable", with([](ElfBuilder& e) { e.type = 1; }), "Not a MIPS executable ELF file"},
        {"x86", with([](ElfBuilder& e) { e.machine = 3; }), "Not a MIPS executable ELF file"},
        {"short entries", with([](ElfBuilder& e) { e.entrySize = 16; }),
         "Unsupported ELF program-header entry size: 16"},
        {"no headers", with([](ElfBuilder& e) {
             // An entry size of 0 is accepted when the header count is 0: the expected message is
             // about missing segments, not about the entry size.
             e.headerCount = 0;
             e.entrySize = 0;
         }),
         "ELF contains no loadable PT_LOAD segments."},
        {"table past the end", with([](ElfBuilder& e) { e.headerCount = 3; }),
         "ELF program-header table is out of range."},
        // In 32 bits this offset plus the table size wraps to a small number.
        {"table offset wraps", with([](ElfBuilder& e) { e.tableOffsetField = 0xFFFFFFF0u; }),
         "ELF program-header table is out of range."},
        {"filesz > memsz", segment(segmentAt(0x200000, code).withMemsz(0xF)),
         "ELF segment 1 has filesz > memsz."},
        {"payload past the end", segment(segmentAt(0x200000, code).withFilesz(0x1000).withMemsz(0x1000)),
         "ELF segment 1 exceeds file bounds."},
        // p_offset 0xFFFFFF00 + p_filesz 0x200 wraps in 32 bits.
        {"payload offset wraps",
         segment(segmentAt(0x200000).withOffset(0xFFFFFF00u).withFilesz(0x200).withMemsz(0x200)),
         "ELF segment 1 exceeds file bounds."},
        {"TLB miss", segment(segmentAt(0xC0000000u, code)),
         "Failed to translate ELF segment 1 virtual address 0xc0000000: TLB miss for address: 0xc0000000"},
        {"past RDRAM", segment(segmentAt(0x1FFFF00, code).withMemsz(0x200)),
         "ELF segment 1 exceeds RDRAM bounds (vaddr=0x1ffff00 memsz=0x200)."},
        // o + memsz wraps in 32 bits; the tail would be gigabytes of zeroes.
        {"memsz wraps", segment(segmentAt(0x200000, code).withMemsz(0xFFFFFFF0u)),
         "ELF segment 1 exceeds RDRAM bounds (vaddr=0x200000 memsz=0xfffffff0)."},
        {"hardware registers", segment(segmentAt(0x10000000, code)),
         "ELF segment 1 exceeds RDRAM bounds (vaddr=0x10000000 memsz=0x10)."},
        {"past the scratchpad", segment(segmentAt(0x70000000, code).withMemsz(0x4001)),
         "ELF segment 1 exceeds scratchpad bounds (vaddr=0x70000000 memsz=0x4001)."},
        {"second window past the scratchpad", segment(segmentAt(0xF0003FF8u, code)),
         "ELF segment 1 exceeds scratchpad bounds (vaddr=0xf0003ff8 memsz=0x10)."},
        {"runtime's low RDRAM", segment(segmentAt(0x80011F80u, code)),
         "ELF segment 1 overlaps the runtime's reserved RDRAM below 0x100000 (vaddr=0x80011f80 memsz=0x10)."},
    };
}

// All cases share one memory, so segment 1 may fail after segment 0 was already written; only the
// result is checked, not the bytes. The non-empty assertion comes before error() is compared.
TEST_F(ElfLoaderTest, MalformedFilesFailWithTheirMessage) {
    for (const BadElf& c : badElfCases()) {
        const ElfLoadResult r = load(c.image);
        EXPECT_FALSE(r.ok) << c.what;
        ASSERT_FALSE(r.messages.empty()) << c.what;
        EXPECT_EQ(r.error(), c.message) << c.what;
    }
}

// The entry point is reported even when a later segment fails, here through an unmapped address. A
// header that is itself rejected, as with machine 3, leaves entryValid false.
TEST_F(ElfLoaderTest, EntryIsKnownOnceTheHeaderPassed) {
    ElfBuilder elf;
    elf.entry = 0x123458;
    elf.add(segmentAt(0xC0000000u, "code"));
    const ElfLoadResult r = load(elf.build());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.entryValid);
    EXPECT_EQ(r.entry, 0x123458u);
    elf.machine = 3;
    EXPECT_FALSE(load(elf.build()).entryValid);
}

// Uses TEST instead of the fixture because the fixture's SetUp would allocate the memory.
TEST(ElfLoaderMemory, UnallocatedMemoryIsReported) {
    PS2Memory memory; // never initialised
    PS2MemoryElfTarget target(memory);
    std::istringstream file(ElfBuilder().add(segmentAt(0x100000, "code")).build());
    const ElfLoadResult r = loadElfImage(file, "game.elf", target);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "ELF segment 0 has no destination memory backing.");
}

// crc32Update is the bare running step: the caller passes the starting value 0xFFFFFFFF and
// inverts the result. computeFileCrc32 does both itself, so an empty file gives 0. The first
// constant is the well-known CRC-32 check value for "123456789".
TEST(FileCrc32, KnownValuesAndFiles) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(check.data()), check.size()) ^
                  0xFFFFFFFFu,
              0xCBF43926u);

    test::TempFolder dir;
    // Starts at 1 so that the 0 expected for the empty file proves the function wrote its output.
    uint32_t crc = 1;
    EXPECT_TRUE(computeFileCrc32(dir.write("empty", "").string(), crc));
    EXPECT_EQ(crc, 0u);
    // Larger than one 16 KiB read.
    const std::string big = patternBytes(0x4000 * 2 + 5, 7);
    EXPECT_TRUE(computeFileCrc32(dir.write("big", big).string(), crc));
    EXPECT_EQ(crc, crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(big.data()), big.size()) ^
                       0xFFFFFFFFu);
    EXPECT_FALSE(computeFileCrc32((dir.path() / "missing").string(), crc));
}

// The CRC covers the whole file, headers included, not just the loaded segment bytes.
TEST_F(ElfLoaderTest, LoadElfFileAddsTheCrc) {
    test::TempFolder dir;
    const std::string image = ElfBuilder().add(segmentAt(0x100000, "code")).build();
    const std::string path = dir.write("SLUS_990.17", image).string();
    const ElfLoadResult r = loadElfFile(path, target);
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(r.crcValid);
    EXPECT_EQ(r.crc, crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(image.data()), image.size()) ^
                         0xFFFFFFFFu);

    const std::string missing = (dir.path() / "nothing.elf").string();
    const ElfLoadResult m = loadElfFile(missing, target);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error(), "Failed to open ELF file: " + missing);
}

// A directory or a FIFO named as the boot executable is refused at once; a huge file holding a valid
// image loads without being read whole for its CRC.
TEST_F(ElfLoaderTest, LoadElfFileRefusesWhatIsNotARegularFileAndBoundsTheCrc) {
    // Opening a FIFO for reading can block until a writer appears, so each load runs under a
    // five-second limit and a hang shows up as a test failure.
    test::TempFolder dir;
    const std::string folder = dir.makeFolder("SLUS_990.17").string();
    const std::string fifo = test::makeFifo(dir.path() / "fifo.elf").string();
    for (const std::string& path : {folder, fifo}) {
        ElfLoadResult r;
        EXPECT_TRUE(
            test::finishesWithin(std::chrono::seconds(5), fifo, [&] { r = loadElfFile(path, target); }));
        EXPECT_FALSE(r.ok);
        ASSERT_FALSE(r.messages.empty());
        EXPECT_EQ(r.error(), "ELF file is not a regular file: " + path);
    }

    const std::string image = ElfBuilder().add(segmentAt(0x100000, "code")).build();
    // 8 GiB needs a 64-bit value, hence the ull suffix: 8 << 30 does not fit in an int. The valid
    // image sits at the start of the file.
    const std::string huge = test::makeSparseFile(dir.path() / "huge.elf", 8ull << 30, image).string();
    ElfLoadResult r;
    EXPECT_TRUE(test::finishesWithin(std::chrono::seconds(5), fifo, [&] { r = loadElfFile(huge, target); }));
    ASSERT_TRUE(r.ok) << r.error();
    // Giving up on the CRC does not fail the load: ok stays true, crc stays 0, and error() returns
    // the CRC notice. Callers must test ok, not whether there is a message.
    EXPECT_FALSE(r.crcValid);
    EXPECT_EQ(r.crc, 0u);
    EXPECT_EQ(r.error(), "[nxrIOP] failed to compute ELF CRC32 for '" + huge + "'");
    EXPECT_EQ(std::memcmp(memory.rdram + 0x100000, "code", 4), 0);
}

} // namespace
} // namespace nxr
