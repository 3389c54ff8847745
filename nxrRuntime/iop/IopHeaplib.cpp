/*
 * Turns a heaplib export index into at most one call on the sysmem allocator and puts the result
 * in v0; an index it does not know leaves the registers alone and returns false, which lets the
 * import dispatcher try a loaded module's export.
 */
#include "nxrRuntime/iop/IopHeaplib.h"

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop {

bool IopHeaplib::dispatchImport(uint16_t index, IopCpuState& state) {
    uint32_t* const r = state.gpr;
    switch (index) {
        case 4: // create heap
            r[kIopV0] = memory_->allocSysMemory(16, 16);
            return true;
        case 5: // delete heap
            if (r[kIopA0] != 0) {
                memory_->freeSysMemory(r[kIopA0]);
            }
            r[kIopV0] = 0;
            return true;
        case 6: // allocate
            r[kIopV0] = memory_->allocSysMemory(r[kIopA1], 16);
            return true;
        case 7: // free
            // The block's address is in a1, after the heap handle; a failed free gives the guest
            // -1.
            r[kIopV0] = memory_->freeSysMemory(r[kIopA1]) ? 0 : uint32_t(-1);
            return true;
        case 8: // total free size
            r[kIopV0] = memory_->maxFreeSysMemory();
            return true;
        case 11:
            r[kIopV0] = 0;
            return true;
        case 15: { // the size of the block holding a0
            const auto block = memory_->findSysMemoryBlock(r[kIopA0]);
            r[kIopV0] = block ? block->size : uint32_t(-1);
            return true;
        }
        default:
            return false;
    }
}

} // namespace nxr::iop
