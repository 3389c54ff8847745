#pragma once

#include <cstdint>
#include <vector>

#include "nxrRuntime/ee/GuestSchedulerHooks.h"

namespace nxr::test {

// Stands in for the EE kernel's side of dispatch in tests: records every charge and answers what
// the test scripted (yield after a number of charges, a fixed vblank count and thread id).
class ScriptedSchedulerHooks final : public GuestSchedulerHooks {
public:
    bool advanceTicks(uint32_t ticks) override {
        charges.push_back(ticks);
        return yieldAlways || (yieldAfterCharges != 0 && charges.size() >= yieldAfterCharges);
    }
    uint64_t vblankCount() const override { return vblank; }
    int32_t currentThreadId() const override { return threadId; }

    uint64_t ticksCharged() const {
        uint64_t total = 0;
        for (uint32_t t : charges) {
            total += t;
        }
        return total;
    }

    std::vector<uint32_t> charges;
    bool yieldAlways = false;
    size_t yieldAfterCharges = 0; // 0 = never
    uint64_t vblank = 0;
    int32_t threadId = 1;
};

} // namespace nxr::test
