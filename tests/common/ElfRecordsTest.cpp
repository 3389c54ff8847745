// The ELF record decoder every reader of ELF files shares: fields at their offsets, and table
// bounds that no offset or count near the top of 32 bits can wrap.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "nxrRuntime/common/ElfRecords.h"

namespace nxr::test {
namespace {

// Byte i of the record holds i + 1, so every field's value tells which bytes it came from.
template <size_t N>
std::array<uint8_t, N> countingBytes() {
    std::array<uint8_t, N> bytes{};
    for (size_t i = 0; i < N; ++i) {
        bytes[i] = uint8_t(i + 1);
    }
    return bytes;
}

TEST(ElfRecords, FieldsComeFromTheirOffsetsLittleEndian) {
    const auto header = countingBytes<elf::kHeaderSize>();
    const elf::Header h = elf::decodeHeader(header.data());
    EXPECT_EQ(h.fileClass, 5);
    EXPECT_EQ(h.dataEncoding, 6);
    EXPECT_EQ(h.type, 0x1211);
    EXPECT_EQ(h.machine, 0x1413);
    EXPECT_EQ(h.entry, 0x1C1B1A19u);
    EXPECT_EQ(h.phoff, 0x201F1E1Du);
    EXPECT_EQ(h.shoff, 0x24232221u);
    EXPECT_EQ(h.flags, 0x28272625u);
    EXPECT_EQ(h.ehsize, 0x2A29);
    EXPECT_EQ(h.phentsize, 0x2C2B);
    EXPECT_EQ(h.phnum, 0x2E2D);
    EXPECT_EQ(h.shentsize, 0x302F);
    EXPECT_EQ(h.shnum, 0x3231);
    EXPECT_EQ(h.shstrndx, 0x3433);

    const auto program = countingBytes<elf::kProgramHeaderSize>();
    const elf::ProgramHeader p = elf::decodeProgramHeader(program.data());
    EXPECT_EQ(p.type, 0x04030201u);
    EXPECT_EQ(p.paddr, 0x100F0E0Du);
    EXPECT_EQ(p.filesz, 0x14131211u);
    EXPECT_EQ(p.memsz, 0x18171615u);
    EXPECT_EQ(p.align, 0x201F1E1Du);

    const auto section = countingBytes<elf::kSectionHeaderSize>();
    const elf::SectionHeader s = elf::decodeSectionHeader(section.data());
    EXPECT_EQ(s.name, 0x04030201u);
    EXPECT_EQ(s.offset, 0x14131211u);
    EXPECT_EQ(s.link, 0x1C1B1A19u);
    EXPECT_EQ(s.info, 0x201F1E1Du);
    EXPECT_EQ(s.entsize, 0x28272625u);

    EXPECT_TRUE(elf::hasMagic(std::array<uint8_t, 4>{0x7F, 'E', 'L', 'F'}));
    EXPECT_FALSE(elf::hasMagic(std::array<uint8_t, 3>{0x7F, 'E', 'L'}));
    EXPECT_FALSE(elf::hasMagic(std::array<uint8_t, 4>{0x7F, 'E', 'L', 'G'}));
}

TEST(ElfRecords, TableBoundsDoNotWrap) {
    struct Case {
        uint64_t size;
        uint32_t offset;
        uint16_t count, entrySize;
        bool fits;
    };
    const Case cases[] = {
        {100, 52, 1, 32, true},
        {100, 68, 1, 32, true},               // ends exactly at the end
        {100, 69, 1, 32, false},              // one byte past it
        {100, 200, 0, 32, false},             // an empty table still starts past the end
        {100, 0xFFFFFFF0u, 1, 32, false},     // the offset alone near the top of 32 bits
        {1u << 20, 16, 0xFFFF, 0xFFFF, false} // the product is over 4 GiB
    };
    for (const Case& c : cases) {
        EXPECT_EQ(elf::tableFitsIn(c.size, c.offset, c.count, c.entrySize), c.fits)
            << "offset " << c.offset << " count " << c.count << " entry " << c.entrySize;
    }
    EXPECT_EQ(elf::entryOffset(0xFFFFFFFFu, 0xFFFF, 0xFFFF), 0xFFFFFFFFull + 0xFFFFull * 0xFFFF);
}

} // namespace
} // namespace nxr::test
