// The IRX loader: header checks, extent, placement, copy, relocation, entry and gp; and the readers
// of images from host files and EE memory. Every bound is summed in 64 bits, so no table offset or
// size in a hostile image can wrap a check.

#include "nxrRuntime/iop/IrxLoader.h"

#include <algorithm>
#include <cstring>

#include "nxrRuntime/common/ElfRecords.h"

#include "nxrRuntime/iop/IopHost.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop {
namespace {

using elf::kHeaderSize;
using elf::kProgramLoad;
using ProgramHeader = elf::ProgramHeader;
using ElfHeader = elf::Header;
constexpr uint32_t kSectionSymbols = 2;
constexpr uint32_t kSectionRelocationsWithAddends = 4;
constexpr uint32_t kSectionNoBits = 8;
constexpr uint32_t kSectionRelocations = 9;
// A bit to test in the section flags, unlike the values above, which are compared whole with the
// section type.
constexpr uint32_t kSectionAllocated = 2;
constexpr uint64_t kRamEnd = kIopRamSize;

// No bounds check here or in get32: the caller must already have shown that the bytes lie inside
// the span.
uint16_t get16(std::span<const uint8_t> b, uint64_t at) {
    return elf::le16(b.data() + at);
}
uint32_t get32(std::span<const uint8_t> b, uint64_t at) {
    return elf::le32(b.data() + at);
}
bool inFile(std::span<const uint8_t> b, uint64_t offset, uint64_t length) {
    return elf::fitsIn(b.size(), offset, length);
}
// Divides instead of masking, so the alignment need not be a power of two, but it must not be 0.
// With 256, 0x101 becomes 0x200 and 0x100 stays.
constexpr uint64_t roundUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The size test must come first, because decodeHeader reads from a bare pointer. Class 1 is 32-bit
// and encoding 1 is little-endian.
bool isMipsElf32(std::span<const uint8_t> b) {
    if (b.size() < kHeaderSize || !elf::hasMagic(b)) {
        return false;
    }
    const ElfHeader h = elf::decodeHeader(b.data());
    return h.fileClass == 1 && h.dataEncoding == 1 && h.machine == elf::kMachineMips &&
           h.ehsize >= kHeaderSize;
}

// Gives an empty list when the table is absent, its entries are too short or it runs past the
// file; loadIrxImage then works from the sections. Entries are stepped by the file's own
// phentsize, which may exceed the record decoded here.
std::vector<ProgramHeader> readProgramHeaders(std::span<const uint8_t> b, const ElfHeader& h) {
    std::vector<ProgramHeader> headers;
    if (h.phnum == 0 || h.phentsize < elf::kProgramHeaderSize ||
        !elf::tableFitsIn(b.size(), h.phoff, h.phnum, h.phentsize)) {
        return headers;
    }
    headers.resize(h.phnum);
    for (uint32_t i = 0; i < h.phnum; ++i) {
        headers[i] = elf::decodeProgramHeader(b.data() + elf::entryOffset(h.phoff, i, h.phentsize));
    }
    return headers;
}

// Fails to an empty list as readProgramHeaders does. Unused sections stay in the list, since
// relocation sections name their target and symbol table by index into it.
std::vector<IrxSection> readSections(std::span<const uint8_t> b, const ElfHeader& h) {
    std::vector<IrxSection> sections;
    if (h.shnum == 0 || h.shentsize < elf::kSectionHeaderSize ||
        !elf::tableFitsIn(b.size(), h.shoff, h.shnum, h.shentsize)) {
        return sections;
    }
    sections.resize(h.shnum);
    for (uint32_t i = 0; i < h.shnum; ++i) {
        sections[i] = elf::decodeSectionHeader(b.data() + elf::entryOffset(h.shoff, i, h.shentsize));
    }
    return sections;
}

bool allocated(const IrxSection& s) {
    return (s.flags & kSectionAllocated) != 0 && s.size != 0;
}

// The floor of 4 keeps sections word aligned and also keeps an addralign of 0 from reaching the
// division in roundUp.
uint64_t sectionAlignment(const IrxSection& s) {
    return std::max<uint64_t>(s.addralign, 4);
}

// Both ranges are half open, so neighbours that only touch do not overlap: [0x100, 0x200) and
// [0x200, 0x300) are apart.
bool overlaps(uint64_t start, uint64_t end, uint64_t otherStart, uint64_t otherEnd) {
    return start < otherEnd && otherStart < end;
}

// Whether [start, end) touches something already in RAM: a listed range, the used arena or a
// sysmem block.
bool placementTaken(uint64_t start, uint64_t end, const IopMemory& memory, uint32_t arenaPointer,
                    std::span<const IopRange> occupied) {
    for (const IopRange& r : occupied) {
        if (overlaps(start, end, r.start, uint64_t(r.start) + r.size)) {
            return true;
        }
    }
    // The max keeps the range from turning inside out when the arena pointer lies below the
    // arena's start.
    if (overlaps(start, end, kModuleArenaStart, std::max(arenaPointer, kModuleArenaStart))) {
        return true;
    }
    for (const SysMemoryBlock& block : memory.sysMemoryBlocks()) {
        if (overlaps(start, end, block.address, uint64_t(block.address) + block.size)) {
            return true;
        }
    }
    return false;
}

// The first 256-aligned address from `from` on where `size` bytes meet no listed range.
uint64_t arenaPlacement(uint64_t from, uint64_t size, std::span<const IopRange> occupied) {
    uint64_t base = roundUp(from, 256);
    // Passes repeat until one moves nothing, because stepping over one range can land in another
    // that was already checked. The base only grows, so the loop ends. From 0x1010 with size 0x200
    // and a range at 0x1200 of 0x80 bytes, the base goes 0x1100, then 0x1300. The arena's end is
    // not tested here; the caller does that.
    for (bool moved = true; moved;) {
        moved = false;
        for (const IopRange& r : occupied) {
            const uint64_t end = uint64_t(r.start) + r.size;
            if (overlaps(base, base + size, r.start, end)) {
                base = roundUp(end, 256);
                moved = true;
            }
        }
    }
    return base;
}

// The MIPS register information's gp word (at +20 of at least 24 bytes in the file), if any.
bool regInfoGp(std::span<const uint8_t> b, uint64_t offset, uint64_t size, uint32_t& gp) {
    if (size < 24 || !inFile(b, offset, 24)) {
        return false;
    }
    gp = get32(b, offset + 20);
    return true;
}

// A high-half patch (type 5) that waits for its low half. The low half is sign extended when the
// instruction pair runs, so the high half can't be computed until both are known.
struct PendingHigh {
    uint32_t patch;
    uint32_t symbolValue;
    uint32_t symbolIndex;
};

} // namespace

