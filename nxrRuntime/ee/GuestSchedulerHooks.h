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
        if (countTicksBelowThreshold(ticks)) [[likely]]
            return false;
        return advanceTicks(ticks);
    }
    // The inline half of countTicks: true when the ticks are counted below the threshold; false,
    // with nothing counted, where countTicks would call advanceTicks.
    bool countTicksBelowThreshold(uint32_t ticks) {
        const uint64_t counted = countedTicks_ + (ticks ? ticks : 1);
        if (counted >= chargeThreshold_.load(std::memory_order_relaxed))
            return false;
        countedTicks_ = counted;
        return true;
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

    // The yield check of translated loops, in the form that costs a loop one register: the function
    // keeps a tick budget, counts it down by the check's cost at every back edge and calls
    // refillTickBudget once it goes negative. A budget of -1 asks at the next check; every runtime
    // call and exit of the function settles its budget first, so only one budget is open at a time
    // and its starting value lives here. The decisions are exactly those of countTicks at every
    // check, except that a threshold lowered by another host thread is seen only at the next
    // refill, at most kTickBudgetCap ticks later.
    static constexpr int64_t kTickBudgetCap = 1 << 14;
    // What refillTickBudget answers when the translated code must return to the scheduler now.
    static constexpr int64_t kYieldNow = INT64_MIN;
    // `budget` has been counted down by this check already. Returns the new budget (>= -1), or
    // kYieldNow.
    int64_t refillTickBudget(uint32_t ticks, int64_t budget);
    // Opens a budget with the room the threshold leaves (at most kTickBudgetCap) and returns it
    // (>= -1): what the next refill would open, so a translated caller may go on with it after a
    // call instead of refilling at its next check.
    int64_t openTickBudget() {
        tickBudgetStart_ = budgetRoom();
        return tickBudgetStart_;
    }
    // With no budget open, counts `ticks` at once where the budget openTickBudget would open now
    // covers them (as opening it, taking them off and settling it would); answers whether it did.
    // A loop nest's counted copy takes its ticks this way, so that its function has no budget left
    // to settle at its exit.
    bool spendTicks(int64_t ticks) {
        if (ticks > budgetRoom())
            return false;
        countedTicks_ += static_cast<uint64_t>(ticks);
        return true;
    }
    // Hands over what the open budget counted and closes it (the budget becomes -1).
    void settleTickBudget(int64_t& budget) {
        countedTicks_ += static_cast<uint64_t>(tickBudgetStart_ - budget);
        tickBudgetStart_ = budget = -1;
    }
    virtual uint64_t vblankCount() const = 0;
    // The running guest thread's id (0 = none).
    virtual int32_t currentThreadId() const = 0;

protected:
    ~GuestSchedulerHooks() = default;
    // The budget the room below the threshold allows now (at most kTickBudgetCap - 1, >= -1).
    int64_t budgetRoom() const {
        const uint64_t threshold = chargeThreshold_.load(std::memory_order_relaxed);
        const uint64_t room = threshold > countedTicks_ ? threshold - countedTicks_ : 0;
        return static_cast<int64_t>(room < uint64_t{kTickBudgetCap} ? room : kTickBudgetCap) - 1;
    }
    uint64_t takeCountedTicks() {
        const uint64_t n = countedTicks_;
        countedTicks_ = 0;
        return n;
    }

    uint64_t countedTicks_ = 0;    // game thread only
    int64_t tickBudgetStart_ = -1; // the open budget's value when it was handed out (game thread)
    std::atomic<uint64_t> chargeThreshold_{0};
};

} // namespace nxr
