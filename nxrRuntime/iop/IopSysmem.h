#pragma once

// The IOP library "sysmem": allocation of IOP memory (the allocator lives in IopMemory), the memory
// queries and the kernel print Kprintf, formatted like printf.

#include <cstdint>

namespace nxr::iop {

class IopHost;
class IopMemory;
struct IopCpuState;

class IopSysmem {
public:
    IopSysmem(IopHost& host, IopMemory& memory) : host_(&host), memory_(&memory) {}
    bool dispatchImport(uint16_t index, IopCpuState& cpu);

private:
    IopHost* host_;
    IopMemory* memory_;
};

} // namespace nxr::iop
