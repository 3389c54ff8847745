// The IRX loader on images built in memory: placement in the arena or at own addresses, copying
// and zero fill, relocations, entry and gp, and every check that refuses a malformed image.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <vector>

#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/iop/IrxLoader.h"
#include "tests/iop/ModuleTestHost.h"
#include "tests/iop/TestElfImage.h"

namespace nxr::test {
namespace {

using iop::IrxLoadResult;
using iop::loadIrxImage;

// An IRX of one loadable segment at 0 of `size` bytes whose words count up from 0x100.
TestElfImage segmentImage(uint32_t size, uint16_t type = iop::kElfTypeIrx, uint32_t vaddr = 0) {
    TestElfImage elf;
    elf.type = type;
    TestElfImage::Program p;
    p.vaddr = vaddr;
    p.data.resize(size);
    // The word at offset i is 0x100 + i / 4, so offset 8 holds 0x102 and a test can tell from a
    // value which part of the file it came from. A tail of one to three bytes stays zero.
    for (uint32_t i = 0; i + 3 < size; i += 4) {
        put32(p.data, i, 0x100 + i / 4);
    }
    elf.programs.push_back(p);
    return elf;
}

// Keeps one IOP memory across loads but does not track the arena: to place a module after another,
// the test passes the earlier result's nextArena itself.
struct Loader {
    iop::IopMemory memory;
    IrxLoadResult load(TestElfImage& elf, uint32_t arena = iop::kModuleArenaStart) {
        const std::vector<uint8_t> bytes = elf.build();
        return loadIrxImage(bytes, memory, arena);
    }
};

TEST(IrxLoader, PlacesModulesOneAfterAnotherInTheArena) {
    Loader l;
    TestElfImage first = segmentImage(0x1234);
    const IrxLoadResult a = l.load(first);
    ASSERT_EQ(a.status, iop::kIrxLoaded);
    EXPECT_EQ(a.loadBase, 0x10000u);
    // The size is rounded up to 256 bytes, from 0x1234 to 0x1300, and nextArena follows from it:
    // 0x10000 + 0x1300 = 0x11300.
    EXPECT_EQ(a.imageSize, 0x1300u);
    EXPECT_EQ(a.nextArena, 0x11300u);
    EXPECT_EQ(l.memory.read32(0x10000 + 8), 0x102u);
    const IrxLoadResult b = l.load(first, a.nextArena);
    EXPECT_EQ(b.loadBase, 0x11300u);

    // An unaligned pointer is rounded up to 256 bytes.
    EXPECT_EQ(l.load(first, 0x10001).loadBase, 0x10100u);
}

TEST(IrxLoader, RefusesAnImageThatWouldReachTheArenaEnd) {
    Loader l;
    TestElfImage elf = segmentImage(0x100);
    // The image would end exactly at kModuleArenaEnd, and that already counts as exhausted: an
    // image has to end below it. The refused load hands the arena pointer back unchanged, so a
    // caller can go on using it. Starting 0x100 lower is enough to load.
    const IrxLoadResult exact = l.load(elf, iop::kModuleArenaEnd - 0x100);
    EXPECT_EQ(exact.status, iop::kIrxArenaExhausted);
    EXPECT_EQ(exact.nextArena, iop::kModuleArenaEnd - 0x100);
    EXPECT_EQ(l.load(elf, iop::kModuleArenaEnd - 0x200).status, iop::kIrxLoaded);
}

TEST(IrxLoader, LoadsAnExecutableAtItsOwnAddressesOnlyWhereNothingElseLies) {
    Loader l;
    TestElfImage own = segmentImage(0x200, iop::kElfTypeExecutable, 0x100000);
    const IrxLoadResult r = l.load(own, 0x12000);
    ASSERT_EQ(r.status, iop::kIrxLoaded);
    EXPECT_EQ(r.loadBase, 0x100000u);
    // The image took nothing from the arena, so the pointer comes back as it was passed.
    EXPECT_EQ(r.nextArena, 0x12000u);
    EXPECT_EQ(l.memory.read32(0x100000), 0x100u);

    // Linked below the arena's start: moved into the arena.
    TestElfImage low = segmentImage(0x200, iop::kElfTypeExecutable, 0x8000);
    EXPECT_EQ(l.load(low, 0x12000).loadBase, 0x12000u);

    // Over the part of the arena already handed out, or over a sysmem block: refused.
    TestElfImage early = segmentImage(0x200, iop::kElfTypeExecutable, 0x11000);
    // The image spans 0x11000 to 0x11200, below the arena pointer 0x12000. No module was loaded
    // there in this test; the pointer alone marks the range as handed out.
    EXPECT_EQ(l.load(early, 0x12000).status, iop::kIrxMalformed);
    // The block's address is known only after the allocation, so the image is then linked to that
    // very address to force the overlap.
    const uint32_t block = l.memory.allocSysMemory(0x1000, 16);
    TestElfImage onHeap = segmentImage(0x200, iop::kElfTypeExecutable, block);
    EXPECT_EQ(l.load(onHeap, 0x12000).status, iop::kIrxMalformed);

    // Arena placement steps over a range the caller names as taken.
    const std::vector<uint8_t> bytes = segmentImage(0x300).build();
    // From 0x11F00 the 0x300 bytes would run to 0x12200, across the taken range 0x12000 to
    // 0x12200. The module therefore starts at the end of that range, not in the gap before it.
    const iop::IopRange taken[] = {{0x12000, 0x200}};
    EXPECT_EQ(loadIrxImage(bytes, l.memory, 0x11F00, taken).loadBase, 0x12200u);
}

TEST(IrxLoader, ZeroFillsASegmentBeyondItsFileBytes) {
    Loader l;
    // Fills the area behind the file bytes with 0xEE first, so that the zeros read below can only
    // come from the loader and not from fresh memory.
    l.memory.writeBlock(0x10100, std::vector<uint8_t>(0x80, 0xEE).data(), 0x80);
    TestElfImage elf = segmentImage(0x100);
    elf.programs[0].memsz = 0x180;
    ASSERT_EQ(l.load(elf).status, iop::kIrxLoaded);
    // The last word from the file is at offset 0xFC, index 0x3F, hence 0x13F. The words at 0x10100
    // and 0x1017C are the first and last of the zero-filled part.
    EXPECT_EQ(l.memory.read32(0x100FC), 0x13Fu);
    EXPECT_EQ(l.memory.read32(0x10100), 0u);
    EXPECT_EQ(l.memory.read32(0x1017C), 0u);
    // The zero-filled bytes have to count as written too, not just those copied from the file.
    EXPECT_TRUE(l.memory.isRangeWritten(0x10000, 0x180));
}

// An IRX of one segment at 0 with its .text section and a relocation section over it.
TestElfImage relocatedImage(std::vector<uint8_t> code, std::vector<uint8_t> relocations,
                            uint32_t relocationType = 9) {
    // The code goes in twice: the program segment is what gets loaded, and the section describes
    // the same bytes for the relocations. Index 0 of an ELF section table is reserved, so .text is
    // section 1, which rel.info names as the section to patch. Flags 6 mean allocated and
    // executable, and type 9 is a relocation section without addends.
    TestElfImage elf;
    TestElfImage::Program p;
    p.data = code;
    elf.programs.push_back(p);
    TestElfImage::Section text;
    text.flags = 6;
    text.data = code;
    elf.sections.push_back(text);
    TestElfImage::Section rel;
    rel.type = relocationType;
    rel.info = 1;
    rel.data = std::move(relocations);
    elf.sections.push_back(rel);
    return elf;
}

TEST(IrxLoader, RelocatesWordsHalvesAndJumpsByTheLoadBase) {
    Loader l;
    // Two HI16 for one LO16 whose final low half is 0x8000 or more, a pair whose linked low half is
    // negative, a 32-bit word, a jal and a 16-bit word.
    std::vector<uint8_t> code = words(
        {0x3C040000, 0x3C050000, 0x24840010, 0x3C060001, 0x24C68010, 0x00000040, 0x0C000010, 0x00001234});
    std::vector<uint8_t> rel;
    // The last argument is the MIPS relocation type: 5 is HI16, 6 LO16, 2 a 32-bit word, 4 a jump
    // target and 1 a 16-bit value. The order matters: a HI16 can be settled only with the low half
    // of the LO16 after it, because that half decides the carry.
    addRelocation(rel, 0x00, 0, 5);
    addRelocation(rel, 0x04, 0, 5);
    addRelocation(rel, 0x08, 0, 6);
    addRelocation(rel, 0x0C, 0, 5);
    addRelocation(rel, 0x10, 0, 6);
    addRelocation(rel, 0x14, 0, 2);
    addRelocation(rel, 0x18, 0, 4);
    addRelocation(rel, 0x1C, 0, 1);
    TestElfImage elf = relocatedImage(code, rel);
    // The low half of this base, 0x8800, pushes the first address over the sign boundary of a
    // 16-bit immediate, which a base such as 0x10000 would not do.
    const uint32_t base = 0x18800;
    const IrxLoadResult r = l.load(elf, base);
    ASSERT_EQ(r.status, iop::kIrxLoaded);
    ASSERT_EQ(r.loadBase, base);
    ASSERT_TRUE(r.relocationsApplied);
    // 0x10 + base = 0x18810: the low half 0x8810 reads as negative, so both high halves take 2.
    EXPECT_EQ(l.memory.read32(base + 0x00), 0x3C040002u);
    // With the carry the pair adds up again: 0x20000 - 0x77F0 = 0x18810. A plain shift of the
    // address would give 1 instead of 2.
    EXPECT_EQ(l.memory.read32(base + 0x04), 0x3C050002u);
    EXPECT_EQ(l.memory.read32(base + 0x08), 0x24848810u);
    // Linked 0x10000 - 0x7FF0 = 0x8010, moved to 0x20810.
    EXPECT_EQ(l.memory.read32(base + 0x0C), 0x3C060002u);
    EXPECT_EQ(l.memory.read32(base + 0x10), 0x24C60810u);
    EXPECT_EQ(l.memory.read32(base + 0x14), base + 0x40);
    // The linked field 0x10 is a word index for address 0x40. Moved by the base it is 0x18840,
    // stored as 0x6210, so the word becomes 0x0C006210.
    EXPECT_EQ(l.memory.read32(base + 0x18), 0x0C000000u | ((base + 0x40) >> 2));
    // 0x1234 + 0x18800 = 0x19A34, of which the low 16 bits are kept; the upper half of the word
    // stays zero.
    EXPECT_EQ(l.memory.read32(base + 0x1C), 0x9A34u);
}

TEST(IrxLoader, LeavesUnsupportedAndOutOfImageRelocationsAndReportsThem) {
    Loader l;
    std::vector<uint8_t> code = words({0x11111111, 0x22222222});
    std::vector<uint8_t> unsupported;
    addRelocation(unsupported, 0, 0, 7);
    TestElfImage elf = relocatedImage(code, unsupported);
    IrxLoadResult r = l.load(elf);
    // A relocation that cannot be applied does not refuse the image: the status stays loaded, and
    // relocationsApplied is the sole sign in the result.
    ASSERT_EQ(r.status, iop::kIrxLoaded);
    EXPECT_FALSE(r.relocationsApplied);
    EXPECT_EQ(l.memory.read32(r.loadBase), 0x11111111u);

    // A patch outside the module's image would change memory the module does not own.
    l.memory.write32(0x30000, 0x55);
    std::vector<uint8_t> outside;
    // The offset is relative to the module, so 0x20000 on a base of 0x10000 aims at the marker
    // word at 0x30000, far behind the 8-byte image.
    addRelocation(outside, 0x30000 - 0x10000, 0, 2);
    TestElfImage far = relocatedImage(code, outside);
    r = l.load(far);
    EXPECT_FALSE(r.relocationsApplied);
    EXPECT_EQ(l.memory.read32(0x30000), 0x55u);
}

TEST(IrxLoader, SkipsRelocationsOfSectionsThatAreNotLoaded) {
    Loader l;
    std::vector<uint8_t> code = words({0x100, 0x200});
    TestElfImage elf;
    elf.programs.push_back({1, 0, 0, code});
    TestElfImage::Section debug; // not allocated, as debug information is
    debug.data = words({0, 0});
    elf.sections.push_back(debug);
    TestElfImage::Section rel;
    rel.type = 9;
    // The relocation points at section 1, which has no allocated flag. Applying it would have
    // turned 0x100 at offset 0 into 0x10100. Skipping it is no failure, so relocationsApplied
    // stays true.
    rel.info = 1;
    addRelocation(rel.data, 0, 0, 2);
    elf.sections.push_back(rel);
    const IrxLoadResult r = l.load(elf);
    ASSERT_EQ(r.status, iop::kIrxLoaded);
    EXPECT_TRUE(r.relocationsApplied);
    EXPECT_EQ(l.memory.read32(r.loadBase), 0x100u);
}

TEST(IrxLoader, TakesEntryAndGpFromTheModuleHeader) {
    Loader l;
    TestElfImage elf = segmentImage(0x100);
    elf.entry = 0x40;
    // The header's second word is the entry and its third the gp, both relative to the load base.
    // The entry 0x20 wins over the ELF header's 0x40, giving 0x20020, and gp becomes 0x8000 +
    // 0x20000.
    elf.programs.push_back({iop::kProgramIrxHeader, 0, 0, words({0xFFFFFFFF, 0x20, 0x8000})});
    IrxLoadResult r = l.load(elf, 0x20000);
    EXPECT_EQ(r.entry, 0x20020u);
    EXPECT_EQ(r.gp, 0x28000u);

    // Without one: e_entry, and gp from the register information.
    TestElfImage plain = segmentImage(0x100);
    plain.entry = 0x40;
    // The gp is the sixth word of the register information, after the general register mask and
    // four coprocessor masks.
    plain.programs.push_back({iop::kProgramMipsRegInfo, 0, 0, words({0, 0, 0, 0, 0, 0x7FF0})});
    r = l.load(plain, 0x20000);
    EXPECT_EQ(r.entry, 0x20040u);
    EXPECT_EQ(r.gp, 0x27FF0u);
}

TEST(IrxLoader, LaysOutSectionsWithoutAddressesAndReservesTheirLayout) {
    Loader l;
    TestElfImage elf;
    for (uint32_t i = 0; i < 3; ++i) {
        TestElfImage::Section s;
        // Flag 2 marks the section as allocated. There is no program segment, so the loader places
        // the sections itself, 0x180 bytes apart, and the next module may start no lower than
        // their end at 0x10480.
        s.flags = 2;
        s.data = std::vector<uint8_t>(0x180, uint8_t(0x10 + i));
        elf.sections.push_back(s);
    }
    const IrxLoadResult r = l.load(elf);
    ASSERT_EQ(r.status, iop::kIrxLoaded);
    EXPECT_EQ(l.memory.read8(0x10000), 0x10);
    EXPECT_EQ(l.memory.read8(0x10180), 0x11);
    EXPECT_EQ(l.memory.read8(0x10300), 0x12);
    EXPECT_GE(r.nextArena, 0x10480u);
}

// Every check that refuses an image, with the status it gives.
TEST(IrxLoader, RefusesMalformedImages) {
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> image;
        uint8_t status;
    };
    // Builds a valid image and lets the case break it afterwards, because the fields have to
    // contradict the finished file. The change receives the bytes and the offset of the first
    // program header, where +4 is the file offset, +8 the address, +16 the file size and +20 the
    // memory size.
    const auto withProgram = [](auto change) {
        return [change] {
            TestElfImage elf = segmentImage(0x100);
            std::vector<uint8_t> b = elf.build();
            change(b, TestElfImage::kProgramTable);
            return b;
        };
    };
    const Case cases[] = {
        {"51 bytes", [] { return std::vector<uint8_t>(51); }, iop::kIrxMalformed},
        {"machine 10",
         [] {
             TestElfImage elf;
             elf.machine = 10;
             return elf.build();
         },
         iop::kIrxNotMips},
        {"bad magic", withProgram([](auto& b, size_t) { b[1] = 'X'; }), iop::kIrxNotMips},
        {"64-bit class", withProgram([](auto& b, size_t) { b[4] = 2; }), iop::kIrxNotMips},
        {"big-endian", withProgram([](auto& b, size_t) { b[5] = 2; }), iop::kIrxNotMips},
        {"short header size", withProgram([](auto& b, size_t) { put16(b, 40, 51); }), iop::kIrxNotMips},
        {"segment data past the file",
         withProgram([](auto& b, size_t ph) { put32(b, ph + 16, uint32_t(b.size())); }), iop::kIrxMalformed},
        {"segment offset wraps in 32 bits",
         withProgram([](auto& b, size_t ph) { put32(b, ph + 4, 0xFFFFFF00); }), iop::kIrxMalformed},
        {"memsz below filesz", withProgram([](auto& b, size_t ph) { put32(b, ph + 20, 0x10); }),
         iop::kIrxMalformed},
        {"segment memsz wraps in 32 bits", withProgram([](auto& b, size_t ph) {
             put32(b, ph + 8, 0x100);
             // In 32 bits 0x100 + 0xFFFFFFF0 wraps to 0xF0 and would pass for a tiny image.
             // Computed without the wrap it is too large for the arena, hence this status and not
             // malformed.
             put32(b, ph + 20, 0xFFFFFFF0);
         }),
         iop::kIrxArenaExhausted},
        {"section data past the file",
         [] {
             TestElfImage elf;
             TestElfImage::Section s;
             s.flags = 2;
             s.data = words({1, 2});
             elf.sections.push_back(s);
             std::vector<uint8_t> b = elf.build();
             // Adding 40 skips the reserved section header 0; within the next header +20 is the
             // size and +16 the file offset.
             put32(b, elf.sectionTable + 40 + 20, 0x1000);
             return b;
         },
         iop::kIrxMalformed},
        {"section offset wraps in 32 bits",
         [] {
             TestElfImage elf;
             TestElfImage::Section s;
             s.flags = 2;
             s.data = words({1, 2});
             elf.sections.push_back(s);
             std::vector<uint8_t> b = elf.build();
             // The offset plus the 8 bytes of data wraps to 4 in 32 bits, which a sum of that
             // width would take for a place inside the file.
             put32(b, elf.sectionTable + 40 + 16, 0xFFFFFFFC);
             return b;
         },
         iop::kIrxMalformed},
    };
    for (const Case& c : cases) {
        Loader l;
        const std::vector<uint8_t> bytes = c.image();
        const IrxLoadResult r = loadIrxImage(bytes, l.memory, 0x10000);
        EXPECT_EQ(int(r.status), int(c.status)) << c.what;
        if (r.status != iop::kIrxLoaded) {
            // The OR is zero only when each of the fields is, so one check shows that a refused
            // image leaves no stale result.
            EXPECT_EQ(r.loadBase | r.entry | r.gp | r.imageSize, 0u) << c.what;
        }
    }
}

TEST(IrxLoader, TablesThatDoNotHoldAreIgnoredRatherThanRead) {
    // A program table past the file (the image has no segments then) and a section table whose
    // count wraps in 32 bits: both are skipped, and the image of no extent still loads.
    TestElfImage elf;
    std::vector<uint8_t> b = elf.build();
    // Offsets 28 and 44 hold the program table's position and count; 32, 46 and 48 hold the
    // section table's position, entry size and count.
    put32(b, 28, 0xFFFFFFF0);
    put16(b, 44, 0xFFFF);
    put32(b, 32, 0xFFFFFFF0);
    put16(b, 46, 40);
    put16(b, 48, 0xFFFF);
    Loader l;
    const IrxLoadResult r = loadIrxImage(b, l.memory, 0x10000);
    EXPECT_EQ(r.status, iop::kIrxLoaded);
    // An image without any extent still takes 0x1000 bytes of the arena.
    EXPECT_EQ(r.imageSize, 0x1000u);
}

TEST(IrxReaders, ReadHostFileImageRefusesEmptyOversizedAndUnresolvedFiles) {
    ModuleTestHost host;
    std::vector<uint8_t> bytes;
    const std::string dir = ::testing::TempDir();
    const std::string empty = dir + "/irx_empty.irx";
    std::ofstream(empty).close();
    EXPECT_FALSE(iop::readHostFileImage(host, empty, bytes));
    // The file was opened before it was found to be empty, so the refusal has to close its handle
    // as well.
    EXPECT_EQ(host.closes, 1);

    const std::string small = dir + "/irx_small.irx";
    std::ofstream(small) << "abc";
    ASSERT_TRUE(iop::readHostFileImage(host, small, bytes));
    EXPECT_EQ(bytes.size(), 3u);
    EXPECT_EQ(host.closes, 2);

    // A path the resolver rejects is not opened as it stands.
    host.resolver = [](std::string_view) { return std::string(); };
    EXPECT_FALSE(iop::readHostFileImage(host, small, bytes));
    // The handle counter has not moved since the two opens above, which shows that the rejected
    // path never got as far as an open.
    EXPECT_EQ(host.nextHandle, 3u);

    // Reports a size one byte over the limit for a file of three bytes, so the refusal has to come
    // from the reported size. The handle is closed here too.
    struct HugeHost : ModuleTestHost {
        bool hostFileSize(uint64_t, uint64_t& size) override {
            size = iop::kMaxModuleImageBytes + 1ull;
            return true;
        }
    } huge;
    EXPECT_FALSE(iop::readHostFileImage(huge, small, bytes));
    EXPECT_EQ(huge.closes, 1);
}

TEST(IrxReaders, ReadEeElfImageReadsWhatTheTablesCover) {
    ModuleTestHost host;
    TestElfImage elf = segmentImage(0x80);
    TestElfImage::Section s;
    s.flags = 2;
    s.data = words({7, 8, 9});
    elf.sections.push_back(s);
    const std::vector<uint8_t> image = elf.build();
    std::memcpy(host.ee.data() + 0x4000, image.data(), image.size());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(iop::readEeElfImage(host, 0x4000, bytes));
    // The reader is given only an address. It has to work out the length from the headers and
    // tables, and the result matches the file byte for byte.
    EXPECT_EQ(bytes, image);

    // A section said to reach past EE memory.
    std::vector<uint8_t> broken = image;
    put32(broken, elf.sectionTable + 40 + 20, 0x7FFFFFFF);
    std::memcpy(host.ee.data() + 0x4000, broken.data(), broken.size());
    EXPECT_FALSE(iop::readEeElfImage(host, 0x4000, bytes));
    host.ee[0x4001] = 'X';
    EXPECT_FALSE(iop::readEeElfImage(host, 0x4000, bytes));
}

} // namespace
} // namespace nxr::test
