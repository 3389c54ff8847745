#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace nxr::gen {

// A malformed or unsupported ELF file. The message names the file and what is wrong with it.
class ElfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ElfSegment {
    uint32_t type = 0;
    uint32_t flags = 0; // PF_X = 1, PF_W = 2, PF_R = 4
    uint32_t vaddr = 0;
    uint32_t fileSize = 0;
    uint32_t memSize = 0;
    uint32_t fileOffset = 0;
    bool executable() const { return (flags & 1) != 0; }
};

struct ElfSection {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0; // SHF_EXECINSTR = 4
    uint32_t addr = 0;
    uint32_t size = 0;
    uint32_t fileOffset = 0;
    uint32_t link = 0;
    uint32_t entrySize = 0;
    bool executable() const { return (flags & 4) != 0; }
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t type = 0; // STT_FUNC = 2
    uint16_t sectionIndex = 0;
    bool isFunction() const { return type == 2; }
};

// A 32-bit little-endian MIPS executable held in memory. Every offset and size in the file is
// checked against the file's length before it is used. fromFile reads only regular files, and
// checks the header before it reads the rest.
class ElfImage {
public:
    static ElfImage fromBytes(std::vector<uint8_t> bytes, std::string name = "<memory>");
    static ElfImage fromFile(const std::string& path);

    uint32_t entry() const { return entry_; }
    const std::vector<ElfSegment>& segments() const { return segments_; }
    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }
    const std::string& name() const { return name_; }

    // The word at a guest address from the file-backed part of a loadable segment.
    std::optional<uint32_t> readWord(uint32_t address) const;
    // True when the address lies in the file-backed part of an executable loadable segment.
    bool isCode(uint32_t address) const;
    // The file-backed bytes of a loadable segment, empty for a segment without file data.
    std::span<const uint8_t> segmentBytes(const ElfSegment& segment) const;

private:
    void parse();
    // Magic, class, byte order and machine of the first bytes of a file.
    static void checkHeader(const std::vector<uint8_t>& bytes, const std::string& name);
    [[noreturn]] void fail(const std::string& what) const;

    std::vector<uint8_t> bytes_;
    std::string name_;
    uint32_t entry_ = 0;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
};

} // namespace nxr::gen
