#pragma once

// Loading a 32-bit little-endian MIPS executable into guest memory: header and program-header
// checks, segments copied into RDRAM or the scratchpad with zeroed tails, executable parts
// recorded as code regions. Every size and offset of the file is checked in 64 bits before use.
// The loader prints nothing: its lines come back in the result for the caller to log.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace nxr {

// The guest memory an image is loaded into (PS2Memory in the runtime).
class ElfLoadMemory {
public:
    virtual uint8_t* rdram() = 0;      // 32 MiB, null when not allocated
    virtual uint8_t* scratchpad() = 0; // 16 KiB, null when not allocated
    virtual bool isScratchpadAddress(uint32_t address) const = 0;
    // RDRAM offset, or scratchpad offset for a scratchpad address; throws std::exception for an
    // address it cannot translate.
    virtual uint32_t translateAddress(uint32_t address) const = 0;
    virtual void addCodeRegion(uint32_t start, uint32_t end) = 0;

protected:
    ~ElfLoadMemory() = default;
};

inline constexpr uint32_t kElfRdramLimit = 0x2000000;
inline constexpr uint32_t kElfScratchpadLimit = 0x4000;
// RDRAM below this belongs to the runtime (syscall vector table, stacks of kernel-run handlers).
inline constexpr uint32_t kElfReservedRdramEnd = 0x100000;

struct ElfCodeRange {
    uint32_t start;
    uint32_t end;
    bool operator==(const ElfCodeRange&) const = default;
};

struct ElfLoadResult {
    bool ok = false;
    // Lines to log, in order; after a failure the last one is the reason.
    std::vector<std::string> messages;
    uint32_t entry = 0;
    bool entryValid = false; // the header passed its checks, so `entry` is the program counter
    uint32_t highestRdramEnd = kElfReservedRdramEnd;
    uint32_t lowestVirtualAddress = 0xFFFFFFFFu;
    uint32_t highestVirtualEnd = 0;
    std::vector<ElfCodeRange> codeRegions;
    uint32_t suggestedHeapStart = 0; // before the runtime's heap-limit clamp
    uint32_t crc = 0;
    bool crcValid = false;

    const std::string& error() const { return messages.back(); }
};

// The heap start after an image whose RDRAM segments end at `highestRdramEnd`: 4 KiB above it,
// 16-byte aligned; the end of RDRAM when that would not fit.
uint32_t suggestedHeapStart(uint32_t highestRdramEnd);

// Loads the image read from `file`; `name` is the path used in the messages. Needs a seekable
// stream. Does not compute the CRC.
ElfLoadResult loadElfImage(std::istream& file, std::string_view name, ElfLoadMemory& memory);

// The CRC-32 tells builds of the boot executable apart; every build's loadable image fits the 32 MiB
// of RDRAM, so a file much larger than that is none of them and is not read whole.
inline constexpr uint64_t kMaxElfCrcBytes = 64ull << 20;

// Opens `path` (a regular file only: a directory or a FIFO is refused, and the open never waits),
// loads it, and on success adds the file's CRC-32 (a CRC failure, or a file larger than
// kMaxElfCrcBytes, is logged in the messages and leaves crcValid false).
ElfLoadResult loadElfFile(const std::string& path, ElfLoadMemory& memory);

} // namespace nxr
