// nxr-irx-form: gives a linked IOP test module the IRX form. The module is linked at address 0 with
// its relocations kept (--emit-relocs) and a program header of type 0x70000080 over its module-info
// section (guest/link/irx.ld). This step marks the file as an IRX (ELF type 0xFF80) and rewrites
// every relocation of a loaded section against symbol 0, the load base: the linked words already
// hold their targets as linked at 0, so moving the image only adds the base. Relocations against
// absolute symbols are made type 0, as moving the image must not touch them.
//
//   nxr-irx-form <linked.elf> <out.irx>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = uint8_t(v >> (8 * i));
    }
}
bool fits(const std::vector<uint8_t>& b, uint64_t at, uint64_t length) {
    return at <= b.size() && length <= b.size() - at;
}

int fail(const char* message) {
    std::fprintf(stderr, "nxr-irx-form: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return fail("usage: nxr-irx-form <linked.elf> <out.irx>");
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static constexpr uint8_t kIdent[6] = {0x7F, 'E', 'L', 'F', 1, 1};
    if (b.size() < 52 || std::memcmp(b.data(), kIdent, 6) != 0 || get16(b, 18) != 8 || get16(b, 16) != 2) {
        return fail("not a little-endian MIPS ELF32 executable");
    }
    const uint32_t phoff = get32(b, 28);
    const uint32_t shoff = get32(b, 32);
    const uint16_t phentsize = get16(b, 42), phnum = get16(b, 44);
    const uint16_t shentsize = get16(b, 46), shnum = get16(b, 48);
    if (phentsize < 32 || !fits(b, phoff, uint64_t(phnum) * phentsize) || shentsize < 40 ||
        !fits(b, shoff, uint64_t(shnum) * shentsize)) {
        return fail("program or section table outside the file");
    }
    bool moduleInfo = false;
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t at = phoff + size_t(i) * phentsize;
        moduleInfo |= get32(b, at) == 0x70000080 && get32(b, at + 16) >= 12;
    }
    if (!moduleInfo) {
        return fail("no module-info program header (type 0x70000080): link with guest/link/irx.ld");
    }
    const auto section = [&](uint32_t index) { return shoff + size_t(index) * shentsize; };
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t s = section(i);
        if (get32(b, s + 4) != 9) {
            continue;
        }
        const uint32_t offset = get32(b, s + 16), size = get32(b, s + 20);
        const uint32_t link = get32(b, s + 24), info = get32(b, s + 28);
        if (!fits(b, offset, size) || link >= shnum || info >= shnum) {
            return fail("relocation section outside the file");
        }
        if ((get32(b, section(info) + 8) & 2) == 0) {
            continue; // debug information: never loaded
        }
        const size_t symbols = section(link);
        const uint32_t symbolsAt = get32(b, symbols + 16), symbolsSize = get32(b, symbols + 20);
        for (uint32_t at = offset; at + 8 <= offset + size; at += 8) {
            const uint32_t rinfo = get32(b, at + 4);
            const uint32_t symbol = rinfo >> 8;
            uint32_t type = rinfo & 0xFF;
            if (type == 10 || type == 7) {
                return fail("PC- or gp-relative relocation left in a module (build with -G0 -fno-pic)");
            }
            if (symbol != 0 && uint64_t(symbol) * 16 + 16 <= symbolsSize &&
                fits(b, uint64_t(symbolsAt) + symbol * 16, 16) &&
                get16(b, symbolsAt + symbol * 16 + 14) == 0xFFF1) {
                type = 0;
            }
            put32(b, at + 4, type);
        }
    }
    put16(b, 16, 0xFF80);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    if (!out) {
        return fail("cannot write the output");
    }
    return 0;
}
