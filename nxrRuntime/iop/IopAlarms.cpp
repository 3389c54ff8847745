#include "nxrRuntime/iop/IopAlarms.h"

#include <algorithm>

#include "nxrRuntime/common/ScopedFlag.h"
#include "nxrRuntime/iop/IopGuestExecutor.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/iop/IopRootCounters.h"

namespace nxr::iop::detail {

void IopAlarms::reset() {
    alarms_.clear();
    nextSerial_ = 1;
    firing_ = false;
}

IopAlarm* IopAlarms::find(uint32_t handler, uint32_t argument) {
    const auto it = std::find_if(alarms_.begin(), alarms_.end(), [&](const IopAlarm& a) {
        return a.handler == handler && a.argument == argument;
    });
    return it == alarms_.end() ? nullptr : &*it;
}

int32_t IopAlarms::set(uint64_t now, uint64_t delay, uint32_t handler, uint32_t argument, uint32_t gp) {
    if (find(handler, argument) != nullptr) {
        return kIopErrorAlarmExists;
    }
    // A delay past the end of time never comes due.
    const uint64_t due = delay >= kIopNoEvent - now ? kIopNoEvent - 1 : now + std::max<uint64_t>(delay, 1);
    alarms_.push_back({due, handler, argument, gp, nextSerial_++});
    return 0;
}

int32_t IopAlarms::cancel(uint32_t handler, uint32_t argument) {
    IopAlarm* alarm = find(handler, argument);
    if (alarm == nullptr) {
        return kIopErrorAlarmNotFound;
    }
    alarms_.erase(alarms_.begin() + (alarm - alarms_.data()));
    return 0;
}

uint64_t IopAlarms::nextEventTime(uint64_t limit) const {
    uint64_t next = limit;
    for (const IopAlarm& a : alarms_) {
        next = std::min(next, a.due);
    }
    return next;
}

void IopAlarms::fireDue(uint64_t now, IopGuestExecutor& executor) {
    if (firing_) {
        return;
    }
    const ScopedFlag firing(firing_);
    // Each pass takes the earliest due alarm; a re-armed one lies after `now`, so this ends.
    for (;;) {
        const auto due = std::min_element(alarms_.begin(), alarms_.end(),
                                          [](const IopAlarm& a, const IopAlarm& b) { return a.due < b.due; });
        if (due == alarms_.end() || due->due > now) {
            return;
        }
        // It stays listed while it runs, so that the handler can cancel it, but never comes due.
        const IopAlarm alarm = *due;
        due->due = kIopNoEvent;
        const IopGuestCallResult result = executor.callGuestChecked(alarm.handler, alarm.argument, 0, 0, 0,
                                                                    alarm.gp, kIopHandlerCallBudget);
        const auto self = std::find_if(alarms_.begin(), alarms_.end(),
                                       [&](const IopAlarm& a) { return a.serial == alarm.serial; });
        if (self == alarms_.end()) {
            continue; // cancelled while it ran
        }
        // An abandoned handler's v0 is no interval.
        if (!result.returned() || result.v0 == 0) {
            alarms_.erase(self);
            continue;
        }
        self->due = std::max(alarm.due + result.v0, now + 1);
    }
}

void IopAlarms::removeHandlersInRange(uint32_t address, uint32_t size) {
    std::erase_if(alarms_, [&](const IopAlarm& a) { return iopAddressInRange(a.handler, address, size); });
}

} // namespace nxr::iop::detail
