#pragma once

// The SDK's DMA library: channel look-up, the controller environment, sends, receives and syncs.
// The stubs move no data themselves: they program the channel and controller registers of the
// memory system, whose DMA controller carries each transfer out when its start is written, and then
// raise the DMAC interrupts the transfers queued.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>

namespace ps2_stubs {

using nxr::PS2Runtime;
using nxr::R5900Context;

// The channel base a handle names: a channel number, a base address, an address inside a channel's
// first 256 bytes, or the guest address of a record whose word at +0 (else +4) is a base. 0 when it
// names none.
uint32_t resolveDmaChannel(uint8_t* rdram, uint32_t handle);
bool isDmaChannelBase(uint32_t value);

#define NXR_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
NXR_STUB(sceDmaGetChan);
NXR_STUB(DmaAddr);
NXR_STUB(sceDmaReset);
NXR_STUB(sceDmaPutEnv);
NXR_STUB(sceDmaGetEnv);
NXR_STUB(sceDmaPutStallAddr);
NXR_STUB(sceDmaSend);
NXR_STUB(sceDmaSendI);
NXR_STUB(sceDmaSendM);
NXR_STUB(sceDmaSendN);
NXR_STUB(sceDmaRecvN);
NXR_STUB(sceDmaRecvI);
NXR_STUB(sceDmaSync);
NXR_STUB(sceDmaSyncN);
NXR_STUB(sceDmaCallback);
NXR_STUB(sceDmaDebug);
NXR_STUB(sceDmaLastSyncTime);
NXR_STUB(sceDmaPause);
NXR_STUB(sceDmaRecv);
NXR_STUB(sceDmaRestart);
NXR_STUB(sceDmaWatch);
#undef NXR_STUB

} // namespace ps2_stubs
