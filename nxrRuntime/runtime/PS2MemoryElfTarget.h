#pragma once

// PS2Memory as the destination of the ELF loader; the loader itself writes through ElfLoadMemory,
// so that its tests can hand it any memory.

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/runtime/ElfLoader.h"

namespace nxr {

class PS2MemoryElfTarget final : public ElfLoadMemory {
public:
    explicit PS2MemoryElfTarget(PS2Memory& memory) : memory_(memory) {}

    uint8_t* rdram() override { return memory_.rdram; }
    uint8_t* scratchpad() override { return memory_.scratchpad; }
    bool isScratchpadAddress(uint32_t address) const override { return nxr::isScratchpadAddress(address); }
    uint32_t translateAddress(uint32_t address) const override { return memory_.translateAddress(address); }
    void addCodeRegion(uint32_t start, uint32_t end) override { memory_.addCodeRegion(start, end); }

private:
    PS2Memory& memory_;
};

static_assert(kElfRdramLimit == kRdramSize && kElfScratchpadLimit == kScratchpadSize);

} // namespace nxr
