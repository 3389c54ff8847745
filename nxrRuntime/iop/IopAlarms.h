#pragma once

// The thread library's alarms: a guest handler called once a number of IOP cycles has passed, and
// again after each interval it answers until it answers 0 or is cancelled. Like the root counters,
// nothing is ticked: the emulator asks for the next due time when it looks for the next event.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nxr::iop::detail {

class IopGuestExecutor;

// Guest-visible results of SetAlarm and CancelAlarm.
constexpr int32_t kIopErrorAlarmExists = -104;
constexpr int32_t kIopErrorAlarmNotFound = -105;

struct IopAlarm {
    uint64_t due = 0;
    uint32_t handler = 0;
    uint32_t argument = 0;
    uint32_t gp = 0;
    uint64_t serial = 0; // tells the alarm that ran from one set again with the same handler meanwhile
};

class IopAlarms {
public:
    void reset();
    // An alarm per handler and argument: 0, or kIopErrorAlarmExists.
    int32_t set(uint64_t now, uint64_t delay, uint32_t handler, uint32_t argument, uint32_t gp);
    // 0, or kIopErrorAlarmNotFound.
    int32_t cancel(uint32_t handler, uint32_t argument);
    uint64_t nextEventTime(uint64_t limit) const;
    // Calls the handlers due at `now`, earliest first; a handler's answer is its next interval in
    // IOP cycles from its due time, 0 to end the alarm.
    void fireDue(uint64_t now, IopGuestExecutor& executor);
    void removeHandlersInRange(uint32_t address, uint32_t size);
    size_t count() const { return alarms_.size(); }

private:
    IopAlarm* find(uint32_t handler, uint32_t argument);

    std::vector<IopAlarm> alarms_;
    uint64_t nextSerial_ = 1;
    bool firing_ = false;
};

} // namespace nxr::iop::detail
