// The host loadcore library: modules register, release and query their export libraries.

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopLinker.h"

namespace nxr::iop {

bool IopLoadcore::dispatchImport(uint16_t index, IopCpuState& state) {
    uint32_t* const r = state.gpr;
    const uint32_t a0 = r[kIopA0];
    switch (index) {
        case 6:  // register a library's entries
        case 10: // the same without automatic linking
            r[kIopV0] = linker_->registerLibrary(a0) ? 0 : uint32_t(-1);
            return true;
        case 7: // release a library's entries
            r[kIopV0] = linker_->releaseLibrary(a0) ? 0 : uint32_t(-1);
            return true;
        case 11: { // the registered table of the library that a0 describes: its first function slot
            uint32_t result = 0;
            if (a0 != 0 && iopPhysicalAddress(a0) <= kIopRamSize - kLibraryHeaderSize) {
                const uint16_t version = memory_->read16(a0 + 8);
                const std::string name = readLibraryName(*memory_, a0 + 12);
                if (const uint32_t table =
                        linker_->lookupLibraryTable(name, version | kVersionSpecSameMajor)) {
                    result = table + kLibraryHeaderSize;
                }
            }
            r[kIopV0] = result;
            return true;
        }
        case 27: // set a library's handling mode
            r[kIopV0] = uint32_t(linker_->setLibraryFlags(a0, r[kIopA1]));
            return true;
        case 3:
        case 4:
        case 5:
        case 8:
        case 9:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
        case 20:
        case 21:
            r[kIopV0] = 0;
            return true;
        default:
            return false;
    }
}

} // namespace nxr::iop
