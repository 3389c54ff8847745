#pragma once

// The IOP interrupt manager: handlers registered per interrupt number, enabled numbers, the mask and
// CPU enable words kept in step, and the delivery of a due interrupt to its handler as a nested
// guest call. An interrupt that comes due while its number is disabled or has no handler waits,
// held, until the number is enabled and has one.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace nxr::iop {
class IopMemory;
struct IopCpuState;
} // namespace nxr::iop

namespace nxr::iop::detail {

class IopGuestExecutor;

struct IopIntrHandler {
    uint32_t handler = 0;
    uint32_t argument = 0;
    uint32_t gp = 0;
};

class IopIntrman {
public:
    explicit IopIntrman(IopMemory& memory) : memory_(&memory) {}

    void reset();
    bool dispatchImport(uint16_t index, IopCpuState& cpu, IopGuestExecutor& executor);
    // True when a handler ran; otherwise the interrupt is held for a later enable.
    bool raiseInterrupt(int32_t number, IopGuestExecutor& executor);

    // Held interrupts whose number has since become deliverable, taken once.
    bool hasReleasedInterrupts() const { return !released_.empty(); }
    std::vector<int32_t> takeReleasedInterrupts();
    bool isHeld(int32_t number) const { return held_.count(number) != 0; }
    // Drops the handlers whose code lies in an unloaded module's image.
    void removeHandlersInRange(uint32_t address, uint32_t size);

private:
    bool deliverable(int32_t number) const;
    void releaseIfDeliverable(int32_t number);

    IopMemory* memory_;
    std::map<int32_t, IopIntrHandler> handlers_;
    std::map<int32_t, bool> enabled_;
    std::set<int32_t> held_;
    std::vector<int32_t> released_;
};

} // namespace nxr::iop::detail