// Measures the linked extent, picks a load base, copies segments or sections, relocates the copied
// words, then finds entry and gp. The order matters: relocation patches words already in RAM and
// needs the section addresses that the copy step fills in.
IrxLoadResult loadIrxImage(std::span<const uint8_t> image, IopMemory& memory, uint32_t arenaPointer,
                           std::span<const IopRange> occupied) {
    IrxLoadResult failed;
    failed.nextArena = arenaPointer;
    if (image.size() < kHeaderSize) {
        return failed;
    }
    if (!isMipsElf32(image)) {
        failed.status = kIrxNotMips;
        return failed;
    }
    const ElfHeader header = elf::decodeHeader(image.data());
    const std::vector<ProgramHeader> programs = readProgramHeaders(image, header);
    std::vector<IrxSection> sections = readSections(image, header);

    // UINT64_MAX marks that nothing loadable has been seen; it is turned into 0 below.
    uint64_t start = UINT64_MAX;
    uint64_t end = 0;
    // One non-empty load segment is enough to make the segments decide both extent and copy;
    // sections are then used only for relocation and the gp search.
    bool segmentBased = false;
    for (const ProgramHeader& p : programs) {
        if (p.type == kProgramLoad && p.memsz != 0) {
            segmentBased = true;
            start = std::min<uint64_t>(start, p.vaddr);
            end = std::max<uint64_t>(end, uint64_t(p.vaddr) + p.memsz);
        }
    }
    // Sections without an address are laid out one after another from the load base: the
    // reservation must cover that layout too, or the next module would land on its tail.
    uint64_t layoutEnd = 0;
    if (!segmentBased) {
        for (const IrxSection& s : sections) {
            if (!allocated(s)) {
                continue;
            }
            start = std::min<uint64_t>(start, s.addr);
            end = std::max<uint64_t>(end, uint64_t(s.addr) + s.size);
            if (s.addr == 0) {
                const uint64_t alignment = sectionAlignment(s);
                // The arena base is only 256-aligned, so a stricter alignment may cost up to
                // alignment - 256 bytes of padding. A first section of 0x10 bytes aligned to
                // 0x1000 reserves 0xF00 + 0x10; at base 0x10100 it lands at 0x11000 and ends
                // exactly at that bound.
                layoutEnd = roundUp(layoutEnd, alignment) + (alignment > 256 ? alignment - 256 : 0) + s.size;
            }
        }
    }
    if (start == UINT64_MAX) {
        start = 0;
    }
    // An image with nothing loadable still gets 0x1000 bytes.
    uint64_t extent = end > start ? end - start : 0x1000;
    extent = std::max(extent, layoutEnd);
    const uint64_t imageSize = roundUp(extent, 256);

    // Only an executable may stay at its linked address, and only if it ends within RAM and starts
    // at 0 or not below the arena. Other images are moved into the arena.
    const bool ownAddress =
        header.type == kElfTypeExecutable && end <= kRamEnd && (start == 0 || start >= kModuleArenaStart);
    uint64_t loadBase = 0;
    uint32_t nextArena = arenaPointer;
    if (ownAddress) {
        // The end is at least start + 1, so an empty image is still tested as one byte.
        if (placementTaken(start, std::max(end, start + 1), memory, arenaPointer, occupied)) {
            return failed;
        }
        // The arena pointer does not advance for a fixed address, so arenaPlacement will avoid
        // this image later only if the caller lists it as occupied.
        loadBase = start;
    } else {
        loadBase = arenaPlacement(arenaPointer, imageSize, occupied);
        // The sum must stay below the arena's end: an image that would end exactly there is
        // refused too.
        if (loadBase + imageSize >= kModuleArenaEnd) {
            failed.status = kIrxArenaExhausted;
            return failed;
        }
        nextArena = uint32_t(loadBase + imageSize);
    }
    // Linked address to loaded address. It is signed because the base may lie below the linked
    // start, and it is 0 for an image kept at its own address.
    const int64_t delta = int64_t(loadBase) - int64_t(start);
    // From here on a refusal reports the arena pointer past the reservation, as part of the image
    // may already have been written there.
    failed.nextArena = nextArena;

    if (segmentBased) {
        for (const ProgramHeader& p : programs) {
            if (p.type != kProgramLoad || p.memsz == 0) {
                continue;
            }
            const int64_t destination = int64_t(p.vaddr) + delta;
            // All four tests come before the writes. Without memsz >= filesz, the length of the
            // zeroed tail below would wrap to a huge value.
            if (!inFile(image, p.offset, p.filesz) || p.memsz < p.filesz || destination < 0 ||
                uint64_t(destination) + p.memsz > kRamEnd) {
                return failed;
            }
            memory.writeBlock(uint32_t(destination), image.data() + p.offset, p.filesz);
            memory.zeroBlock(uint32_t(destination) + p.filesz, p.memsz - p.filesz);
        }
    } else {
        uint64_t cursor = loadBase;
        for (IrxSection& s : sections) {
            if (!allocated(s)) {
                continue;
            }
            int64_t destination = 0;
            if (s.addr != 0) {
                destination = int64_t(s.addr) + delta;
            } else {
                destination = int64_t(roundUp(cursor, sectionAlignment(s)));
                // Stores the chosen place as a linked address, so that applyIrxRelocations gets
                // the destination back by adding delta. With delta 0x20000, a section put at
                // 0x20100 gets address 0x100.
                s.addr = uint32_t(destination - delta);
                cursor = uint64_t(destination) + s.size;
            }
            if (destination < 0 || uint64_t(destination) + s.size > kRamEnd) {
                return failed;
            }
            // Such a section has no bytes in the file, so its offset is not checked against the
            // file.
            if (s.type == kSectionNoBits) {
                memory.zeroBlock(uint32_t(destination), s.size);
            } else {
                if (!inFile(image, s.offset, s.size)) {
                    return failed;
                }
                memory.writeBlock(uint32_t(destination), image.data() + s.offset, s.size);
            }
        }
    }

    const bool irx = header.type == kElfTypeIrx || header.type == kElfTypeIrxAlternate;
    IrxLoadResult result;
    result.status = kIrxLoaded;
    result.loadBase = uint32_t(loadBase);
    result.imageSize = uint32_t(imageSize);
    result.nextArena = nextArena;
    // A relocation that can't be applied does not undo the load: the status stays kIrxLoaded and
    // the caller must look at relocationsApplied.
    result.relocationsApplied =
        applyIrxRelocations(image, sections, delta, uint32_t(loadBase), uint32_t(imageSize), irx, memory);

    const auto relocate = [delta](uint32_t value) { return uint32_t(int64_t(value) + delta); };
    result.entry = relocate(header.entry);
    for (const ProgramHeader& p : programs) {
        // The first usable IRX header replaces the ELF entry with its word at +4 and supplies gp
        // at +8. A gp of 0 means none and must not be relocated, or the search below would be
        // skipped.
        if (p.type == kProgramIrxHeader && p.filesz >= 12 && inFile(image, p.offset, 12)) {
            result.entry = relocate(get32(image, uint64_t(p.offset) + 4));
            const uint32_t gp = get32(image, uint64_t(p.offset) + 8);
            result.gp = gp != 0 ? relocate(gp) : 0;
            break;
        }
    }
    if (result.gp == 0) {
        uint32_t gp = 0;
        bool found = false;
        // Segments are searched before sections. A record found in a segment ends the search even
        // if its gp is 0.
        for (const ProgramHeader& p : programs) {
            if (p.type == kProgramMipsRegInfo && regInfoGp(image, p.offset, p.filesz, gp)) {
                found = true;
                break;
            }
        }
        if (!found) {
            for (const IrxSection& s : sections) {
                if (s.type == kSectionMipsRegInfo && regInfoGp(image, s.offset, s.size, gp)) {
                    break;
                }
            }
        }
        result.gp = gp != 0 ? relocate(gp) : 0;
    }
    return result;
}

