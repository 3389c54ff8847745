#pragma once

#include <atomic>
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
    // The same charge for translated code and dispatch, answered inline while the ticks counted
    // since the last advanceTicks stay below the threshold the implementation armed: up to there no
    // call could answer true or change what the guest sees. At the threshold the call goes to
    // advanceTicks, which must take the counted ticks first (takeCountedTicks). A threshold of 0
    // (the default, and what any thread stores to make the next call ask) sends every call there.
    bool countTicks(uint32_t ticks) {
        const uint64_t counted = countedTicks_ + (ticks ? ticks : 1);
        if (counted < chargeThreshold_.load(std::memory_order_relaxed)) [[likely]] {
            countedTicks_ = counted;
            return false;
        }
        return advanceTicks(ticks);
    }
    // The same for a translated loop that keeps the ticks it counted in a host local (`pending`,
    // not yet in the count) so that the back edge stores nothing: it decides exactly as countTicks on
    // the sum, and hands the pending ticks over before asking advanceTicks.
    bool countTicks(uint32_t ticks, uint64_t& pending) {
        const uint64_t step = ticks ? ticks : 1;
        if (countedTicks_ + pending + step < chargeThreshold_.load(std::memory_order_relaxed)) [[likely]] {
            pending += step;
            return false;
        }
        countedTicks_ += pending;
        pending = 0;
        return advanceTicks(ticks);
    }
    void addCountedTicks(uint64_t pending) { countedTicks_ += pending; }
    virtual uint64_t vblankCount() const = 0;
    // The running guest thread's id (0 = none).
    virtual int32_t currentThreadId() const = 0;

protected:
    ~GuestSchedulerHooks() = default;
    uint64_t takeCountedTicks() {
        const uint64_t n = countedTicks_;
        countedTicks_ = 0;
        return n;
    }

    uint64_t countedTicks_ = 0; // game thread only
    std::atomic<uint64_t> chargeThreshold_{0};
};

} // namespace nxr
