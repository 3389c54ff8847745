#pragma once

// Guest memory as the host stubs see it: RDRAM and the scratchpad reached directly through host
// pointers (the windows of nxr::guestSpan), everything else (hardware registers, VU memories,
// TLB-mapped addresses, addresses in no memory) through the memory system's byte accessors. Every
// direct access is bounded by the end of its memory: nothing wraps from the last byte of RDRAM or
// the scratchpad to the first.

#include "nxrRuntime/memory/PS2Memory.h"

#include <cstdint>
#include <string>

namespace nxr {
class PS2Runtime;
}

namespace ps2_stubs {

// The host bytes from a guest address to the end of the memory that holds it; empty (null data,
// size 0) when the address is in no directly mapped memory.
struct GuestSpan {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

class GuestMemoryView {
public:
    // The scratchpad is the one the live memory system publishes.
    GuestMemoryView(uint8_t* rdram, nxr::PS2Runtime* runtime) : rdram_(rdram), runtime_(runtime) {}

    uint8_t* rdram() const { return rdram_; }
    nxr::PS2Runtime* runtime() const { return runtime_; }

    // Direct translation: the host pointer to the address and the bytes left in its memory (what
    // ps2AddrToHostPtr and ps2RegionBytesLeft give together).
    GuestSpan regionAt(uint32_t address) const;
    // A pointer only when all of [address, address + length) lies in one directly mapped memory.
    uint8_t* span(uint32_t address, uint32_t length) const;

    // Byte routines with the memory system as fallback where there is no direct mapping. They fail
    // (false) without a runtime, past 0xFFFFFFFF, or when the memory system refuses the access.
    bool readByte(uint32_t address, uint8_t& out) const;
    bool readWord(uint32_t address, uint32_t& out) const;
    // Direct mappings only.
    bool readWordDirect(uint32_t address, uint32_t& out) const;
    // A NUL-terminated guest string of at most maxBytes bytes, cut at the first unreadable byte.
    std::string readString(uint32_t address, uint32_t maxBytes) const;
    // Stores length bytes; if any byte lacks a direct mapping, the whole buffer goes through the
    // memory system instead.
    bool writeBytes(uint32_t address, const void* data, uint32_t length) const;

private:
    bool slowRead8(uint32_t address, uint8_t& out) const;
    bool slowWrite8(uint32_t address, uint8_t value) const;

    uint8_t* rdram_;
    nxr::PS2Runtime* runtime_;
};

// The stub helpers under their usual names, for stubs that need one access.
uint8_t* ps2AddrToHostPtr(uint8_t* rdram, uint32_t address);
uint32_t hostPtrToPs2Addr(uint8_t* rdram, const void* host);
inline bool readGuestByte(uint8_t* rdram, nxr::PS2Runtime* runtime, uint32_t address, uint8_t& out) {
    return GuestMemoryView(rdram, runtime).readByte(address, out);
}
inline bool readGuestWord(uint8_t* rdram, nxr::PS2Runtime* runtime, uint32_t address, uint32_t& out) {
    return GuestMemoryView(rdram, runtime).readWord(address, out);
}
inline std::string readGuestString(uint8_t* rdram, nxr::PS2Runtime* runtime, uint32_t address,
                                   uint32_t maxBytes) {
    return GuestMemoryView(rdram, runtime).readString(address, maxBytes);
}
inline bool writeGuestBytes(uint8_t* rdram, nxr::PS2Runtime* runtime, uint32_t address, const void* data,
                            uint32_t length) {
    return GuestMemoryView(rdram, runtime).writeBytes(address, data, length);
}

// Longest format string and strcasecmp operand, and longest %s argument.
inline constexpr uint32_t kMaxGuestFormatBytes = 1024;
inline constexpr uint32_t kMaxGuestPrintfStringBytes = 512;

} // namespace ps2_stubs
