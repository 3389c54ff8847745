/*
 * Validates an ELF image and copies its loadable segments into guest memory. loadElfImage and
 * loadElfFile wrap a stream or an open file in an ImageSource and hand it to loadImage, which
 * checks the header, then takes the program headers in turn: bounds in the file, address
 * translation, room in the destination, copy, zero fill. Segments are written as they are reached,
 * so a failure part-way leaves the earlier ones, and their code regions, in place. Callers must
 * look at ok rather than at the messages, since a successful load can carry messages too.
 */
#include "nxrRuntime/runtime/ElfLoader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <sstream>

#include "nxrRuntime/common/ElfRecords.h"
#include "nxrRuntime/common/FileCrc32.h"
#include "nxrRuntime/common/RegularFile.h"

namespace nxr {

namespace {

using elf::kHeaderSize;
using elf::kProgramHeaderSize;
using ProgramHeader = elf::ProgramHeader;
constexpr uint32_t kExecutableFlag = 1;

// Where an image's bytes come from: a stream (tests, fuzzing) or a regular host file.
class ImageSource {
public:
    virtual uint64_t size() = 0;
    // Exactly `size` bytes at `position`.
    virtual bool readAt(uint64_t position, void* destination, uint64_t size) = 0;

protected:
    ~ImageSource() = default;
};

class StreamSource final : public ImageSource {
public:
    explicit StreamSource(std::istream& file) : file_(file) {}
    uint64_t size() override {
        // Clears a fail state left by an earlier read, which would make the seek fail.
        file_.clear();
        file_.seekg(0, std::ios::end);
        const std::streamoff end = file_.tellg();
        // tellg gives -1 on failure; reporting 0 then makes loadImage reject the image as too
        // small.
        return end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    bool readAt(uint64_t position, void* destination, uint64_t size) override {
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(position));
        file_.read(static_cast<char*>(destination), static_cast<std::streamsize>(size));
        // A read cut short by the end of the stream sets the fail state, so partial data counts as
        // failure.
        return file_ && static_cast<uint64_t>(file_.gcount()) == size;
    }

private:
    std::istream& file_;
};

class FileSource final : public ImageSource {
public:
    explicit FileSource(const RegularFile& file) : file_(file) {}
    uint64_t size() override { return file_.size(); }
    bool readAt(uint64_t position, void* destination, uint64_t size) override {
        return file_.readAt(position, destination, static_cast<size_t>(size));
    }

private:
    // Not owned: the RegularFile must stay open while this source is in use.
    const RegularFile& file_;
};

// Builds one message from streamed pieces; numbers go in as the caller formats them.
class Message {
public:
    template <typename T>
    Message& operator<<(const T& piece) {
        text_ << piece;
        return *this;
    }
    Message& hex(uint32_t value) {
        // Returns to decimal so that indexes and sizes streamed later are not printed in hex.
        text_ << std::hex << value << std::dec;
        return *this;
    }
    std::string str() const { return text_.str(); }

private:
    std::ostringstream text_;
};

// Why a segment cannot be placed, or empty when it can; `o` is its translated offset.
std::string placementProblem(uint32_t index, const ProgramHeader& ph, uint64_t o, bool scratchpad) {
    const char* memoryName = scratchpad ? "scratchpad" : "RDRAM";
    // For RDRAM the limit is 0x2000000, so a segment of 0x1000 bytes fits at offsets up to
    // 0x1FFF000.
    const uint64_t limit = scratchpad ? kElfScratchpadLimit : kElfRdramLimit;
    // The size alone first, so that no sum below can exceed what the memory can hold.
    if (ph.memsz > limit || o > limit - ph.memsz) {
        Message m;
        if (ph.filesz == 0) {
            m << "ELF segment " << index << " is empty and outside " << memoryName << " (vaddr=0x";
            m.hex(ph.vaddr) << " memsz=0x";
            m.hex(ph.memsz) << "), skipping.";
        } else {
            m << "ELF segment " << index << " exceeds " << memoryName << " bounds (vaddr=0x";
            m.hex(ph.vaddr) << " memsz=0x";
            m.hex(ph.memsz) << ").";
        }
        return m.str();
    }
    if (!scratchpad && o < kElfReservedRdramEnd) {
        Message m;
        m << "ELF segment " << index << (ph.filesz == 0 ? " is empty and overlaps" : " overlaps")
          << " the runtime's reserved RDRAM below 0x100000 (vaddr=0x";
        m.hex(ph.vaddr) << " memsz=0x";
        m.hex(ph.memsz) << (ph.filesz == 0 ? "), skipping." : ").");
        return m.str();
    }
    return {};
}

ElfLoadResult loadImage(ImageSource& file, std::string_view name, ElfLoadMemory& memory) {
    ElfLoadResult result;
    // Records the reason as the last message, which is where error() looks for it.
    auto fail = [&result](std::string message) -> ElfLoadResult& {
        result.messages.push_back(std::move(message));
        result.ok = false;
        return result;
    };

    const uint64_t fileSize = file.size();
    if (fileSize < kHeaderSize) {
        return fail((Message() << "ELF file is too small: " << name).str());
    }
    uint8_t header[kHeaderSize];
    if (!file.readAt(0, header, kHeaderSize)) {
        return fail((Message() << "Failed to read ELF header from: " << name).str());
    }
    const elf::Header h = elf::decodeHeader(header);
    if (!elf::hasMagic(header)) {
        return fail("Invalid ELF magic number");
    }
    if (h.fileClass != 1 || h.dataEncoding != 1) {
        return fail("Unsupported ELF format (expected 32-bit little-endian).");
    }
    if (h.machine != elf::kMachineMips || h.type != elf::kTypeExecutable) {
        return fail("Not a MIPS executable ELF file");
    }
    const uint32_t entry = h.entry;
    const uint64_t tableOffset = h.phoff;
    const uint64_t entrySize = h.phentsize;
    const uint32_t count = h.phnum;
    // Larger entries are accepted and stepped over by entrySize; smaller ones could not hold the
    // fields decoded below. With no entries the size is not checked.
    if (count != 0 && entrySize < kProgramHeaderSize) {
        return fail((Message() << "Unsupported ELF program-header entry size: " << entrySize).str());
    }
    // The sum is made in 64 bits, so a table offset near 4 GiB cannot wrap round to a small value.
    if (tableOffset + entrySize * count > fileSize) {
        return fail("ELF program-header table is out of range.");
    }
    // Set before the segments are read, so entry can be valid in a result whose ok is false.
    result.entry = entry;
    result.entryValid = true;

    bool loadedAny = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t position = tableOffset + uint64_t{i} * entrySize;
        if (position + kProgramHeaderSize > fileSize) {
            return fail((Message() << "ELF program header " << i << " is out of range.").str());
        }
        uint8_t raw[kProgramHeaderSize];
        if (!file.readAt(position, raw, kProgramHeaderSize)) {
            return fail((Message() << "Failed to read ELF program header " << i).str());
        }
        const ProgramHeader ph = elf::decodeProgramHeader(raw);
        if (ph.type != elf::kProgramLoad || ph.memsz == 0) {
            continue;
        }
        // Needed by the zero fill below, where memsz - filesz would otherwise wrap to a huge
        // count.
        if (ph.filesz > ph.memsz) {
            return fail((Message() << "ELF segment " << i << " has filesz > memsz.").str());
        }
        if (uint64_t{ph.offset} + ph.filesz > fileSize) {
            return fail((Message() << "ELF segment " << i << " exceeds file bounds.").str());
        }
        const bool scratchpad = memory.isScratchpadAddress(ph.vaddr);
        uint32_t o = 0;
        // translateAddress reports an address it cannot map by throwing; the catch turns that into
        // an ordinary failed result.
        try {
            o = memory.translateAddress(ph.vaddr);
        } catch (const std::exception& error) {
            Message m;
            m << "Failed to translate ELF segment " << i << " virtual address 0x";
            m.hex(ph.vaddr) << ": " << error.what();
            return fail(m.str());
        }
        if (std::string problem = placementProblem(i, ph, o, scratchpad); !problem.empty()) {
            // A segment with file bytes must be placed or the load fails; one with none only loses
            // its zero fill, so it is logged and skipped.
            if (ph.filesz != 0) {
                return fail(std::move(problem));
            }
            result.messages.push_back(std::move(problem));
            continue;
        }
        uint8_t* base = scratchpad ? memory.scratchpad() : memory.rdram();
        if (!base) {
            return fail((Message() << "ELF segment " << i << " has no destination memory backing.").str());
        }
        uint8_t* destination = base + o;
        if (ph.filesz != 0 && !file.readAt(ph.offset, destination, ph.filesz)) {
            return fail((Message() << "Failed to read ELF segment " << i << " payload.").str());
        }
        // For filesz 0x300 and memsz 0x500, the last 0x200 bytes are zeroed; a program relies on
        // this for its uninitialised data.
        std::memset(destination + ph.filesz, 0, ph.memsz - ph.filesz);
        if (!scratchpad) {
            // After placementProblem, o + memsz is at most 0x2000000, so the 32-bit sum cannot
            // overflow. Scratchpad segments do not move the heap start.
            result.highestRdramEnd = std::max(result.highestRdramEnd, o + ph.memsz);
        }
        // Only the file bytes are code; an executable segment without any adds no empty range.
        if ((ph.flags & kExecutableFlag) && ph.filesz != 0 && uint64_t{ph.vaddr} + ph.filesz <= 0xFFFFFFFFu) {
            memory.addCodeRegion(ph.vaddr, ph.vaddr + ph.filesz);
            result.codeRegions.push_back({ph.vaddr, ph.vaddr + ph.filesz});
        }
        loadedAny = true;
        result.lowestVirtualAddress = std::min(result.lowestVirtualAddress, ph.vaddr);
        // The sum is made in 64 bits and held at 0xFFFFFFFF, so a segment near the top of the
        // address space cannot wrap to a low end.
        result.highestVirtualEnd = static_cast<uint32_t>(std::max<uint64_t>(
            result.highestVirtualEnd, std::min<uint64_t>(uint64_t{ph.vaddr} + ph.memsz, 0xFFFFFFFFu)));
    }
    // Skipped segments do not count, so an image whose segments were all skipped fails here.
    if (!loadedAny) {
        return fail("ELF contains no loadable PT_LOAD segments.");
    }
    result.suggestedHeapStart = suggestedHeapStart(result.highestRdramEnd);
    result.ok = true;
    return result;
}

} // namespace

