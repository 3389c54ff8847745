#pragma once

// Builds 32-bit little-endian MIPS executables in memory, well-formed by default, with every header
// field open to change so that tests can make each kind of malformed file.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace nxr::test {

struct ElfSegment {
    uint32_t type = 1; // PT_LOAD
    uint32_t vaddr = 0x100000;
    std::string bytes;              // the file bytes
    std::optional<uint32_t> offset; // file offset; placed after the previous data when unset
    std::optional<uint32_t> filesz; // header value when it must differ from the bytes' size
    std::optional<uint32_t> memsz;  // the size of `bytes` when unset
    uint32_t flags = 5;             // read + execute

    ElfSegment& withType(uint32_t value) {
        type = value;
        return *this;
    }
    ElfSegment& withOffset(uint32_t value) {
        offset = value;
        return *this;
    }
    ElfSegment& withFilesz(uint32_t value) {
        filesz = value;
        return *this;
    }
    ElfSegment& withMemsz(uint32_t value) {
        memsz = value;
        return *this;
    }
    ElfSegment& withFlags(uint32_t value) {
        flags = value;
        return *this;
    }
};

// A loadable segment at `vaddr` holding `bytes`.
inline ElfSegment segmentAt(uint32_t vaddr, std::string bytes = {}) {
    ElfSegment s;
    s.vaddr = vaddr;
    s.bytes = std::move(bytes);
    return s;
}

class ElfBuilder {
public:
    uint32_t magic = 0x464C457Fu;
    uint8_t fileClass = 1;
    uint8_t dataEncoding = 1;
    uint16_t type = 2;    // executable
    uint16_t machine = 8; // MIPS
    uint32_t entry = 0x100008;
    uint32_t tableOffset = 52;                // where the program headers are written
    std::optional<uint32_t> tableOffsetField; // header value when it must differ from tableOffset
    uint16_t entrySize = 32;
    std::optional<uint16_t> headerCount; // the number of segments when unset
    std::vector<ElfSegment> segments;

    ElfBuilder& add(ElfSegment segment) {
        segments.push_back(std::move(segment));
        return *this;
    }

    std::string build() const {
        const uint32_t table = tableOffset;
        const uint16_t count = headerCount.value_or(static_cast<uint16_t>(segments.size()));
        std::string file(52, '\0');
        put32(file, 0, magic);
        file[4] = static_cast<char>(fileClass);
        file[5] = static_cast<char>(dataEncoding);
        file[6] = 1; // version
        put16(file, 16, type);
        put16(file, 18, machine);
        put32(file, 20, 1);
        put32(file, 24, entry);
        put32(file, 28, tableOffsetField.value_or(table));
        put16(file, 40, 52);
        put16(file, 42, entrySize);
        put16(file, 44, count);

        // The table, then each segment's bytes 16-byte aligned after it.
        size_t tableEnd = table + size_t{entrySize} * segments.size();
        if (!segments.empty()) {
            tableEnd = std::max(tableEnd, table + size_t{entrySize} * (segments.size() - 1) + 32);
        }
        if (file.size() < tableEnd) {
            file.resize(tableEnd, '\0');
        }
        for (size_t i = 0; i < segments.size(); ++i) {
            const ElfSegment& s = segments[i];
            uint32_t offset = 0;
            if (s.offset) {
                offset = *s.offset;
            } else {
                offset = static_cast<uint32_t>((file.size() + 15) & ~size_t{15});
            }
            if (!s.bytes.empty()) {
                if (file.size() < offset + s.bytes.size()) {
                    file.resize(offset + s.bytes.size(), '\0');
                }
                std::memcpy(&file[offset], s.bytes.data(), s.bytes.size());
            }
            const size_t at = table + i * size_t{entrySize};
            put32(file, at + 0, s.type);
            put32(file, at + 4, offset);
            put32(file, at + 8, s.vaddr);
            put32(file, at + 12, s.vaddr);
            put32(file, at + 16, s.filesz.value_or(static_cast<uint32_t>(s.bytes.size())));
            put32(file, at + 20, s.memsz.value_or(static_cast<uint32_t>(s.bytes.size())));
            put32(file, at + 24, s.flags);
            put32(file, at + 28, 16);
        }
        return file;
    }

    static void put16(std::string& file, size_t at, uint16_t value) {
        file[at] = static_cast<char>(value);
        file[at + 1] = static_cast<char>(value >> 8);
    }
    static void put32(std::string& file, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            file[at + i] = static_cast<char>(value >> (8 * i));
        }
    }
};

// `size` bytes of a recognisable pattern, distinct per `seed`.
inline std::string patternBytes(size_t size, uint8_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + i * 7);
    }
    return bytes;
}

} // namespace nxr::test
