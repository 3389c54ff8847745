#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace nxr::gen {

// A minimal executable for malformed-file and discovery cases: ELF header, one executable
// PT_LOAD at 0x100000 holding the code words, and the sections .text, .symtab (one function
// symbol "start"), .strtab and .shstrtab. Offsets are fixed so that cases can patch them.
struct TinyElf {
    static constexpr uint32_t kPhoff = 52, kSymtab = 84, kStrtab = 116, kShstr = 128, kShoff = 168,
                              kText = kShoff + 5 * 40, kBase = 0x100000;
    std::vector<uint8_t> b;

    void put16(size_t at, uint32_t v) { b[at] = v & 0xFF, b[at + 1] = (v >> 8) & 0xFF; }
    void put32(size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); }
    void section(int i, uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t off,
                 uint32_t size, uint32_t link, uint32_t entsize) {
        size_t s = kShoff + i * 40;
        put32(s, name), put32(s + 4, type), put32(s + 8, flags), put32(s + 12, addr);
        put32(s + 16, off), put32(s + 20, size), put32(s + 24, link), put32(s + 36, entsize);
    }

    // `code` is placed at 0x100000; the entry is its first word. withSymbol = false leaves the
    // symbol table empty, as in a stripped file.
    explicit TinyElf(const std::vector<uint32_t>& code = {0x03E00008u, 0}, bool withSymbol = true) {
        const uint32_t size = static_cast<uint32_t>(code.size() * 4);
        b.assign(kText + size, 0);
        std::memcpy(b.data(),
                    "\x7F"
                    "ELF\x01\x01\x01",
                    7);
        put16(16, 2), put16(18, 8), put32(20, 1), put32(24, kBase);
        put32(28, kPhoff), put32(32, kShoff), put16(40, 52), put16(42, 32), put16(44, 1);
        put16(46, 40), put16(48, 5), put16(50, 4);
        put32(kPhoff, 1), put32(kPhoff + 4, kText), put32(kPhoff + 8, kBase);
        put32(kPhoff + 16, size), put32(kPhoff + 20, size), put32(kPhoff + 24, 5);
        for (size_t i = 0; i < code.size(); ++i)
            put32(kText + 4 * i, code[i]);
        put32(kSymtab + 16, 1), put32(kSymtab + 20, kBase), put32(kSymtab + 24, size);
        b[kSymtab + 28] = 0x12, put16(kSymtab + 30, 1);
        std::memcpy(&b[kStrtab], "\0start\0", 7);
        std::memcpy(&b[kShstr], "\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
        section(1, 1, 1, 6, kBase, kText, size, 0, 0);
        section(2, 7, 2, 0, 0, kSymtab, withSymbol ? 32 : 16, 3, 16);
        section(3, 15, 3, 0, 0, kStrtab, 7, 0, 0);
        section(4, 23, 3, 0, 0, kShstr, 33, 0, 0);
    }
};

} // namespace nxr::gen
