/*
 * Runs a whole scratchpad transfer in one call: it copies the data, writes back the channel
 * registers and then completes the channel. A false answer comes before any copy or register
 * write, so the channel is left as it was found. Scratchpad addresses wrap around at the end of
 * the scratchpad in every mode, while RDRAM addresses are translated and checked.
 */
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "nxrRuntime/dma/DirectDmaAddress.h"
#include "nxrRuntime/dma/DmaController.h"
#include "nxrRuntime/dma/DmaTag.h"
#include "nxrRuntime/memory/DmaRegisters.h"

namespace nxr {

namespace {

constexpr uint32_t kMaxScratchpadChainTags = 4096;

// The RDRAM offset of a scratchpad channel's MADR, or nothing when it does not translate.
std::optional<uint32_t> rdramOffsetOf(PS2Memory& memory, uint32_t madr) {
    try {
        return memory.translateAddress(madr);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

bool DmaController::runScratchpadDma(uint32_t base, uint32_t chcr) {
    const bool toScratchpad = base == kDmaChannelBases[kDmaSprTo];
    if (!toScratchpad && base != kDmaChannelBases[kDmaSprFrom]) {
        return false;
    }
    uint8_t* const spr = memory.scratchpad;
    uint8_t* const ram = memory.rdram;
    if (!spr || !ram) {
        return false;
    }
    const uint32_t cause = toScratchpad ? kDmaSprTo : kDmaSprFrom;
    const uint32_t sadr = stored(base + kDmaSadr);
    const uint32_t qwc = stored(base + kDmaQwc) & 0xFFFF;
    const uint32_t madr = stored(base + kDmaMadr);

    switch (chcrMode(chcr)) {
        case kDmaModeNormal: {
            const uint32_t bytes = qwc * 16;
            const uint32_t m = madr & 0x7FFFFFF0;
            const std::optional<uint32_t> r0 = rdramOffsetOf(memory, m);
            // The whole RDRAM range is checked before the first byte moves. Testing the offset
            // first keeps the subtraction from wrapping below zero.
            if (!r0 || *r0 > kRdramSize || bytes > kRdramSize - *r0) {
                return false;
            }
            uint32_t r = *r0;
            uint32_t s = sadr & 0x3FF0;
            for (uint32_t left = bytes; left > 0;) {
                // A piece ends where the scratchpad ends: 0x40 bytes from 0x3FE0 go as 0x20 bytes
                // up to the end and 0x20 bytes from offset 0.
                const uint32_t piece = std::min(kScratchpadSize - s, left);
                if (toScratchpad) {
                    std::memcpy(spr + s, ram + r, piece);
                } else {
                    std::memcpy(ram + r, spr + s, piece);
                }
                s = (s + piece) & (kScratchpadSize - 1);
                r += piece;
                left -= piece;
            }
            reg(base + kDmaMadr) = (m + bytes) & 0x7FFFFFF0;
            reg(base + kDmaQwc) = 0;
            reg(base + kDmaSadr) = ((sadr & 0x3FF0) + bytes) & 0x3FF0;
            break;
        }
        case kDmaModeInterleave: {
            const uint32_t sqwc = stored(kDmaSqwc) & 0xFF;
            const uint32_t tqwc = (stored(kDmaSqwc) >> 16) & 0xFF;
            uint32_t m = madr & 0x7FFFFFF0;
            uint32_t s = sadr & 0x3FF0;
            // QWC counts only the quadwords moved, not the skipped ones. With a TQWC of 0 nothing
            // is copied, yet the registers are written and the channel completes.
            for (uint32_t n = qwc, k = 0; n > 0 && tqwc > 0; --n) {
                const std::optional<uint32_t> r = rdramOffsetOf(memory, m);
                // An address that does not translate ends the transfer early but still completes
                // it, with MADR left at that address.
                if (!r || *r > kRdramSize - 16) {
                    break;
                }
                if (toScratchpad) {
                    std::memcpy(spr + s, ram + *r, 16);
                } else {
                    std::memcpy(ram + *r, spr + s, 16);
                }
                s = (s + 16) & 0x3FF0;
                // After each block of TQWC quadwords, SQWC quadwords are skipped. From address 0
                // with TQWC 2 and SQWC 3, the copies are at 0x00 and 0x10, then at 0x50.
                if (++k == tqwc) {
                    k = 0;
                    m += 16 + sqwc * 16;
                } else {
                    m += 16;
                }
            }
            reg(base + kDmaMadr) = m & 0x7FFFFFF0;
            reg(base + kDmaQwc) = 0;
            reg(base + kDmaSadr) = s;
            break;
        }
        case kDmaModeChain: {
            if (!toScratchpad) {
                return false;
            }
            uint32_t s = sadr & 0x3FF0;
            // The scratchpad offset is shared by reference, so the blocks of successive tags land
            // back to back.
            const auto copyQuadwords = [&](uint32_t from, uint32_t count) {
                for (uint32_t i = 0; i < count; ++i, from += 16) {
                    std::memcpy(spr + s, scratchpadChainQuadword(memory, from), 16);
                    s = (s + 16) & 0x3FF0;
                }
            };
            copyQuadwords(madr, qwc);
            uint32_t tadr = stored(base + kDmaTadr);
            uint32_t stack[2] = {};
            uint32_t depth = 0;
            // The limit ends a chain that loops on itself; the registers are then written and the
            // channel completes as after a normal end.
            for (uint32_t tags = 0; tags < kMaxScratchpadChainTags; ++tags) {
                const DmaTag tag = DmaTag::read(scratchpadChainQuadword(memory, tadr));
                const DmaTagStep step =
                    stepDmaTag(tag.id(), tadr, tag.qwc(), tag.directAddr() & ~0xFu, stack, depth);
                copyQuadwords(step.data, tag.qwc());
                tadr = step.next;
                // Tested after the copy, so the data of the last tag is included.
                if (step.ends || (tag.irq() && (chcr & kChcrTie))) {
                    break;
                }
            }
            reg(base + kDmaTadr) = tadr;
            reg(base + kDmaQwc) = 0;
            reg(base + kDmaSadr) = s;
            break;
        }
        default:
            return false;
    }
    completeDmaChannel(base, cause);
    return true;
}

} // namespace nxr
