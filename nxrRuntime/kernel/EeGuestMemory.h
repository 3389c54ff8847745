#pragma once

// Guest-memory helpers of the system-call handlers: sized, aligned records that never straddle the
// end of a memory, range tests, register halves, the guest-byte hash and guest paths under a host root.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "nxrRuntime/ee/R5900Context.h"

namespace nxr {

// Host pointer to a `size`-byte record at `address` aligned to `alignment`: the scratchpad windows
// (0x70000000 and 0xF0000000) or RDRAM directly and through its mirrors (0x20000000-0x3FFFFFFF,
// 0x80000000-0xBFFFFFFF). Null when the record does not fit wholly in one memory, is misaligned, or
// its memory is absent.
uint8_t* guestObjectPtr(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t size,
                        uint32_t alignment);

struct GuestRange {
    bool valid = false;
    uint32_t offset = 0;
    bool scratchpad = false;
};
// Whether [address, address + length) lies in one memory, and where.
GuestRange guestRangeInMemory(uint32_t address, uint64_t length);

// Host bytes of a whole range, or null when the range leaves its memory or that memory is absent.
uint8_t* guestRangePtr(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint64_t length);

// A 32-bit word at any byte address of RDRAM or the scratchpad (no alignment asked); nothing when the
// word does not lie wholly in one present memory.
std::optional<uint32_t> readGuestWordChecked(uint8_t* rdram, uint8_t* scratchpad, uint32_t address);
bool writeGuestWordChecked(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t value);

inline uint64_t registerHalf(const R5900Context& ctx, int reg, int selector) {
    return ctx.r[reg].u64[selector & 1];
}

// FNV-1a over `length` bytes at (address + i) & 0x1FFFFFF; 0 for a null base, address or length.
uint64_t hashGuestBytes(const uint8_t* rdram, uint32_t address, uint32_t length);

// The guest path under `root`: a disc version ";N" dropped, then split as guestRelativePath does
// (either separator, drive designator and leading separators stripped, "." dropped). Nothing when a
// ".." segment appears, so that no guest path can leave its root.
std::optional<std::filesystem::path> joinGuestPathToHost(const std::filesystem::path& root,
                                                         const std::string& guestPath);

// The host folders the guest's devices are rooted at (from the runtime's host path set): the
// configured folder, else the boot ELF's folder, else the working folder ("." when unreadable);
// memory cards in "mc0" below the fallback.
std::filesystem::path host0Root();
std::filesystem::path cdrom0Root();
std::filesystem::path mc0Root();

} // namespace nxr
