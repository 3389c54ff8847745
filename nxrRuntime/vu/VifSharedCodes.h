#pragma once

// The codes that VIF0 and VIF1 carry out alike: the register settings, the FLUSH codes (nothing is
// ever left to wait for) and MPG into the VIF's micro memory.

#include <atomic>
#include <cstdint>

namespace nxr {

struct VifRegisters;

// The micro memory a VIF loads: its bytes (null when absent), its size, the bits of an MPG's
// address that count, and the generation counter that every load increases.
struct VifMicroMemory {
    uint8_t* bytes;
    uint32_t size;
    uint32_t addressMask;
    std::atomic<uint64_t>& generation;
};

inline constexpr uint32_t kVifCodeNotShared = ~0u;

// The command of a code word: bits 24-30 (bit 31 asks for an interrupt).
inline constexpr uint32_t vifCommandOf(uint32_t code) {
    return (code >> 24) & 0x7F;
}

// Carries out `code` (at `pos` of the run) when it is one of the shared codes and answers where the
// next code starts (`bytes` when the run ends); kVifCodeNotShared for any other code.
uint32_t executeSharedVifCode(VifRegisters& regs, const VifMicroMemory& micro, const uint8_t* data,
                              uint32_t bytes, uint32_t pos, uint32_t code);

} // namespace nxr
