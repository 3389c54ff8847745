#pragma once

// The host heaplib library: a thin layer over the sysmem allocator. Heap handles are 16-byte sysmem
// blocks; allocations ignore the handle and come from sysmem directly.

#include <cstdint>

namespace nxr::iop {

class IopMemory;
struct IopCpuState;

class IopHeaplib {
public:
    explicit IopHeaplib(IopMemory& memory) : memory_(&memory) {}
    // True when the export index is served (arguments in a0 and a1, result in v0).
    bool dispatchImport(uint16_t index, IopCpuState& state);

private:
    IopMemory* memory_;
};

} // namespace nxr::iop
