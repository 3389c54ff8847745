/*
 * Turns a description of programs and sections into the bytes of a little-endian ELF32 file. A
 * test fills in the fields, calls build(), and can then patch the returned bytes with put16 and
 * put32 at the offsets that build() recorded. The layout is the file header, the program table,
 * program data, section data and last the section table.
 */
#pragma once

// Small ELF32 images built in memory for the IRX loader's tests: program headers with their data,
// sections with theirs, and relocation entries; every table offset can be overridden afterwards to
// make the image malformed.

#include <cstdint>
#include <cstring>
#include <vector>

namespace nxr::test {

// Writes the low byte first whatever the machine running the test. The vector must already reach
// past the written bytes, as nothing here grows it.
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = uint8_t(v >> (8 * i));
    }
}
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> b(list.size() * 4);
    size_t at = 0;
    for (uint32_t w : list) {
        put32(b, at, w);
        at += 4;
    }
    return b;
}
// A relocation entry: offset, symbol index and type (and an addend for type-4 sections).
inline void addRelocation(std::vector<uint8_t>& b, uint32_t offset, uint32_t symbol, uint32_t type) {
    // The symbol index sits above the low 8 bits and the type within them: symbol 3 with type 4
    // gives 0x304. A type above 255 would spill into the symbol index.
    const auto entry = words({offset, symbol << 8 | type});
    b.insert(b.end(), entry.begin(), entry.end());
}

struct TestElfImage {
    struct Program {
        uint32_t type = 1;
        uint32_t vaddr = 0;
        uint32_t memsz = 0; // 0: the data's size
        std::vector<uint8_t> data;
    };
    struct Section {
        uint32_t type = 1;
        uint32_t flags = 0;
        uint32_t addr = 0;
        uint32_t size = 0; // 0: the data's size
        // Written out unchanged, so when it names a section it must count the null section:
        // sections[2] is index 3.
        uint32_t link = 0;
        uint32_t info = 0;
        uint32_t align = 4;
        uint32_t entsize = 0;
        std::vector<uint8_t> data;
    };

    uint16_t type = 0xFF80;
    uint16_t machine = 8;
    uint32_t entry = 0;
    std::vector<Program> programs;
    std::vector<Section> sections; // index 0 is the null section, added by build()

    // The file offsets build() chose, for tests that break them afterwards.
    static constexpr size_t kProgramTable = 52;
    // Set only when build() writes a section table, so it means nothing for an image without
    // sections.
    size_t sectionTable = 0;
    std::vector<size_t> programData;
    std::vector<size_t> sectionData;

    std::vector<uint8_t> build() {
        // Zero-filled, so header fields not written below stay 0, among them the section table's
        // offset and count when there are no sections. With one program the data starts at 52 + 32
        // = 84.
        std::vector<uint8_t> b(52 + 32 * programs.size());
        const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
        std::memcpy(b.data(), ident, 16);
        put16(b, 16, type);
        put16(b, 18, machine);
        put32(b, 20, 1);
        put32(b, 24, entry);
        put32(b, 28, programs.empty() ? 0 : uint32_t(kProgramTable));
        put16(b, 40, 52);
        put16(b, 42, 32);
        put16(b, 44, uint16_t(programs.size()));
        programData.clear();
        sectionData.clear();
        // Data goes in before the table entries are filled because its offsets are known only once
        // it is appended. The program table's space is already reserved, so these offsets don't
        // move later.
        for (const Program& p : programs) {
            programData.push_back(b.size());
            b.insert(b.end(), p.data.begin(), p.data.end());
        }
        for (const Section& s : sections) {
            sectionData.push_back(b.size());
            b.insert(b.end(), s.data.begin(), s.data.end());
        }
        for (size_t i = 0; i < programs.size(); ++i) {
            const Program& p = programs[i];
            const size_t at = kProgramTable + 32 * i;
            put32(b, at, p.type);
            put32(b, at + 4, uint32_t(programData[i]));
            put32(b, at + 8, p.vaddr);
            put32(b, at + 12, p.vaddr);
            put32(b, at + 16, uint32_t(p.data.size()));
            // A memsz larger than the data describes a zero-filled tail in memory, with no bytes
            // for it in the file.
            put32(b, at + 20, p.memsz != 0 ? p.memsz : uint32_t(p.data.size()));
            put32(b, at + 24, 7);
            put32(b, at + 28, 16);
        }
        if (!sections.empty()) {
            // Aligns the section table to 4 bytes: data ending at 90 puts the table at 92.
            while (b.size() % 4 != 0) {
                b.push_back(0);
            }
            sectionTable = b.size();
            b.resize(b.size() + 40 * (sections.size() + 1));
            // Entry 0 is left as the zeros from resize, which makes it the null section;
            // sections[i] lands in entry i + 1.
            for (size_t i = 0; i < sections.size(); ++i) {
                const Section& s = sections[i];
                const size_t at = sectionTable + 40 * (i + 1);
                put32(b, at + 4, s.type);
                put32(b, at + 8, s.flags);
                put32(b, at + 12, s.addr);
                put32(b, at + 16, uint32_t(sectionData[i]));
                // A nonzero size overrides only the header field, so a test can claim more bytes
                // than the section's data holds.
                put32(b, at + 20, s.size != 0 ? s.size : uint32_t(s.data.size()));
                put32(b, at + 24, s.link);
                put32(b, at + 28, s.info);
                put32(b, at + 32, s.align);
                put32(b, at + 36, s.entsize);
            }
            put32(b, 32, uint32_t(sectionTable));
            put16(b, 46, 40);
            put16(b, 48, uint16_t(sections.size() + 1));
        }
        return b;
    }
};

} // namespace nxr::test
