#pragma once

// An IopHost whose disc slots are the storage area's virtual volume over the one disc map, as the
// runtime's adapter serves them; module files come from disk (ModuleTestHost).

#include "nxrRuntime/iop/IopHost.h"
#include "nxrRuntime/storage/CdVirtualVolume.h"
#include "tests/iop/ModuleTestHost.h"

namespace ps2_storage::test {

struct VolumeIopHost : nxr::test::ModuleTestHost {
    bool readDiscSectors(uint32_t lbn, uint32_t count, void* destination) override {
        return cdVirtualVolume().readSectors(lbn, count, static_cast<uint8_t*>(destination));
    }
    bool findDiscEntry(std::string_view path, nxr::iop::IopDiscEntry& entry) override {
        const VirtualDiscEntry* found = cdVirtualVolume().findPath(path);
        if (found == nullptr) {
            return false;
        }
        entry = {found->lbn, found->size, found->isDirectory, normalizeIsoName(found->isoName)};
        return true;
    }
    void resetDisc() override { cdVirtualVolume().reset(); }
};

} // namespace ps2_storage::test
