#include "nxrRuntime/ee/GuestSchedulerHooks.h"

#include <algorithm>

namespace nxr {

int64_t GuestSchedulerHooks::refillTickBudget(uint32_t ticks, int64_t budget) {
    const int64_t step = ticks ? ticks : 1;
    // What the budget counted before this check.
    uint64_t pending = static_cast<uint64_t>(tickBudgetStart_ - (budget + step));
    if (countTicks(ticks, pending)) {
        tickBudgetStart_ = kYieldNow; // the pending ticks went to advanceTicks: settling adds none
        return kYieldNow;
    }
    countedTicks_ += pending;
    // A check answers inline while the ticks it counts stay below the threshold: budget >= 0.
    const uint64_t threshold = chargeThreshold_.load(std::memory_order_relaxed);
    const uint64_t room = threshold > countedTicks_ ? threshold - countedTicks_ : 0;
    tickBudgetStart_ = static_cast<int64_t>(std::min<uint64_t>(room, kTickBudgetCap)) - 1;
    return tickBudgetStart_;
}

} // namespace nxr
