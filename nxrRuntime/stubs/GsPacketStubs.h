#pragma once

// The packet library: DMA chains for the GIF and VIF1 channels built in guest memory behind a small
// guest record (current position, base, the open DMA tag and the open GIF tag or DIRECT code).
// The stubs only write bytes; nothing is sent.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>

namespace ps2_stubs {

using nxr::PS2Runtime;
using nxr::R5900Context;

// Where a packet record keeps its open GIF tag.
inline constexpr uint32_t kGifPacketOpenGifTag = 12;
inline constexpr uint32_t kVif1PacketOpenGifTag = 20;

// Fills in the NLOOP of the packet's open GIF tag from what follows it, closes it and pads the
// packet to a quadword. Nothing happens without an open tag.
void closeOpenGifTag(uint8_t* rdram, PS2Runtime* runtime, uint32_t packet, uint32_t fieldOffset);

#define NXR_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
NXR_STUB(sceGifPkInit);
NXR_STUB(sceGifPkReset);
NXR_STUB(sceGifPkCnt);
NXR_STUB(sceGifPkEnd);
NXR_STUB(sceGifPkRef);
NXR_STUB(sceGifPkOpenGifTag);
NXR_STUB(sceGifPkCloseGifTag);
NXR_STUB(sceGifPkAddGsAD);
NXR_STUB(sceGifPkAddGsData);
NXR_STUB(sceGifPkReserve);
NXR_STUB(sceGifPkTerminate);
NXR_STUB(sceGifPkRefLoadImage);
NXR_STUB(sceVif1PkInit);
NXR_STUB(sceVif1PkReset);
NXR_STUB(sceVif1PkCnt);
NXR_STUB(sceVif1PkEnd);
NXR_STUB(sceVif1PkCall);
NXR_STUB(sceVif1PkAlign);
NXR_STUB(sceVif1PkOpenDirectCode);
NXR_STUB(sceVif1PkCloseDirectCode);
NXR_STUB(sceVif1PkOpenGifTag);
NXR_STUB(sceVif1PkCloseGifTag);
NXR_STUB(sceVif1PkAddGsAD);
NXR_STUB(sceVif1PkReserve);
NXR_STUB(sceVif1PkTerminate);
#undef NXR_STUB

} // namespace ps2_stubs
