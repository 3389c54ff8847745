#pragma once

// The host stubs of the CD library (ps2_stubs) and of fio (ps2_syscalls, where the catalogue lists
// them), and the table that binds them in the SDK name catalogue.

#include "nxrRuntime/ee/GuestFunction.h"
#include "nxrRuntime/stubs/SdkNameCatalogue.h"

#include <cstdint>
#include <span>

#define NXR_STORAGE_STUB(name) void name(uint8_t* rdram, nxr::R5900Context* ctx, nxr::PS2Runtime* runtime)

namespace ps2_stubs {
NXR_STORAGE_STUB(sceCdRead);
NXR_STORAGE_STUB(sceCdReadIOPm);
NXR_STORAGE_STUB(sceCdReadChain);
NXR_STORAGE_STUB(sceCdSearchFile);
NXR_STORAGE_STUB(sceCdSeek);
NXR_STORAGE_STUB(sceCdIntToPos);
NXR_STORAGE_STUB(sceCdPosToInt);
NXR_STORAGE_STUB(sceCdReadClock);
NXR_STORAGE_STUB(sceCdGetToc);
NXR_STORAGE_STUB(sceCdMmode);
NXR_STORAGE_STUB(sceCdCallback);
NXR_STORAGE_STUB(sceCdGetError);
NXR_STORAGE_STUB(sceCdGetReadPos);
NXR_STORAGE_STUB(sceCdStatus);
NXR_STORAGE_STUB(sceCdTrayReq);
NXR_STORAGE_STUB(sceCdInit);
NXR_STORAGE_STUB(sceCdRI);
NXR_STORAGE_STUB(sceCdRM);
NXR_STORAGE_STUB(sceCdApplyNCmd);
NXR_STORAGE_STUB(sceCdBreak);
NXR_STORAGE_STUB(sceCdChangeThreadPriority);
NXR_STORAGE_STUB(sceCdDelayThread);
NXR_STORAGE_STUB(sceCdDiskReady);
NXR_STORAGE_STUB(sceCdGetDiskType);
NXR_STORAGE_STUB(sceCdInitEeCB);
NXR_STORAGE_STUB(sceCdNcmdDiskReady);
NXR_STORAGE_STUB(sceCdPause);
NXR_STORAGE_STUB(sceCdStandby);
NXR_STORAGE_STUB(sceCdStop);
NXR_STORAGE_STUB(sceCdStream);
NXR_STORAGE_STUB(sceCdSync);
NXR_STORAGE_STUB(sceCdSyncS);
} // namespace ps2_stubs

namespace ps2_syscalls {
NXR_STORAGE_STUB(fioOpen);
NXR_STORAGE_STUB(fioClose);
NXR_STORAGE_STUB(fioRead);
NXR_STORAGE_STUB(fioWrite);
NXR_STORAGE_STUB(fioLseek);
NXR_STORAGE_STUB(fioGetstat);
NXR_STORAGE_STUB(fioMkdir);
NXR_STORAGE_STUB(fioChdir);
NXR_STORAGE_STUB(fioRemove);
NXR_STORAGE_STUB(fioRmdir);
} // namespace ps2_syscalls

#undef NXR_STORAGE_STUB

namespace ps2_storage {

// Every storage stub under its SDK name.
std::span<const ps2_stubs::SdkNameEntry> storageStubTable();

// Puts storageStubTable into the SDK name catalogue (installAreaHandlers); done by the runtime.
void bindStorageStubs();

} // namespace ps2_storage
