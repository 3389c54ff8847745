#include "nxrRuntime/ee/GuestSchedulerHooks.h"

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
    return openTickBudget();
}

} // namespace nxr
