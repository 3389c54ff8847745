#pragma once

// The SIF remote-procedure-call library on the EE side, and module loading and stopping. A call is
// served by a server an IRX registered in the emulated IOP, else by a high-level service (both
// through IopCore), else by a server the game registered on the EE side, run as a guest function.
// Unserved calls get a copy of the send data (or zeros) and still succeed, and are logged once per
// server and function.

#include "nxrRuntime/sif/EeSifStubs.h"

namespace ps2_syscalls {
NXR_SIF_STUB(SifInitRpc);
NXR_SIF_STUB(SifBindRpc);
NXR_SIF_STUB(SifCallRpc);
NXR_SIF_STUB(sceSifCallRpc);
NXR_SIF_STUB(SifCheckStatRpc);
NXR_SIF_STUB(SifRegisterRpc);
NXR_SIF_STUB(SifSetRpcQueue);
NXR_SIF_STUB(SifRemoveRpc);
NXR_SIF_STUB(SifRemoveRpcQueue);
NXR_SIF_STUB(SifLoadModule);
NXR_SIF_STUB(sceSifLoadModule);
NXR_SIF_STUB(SifStopModule);
NXR_SIF_STUB(sceSifSendCmd);
NXR_SIF_STUB(sceRpcGetPacket);
} // namespace ps2_syscalls

namespace ps2_stubs {
NXR_SIF_STUB(sceSifInitRpc);
NXR_SIF_STUB(sceSifBindRpc);
NXR_SIF_STUB(sceSifCheckStatRpc);
NXR_SIF_STUB(sceSifRegisterRpc);
NXR_SIF_STUB(sceSifSetRpcQueue);
NXR_SIF_STUB(sceSifRemoveRpc);
NXR_SIF_STUB(sceSifRemoveRpcQueue);
NXR_SIF_STUB(sceRpcFreePacket);
NXR_SIF_STUB(sceRpcGetFPacket);
NXR_SIF_STUB(sceRpcGetFPacket2);
} // namespace ps2_stubs

namespace nxr::sif {

// Module ids a load handed to the guest; SifStopModule knows them after an IOP reset too.
void recordEeModuleId(int32_t moduleId);
bool isEeModuleId(int32_t moduleId);

// Calls that no server answered, for status reports.
uint64_t unservedRpcCalls();

} // namespace nxr::sif
