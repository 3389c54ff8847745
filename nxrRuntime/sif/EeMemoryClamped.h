#pragma once

// Byte-wise copies and zero fills of EE memory for the SIF's transfers: every byte is mapped on its
// own, so a range may run from RDRAM into the scratchpad or wrap around the 32 MiB. A copy stops at
// the first byte that maps to no guest memory. Counts above kEeClampedCopyCap are refused whole with
// a message (at most 8 per helper), never cut short.

#include <cstdint>

namespace nxr::sif {

inline constexpr uint64_t kEeClampedCopyCap = 0x2000000;

// False when the count was refused or a byte did not map (bytes before it are moved).
bool copyEeMemoryClamped(uint8_t* rdram, uint32_t destination, uint32_t source, uint64_t count);
bool zeroEeMemoryClamped(uint8_t* rdram, uint32_t destination, uint64_t count);

// The host byte of one EE address for these helpers: the scratchpad windows, RDRAM and its mirrors;
// null for every other address.
uint8_t* eeByteForTransfer(uint8_t* rdram, uint32_t address);

} // namespace nxr::sif
