/*
 * Turns guest addresses into physical addresses, scratchpad offsets or host pointers.
 * translateAddress is the strict path and throws when no TLB entry matches, while guestToHostPtr
 * wraps into RDRAM and guestSpan returns an empty span for a range that does not fit.
 */
#include <sstream>
#include <stdexcept>

#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

namespace {

[[noreturn]] void throwTlbMiss(uint32_t address) {
    std::ostringstream text;
    text << "TLB miss for address: 0x" << std::hex << address;
    throw std::runtime_error(text.str());
}

} // namespace

uint32_t PS2Memory::translateAddress(uint32_t address) const {
    if (isScratchpadAddress(address)) {
        return (address & 0x7FFFFFFFu) - kScratchpadBase;
    }
    if (address >= 0x20000000u && address < 0x40000000u) {
        // Folds the whole mirror onto 32 MiB: 0x30100000 becomes 0x00100000.
        return address & 0x1FFFFFFu; // uncached RDRAM mirror
    }
    if (address >= 0x80000000u && address < 0xC0000000u) {
        return address & 0x1FFFFFFFu; // kernel segments
    }
    if (address < 0xC0000000u) {
        return address;
    }
    for (const TlbEntry& entry : tlb) {
        if (!entry.valid) {
            continue;
        }
        // The mask marks the offset bits, at least the low 12. With page mask 0, page 0xC0001000
        // and frame 0x123, address 0xC0001ABC becomes 0x00123ABC. The first valid match in table
        // order wins.
        const uint32_t mask = (entry.pageMask & 0x1FFE000u) | 0xFFFu;
        if ((entry.virtualPage & ~mask) == (address & ~mask)) {
            return (address & mask) | (entry.pageFrame << 12);
        }
    }
    throwTlbMiss(address);
}

bool PS2Memory::writeTlbEntry(uint32_t index, uint32_t virtualAddress, uint32_t pageFrame, uint32_t pageMask,
                              bool valid) {
    if (index >= kTlbEntryCount || index >= tlb.size()) {
        return false;
    }
    // Fields are cut to the bits translateAddress uses. An index outside the table returns false
    // and changes nothing.
    tlb[index] = TlbEntry{virtualAddress & 0xFFFFF000u, pageFrame & 0xFFFFFu, pageMask & 0x1FFE000u, valid};
    return true;
}

// Returns null only without a base pointer, which for scratchpad addresses means either rdram or
// the global scratchpad. No length is checked, so a caller that touches more than one byte must
// keep to the end of the memory itself; guestSpan does that check.
uint8_t* guestToHostPtr(uint8_t* rdram, uint32_t address) {
    if (!rdram) {
        return nullptr;
    }
    if (isScratchpadAddress(address)) {
        uint8_t* spr = globalScratchpad.load(std::memory_order_relaxed);
        return spr ? spr + ((address & 0x7FFFFFFFu) - kScratchpadBase) : nullptr;
    }
    // Addresses outside the segments below keep offset 0 and so point at the start of RDRAM.
    uint32_t offset = 0;
    if (address < 0x20000000u) {
        offset = address;
    } else if (address < 0x40000000u || (address >= 0x80000000u && address < 0xC0000000u)) {
        offset = address & 0x1FFFFFFFu;
    }
    return rdram + (offset & (kRdramSize - 1));
}

std::span<uint8_t> guestSpan(uint8_t* rdram, uint32_t address, uint64_t length) {
    if (isScratchpadAddress(address)) {
        uint8_t* spr = globalScratchpad.load(std::memory_order_relaxed);
        const uint64_t offset = (address & 0x7FFFFFFFu) - kScratchpadBase;
        // Comparing with the space left avoids a sum that could overflow for a huge length.
        if (!spr || length > kScratchpadSize - offset) {
            return {};
        }
        return {spr + offset, static_cast<size_t>(length)};
    }
    if (!rdram) {
        return {};
    }
    // Only the windows that PS2Memory itself serves as RDRAM: physical below 32 MiB after the segment
    // mask, within the same 32 MiB window (no wrap from the last byte back to the first).
    uint64_t offset;
    if (address < 0x20000000u) {
        offset = address;
    } else if (address < 0x40000000u) {
        offset = address & (kRdramSize - 1);
    } else if (address >= 0x80000000u && address < 0xC0000000u) {
        offset = address & 0x1FFFFFFFu;
    } else {
        return {};
    }
    // The offset test comes first, since otherwise kRdramSize - offset could wrap. A length equal
    // to the space left is still accepted.
    if (offset >= kRdramSize || length > kRdramSize - offset) {
        return {};
    }
    return {rdram + offset, static_cast<size_t>(length)};
}

} // namespace nxr
