#pragma once

// The SIF buffer rings above the guest heap: 1,024 blocks of 64 bytes from 0x1F00000 (kind 1) and
// 512 of 128 bytes from 0x1F10000 (any other kind). A block is never freed: the ring reuses its
// oldest block, so nothing may keep one for long.

#include <cstdint>

namespace nxr::sif {

inline constexpr uint32_t kSmallSifRingBase = 0x1F00000;
inline constexpr uint32_t kLargeSifRingBase = 0x1F10000;
inline constexpr uint32_t kSifRingsEnd = 0x1F20000;

// The next block of the ring, zeroed; 0 without RDRAM.
uint32_t allocateSifRingBlock(uint8_t* rdram, uint32_t kind);
void resetSifRings();

} // namespace nxr::sif
