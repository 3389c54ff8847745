/*
 * Hands out zeroed blocks from two fixed rings in EE memory, the block picked by a running counter
 * masked to its ring's length.
 */
#include "nxrRuntime/sif/SifBufferRings.h"

#include "nxrRuntime/sif/EeMemoryClamped.h"

namespace nxr::sif {

namespace {
// Game thread only.
uint32_t smallSifBufferCounter = 0;
uint32_t largeSifBufferCounter = 0;
} // namespace

uint32_t allocateSifRingBlock(uint8_t* rdram, uint32_t kind) {
    if (!rdram) {
        return 0;
    }
    if (kind == 1) {
        // With the counter at 1,024 the mask gives 0, so the address is 0x1F00000 again.
        const uint32_t address = kSmallSifRingBase + (smallSifBufferCounter++ & 0x3FF) * 64;
        zeroEeMemoryClamped(rdram, address, 64);
        return address;
    }
    const uint32_t address = kLargeSifRingBase + (largeSifBufferCounter++ & 0x1FF) * 128;
    zeroEeMemoryClamped(rdram, address, 128);
    return address;
}

void resetSifRings() {
    smallSifBufferCounter = 0;
    largeSifBufferCounter = 0;
}

} // namespace nxr::sif
