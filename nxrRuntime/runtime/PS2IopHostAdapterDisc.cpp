#include "nxrRuntime/runtime/PS2IopHostAdapter.h"

#include "nxrRuntime/storage/CdVirtualVolume.h"

// The IOP's disc library reads the same volume the EE side's sceCd functions hand LBNs out on, so
// an LBN the game passes from one processor to the other names the same bytes.

namespace nxr {

bool PS2IopHostAdapter::readDiscSectors(uint32_t lbn, uint32_t count, void* destination) {
    return ps2_storage::cdVirtualVolume().readSectors(lbn, count, static_cast<uint8_t*>(destination));
}

bool PS2IopHostAdapter::findDiscEntry(std::string_view relativePath, iop::IopDiscEntry& entry) {
    const ps2_storage::VirtualDiscEntry* found = ps2_storage::cdVirtualVolume().findPath(relativePath);
    if (found == nullptr) {
        return false;
    }
    entry = {found->lbn, found->size, found->isDirectory, ps2_storage::normalizeIsoName(found->isoName)};
    return true;
}

void PS2IopHostAdapter::resetDisc() {
    ps2_storage::cdVirtualVolume().reset();
}

} // namespace nxr
