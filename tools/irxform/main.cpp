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
#include <fstream>
#include <iterator>
#include <vector>

#include "nxrRuntime/common/ElfRecords.h"

namespace {

uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
    return nxr::elf::le16(b.data() + at);
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return nxr::elf::le32(b.data() + at);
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
    return nxr::elf::fitsIn(b.size(), at, length);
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
    namespace elf = nxr::elf;
    if (b.size() < elf::kHeaderSize) {
        return fail("not a little-endian MIPS ELF32 executable");
    }
    const elf::Header h = elf::decodeHeader(b.data());
    if (!elf::hasMagic(b) || h.fileClass != 1 || h.dataEncoding != 1 || h.machine != elf::kMachineMips ||
        h.type != elf::kTypeExecutable) {
        return fail("not a little-endian MIPS ELF32 executable");
    }
    const uint32_t shoff = h.shoff;
    const uint16_t phentsize = h.phentsize, phnum = h.phnum;
    const uint16_t shentsize = h.shentsize, shnum = h.shnum;
    if (phentsize < elf::kProgramHeaderSize || !elf::tableFitsIn(b.size(), h.phoff, phnum, phentsize) ||
        shentsize < elf::kSectionHeaderSize || !elf::tableFitsIn(b.size(), shoff, shnum, shentsize)) {
        return fail("program or section table outside the file");
    }
    bool moduleInfo = false;
    for (uint32_t i = 0; i < phnum; ++i) {
        const elf::ProgramHeader ph =
            elf::decodeProgramHeader(b.data() + elf::entryOffset(h.phoff, i, phentsize));
        moduleInfo |= ph.type == 0x70000080 && ph.filesz >= 12;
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
