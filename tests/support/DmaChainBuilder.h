#pragma once

// Writes DMA chains into guest memory for tests: tags at a cursor, each followed by its data where
// the tag's data follows it (cnt, next, call, ret, end), and data blocks anywhere. Data quadwords
// carry a recognisable pattern that, read as GIF tags, is a run of empty PACKED tags, so GIF paths
// pass the bytes on unchanged.

#include <cstdint>
#include <cstring>
#include <vector>

#include "nxrRuntime/dma/DmaTag.h"

namespace nxr::test {

// Quadword `index` of block `seed`: bytes 0-1 and 7 zero (NLOOP 0, FLG PACKED, NREG 0), the rest
// naming the block and the quadword.
inline std::vector<uint8_t> dmaPattern(uint8_t seed, uint32_t qwc) {
    std::vector<uint8_t> bytes(size_t{qwc} * 16);
    for (uint32_t q = 0; q < qwc; ++q) {
        uint8_t* p = bytes.data() + size_t{q} * 16;
        p[2] = seed;
        p[3] = static_cast<uint8_t>(q);
        p[4] = static_cast<uint8_t>(q >> 8);
        p[5] = static_cast<uint8_t>(q >> 16);
        p[6] = 0xA5;
        for (int i = 8; i < 16; ++i) {
            p[i] = static_cast<uint8_t>(seed * 16 + i);
        }
    }
    return bytes;
}

inline void appendBytes(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

class DmaChainBuilder {
public:
    // `memory` is RDRAM (or the scratchpad) and `cursor` an offset in it; guest addresses in tags
    // are given by the caller.
    DmaChainBuilder(uint8_t* memory, uint32_t cursor) : memory_(memory), cursor_(cursor) {}

    uint32_t here() const { return cursor_; }
    void moveTo(uint32_t offset) { cursor_ = offset; }

    // A tag at the cursor; for ids whose data follows the tag, `qwc` quadwords of pattern `seed`
    // follow it. Returns the tag's offset.
    uint32_t tag(uint32_t id, uint32_t qwc, uint32_t addr, uint8_t seed, bool irq = false,
                 uint64_t high = 0) {
        const uint32_t at = cursor_;
        const uint64_t low = dmaTagWord(id, qwc, addr, irq);
        std::memcpy(memory_ + at, &low, 8);
        std::memcpy(memory_ + at + 8, &high, 8);
        cursor_ += 16;
        if (id != kTagRefe && id != kTagRef && id != kTagRefs) {
            data(qwc, seed);
        }
        return at;
    }
    // A raw 64-bit tag word (for fields the helpers do not set, such as SPR).
    uint32_t rawTag(uint64_t low, uint64_t high = 0) {
        const uint32_t at = cursor_;
        std::memcpy(memory_ + at, &low, 8);
        std::memcpy(memory_ + at + 8, &high, 8);
        cursor_ += 16;
        return at;
    }
    // `qwc` quadwords of pattern `seed` at the cursor. Returns their offset.
    uint32_t data(uint32_t qwc, uint8_t seed) {
        const uint32_t at = cursor_;
        const std::vector<uint8_t> bytes = dmaPattern(seed, qwc);
        if (!bytes.empty()) {
            std::memcpy(memory_ + at, bytes.data(), bytes.size());
        }
        cursor_ += qwc * 16;
        return at;
    }

private:
    uint8_t* memory_;
    uint32_t cursor_;
};

} // namespace nxr::test
