/*
 * Turns a guest path into this area's own path type by running the shared IOP parser and casting
 * its device kind, and copies the three device roots out of the process's host path set. The
 * asserts pin the enum values that the cast relies on, so renumbering either enum stops the build
 * instead of silently mixing up devices.
 */
#include "nxrRuntime/storage/GuestDevicePath.h"

#include <utility>

#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/iop/IopPath.h"

namespace ps2_storage {

// The IOP's parser is the one every consumer shares; the storage area keeps its own names for it.
static_assert(int(GuestDeviceKind::None) == int(nxr::iop::IopPathKind::Invalid));
static_assert(int(GuestDeviceKind::Host) == int(nxr::iop::IopPathKind::Host));
static_assert(int(GuestDeviceKind::Cdrom) == int(nxr::iop::IopPathKind::Cdrom));
static_assert(int(GuestDeviceKind::MemoryCard) == int(nxr::iop::IopPathKind::Mc0));
static_assert(int(GuestDeviceKind::Rom0) == int(nxr::iop::IopPathKind::Rom0));
static_assert(int(GuestDeviceKind::Native) == int(nxr::iop::IopPathKind::Native));

IopPath parseIopPath(std::string_view path) {
    nxr::iop::IopPath parsed = nxr::iop::parseIopPath(path);
    return {GuestDeviceKind(parsed.kind), std::move(parsed.device), std::move(parsed.path)};
}

GuestPathRoots makeGuestPathRoots() {
    const nxr::HostPathSet& paths = nxr::hostPathSet();
    return {paths.host0Root, paths.cdrom0Root, paths.mc0Root};
}

} // namespace ps2_storage
