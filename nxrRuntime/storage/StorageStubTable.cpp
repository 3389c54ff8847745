/*
 * Pairs SDK call names with the host functions that answer them and hands the pairs to the SDK
 * name catalogue. The table is a compile-time constant that both functions share, so what
 * storageStubTable shows is exactly what bindStorageStubs installs.
 */
#include "nxrRuntime/storage/StorageStubs.h"

namespace ps2_storage {
namespace {

using ps2_stubs::SdkNameEntry;

// Each name is the key and must match the SDK spelling, while the function beside it is qualified
// because the CD stubs and the fio stubs live in different namespaces. A new stub needs a row here
// as well as its declaration to be bound through this table.
constexpr SdkNameEntry kStorageStubs[] = {
    {"sceCdRead", ps2_stubs::sceCdRead},
    {"sceCdReadIOPm", ps2_stubs::sceCdReadIOPm},
    {"sceCdReadChain", ps2_stubs::sceCdReadChain},
    {"sceCdSearchFile", ps2_stubs::sceCdSearchFile},
    {"sceCdSeek", ps2_stubs::sceCdSeek},
    {"sceCdIntToPos", ps2_stubs::sceCdIntToPos},
    {"sceCdPosToInt", ps2_stubs::sceCdPosToInt},
    {"sceCdReadClock", ps2_stubs::sceCdReadClock},
    {"sceCdGetToc", ps2_stubs::sceCdGetToc},
    {"sceCdMmode", ps2_stubs::sceCdMmode},
    {"sceCdCallback", ps2_stubs::sceCdCallback},
    {"sceCdGetError", ps2_stubs::sceCdGetError},
    {"sceCdGetReadPos", ps2_stubs::sceCdGetReadPos},
    {"sceCdStatus", ps2_stubs::sceCdStatus},
    {"sceCdTrayReq", ps2_stubs::sceCdTrayReq},
    {"sceCdInit", ps2_stubs::sceCdInit},
    {"sceCdRI", ps2_stubs::sceCdRI, true},
    {"sceCdRM", ps2_stubs::sceCdRM, true},
    {"sceCdApplyNCmd", ps2_stubs::sceCdApplyNCmd},
    {"sceCdBreak", ps2_stubs::sceCdBreak},
    {"sceCdChangeThreadPriority", ps2_stubs::sceCdChangeThreadPriority},
    {"sceCdDelayThread", ps2_stubs::sceCdDelayThread},
    {"sceCdDiskReady", ps2_stubs::sceCdDiskReady},
    {"sceCdGetDiskType", ps2_stubs::sceCdGetDiskType},
    {"sceCdInitEeCB", ps2_stubs::sceCdInitEeCB},
    {"sceCdNcmdDiskReady", ps2_stubs::sceCdNcmdDiskReady},
    {"sceCdPause", ps2_stubs::sceCdPause},
    {"sceCdStandby", ps2_stubs::sceCdStandby},
    {"sceCdStop", ps2_stubs::sceCdStop},
    {"sceCdStream", ps2_stubs::sceCdStream},
    {"sceCdSync", ps2_stubs::sceCdSync},
    {"sceCdSyncS", ps2_stubs::sceCdSyncS},
    {"fioOpen", ps2_syscalls::fioOpen},
    {"fioClose", ps2_syscalls::fioClose},
    {"fioRead", ps2_syscalls::fioRead},
    {"fioWrite", ps2_syscalls::fioWrite},
    {"fioLseek", ps2_syscalls::fioLseek},
    {"fioGetstat", ps2_syscalls::fioGetstat},
    {"fioMkdir", ps2_syscalls::fioMkdir},
    {"fioChdir", ps2_syscalls::fioChdir},
    {"fioRemove", ps2_syscalls::fioRemove},
    {"fioRmdir", ps2_syscalls::fioRmdir},
};

} // namespace

// The span refers to static storage, so it stays valid for the whole run and callers need not copy
// the entries.
std::span<const ps2_stubs::SdkNameEntry> storageStubTable() {
    return kStorageStubs;
}

void bindStorageStubs() {
    ps2_stubs::installAreaHandlers(kStorageStubs);
}

} // namespace ps2_storage
