#pragma once

// The CD stream as a fill model: no ring buffer exists anywhere. The CD state counts how many
// sectors the drive would have delivered by now, from the EE kernel's vertical blanks and the
// stream's rate, bounded by the buffer and by the end of the streamed file; a stream read copies
// that many sectors straight from the host file into guest memory. Game thread only.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>

namespace ps2_storage {

// A stream read in progress, carried across the vertical-blank waits of a blocking read.
struct CdStReadContinuation {
    uint32_t requested = 0;
    uint32_t destination = 0;
    uint32_t errorAddress = 0;
    uint32_t accumulated = 0;
};

// Sectors per second for the spindle code of a read mode record.
uint16_t cdStreamRateForSpindle(uint8_t spindle);

// Brings the fill up to the kernel's vertical-blank count.
void cdStreamAdvance(nxr::PS2Runtime* runtime);
// Sectors in the model buffer, after advancing.
uint32_t cdStreamBufferedSectors(nxr::PS2Runtime* runtime);
// What a read may take now: whole banks, or everything when the file's tail is all buffered.
uint32_t cdStreamReadableSectors(nxr::PS2Runtime* runtime);
// The first vertical blank at which `sectors` more sectors will have arrived.
uint64_t cdStreamReadyVblank(nxr::PS2Runtime* runtime, uint32_t sectors);

// Delivers sectors until the request is met, the file ends or a read fails, waiting for vertical
// blanks in the EE kernel when nothing is readable; the result goes to v0 and the error word.
void continueCdStRead(uint8_t* rdram, nxr::R5900Context* ctx, nxr::PS2Runtime* runtime,
                      CdStReadContinuation continuation);

} // namespace ps2_storage
