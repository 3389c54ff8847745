#pragma once

// The 128-bit DMA tag that chain transfers read from guest memory.

#include <cstdint>
#include <cstring>

namespace nxr {

enum DmaTagId : uint32_t {
    kTagRefe = 0, // data at ADDR, then the chain ends
    kTagCnt = 1,  // data follows the tag, the next tag follows the data
    kTagNext = 2, // data follows the tag, the next tag is at ADDR
    kTagRef = 3,  // data at ADDR, the next tag follows this one
    kTagRefs = 4, // as ref (the stall control it asks for has no timing here)
    kTagCall = 5, // data follows the tag, the next tag is at ADDR, the one after the data is pushed
    kTagRet = 6,  // data follows the tag, the next tag is popped (the chain ends on an empty stack)
    kTagEnd = 7,  // data follows the tag, then the chain ends
};

struct DmaTag {
    uint64_t low = 0;  // QWC 0-15, PCE 26-27, ID 28-30, IRQ 31, ADDR 32-62, SPR 63
    uint64_t high = 0; // with TTE, the VIF codes that go ahead of the tag's data

    static DmaTag read(const uint8_t* bytes) {
        DmaTag tag;
        std::memcpy(&tag.low, bytes, 8);
        std::memcpy(&tag.high, bytes + 8, 8);
        return tag;
    }

    uint32_t qwc() const { return static_cast<uint32_t>(low & 0xFFFF); }
    uint32_t tagBits() const { return static_cast<uint32_t>(low >> 16) & 0xFFFF; } // CHCR.TAG
    uint32_t id() const { return static_cast<uint32_t>(low >> 28) & 7; }
    bool irq() const { return (low >> 31) & 1; }
    uint32_t addr() const { return static_cast<uint32_t>(low >> 32) & 0x7FFFFFFF; }
    bool spr() const { return (low >> 63) != 0; }
    // Bits 32-63 as one address, the SPR bit as bit 31 (the scratchpad and IPU walks read it so).
    uint32_t directAddr() const { return static_cast<uint32_t>(low >> 32); }
};

// What one tag of a chain does: where its data lies, where the next tag is, whether the chain ends.
struct DmaTagStep {
    uint32_t data;
    uint32_t next;
    bool ends;
};

// The step of the tag at `tadr` with id, QWC and ADDR as read. call pushes the address after its
// data while the two-entry stack has room; ret pops it, or ends the chain on an empty stack.
inline DmaTagStep stepDmaTag(uint32_t id, uint32_t tadr, uint32_t qwc, uint32_t addr, uint32_t (&stack)[2],
                             uint32_t& depth) {
    const uint32_t following = tadr + 16;
    const uint32_t afterData = following + qwc * 16;
    switch (id) {
        case kTagRefe:
            return {addr, following, true};
        case kTagCnt:
            return {following, afterData, false};
        case kTagNext:
            return {following, addr, false};
        case kTagRef:
        case kTagRefs:
            return {addr, following, false};
        case kTagCall:
            if (depth < 2) {
                stack[depth++] = afterData;
            }
            return {following, addr, false};
        case kTagRet:
            if (depth > 0) {
                return {following, stack[--depth], false};
            }
            return {following, tadr, true};
        default: // end
            return {following, tadr, true};
    }
}

// The low 64 bits of a tag.
constexpr uint64_t dmaTagWord(uint32_t id, uint32_t qwc, uint32_t addr, bool irq = false) {
    return (uint64_t{qwc} & 0xFFFF) | (uint64_t{id & 7} << 28) | (uint64_t{irq} << 31) |
           (uint64_t{addr} << 32);
}

} // namespace nxr
