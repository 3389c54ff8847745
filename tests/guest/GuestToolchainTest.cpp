// The cross toolchain produces EE executables of the console's shape: a little-endian 32-bit MIPS
// ELF for the R5900, entered at 0x100008, with no loadable segment below 0x100000.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Does no bounds check, so callers must first make sure that four bytes exist at the offset. The
// top byte is cast before the shift because a promoted int of 0x80 or more, shifted by 24, would
// reach the sign bit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kMachMask = 0x00FF0000;
constexpr uint32_t kMach5900 = 0x00920000;

TEST(GuestToolchain, EeProbeHasConsoleExecutableShape) {
    const auto elf = readFile(TOOLCHAIN_PROBE_ELF);
    // An ELF32 header is 52 bytes. A file that could not be opened reads as empty and stops here,
    // before the reads at fixed offsets.
    ASSERT_GE(elf.size(), 52u);
    EXPECT_EQ(0, std::memcmp(elf.data(), "\x7f" "ELF", 4));
    EXPECT_EQ(elf[4], 1) << "ELFCLASS32";
    EXPECT_EQ(elf[5], 1) << "little-endian";
    EXPECT_EQ(le16(elf, 16), 2) << "ET_EXEC";
    EXPECT_EQ(le16(elf, 18), 8) << "EM_MIPS";
    EXPECT_EQ(le32(elf, 36) & kMachMask, kMach5900);
    EXPECT_EQ(le32(elf, 24), 0x100008u) << "entry";

    const uint32_t phoff = le32(elf, 28);
    const uint16_t phentsize = le16(elf, 42);
    const uint16_t phnum = le16(elf, 44);
    ASSERT_EQ(phentsize, 32);
    // Keeps the header reads in the loop inside the file; size_t avoids a 32-bit wrap.
    ASSERT_LE(phoff + size_t(phnum) * phentsize, elf.size());

    int loads = 0;
    uint32_t lowest = UINT32_MAX;
    size_t entryFileOffset = 0;
    for (uint16_t i = 0; i < phnum; ++i) {
        const size_t ph = phoff + size_t(i) * phentsize;
        if (le32(elf, ph) != kPtLoad) {
            continue;
        }
        ++loads;
        const uint32_t offset = le32(elf, ph + 4);
        const uint32_t vaddr = le32(elf, ph + 8);
        const uint32_t filesz = le32(elf, ph + 16);
        const uint32_t memsz = le32(elf, ph + 20);
        EXPECT_GE(vaddr, 0x100000u);
        EXPECT_LE(filesz, memsz);
        EXPECT_LE(size_t(offset) + filesz, elf.size());
        lowest = std::min(lowest, vaddr);
        // Both entry words must be backed by file bytes, so the test uses filesz, not memsz. A
        // segment at 0x100000 with file offset 0x1000 puts the entry at 0x1008.
        if (vaddr <= 0x100008u && 0x100010u <= vaddr + filesz) {
            entryFileOffset = offset + (0x100008u - vaddr);
        }
    }
    EXPECT_GE(loads, 1);
    EXPECT_EQ(lowest, 0x100000u) << "text loads at 0x100000";
    // The entry's first instruction is real code, not the 8 leading bytes.
    ASSERT_NE(entryFileOffset, 0u) << "entry lies in a loaded segment";
    // A NOP encodes as 0, so one of the two words may be a NOP, but not both.
    EXPECT_NE(le32(elf, entryFileOffset) | le32(elf, entryFileOffset + 4), 0u);
}

} // namespace
