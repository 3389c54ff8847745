#pragma once

// The register map of the EE's DMA controller: the ten channels with their register blocks, the
// controller registers and the CHCR fields. PS2Memory decodes the reads and writes of these
// registers; the DMA controller above memory and the DMA library stubs use the same names.

#include <cstdint>

namespace nxr {

// The channel number is also the channel's D_STAT bit and its DMAC interrupt cause.
enum DmaChannelNumber : uint32_t {
    kDmaVif0 = 0,
    kDmaVif1 = 1,
    kDmaGif = 2,
    kDmaIpuFrom = 3,
    kDmaIpuTo = 4,
    kDmaSif0 = 5,
    kDmaSif1 = 6,
    kDmaSif2 = 7,
    kDmaSprFrom = 8,
    kDmaSprTo = 9,
};
inline constexpr uint32_t kDmaChannelCount = 10;

// CHCR's address, the base of each channel's block.
inline constexpr uint32_t kDmaChannelBases[kDmaChannelCount] = {
    0x10008000, 0x10009000, 0x1000A000, 0x1000B000, 0x1000B400,
    0x1000C000, 0x1000C400, 0x1000C800, 0x1000D000, 0x1000D400,
};

// Channel registers, as offsets from the base.
inline constexpr uint32_t kDmaChcr = 0x00;
inline constexpr uint32_t kDmaMadr = 0x10;
inline constexpr uint32_t kDmaQwc = 0x20;
inline constexpr uint32_t kDmaTadr = 0x30;
inline constexpr uint32_t kDmaAsr0 = 0x40;
inline constexpr uint32_t kDmaAsr1 = 0x50;
inline constexpr uint32_t kDmaSadr = 0x80;

// Controller registers.
inline constexpr uint32_t kDmaCtrl = 0x1000E000;
inline constexpr uint32_t kDmaStat = 0x1000E010;
inline constexpr uint32_t kDmaPcr = 0x1000E020;
inline constexpr uint32_t kDmaSqwc = 0x1000E030;
inline constexpr uint32_t kDmaRbsr = 0x1000E040;
inline constexpr uint32_t kDmaRbor = 0x1000E050;
inline constexpr uint32_t kDmaStadr = 0x1000E060;

// CHCR fields.
inline constexpr uint32_t kChcrDir = 1u << 0;
inline constexpr uint32_t kChcrModShift = 2;
inline constexpr uint32_t kChcrModMask = 3u << kChcrModShift;
inline constexpr uint32_t kChcrAspShift = 4;
inline constexpr uint32_t kChcrAspMask = 3u << kChcrAspShift;
inline constexpr uint32_t kChcrTte = 1u << 6;
inline constexpr uint32_t kChcrTie = 1u << 7;
inline constexpr uint32_t kChcrStr = 1u << 8;
inline constexpr uint32_t kChcrTagShift = 16;

enum DmaMode : uint32_t { kDmaModeNormal = 0, kDmaModeChain = 1, kDmaModeInterleave = 2 };

constexpr uint32_t chcrMode(uint32_t chcr) {
    return (chcr & kChcrModMask) >> kChcrModShift;
}

// The number of the channel whose base is `address`, or -1.
constexpr int dmaChannelAt(uint32_t address) {
    for (uint32_t n = 0; n < kDmaChannelCount; ++n) {
        if (kDmaChannelBases[n] == address) {
            return static_cast<int>(n);
        }
    }
    return -1;
}

// D_STAT bit 31: some channel has both its status bit (0-9) and its mask bit (16-25) set.
constexpr uint32_t withDmaStatSummary(uint32_t stat) {
    return (stat & (stat >> 16) & 0x3FFu) ? stat | 0x80000000u : stat & 0x7FFFFFFFu;
}

} // namespace nxr
