#include "tools/generator/ElfImage.h"

#include <cstring>

#include "tools/generator/InputFile.h"

namespace nxr::gen {

namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtNobits = 8;
constexpr uint16_t kEmMips = 8;
constexpr size_t kElfHeaderSize = 52;
constexpr size_t kProgramHeaderSize = 32;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 16;
// A boot executable fills at most the console's 32 MiB of RAM; symbols and debug sections may
// make the file larger, but not by this much.
constexpr uint64_t kMaxElfFileBytes = 256ull << 20;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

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
        std::vector<uint8_t> bytes = file.read(kElfHeaderSize);
        checkHeader(bytes, path);
        const std::vector<uint8_t> rest = file.readRest();
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        return fromBytes(std::move(bytes), path);
    } catch (const ElfError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw ElfError(e.what());
    }
}

void ElfImage::checkHeader(const std::vector<uint8_t>& bytes, const std::string& name) {
    auto fail = [&](const std::string& what) { throw ElfError(name + ": " + what); };
    if (bytes.size() < kElfHeaderSize) {
        fail("file too small for an ELF header");
    }
    const uint8_t* h = bytes.data();
    if (std::memcmp(h,
                    "\x7F"
                    "ELF",
                    4) != 0) {
        fail("not an ELF file (bad magic)");
    }
    if (h[4] != 1) {
        fail("not a 32-bit ELF file");
    }
    if (h[5] != 1) {
        fail("not a little-endian ELF file");
    }
    if (le16(h + 18) != kEmMips) {
        fail("not a MIPS ELF file (machine " + std::to_string(le16(h + 18)) + ")");
    }
}

void ElfImage::parse() {
    const uint64_t size = bytes_.size();
    auto inFile = [&](uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; };
    checkHeader(bytes_, name_);
    const uint8_t* h = bytes_.data();
    entry_ = le32(h + 24);
    const uint32_t phoff = le32(h + 28), shoff = le32(h + 32);
    const uint16_t phentsize = le16(h + 42), phnum = le16(h + 44);
    const uint16_t shentsize = le16(h + 46), shnum = le16(h + 48), shstrndx = le16(h + 50);

    if (phnum != 0) {
        if (phentsize < kProgramHeaderSize) {
            fail("program header entries too small");
        }
        if (!inFile(phoff, static_cast<uint64_t>(phnum) * phentsize)) {
            fail("program header table lies outside the file");
        }
    }
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint8_t* p = h + phoff + static_cast<uint64_t>(i) * phentsize;
        ElfSegment seg;
        seg.type = le32(p);
        seg.fileOffset = le32(p + 4);
        seg.vaddr = le32(p + 8);
        seg.fileSize = le32(p + 16);
        seg.memSize = le32(p + 20);
        seg.flags = le32(p + 24);
        if (seg.type == kPtLoad) {
            if (!inFile(seg.fileOffset, seg.fileSize)) {
                fail("segment " + std::to_string(i) + " data lies outside the file");
            }
            if (seg.fileSize > seg.memSize) {
                fail("segment " + std::to_string(i) + " has more file data than memory size");
            }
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
        const uint8_t* s = h + shoff + static_cast<uint64_t>(i) * shentsize;
        ElfSection sec;
        nameOffsets.push_back(le32(s));
        sec.type = le32(s + 4);
        sec.flags = le32(s + 8);
        sec.addr = le32(s + 12);
        sec.fileOffset = le32(s + 16);
        sec.size = le32(s + 20);
        sec.link = le32(s + 24);
        sec.entrySize = le32(s + 36);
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
        if (len == room) {
            fail("unterminated string in string table");
        }
        return std::string(begin, len);
    };
    for (uint32_t i = 0; i < raw.size(); ++i) {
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
        const uint32_t stride = sec.entrySize ? sec.entrySize : kSymbolSize;
        for (uint64_t off = 0; off + kSymbolSize <= sec.size; off += stride) {
            const uint8_t* s = h + sec.fileOffset + off;
            ElfSymbol sym;
            sym.name = stringAt(strtab, le32(s));
            sym.value = le32(s + 4);
            sym.size = le32(s + 8);
            sym.type = s[12] & 15;
            sym.sectionIndex = le16(s + 14);
            symbols_.push_back(std::move(sym));
        }
    }
}

std::span<const uint8_t> ElfImage::segmentBytes(const ElfSegment& segment) const {
    if (segment.type != kPtLoad) {
        return {};
    }
    return {bytes_.data() + segment.fileOffset, segment.fileSize};
}

std::optional<uint32_t> ElfImage::readWord(uint32_t address) const {
    for (const ElfSegment& seg : segments_) {
        if (seg.type != kPtLoad) {
            continue;
        }
        uint64_t rel = static_cast<uint64_t>(address) - seg.vaddr;
        if (address >= seg.vaddr && rel + 4 <= seg.fileSize) {
            return le32(bytes_.data() + seg.fileOffset + rel);
        }
    }
    return std::nullopt;
}

bool ElfImage::isCode(uint32_t address) const {
    for (const ElfSegment& seg : segments_) {
        if (seg.type == kPtLoad && seg.executable() && address >= seg.vaddr &&
            static_cast<uint64_t>(address) - seg.vaddr + 4 <= seg.fileSize) {
            return true;
        }
    }
    return false;
}

} // namespace nxr::gen
