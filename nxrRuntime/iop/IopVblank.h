#pragma once

// The library "vblank": waits that put the calling thread to sleep until the next field start or
// blank end of the IOP's field clock, and handlers that modules register for either edge, run when
// the EE's vertical blank reaches the IOP.

#include <cstdint>
#include <vector>

namespace nxr::iop {
struct IopCpuState;
}

namespace nxr::iop::detail {

class IopKernel;
class IopGuestExecutor;

enum class IopVblankEdge : uint32_t { Start = 0, End = 1 };

struct IopVblankHandler {
    IopVblankEdge edge = IopVblankEdge::Start;
    uint32_t priority = 0;
    uint32_t handler = 0;
    uint32_t argument = 0;
    uint32_t gp = 0;
};

class IopVblank {
public:
    explicit IopVblank(IopKernel& kernel) : kernel_(&kernel) {}

    void reset() { handlers_.clear(); }
    bool dispatchImport(uint16_t index, IopCpuState& cpu, uint64_t now);
    // Runs the handlers of the edge, most urgent priority first (handlers stay
    // until released).
    // The handlers run: 0 when none is registered.
    int runHandlers(IopVblankEdge edge, IopGuestExecutor& executor);
    bool hasHandlers() const { return !handlers_.empty(); }
    // Drops the handlers whose code lies in an unloaded module's image.
    void removeHandlersInRange(uint32_t address, uint32_t size);

private:
    IopKernel* kernel_;
    std::vector<IopVblankHandler> handlers_; // in registration order
};

} // namespace nxr::iop::detail
