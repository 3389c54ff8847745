#pragma once

// Where a DMA address lies: the scratchpad for an address in one of its two windows, RDRAM for
// anything else, through the memory's address translation. Shared by the channels' walks.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>

#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

struct DmaMemoryPlace {
    uint8_t* base;   // the memory
    uint32_t size;   // its size
    uint64_t offset; // may lie beyond the end (see dataStart)

    bool holds(uint64_t length) const { return offset + length <= size; }
    // Data that starts beyond the end of its memory starts over from the beginning.
    DmaMemoryPlace dataStart() const { return {base, size, offset & (size - 1)}; }
};

// Nothing when the translation fails (a TLB miss) or the memory is not allocated.
inline std::optional<DmaMemoryPlace> dmaPlaceOf(PS2Memory& memory, uint32_t address, bool scratchpad) {
    if (!scratchpad && address < kRdramSize && memory.rdram) {
        return DmaMemoryPlace{memory.rdram, kRdramSize, address}; // what the translation gives it
    }
    uint32_t offset;
    try {
        offset = memory.translateAddress(address);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    uint8_t* base = scratchpad ? memory.scratchpad : memory.rdram;
    if (!base) {
        return std::nullopt;
    }
    return DmaMemoryPlace{base, scratchpad ? kScratchpadSize : kRdramSize, offset};
}

inline std::optional<DmaMemoryPlace> dmaPlaceOf(PS2Memory& memory, uint32_t address) {
    return dmaPlaceOf(memory, address, isScratchpadAddress(address));
}

// Calls piece(host pointer, length) over `bytes` bytes from a data start: the offset wraps to 0 at
// the end of the memory, and each piece runs to that end or to the end of the data.
template <typename Piece>
void forEachDmaPiece(const DmaMemoryPlace& start, uint64_t bytes, Piece&& piece) {
    uint64_t offset = start.offset;
    while (bytes > 0) {
        const uint64_t length = std::min<uint64_t>(bytes, start.size - offset);
        piece(start.base + offset, static_cast<uint32_t>(length));
        bytes -= length;
        offset += length;
        if (offset == start.size) {
            offset = 0;
        }
    }
}

} // namespace nxr
