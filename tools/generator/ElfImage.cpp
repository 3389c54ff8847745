/*
 * Reads a MIPS ELF executable into memory and answers questions about its guest addresses. Both
 * factory functions end in parse, which checks the header, then fills the segments, the sections
 * with their names, and last the symbols, whose names need the finished sections. Any malformed
 * part throws ElfError, so no half-parsed image reaches a caller. The address queries then rely on
 * the bounds parse has established and read straight from the kept file bytes.
 */
#include "tools/generator/ElfImage.h"

#include <cstring>

#include "nxrRuntime/common/ElfRecords.h"
#include "tools/generator/InputFile.h"

namespace nxr::gen {

namespace {

using elf::kHeaderSize;
using elf::kProgramHeaderSize;
using elf::kSectionHeaderSize;
using elf::le16;
using elf::le32;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtNobits = 8;
// Size of one 32-bit ELF symbol record: name, value and size words, an info byte, an other byte
// and a 16-bit section index.
constexpr size_t kSymbolSize = 16;
// A boot executable fills at most the console's 32 MiB of RAM; symbols and debug sections may
// make the file larger, but not by this much.
constexpr uint64_t kMaxElfFileBytes = 256ull << 20;

} // namespace

void ElfImage::fail(const std::string& what) const {
    throw ElfError(name_ + ": " + what);
}

ElfImage ElfImage::fromBytes(std::vector<uint8_t> bytes, std::string name) {
    ElfImage image;
    image.bytes_ = std::move(bytes);
    image.name_ = std::move(name);
    image.parse();
    return image;
}

ElfImage ElfImage::fromFile(const std::string& path) {
    try {
        InputFile file(path, kMaxElfFileBytes);
        // The header first: a file that is no MIPS ELF is refused before the rest is read.
        std::vector<uint8_t> bytes = file.read(kHeaderSize);
        checkHeader(bytes, path);
        const std::vector<uint8_t> rest = file.readRest();
        // Offsets in the file count from its start, so the header bytes must stay in front of the
        // rest.
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        return fromBytes(std::move(bytes), path);
    } catch (const ElfError&) {
        // ElfError is itself a runtime_error, so this handler has to come before the general one.
        // That one turns other runtime errors, such as those from reading, into ElfError, leaving
        // callers one type to catch.
        throw;
    } catch (const std::runtime_error& e) {
        throw ElfError(e.what());
    }
}

void ElfImage::checkHeader(const std::vector<uint8_t>& bytes, const std::string& name) {
    auto fail = [&](const std::string& what) { throw ElfError(name + ": " + what); };
    // The size test must come first, because decoding reads the header's bytes without knowing how
    // many there are.
    if (bytes.size() < kHeaderSize) {
        fail("file too small for an ELF header");
    }
    const elf::Header h = elf::decodeHeader(bytes.data());
    if (!elf::hasMagic(bytes)) {
        fail("not an ELF file (bad magic)");
    }
    if (h.fileClass != 1) {
        fail("not a 32-bit ELF file");
    }
    if (h.dataEncoding != 1) {
        fail("not a little-endian ELF file");
    }
    if (h.machine != elf::kMachineMips) {
        fail("not a MIPS ELF file (machine " + std::to_string(h.machine) + ")");
    }
}

void ElfImage::parse() {
    const uint64_t size = bytes_.size();
    auto inFile = [&](uint64_t offset, uint64_t length) { return elf::fitsIn(size, offset, length); };
    // Repeated for files, but images made by fromBytes get their only header check here.
    checkHeader(bytes_, name_);
    const uint8_t* h = bytes_.data();
    const elf::Header header = elf::decodeHeader(h);
    entry_ = header.entry;
    const uint32_t phoff = header.phoff, shoff = header.shoff;
    const uint16_t phentsize = header.phentsize, phnum = header.phnum;
    const uint16_t shentsize = header.shentsize, shnum = header.shnum, shstrndx = header.shstrndx;

    if (phnum != 0) {
        if (phentsize < kProgramHeaderSize) {
            fail("program header entries too small");
        }
        // The cast matters: two 16-bit operands would be multiplied as int, and 65535 * 65535
        // overflows it.
        if (!inFile(phoff, static_cast<uint64_t>(phnum) * phentsize)) {
            fail("program header table lies outside the file");
        }
    }
    for (uint32_t i = 0; i < phnum; ++i) {
        const elf::ProgramHeader p = elf::decodeProgramHeader(h + elf::entryOffset(phoff, i, phentsize));
        ElfSegment seg;
        seg.type = p.type;
        seg.fileOffset = p.offset;
        seg.vaddr = p.vaddr;
        seg.fileSize = p.filesz;
        seg.memSize = p.memsz;
        seg.flags = p.flags;
        // Only loadable segments are checked. Others are stored as found, so their offsets and
        // sizes must not be used to index the file.
        if (seg.type == elf::kProgramLoad) {
            if (!inFile(seg.fileOffset, seg.fileSize)) {
                fail("segment " + std::to_string(i) + " data lies outside the file");
            }
            if (seg.fileSize > seg.memSize) {
                fail("segment " + std::to_string(i) + " has more file data than memory size");
            }
            // The sum is made in 64 bits so that it can't wrap. A segment at 0xFFFFF000 may have
            // 0x1000 bytes, ending exactly at the top, but not 0x1001.
            if (static_cast<uint64_t>(seg.vaddr) + seg.memSize > 0x100000000ull) {
                fail("segment " + std::to_string(i) + " wraps past the end of the address space");
            }
        }
        segments_.push_back(seg);
    }

    if (shnum != 0) {
        if (shentsize < kSectionHeaderSize) {
            fail("section header entries too small");
        }
        if (!inFile(shoff, static_cast<uint64_t>(shnum) * shentsize)) {
            fail("section header table lies outside the file");
        }
    }
    std::vector<ElfSection> raw;
    std::vector<uint32_t> nameOffsets;
    for (uint32_t i = 0; i < shnum; ++i) {
        const elf::SectionHeader s = elf::decodeSectionHeader(h + elf::entryOffset(shoff, i, shentsize));
        ElfSection sec;
        nameOffsets.push_back(s.name);
        sec.type = s.type;
        sec.flags = s.flags;
        sec.addr = s.addr;
        sec.fileOffset = s.offset;
        sec.size = s.size;
        sec.link = s.link;
        sec.entrySize = s.entsize;
        // A NOBITS section occupies no file space and a type 0 entry is inactive, so their offsets
        // and sizes need not fit the file.
        if (sec.type != kShtNobits && sec.type != 0 && !inFile(sec.fileOffset, sec.size)) {
            fail("section " + std::to_string(i) + " data lies outside the file");
        }
        raw.push_back(sec);
    }
    // A string from a string-table section, bounded by the section and the file.
    auto stringAt = [&](const ElfSection& table, uint32_t offset) -> std::string {
        // Any section may be named as a string table (by shstrndx or a symbol table's link), also
        // one of type 0 whose offset and size were not checked with the others.
        if (table.type == kShtNobits || !inFile(table.fileOffset, table.size)) {
            fail("string table data lies outside the file");
        }
        if (offset >= table.size) {
            fail("string offset " + std::to_string(offset) + " lies outside its string table");
        }
        const char* begin = reinterpret_cast<const char*>(h) + table.fileOffset + offset;
        const size_t room = table.size - offset;
        const size_t len = strnlen(begin, room);
        // strnlen returns the full room when it meets no terminator. The offset test above leaves
        // at least one byte of room, so an offset at a final zero byte gives an empty name.
        if (len == room) {
            fail("unterminated string in string table");
        }
        return std::string(begin, len);
    };
    for (uint32_t i = 0; i < raw.size(); ++i) {
        // Index 0 means the file has no section names. An index past the table also leaves the
        // names empty, whereas a symbol table's bad link is an error.
        if (shstrndx != 0 && shstrndx < raw.size()) {
            raw[i].name = stringAt(raw[shstrndx], nameOffsets[i]);
        }
    }
    sections_ = raw;

    for (const ElfSection& sec : sections_) {
        if (sec.type != kShtSymtab) {
            continue;
        }
        if (sec.entrySize != 0 && sec.entrySize < kSymbolSize) {
            fail("symbol table entries too small");
        }
        if (sec.link >= sections_.size()) {
            fail("symbol table names a missing string table");
        }
        const ElfSection& strtab = sections_[sec.link];
        // An entry size of 0 falls back to the standard record; a larger one skips the extra bytes
        // of each entry.
        const uint32_t stride = sec.entrySize ? sec.entrySize : kSymbolSize;
        // Only whole records are read: with a size of 40 and a stride of 16, entries at 0 and 16
        // are taken and the last 8 bytes ignored.
        for (uint64_t off = 0; off + kSymbolSize <= sec.size; off += stride) {
            const uint8_t* s = h + sec.fileOffset + off;
            ElfSymbol sym;
            sym.name = stringAt(strtab, le32(s));
            sym.value = le32(s + 4);
            sym.size = le32(s + 8);
            // The low four bits hold the type and the high four the binding: 0x12 is a global
            // function, type 2.
            sym.type = s[12] & 15;
            sym.sectionIndex = le16(s + 14);
            symbols_.push_back(std::move(sym));
        }
    }
}

// The segment must come from this image, since its offset and size are not checked again. The span
// borrows the image's bytes and must not outlive them.
std::span<const uint8_t> ElfImage::segmentBytes(const ElfSegment& segment) const {
    if (segment.type != elf::kProgramLoad) {
        return {};
    }
    return {bytes_.data() + segment.fileOffset, segment.fileSize};
}

std::optional<uint32_t> ElfImage::readWord(uint32_t address) const {
    for (const ElfSegment& seg : segments_) {
        if (seg.type != elf::kProgramLoad) {
            continue;
        }
        uint64_t rel = static_cast<uint64_t>(address) - seg.vaddr;
        // Both tests are needed: for an address 4 below the segment, rel wraps and rel + 4 becomes
        // 0, which would pass the second alone. Alignment is not checked.
        if (address >= seg.vaddr && rel + 4 <= seg.fileSize) {
            return le32(bytes_.data() + seg.fileOffset + rel);
        }
    }
    return std::nullopt;
}

bool ElfImage::isCode(uint32_t address) const {
    for (const ElfSegment& seg : segments_) {
        // A whole 4-byte instruction must fit: with 0x10 file bytes at 0x100000, 0x10000C is code
        // and 0x10000D is not.
        if (seg.type == elf::kProgramLoad && seg.executable() && address >= seg.vaddr &&
            static_cast<uint64_t>(address) - seg.vaddr + 4 <= seg.fileSize) {
            return true;
        }
    }
    return false;
}

} // namespace nxr::gen