uint32_t suggestedHeapStart(uint32_t highestRdramEnd) {
    const uint32_t c = std::min(highestRdramEnd, kElfRdramLimit);
    // An end of 0x123456 gives 0x124456, rounded up to 0x124460. An end of 0x1FFF000 gives exactly
    // 0x2000000; anything higher takes the limit directly.
    return c <= 0x1FFF000u ? ((c + 0x1000u + 15u) & ~15u) : kElfRdramLimit;
}

ElfLoadResult loadElfImage(std::istream& file, std::string_view name, ElfLoadMemory& memory) {
    StreamSource source(file);
    return loadImage(source, name, memory);
}

ElfLoadResult loadElfFile(const std::string& path, ElfLoadMemory& memory) {
    RegularFileError error = RegularFileError::None;
    const RegularFile file = RegularFile::open(path, error);
    if (!file.isOpen()) {
        ElfLoadResult result;
        result.messages.push_back(error == RegularFileError::NotRegular
                                      ? "ELF file is not a regular file: " + path
                                      : "Failed to open ELF file: " + path);
        return result;
    }
    FileSource source(file);
    ElfLoadResult result = loadImage(source, path, memory);
    // A failed load returns before the hash, so its reason stays the last message.
    if (!result.ok) {
        return result;
    }
    // The same open file: what was loaded is what was hashed.
    if (file.size() > kMaxElfCrcBytes) {
        result.messages.push_back((Message() << "[nxrIOP] ELF file is " << file.size()
                                             << " bytes, larger than any boot executable: no CRC32")
                                      .str());
    } else {
        result.crcValid = computeFileCrc32(file, result.crc);
    }
    // Reached for an oversized file as well, which therefore gets both messages. The load stays ok
    // without a CRC.
    if (!result.crcValid) {
        result.crc = 0;
        result.messages.push_back("[nxrIOP] failed to compute ELF CRC32 for '" + path + "'");
    }
    return result;
}

} // namespace nxr
