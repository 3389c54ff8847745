#pragma once

// The EE side of the SIF as host stubs: DMA into IOP memory and back, the SIF and software
// registers, the guest command handlers and the delivery of commands from the IOP side, the IOP
// heap calls, remote procedure calls, module and ELF loading, and the file calls that travel over
// the SIF on the console. Game thread only; the tables have mutexes of their own.

#include <cstdint>

#include "nxrRuntime/ee/GuestFunction.h"
#include "nxrRuntime/stubs/SdkNameCatalogue.h"

#define NXR_SIF_STUB(name) void name(uint8_t* rdram, nxr::R5900Context* ctx, nxr::PS2Runtime* runtime)

namespace ps2_stubs {
// Commands and registers.
NXR_SIF_STUB(sceSifAddCmdHandler);
NXR_SIF_STUB(sceSifRemoveCmdHandler);
NXR_SIF_STUB(sceSifSetCmdBuffer);
NXR_SIF_STUB(sceSifSetSysCmdBuffer);
NXR_SIF_STUB(sceSifGetDataTable);
NXR_SIF_STUB(sceSifInitCmd);
NXR_SIF_STUB(sceSifExitCmd);
NXR_SIF_STUB(sceSifGetReg);
NXR_SIF_STUB(sceSifSetReg);
NXR_SIF_STUB(sceSifGetSreg);
NXR_SIF_STUB(sceSifSetSreg);
NXR_SIF_STUB(sceSifCmdIntrHdlr);
// DMA.
NXR_SIF_STUB(sceSifSetDma);
NXR_SIF_STUB(isceSifSetDma);
NXR_SIF_STUB(sceSifDmaStat);
NXR_SIF_STUB(sceSifSetDChain);
NXR_SIF_STUB(isceSifSetDChain);
NXR_SIF_STUB(sceSifStopDma);
NXR_SIF_STUB(sceSifGetOtherData);
// The IOP.
NXR_SIF_STUB(sceSifAllocIopHeap);
NXR_SIF_STUB(sceSifAllocSysMemory);
NXR_SIF_STUB(sceSifFreeIopHeap);
NXR_SIF_STUB(sceSifFreeSysMemory);
NXR_SIF_STUB(sceSifInitIopHeap);
NXR_SIF_STUB(sceSifLoadIopHeap);
NXR_SIF_STUB(sceSifResetIop);
NXR_SIF_STUB(sceSifRebootIop);
NXR_SIF_STUB(sceSifIsAliveIop);
NXR_SIF_STUB(sceSifSyncIop);
NXR_SIF_STUB(sceSifGetIopAddr);
NXR_SIF_STUB(sceSifSetIopAddr);
NXR_SIF_STUB(sceSifExecRequest);
NXR_SIF_STUB(sceSifGetNextRequest);
NXR_SIF_STUB(sceSifRpcLoop);
NXR_SIF_STUB(sceSifExitRpc);
NXR_SIF_STUB(sceSifLoadFileReset);
NXR_SIF_STUB(sceSifWriteBackDCache);
} // namespace ps2_stubs

namespace nxr::sif {

inline constexpr uint32_t kSifCommandPacketMin = 16;
inline constexpr uint32_t kSifCommandPacketMax = 112;
inline constexpr uint32_t kSifDmaListMax = 32;
inline constexpr uint32_t kSifTransferMax = 0x2000000;
inline constexpr uint32_t kSifDmacCause = 5;

// Queues the EE handler of a command that the IOP side sends, with a copy of the packet in a guest
// heap block freed after the handler returns. True when the handler was queued (not run).
bool dispatchSifCommand(uint8_t* rdram, PS2Runtime* runtime, uint32_t command, const uint8_t* packet,
                        uint64_t size);

// The SIF registers, software registers, command handlers and buffers as after power-on.
void resetSifState();

// Binds the SIF stubs in the SDK name catalogue and kernel calls 118 to 122; done by the runtime.
void bindSifStubs();

} // namespace nxr::sif
