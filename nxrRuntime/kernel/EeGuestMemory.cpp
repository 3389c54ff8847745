/*
 * Translates guest addresses and guest paths into host ones. An address is first reduced to an
 * offset in the scratchpad or RDRAM, then the whole length is tested against that memory, and only
 * then is a pointer formed; the record and word helpers all go through this test. Device roots
 * come from the host path set with a fallback, and guest paths are joined below a given root.
 */
#include "nxrRuntime/kernel/EeGuestMemory.h"

#include <cstring>

#include "nxrRuntime/common/HostPathConfine.h"
#include "nxrRuntime/common/HostPathSet.h"

namespace nxr {

namespace {

constexpr uint32_t kRdramBytes = 0x2000000;
constexpr uint32_t kScratchpadBytes = 0x4000;

// The scratchpad offset of an address in one of its two windows.
std::optional<uint32_t> scratchpadOffset(uint32_t address) {
    // Dropping the top bit folds the 0xF0000000 window onto the 0x70000000 one. The unsigned
    // subtraction makes lower addresses wrap to huge values, which fail the size test.
    const uint32_t low = address & 0x7FFFFFFFu;
    if ((address == low || (address & 0x80000000u)) && low - 0x70000000u < kScratchpadBytes) {
        return low - 0x70000000u;
    }
    return std::nullopt;
}

// The RDRAM offset of an address below 32 MiB or in a mirror that maps it unchanged.
std::optional<uint32_t> rdramOffset(uint32_t address) {
    if (address < kRdramBytes) {
        return address;
    }
    if ((address >= 0x20000000u && address < 0x40000000u) ||
        (address >= 0x80000000u && address < 0xC0000000u)) {
        // 0x20100000 becomes 0x100000. The result can lie beyond RDRAM, as 0x24000000 gives
        // 0x4000000; guestRangeInMemory refuses such offsets.
        return address & 0x1FFFFFFFu;
    }
    return std::nullopt;
}

} // namespace

GuestRange guestRangeInMemory(uint32_t address, uint64_t length) {
    GuestRange range;
    if (const auto spr = scratchpadOffset(address)) {
        range.scratchpad = true;
        range.offset = *spr;
        // The length is tested alone first, so that a huge 64-bit length cannot wrap the sum. At
        // offset 0x3FFC, 4 bytes fit and 8 do not.
        range.valid = length <= kScratchpadBytes && *spr + length <= kScratchpadBytes;
        return range;
    }
    const auto ram = rdramOffset(address);
    if (!ram) {
        return range;
    }
    range.offset = *ram;
    range.valid = length <= kRdramBytes && *ram + length <= kRdramBytes;
    return range;
}

uint8_t* guestRangePtr(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint64_t length) {
    const GuestRange range = guestRangeInMemory(address, length);
    if (!range.valid) {
        return nullptr;
    }
    uint8_t* base = range.scratchpad ? scratchpad : rdram;
    return base ? base + range.offset : nullptr;
}

uint8_t* guestObjectPtr(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t size,
                        uint32_t alignment) {
    // Alignment is judged on the guest address, as the host buffer's own alignment says nothing
    // about it.
    if (!rdram || (alignment > 1 && address % alignment != 0)) {
        return nullptr;
    }
    return guestRangePtr(rdram, scratchpad, address, size);
}

std::optional<uint32_t> readGuestWordChecked(uint8_t* rdram, uint8_t* scratchpad, uint32_t address) {
    const uint8_t* p = guestRangePtr(rdram, scratchpad, address, 4);
    if (!p) {
        return std::nullopt;
    }
    uint32_t value;
    // Copied bytewise, because the address may be unaligned.
    std::memcpy(&value, p, 4);
    return value;
}

bool writeGuestWordChecked(uint8_t* rdram, uint8_t* scratchpad, uint32_t address, uint32_t value) {
    uint8_t* p = guestRangePtr(rdram, scratchpad, address, 4);
    if (!p) {
        return false;
    }
    std::memcpy(p, &value, 4);
    return true;
}

uint64_t hashGuestBytes(const uint8_t* rdram, uint32_t address, uint32_t length) {
    if (!rdram || address == 0 || length == 0) {
        return 0;
    }
    uint64_t hash = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < length; ++i) {
        // The mask wraps at 32 MiB: after 0x1FFFFFF the next byte comes from offset 0. No range
        // check is needed for that reason.
        hash ^= rdram[(address + i) & 0x1FFFFFFu];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

namespace {

std::filesystem::path fallbackRoot() {
    if (!hostPathSet().elfDirectory.empty()) {
        return hostPathSet().elfDirectory;
    }
    std::error_code error;
    // The error_code form reports an unreadable working folder without throwing.
    std::filesystem::path cwd = std::filesystem::current_path(error);
    return error || cwd.empty() ? std::filesystem::path(".") : cwd;
}

} // namespace

std::filesystem::path host0Root() {
    const std::filesystem::path& configured = hostPathSet().host0Root;
    return configured.empty() ? fallbackRoot() : configured;
}

std::filesystem::path cdrom0Root() {
    const std::filesystem::path& configured = hostPathSet().cdrom0Root;
    return configured.empty() ? fallbackRoot() : configured;
}

std::filesystem::path mc0Root() {
    const std::filesystem::path& configured = hostPathSet().mc0Root;
    return configured.empty() ? fallbackRoot() / "mc0" : configured;
}

std::optional<std::filesystem::path> joinGuestPathToHost(const std::filesystem::path& root,
                                                         const std::string& guestPath) {
    std::string path = guestPath;
    // A disc file's version suffix: ";" followed only by digits.
    if (const size_t semi = path.rfind(';'); semi != std::string::npos) {
        bool digits = true;
        // "A.ELF;1" loses its suffix, "A;B" is kept whole, and a bare trailing ";" is cut too,
        // since no character disproves digits.
        for (size_t i = semi + 1; i < path.size(); ++i) {
            digits = digits && path[i] >= '0' && path[i] <= '9';
        }
        if (digits) {
            path.resize(semi);
        }
    }
    const auto relative = guestRelativePath(path);
    if (!relative) {
        return std::nullopt;
    }
    // Joining an empty path would append a separator to the root, so the root is returned as it
    // is.
    return relative->empty() ? root : root / *relative;
}

} // namespace nxr
