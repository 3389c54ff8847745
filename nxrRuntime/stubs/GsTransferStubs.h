#pragma once

// The graphics library's image transfers between guest memory and GS local memory, and its path
// synchronisation. Uploads and downloads travel as ordinary GIF packets over path 3 (a GIF-channel
// DMA transfer); a download is then copied out of the GS through the stub host.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>

namespace ps2_stubs {

using nxr::PS2Runtime;
using nxr::R5900Context;

// The host bytes of [address, address + size) when the whole range lies in RDRAM or the scratchpad,
// else null. dmaAddress (optional) receives the address a DMA channel reads the range from.
uint8_t* guestRangeToHost(uint8_t* rdram, uint32_t address, uint32_t size, uint32_t* dmaAddress = nullptr);

// Sends count quadwords from dmaAddress to the GS over path 3; the transfer is complete on return.
void startGifTransfer(PS2Runtime* runtime, uint32_t dmaAddress, uint32_t count);

// Bits per pixel of a pixel storage mode as image transfers move it; 0 for a mode they do not know.
uint32_t gsTransferBitsPerPixel(uint32_t psm);

#define NXR_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
NXR_STUB(sceGsSetDefLoadImage);
NXR_STUB(sceGsExecLoadImage);
NXR_STUB(sceGsSetDefStoreImage);
NXR_STUB(sceGsExecStoreImage);
NXR_STUB(sceGsSyncPath);
#undef NXR_STUB

} // namespace ps2_stubs
