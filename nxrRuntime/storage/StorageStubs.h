/*
 * Declares the host functions that answer guest CD, memory-card and file calls, all with one
 * signature, so that a table can hold them as plain function pointers. Arguments and results pass
 * through the guest context and guest memory instead of C++ parameters, which is why the
 * declarations look alike whatever a call takes. storageStubTable exposes the bound entries for
 * reading, and bindStorageStubs installs those same entries.
 */
#pragma once

// The host stubs of the CD and memory-card libraries (ps2_stubs) and of fio (ps2_syscalls, where the
// catalogue lists them), and the table that binds them in the SDK name catalogue.

#include "nxrRuntime/ee/GuestFunction.h"
#include "nxrRuntime/stubs/SdkNameCatalogue.h"

#include <cstdint>
#include <span>

// The return type is void because a guest result has to be written through ctx. A definition with
// other parameters would be a separate overload, leaving the function declared here undefined at
// link time. The macro is removed again after the last declaration, so includers don't inherit it.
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
// The stream calls form a set in the SDK: a stream is prepared, started, read in pieces and
// stopped, so its state has to last from one call to the next, unlike a single sceCdRead.
NXR_STORAGE_STUB(sceCdStInit);
NXR_STORAGE_STUB(sceCdStStart);
NXR_STORAGE_STUB(sceCdStRead);
NXR_STORAGE_STUB(sceCdStStop);
NXR_STORAGE_STUB(sceCdStPause);
NXR_STORAGE_STUB(sceCdStResume);
NXR_STORAGE_STUB(sceCdStSeek);
NXR_STORAGE_STUB(sceCdStSeekF);
NXR_STORAGE_STUB(sceCdStStat);
// The memory-card library.
NXR_STORAGE_STUB(sceMcInit);
NXR_STORAGE_STUB(sceMcEnd);
NXR_STORAGE_STUB(sceMcGetInfo);
NXR_STORAGE_STUB(sceMcOpen);
NXR_STORAGE_STUB(sceMcClose);
NXR_STORAGE_STUB(sceMcSeek);
NXR_STORAGE_STUB(sceMcRead);
NXR_STORAGE_STUB(sceMcWrite);
NXR_STORAGE_STUB(sceMcFlush);
NXR_STORAGE_STUB(sceMcMkdir);
NXR_STORAGE_STUB(sceMcChdir);
NXR_STORAGE_STUB(sceMcGetDir);
NXR_STORAGE_STUB(sceMcSetFileInfo);
NXR_STORAGE_STUB(sceMcDelete);
NXR_STORAGE_STUB(sceMcFormat);
NXR_STORAGE_STUB(sceMcUnformat);
NXR_STORAGE_STUB(sceMcGetEntSpace);
NXR_STORAGE_STUB(sceMcRename);
// In the SDK most card calls only start an operation, and its outcome is collected here. What a
// request returns and what the sync reports are therefore separate values.
NXR_STORAGE_STUB(sceMcSync);
NXR_STORAGE_STUB(sceMcGetSlotMax);
NXR_STORAGE_STUB(sceMcChangeThreadPriority);
// The game's own card-menu routines.
NXR_STORAGE_STUB(mcCallMessageTypeSe);
NXR_STORAGE_STUB(mcCheckReadStartConfigFile);
NXR_STORAGE_STUB(mcCheckReadStartSaveFile);
NXR_STORAGE_STUB(mcCheckWriteStartConfigFile);
NXR_STORAGE_STUB(mcCheckWriteStartSaveFile);
NXR_STORAGE_STUB(mcCreateConfigInit);
NXR_STORAGE_STUB(mcCreateFileSelectWindow);
NXR_STORAGE_STUB(mcCreateIconInit);
NXR_STORAGE_STUB(mcCreateSaveFileInit);
NXR_STORAGE_STUB(mcDispFileName);
NXR_STORAGE_STUB(mcDispFileNumber);
NXR_STORAGE_STUB(mcDispWindowCurSol);
NXR_STORAGE_STUB(mcDispWindowFoundtion);
NXR_STORAGE_STUB(mcDisplayFileSelectWindow);
NXR_STORAGE_STUB(mcDisplaySelectFileInfo);
NXR_STORAGE_STUB(mcDisplaySelectFileInfoMesCount);
NXR_STORAGE_STUB(mcGetConfigCapacitySize);
NXR_STORAGE_STUB(mcGetFileSelectWindowCursol);
NXR_STORAGE_STUB(mcGetFreeCapacitySize);
NXR_STORAGE_STUB(mcGetIconCapacitySize);
NXR_STORAGE_STUB(mcGetIconFileCapacitySize);
NXR_STORAGE_STUB(mcGetPortSelectDirInfo);
NXR_STORAGE_STUB(mcGetSaveFileCapacitySize);
NXR_STORAGE_STUB(mcGetStringEnd);
NXR_STORAGE_STUB(mcMoveFileSelectWindowCursor);
NXR_STORAGE_STUB(mcNewCreateConfigFile);
NXR_STORAGE_STUB(mcNewCreateIcon);
NXR_STORAGE_STUB(mcNewCreateSaveFile);
NXR_STORAGE_STUB(mcReadIconData);
NXR_STORAGE_STUB(mcReadStartConfigFile);
NXR_STORAGE_STUB(mcReadStartSaveFile);
NXR_STORAGE_STUB(mcSelectFileInfoInit);
NXR_STORAGE_STUB(mcSelectSaveFileCheck);
NXR_STORAGE_STUB(mcSetFileSelectWindowCursol);
NXR_STORAGE_STUB(mcSetFileSelectWindowCursolInit);
NXR_STORAGE_STUB(mcSetStringSaveFile);
NXR_STORAGE_STUB(mcSetTyepWriteMode);
NXR_STORAGE_STUB(mcWriteIconData);
NXR_STORAGE_STUB(mcWriteStartConfigFile);
NXR_STORAGE_STUB(mcWriteStartSaveFile);
NXR_STORAGE_STUB(mceGetInfoApdx);
NXR_STORAGE_STUB(mceIntrReadFixAlign);
NXR_STORAGE_STUB(mceStorePwd);
} // namespace ps2_stubs

namespace ps2_syscalls {
// The namespace is part of the binding: the table names these as ps2_syscalls::fioOpen and so on,
// so moving one means changing its definition and its table row together.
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

// A forward declaration is enough here because the encoder takes the structure by reference; code
// that fills one in needs the full definition.
struct GuestStatInfo;
// The 40-byte status record of fioGetstat (mode, attributes, size low, creation, access and
// modification times, size high), as the IOP's file server fills it.
inline constexpr uint32_t kGuestStatusRecordSize = 40;
// The pointer carries no length, so the caller must have kGuestStatusRecordSize writable bytes
// behind it; for guest memory that means checking the whole range, not just its start. The 40
// bytes add up as three 4-byte words, three 8-byte times and a last word: 12 + 24 + 4.
void encodeGuestStatus(const GuestStatInfo& info, uint8_t* record);

// Puts storageStubTable into the SDK name catalogue (installAreaHandlers); done by the runtime.
void bindStorageStubs();

} // namespace ps2_storage
