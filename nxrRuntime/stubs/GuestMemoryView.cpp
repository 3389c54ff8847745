/*
 * Translates guest addresses for the stubs, trying a direct host pointer first and going through
 * the memory system a byte at a time where there is none. The bounds come from one lookup that
 * reports how many bytes remain in the memory holding an address. Single-byte and string reads
 * build on that lookup, while word reads and buffer writes first ask for the whole range at once.
 * Failures, including exceptions from the memory system, come back as false, null or a shortened
 * string.
 */
#include "nxrRuntime/stubs/GuestMemoryView.h"

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/stubs/StubHost.h"
#include "nxrRuntime/stubs/StubLog.h"

#include <cstdio>
#include <cstring>

namespace ps2_stubs {
namespace {

// The host pointer and bytes left for an address inside one of the directly mapped memories.
GuestSpan locate(uint8_t* rdram, uint32_t address) {
    // Asks for a single byte, so it succeeds right up to the last byte of a memory, then works out
    // how much is left from there.
    if (rdram == nullptr) {
        return {};
    }
    const std::span<uint8_t> first = nxr::guestSpan(rdram, address, 1);
    uint8_t* p = first.data();
    if (p == nullptr) {
        return {};
    }
    if (nxr::isScratchpadAddress(address)) {
        // Clearing the top bit brings both forms of a scratchpad address to the same offset. With
        // 16 KB at 0x70000000, address 0x70003FF0 leaves 0x4000 - 0x3FF0 = 16 bytes.
        return {p, nxr::kScratchpadSize - ((address & 0x7FFFFFFFu) - nxr::kScratchpadBase)};
    }
    // Measured from the host pointer, not the guest address, so every alias of an RDRAM byte gives
    // the same count.
    return {p, static_cast<uint32_t>(rdram + nxr::kRdramSize - p)};
}

} // namespace

GuestSpan GuestMemoryView::regionAt(uint32_t address) const {
    return locate(rdram_, address);
}

uint8_t* GuestMemoryView::span(uint32_t address, uint32_t length) const {
    if (rdram_ == nullptr) {
        return nullptr;
    }
    return nxr::guestSpan(rdram_, address, length).data();
}

// Turns an exception from the memory system into false, so none derived from std::exception
// reaches a stub. On failure out keeps its old value.
bool GuestMemoryView::slowRead8(uint32_t address, uint8_t& out) const {
    StubHost* host = stubHostOf(runtime_);
    if (host == nullptr) {
        return false;
    }
    try {
        out = host->memory().read8(address);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool GuestMemoryView::slowWrite8(uint32_t address, uint8_t value) const {
    StubHost* host = stubHostOf(runtime_);
    if (host == nullptr) {
        return false;
    }
    try {
        host->memory().write8(address, value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool GuestMemoryView::readWordDirect(uint32_t address, uint32_t& out) const {
    const uint8_t* p = span(address, 4);
    if (p == nullptr) {
        return false;
    }
    // Assembled low byte first, which gives the guest's little-endian value at any alignment and
    // on any host.
    out = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
          static_cast<uint32_t>(p[3]) << 24;
    return true;
}

bool GuestMemoryView::readByte(uint32_t address, uint8_t& out) const {
    if (const GuestSpan region = regionAt(address)) {
        out = *region.data;
        return true;
    }
    return slowRead8(address, out);
}

bool GuestMemoryView::readWord(uint32_t address, uint32_t& out) const {
    if (readWordDirect(address, out)) {
        return true;
    }
    // The last of the four bytes would pass 0xFFFFFFFF and wrap to address 0. The highest address
    // that can go on is 0xFFFFFFFC.
    if (address > 0xFFFFFFFCu) {
        return false;
    }
    // A word that straddles the end of a memory or lies outside the direct windows, byte by byte.
    uint32_t word = 0;
    // Each byte picks its own route, so a word starting two bytes before the end of RDRAM takes
    // two directly and two through the memory system. The caller's value changes only if all four
    // succeed.
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t byte;
        if (!readByte(address + i, byte)) {
            return false;
        }
        word |= static_cast<uint32_t>(byte) << (8 * i);
    }
    out = word;
    return true;
}

std::string GuestMemoryView::readString(uint32_t address, uint32_t maxBytes) const {
    std::string text;
    if (address == 0) {
        return text;
    }
    // Kept in 64 bits so that stepping past 0xFFFFFFFF ends the loop and doesn't restart at
    // address 0.
    uint64_t at = address;
    while (text.size() < maxBytes && at <= 0xFFFFFFFFu) {
        const uint32_t here = static_cast<uint32_t>(at);
        if (const GuestSpan region = regionAt(here)) {
            // The chunk is the smallest of three limits: the room left under maxBytes, the bytes
            // left in this memory and the bytes left below 4 GB. The search for the NUL therefore
            // stays inside mapped host memory.
            uint64_t n = maxBytes - text.size();
            n = n < region.size ? n : region.size;
            n = n < 0x100000000ull - at ? n : 0x100000000ull - at;
            const void* nul = std::memchr(region.data, 0, n);
            if (nul != nullptr) {
                text.append(reinterpret_cast<const char*>(region.data),
                            static_cast<const uint8_t*>(nul) - region.data);
                return text;
            }
            // No NUL in this chunk, so all of it belongs to the string and the loop goes on at the
            // next address, which may need the slow route.
            text.append(reinterpret_cast<const char*>(region.data), n);
            at += n;
            continue;
        }
        uint8_t byte;
        // A refused read and a NUL end the string alike; the caller can't tell them apart.
        if (!slowRead8(here, byte) || byte == 0) {
            break;
        }
        text.push_back(static_cast<char>(byte));
        ++at;
    }
    return text;
}

bool GuestMemoryView::writeBytes(uint32_t address, const void* data, uint32_t length) const {
    if (data == nullptr || length == 0) {
        // An empty write succeeds at any address. It has to be settled here because the range
        // check below subtracts 1 from the length.
        return true;
    }
    // The address of the last byte decides: 16 bytes at 0xFFFFFFF0 end exactly at 0xFFFFFFFF and
    // pass, 17 are refused before anything is stored.
    if (static_cast<uint64_t>(address) + length - 1 > 0xFFFFFFFFu) {
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (uint8_t* direct = span(address, length)) {
        std::memcpy(direct, bytes, length);
        return true;
    }
    // Stops at the first refused byte. Those already stored stay, so false can mean a partial
    // write.
    for (uint32_t i = 0; i < length; ++i) {
        if (!slowWrite8(address + i, bytes[i])) {
            return false;
        }
    }
    return true;
}

uint8_t* ps2AddrToHostPtr(uint8_t* rdram, uint32_t address) {
    return locate(rdram, address).data;
}

// Converts RDRAM pointers only. Zero is the result for a null or foreign pointer but also for the
// first byte of RDRAM, so it doesn't prove failure.
uint32_t hostPtrToPs2Addr(uint8_t* rdram, const void* host) {
    if (host == nullptr) {
        return 0;
    }
    const auto p = reinterpret_cast<uintptr_t>(host);
    const auto base = reinterpret_cast<uintptr_t>(rdram);
    // Testing p >= base first keeps the subtraction from wrapping for a pointer below RDRAM.
    if (rdram != nullptr && p >= base && p - base < nxr::kRdramSize) {
        return static_cast<uint32_t>(p - base);
    }
    // Static, so all callers share one limiter and a stub that fails repeatedly can't flood the
    // log.
    static nxr::LogRateLimiter limit(kStubLogEvery);
    if (limit.shouldLog()) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "Warning: hostPtrToPs2Addr failed - host pointer %016llX is outside rdram range "
                      "[%016llX, %016llX)",
                      static_cast<unsigned long long>(p), static_cast<unsigned long long>(base),
                      static_cast<unsigned long long>(base + nxr::kRdramSize));
        writeStubLine(line);
    }
    return 0;
}

} // namespace ps2_stubs
