#pragma once

// The records of a little-endian 32-bit ELF file (the EE executable, IRX modules, ELF parts),
// decoded field by field from bytes the caller has read. Every reader of such files (the loader,
// the generator, the IRX loader, the SIF's ELF parts, the IRX post-link tool) decodes through
// these, and each keeps its own checks and messages. Offsets are summed in 64 bits, so no table
// offset or size in a hostile file can wrap a bound.

#include <cstddef>
#include <cstdint>
#include <span>

namespace nxr::elf {

constexpr size_t kHeaderSize = 52;
constexpr size_t kProgramHeaderSize = 32;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kMachineMips = 8;
constexpr uint16_t kTypeExecutable = 2;
constexpr uint32_t kProgramLoad = 1;

inline uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Whether [offset, offset + length) lies inside `size` bytes.
constexpr bool fitsIn(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Where entry `index` of a table at `tableOffset` with entries of `entrySize` bytes starts.
constexpr uint64_t entryOffset(uint32_t tableOffset, uint32_t index, uint16_t entrySize) {
    return uint64_t{tableOffset} + uint64_t{index} * entrySize;
}

// Whether a table of `count` entries lies inside `size` bytes.
constexpr bool tableFitsIn(uint64_t size, uint32_t tableOffset, uint16_t count, uint16_t entrySize) {
    return fitsIn(size, tableOffset, uint64_t{count} * entrySize);
}

struct Header {
    uint8_t fileClass = 0;    // 1: 32-bit
    uint8_t dataEncoding = 0; // 1: little-endian
    uint16_t type = 0;
    uint16_t machine = 0;
    uint32_t entry = 0;
    uint32_t phoff = 0;
    uint32_t shoff = 0;
    uint32_t flags = 0;
    uint16_t ehsize = 0;
    uint16_t phentsize = 0;
    uint16_t phnum = 0;
    uint16_t shentsize = 0;
    uint16_t shnum = 0;
    uint16_t shstrndx = 0;
};

struct ProgramHeader {
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t vaddr = 0;
    uint32_t paddr = 0;
    uint32_t filesz = 0;
    uint32_t memsz = 0;
    uint32_t flags = 0;
    uint32_t align = 0;
};

struct SectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t addr = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint32_t addralign = 0;
    uint32_t entsize = 0;
};

// "\x7F" "ELF" at the start of at least four bytes.
inline bool hasMagic(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

// The header from the first kHeaderSize bytes (the caller has checked there are that many).
inline Header decodeHeader(const uint8_t* p) {
    Header h;
    h.fileClass = p[4];
    h.dataEncoding = p[5];
    h.type = le16(p + 16);
    h.machine = le16(p + 18);
    h.entry = le32(p + 24);
    h.phoff = le32(p + 28);
    h.shoff = le32(p + 32);
    h.flags = le32(p + 36);
    h.ehsize = le16(p + 40);
    h.phentsize = le16(p + 42);
    h.phnum = le16(p + 44);
    h.shentsize = le16(p + 46);
    h.shnum = le16(p + 48);
    h.shstrndx = le16(p + 50);
    return h;
}

// A program header from kProgramHeaderSize bytes.
inline ProgramHeader decodeProgramHeader(const uint8_t* p) {
    return {le32(p),      le32(p + 4),  le32(p + 8),  le32(p + 12),
            le32(p + 16), le32(p + 20), le32(p + 24), le32(p + 28)};
}

// A section header from kSectionHeaderSize bytes.
inline SectionHeader decodeSectionHeader(const uint8_t* p) {
    return {le32(p),      le32(p + 4),  le32(p + 8),  le32(p + 12), le32(p + 16),
            le32(p + 20), le32(p + 24), le32(p + 28), le32(p + 32), le32(p + 36)};
}

} // namespace nxr::elf
