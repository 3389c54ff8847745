#pragma once

// Direct DMA addresses, as the scratchpad chain and the IPU channels read them, without address
// translation: bit 31 selects the scratchpad (address & 0x3FF0), anything else is RDRAM.

#include <cstdint>

#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

// The scratchpad chain keeps every RDRAM address inside the 32 MiB.
inline uint8_t* scratchpadChainQuadword(PS2Memory& memory, uint32_t address) {
    return address & 0x80000000u ? memory.scratchpad + (address & 0x3FF0)
                                 : memory.rdram + (address & 0x1FFFFF0);
}

// The IPU channels refuse an RDRAM address beyond the last quadword of the 32 MiB (null).
inline uint8_t* ipuQuadword(PS2Memory& memory, uint32_t address) {
    if (address & 0x80000000u) {
        return memory.scratchpad + (address & 0x3FF0);
    }
    const uint32_t offset = address & 0x1FFFFFF0;
    return offset <= kRdramSize - 16 ? memory.rdram + offset : nullptr;
}

} // namespace nxr