// Patches the loaded words in IOP RAM, not the file bytes. A bad entry makes the result false but
// the rest are still applied; with no relocation sections the result is true.
bool applyIrxRelocations(std::span<const uint8_t> image, std::span<const IrxSection> sections, int64_t delta,
                         uint32_t loadBase, uint32_t imageSize, bool irx, IopMemory& memory) {
    bool applied = true;
    std::vector<PendingHigh> pending;
    const uint64_t imageEnd = uint64_t(loadBase) + imageSize;
    for (const IrxSection& section : sections) {
        if (section.type != kSectionRelocations && section.type != kSectionRelocationsWithAddends) {
            continue;
        }
        const bool withAddends = section.type == kSectionRelocationsWithAddends;
        // The stride is never below the record's own size, so an entsize of 0 can't stall the
        // loop.
        const uint64_t entrySize = std::max<uint64_t>(withAddends ? 12 : 8, section.entsize);
        // Relocations of sections that are not loaded (debug information) would patch the image.
        if (section.info >= sections.size() || (sections[section.info].flags & kSectionAllocated) == 0 ||
            !inFile(image, section.offset, section.size) || section.size < entrySize) {
            continue;
        }
        const IrxSection& target = sections[section.info];
        // The count stays 0 without a usable symbol table, so no symbol is read and entries use
        // the default value below.
        uint64_t symbolCount = 0;
        uint64_t symbolsAt = 0;
        uint64_t symbolSize = 0;
        if (section.link < sections.size()) {
            const IrxSection& symbols = sections[section.link];
            if (symbols.type == kSectionSymbols && symbols.entsize >= 16 &&
                inFile(image, symbols.offset, symbols.size)) {
                symbolSize = symbols.entsize;
                symbolCount = symbols.size / symbols.entsize;
                symbolsAt = symbols.offset;
            }
        }
        for (uint64_t at = section.offset; at + entrySize <= uint64_t(section.offset) + section.size;
             at += entrySize) {
            const uint32_t offset = get32(image, at);
            const uint32_t info = get32(image, at + 4);
            // The upper 24 bits hold the symbol and the low 8 the type: 0x305 is symbol 3, type 5.
            const uint32_t symbolIndex = info >> 8;
            const uint32_t type = info & 0xFF;
            // In an IRX, symbol 0 stands for the load base; in other files it is looked up like
            // the rest.
            uint32_t symbolValue = irx ? loadBase : 0;
            if (symbolIndex < symbolCount && (!irx || symbolIndex != 0)) {
                const uint64_t symbol = symbolsAt + symbolIndex * symbolSize;
                symbolValue = get32(image, symbol + 4);
                // The half word at +14 is the symbol's section index. 0 means undefined, and such
                // a value is no address in this image, so delta is not added.
                if (get16(image, symbol + 14) != 0) {
                    symbolValue = uint32_t(int64_t(symbolValue) + delta);
                }
            }
            // IRX offsets count from the load base, others from the start of the target section.
            // With delta 0x20000 and a section at 0x100, offset 0x10 patches 0x20110.
            const int64_t patch = int64_t(offset) + (irx ? int64_t(loadBase) : delta + int64_t(target.addr));
            // The whole word must lie inside this module's reservation, so a bad offset can't
            // alter another module.
            if (patch < int64_t(loadBase) || uint64_t(patch) + 4 > imageEnd ||
                uint64_t(patch) + 4 > kRamEnd) {
                applied = false;
                continue;
            }
            const uint32_t address = uint32_t(patch);
            uint32_t word = 0;
            memory.readBlock(address, &word, 4);
            const uint32_t addend = withAddends ? get32(image, at + 8) : word;
            uint32_t result = word;
            switch (type) {
                case 0:
                    break;
                case 1:
                    result = (word & 0xFFFF0000) | ((addend + symbolValue) & 0xFFFF);
                    break;
                case 2:
                case 3:
                    result = addend + symbolValue;
                    break;
                // The low 26 bits of a jump hold a word index, so it is scaled to bytes, moved and
                // scaled back, with the opcode kept. Adding 0x20000 to 0x0C000040 gives
                // 0x0C008040.
                case 4:
                    result =
                        (word & 0xFC000000) | ((((word & 0x3FFFFFF) * 4 + symbolValue) >> 2) & 0x3FFFFFF);
                    break;
                case 5:
                    // Nothing is written yet; the matching type 6 entry patches this word.
                    pending.push_back({address, symbolValue, symbolIndex});
                    continue;
                // One low half completes all waiting high halves of its symbol, since several may
                // share it.
                case 6: {
                    const int32_t low = int16_t(word & 0xFFFF);
                    for (auto it = pending.begin(); it != pending.end();) {
                        if (it->symbolIndex != symbolIndex) {
                            ++it;
                            continue;
                        }
                        uint32_t high = 0;
                        memory.readBlock(it->patch, &high, 4);
                        // Adding 0x8000 makes up for the sign extension of the low half. With high
                        // 0, low 0x7000 and symbol 0x21000 the sum is 0x30000, so high is 3 and
                        // low 0x8000, which counts as -0x8000: 0x28000, as wanted. Without it,
                        // high would be 2 and the address 0x10000 too low.
                        const uint32_t full =
                            ((high & 0xFFFF) << 16) + uint32_t(low) + it->symbolValue + 0x8000;
                        high = (high & 0xFFFF0000) | ((full >> 16) & 0xFFFF);
                        memory.writeBlock(it->patch, &high, 4);
                        it = pending.erase(it);
                    }
                    result = (word & 0xFFFF0000) | (((word & 0xFFFF) + symbolValue) & 0xFFFF);
                    break;
                }
                default:
                    applied = false;
                    continue;
            }
            if (result != word) {
                memory.writeBlock(address, &result, 4);
            }
        }
    }
    return applied;
}

