#pragma once

#include <cstdint>

namespace nxr {

// What the branch dispatcher needs of the EE kernel: charging guest time at every dispatched
// transfer and backward branch, the vertical-blank count for the interval debug aids, and the running
// guest thread for the memory watch. The kernel implements it and binds itself to the runtime
// (PS2Runtime::bindSchedulerHooks); until then dispatch charges nothing and answers only the stop flag.
class GuestSchedulerHooks {
public:
    // Charges `ticks` EE cycles; true when translated code must return to the scheduler now.
    virtual bool advanceTicks(uint32_t ticks) = 0;
    virtual uint64_t vblankCount() const = 0;
    // The running guest thread's id (0 = none).
    virtual int32_t currentThreadId() const = 0;

protected:
    ~GuestSchedulerHooks() = default;
};

} // namespace nxr