// The caller's bytes are replaced only on full success. Once the file is open, each path reaches
// closeHostFile.
bool readHostFileImage(IopHost& host, std::string_view path, std::vector<uint8_t>& bytes) {
    // A path the resolver refuses (outside its roots, malformed) is never opened as it stands.
    const std::string resolved = host.resolveHostPath(path);
    if (resolved.empty()) {
        return false;
    }
    const uint64_t handle = host.openHostFile(resolved);
    if (handle == 0) {
        return false;
    }
    std::vector<uint8_t> data;
    uint64_t size = 0;
    uint64_t read = 0;
    // The size is checked before the buffer is allocated, and a short read counts as failure.
    bool ok = host.hostFileSize(handle, size) && size >= 1 && size <= kMaxModuleImageBytes;
    if (ok) {
        data.resize(size);
        ok = host.readHostFile(handle, 0, data.data(), size, read) && read == size;
    }
    host.closeHostFile(handle);
    if (ok) {
        bytes = std::move(data);
    }
    return ok;
}

// Memory gives no file size, so it is worked out in steps: the header tells where the tables end,
// and the tables tell where the data ends. Each step reads again from the start, and bytes changes
// only at the end.
bool readEeElfImage(IopHost& host, uint32_t address, std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> data(kHeaderSize);
    if (!host.readEeMemory(address, data.data(), data.size()) || !isMipsElf32(data)) {
        return false;
    }
    const ElfHeader h = elf::decodeHeader(data.data());
    uint64_t size = kHeaderSize;
    size = std::max(size, uint64_t(h.phoff) + uint64_t(h.phnum) * h.phentsize);
    size = std::max(size, uint64_t(h.shoff) + uint64_t(h.shnum) * h.shentsize);
    if (size > kMaxModuleImageBytes) {
        return false;
    }
    data.resize(size);
    if (!host.readEeMemory(address, data.data(), size)) {
        return false;
    }
    uint64_t whole = size;
    if (h.shentsize >= 40) {
        for (const IrxSection& s : readSections(data, h)) {
            // These sections take no room in the file, so counting their size would read beyond
            // the image.
            if (s.type != kSectionNoBits) {
                whole = std::max(whole, uint64_t(s.offset) + s.size);
            }
        }
    }
    if (h.phentsize >= 32) {
        for (const ProgramHeader& p : readProgramHeaders(data, h)) {
            whole = std::max(whole, uint64_t(p.offset) + p.filesz);
        }
    }
    // The limit is tested again because the offsets in the tables can reach far past the tables
    // themselves.
    if (whole > kMaxModuleImageBytes) {
        return false;
    }
    data.resize(whole);
    if (!host.readEeMemory(address, data.data(), whole)) {
        return false;
    }
    bytes = std::move(data);
    return true;
}

} // namespace nxr::iop
