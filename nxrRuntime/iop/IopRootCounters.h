#pragma once

// The IOP's six hardware timers as the timer library "timrman" offers them. Nothing is ticked: a
// counter's value and its next compare and overflow times are computed from elapsed IOP cycles, so
// an idle emulator can jump straight to the next counter event.

#include <array>
#include <cstddef>
#include <cstdint>

namespace nxr::iop {
struct IopCpuState;
}

namespace nxr::iop::detail {

class IopGuestExecutor;

constexpr uint64_t kIopNoEvent = ~uint64_t(0);

struct IopRootCounter {
    uint32_t registerAddress = 0;
    uint8_t allowedSources = 0;
    uint8_t width = 16;
    uint16_t maximumPrescale = 1;
    uint8_t interruptLine = 0;

    uint8_t useCount = 0;
    uint32_t source = 1;
    uint32_t prescale = 1;
    uint32_t setupMode = 0;
    bool setUp = false;
    uint32_t mode = 0;
    bool running = false;
    uint32_t base = 0;
    uint32_t compare = 0;
    uint64_t lastUpdate = 0;
    uint64_t nextCompare = kIopNoEvent;
    uint64_t nextOverflow = kIopNoEvent;
    uint32_t compareHandler = 0;
    uint32_t compareArgument = 0;
    uint32_t compareGp = 0;
    uint32_t overflowHandler = 0;
    uint32_t overflowArgument = 0;
    uint32_t overflowGp = 0;
};

class IopRootCounters {
public:
    IopRootCounters() { reset(); }

    void reset();
    bool dispatchTimrmanImport(uint16_t index, IopCpuState& cpu, uint64_t now);
    uint64_t nextEventTime(uint64_t limit) const;
    void fireDue(uint64_t now, IopGuestExecutor& executor);
    // Drops the compare and overflow handlers whose code lies in an unloaded module's image.
    void removeHandlersInRange(uint32_t address, uint32_t size);

    const IopRootCounter& counter(int index) const { return counters_[std::size_t(index)]; }
    static uint32_t timerId(int index);
    // Counter value at IOP time t.
    static uint32_t valueAt(const IopRootCounter& counter, uint64_t t);
    // IOP cycles that n ticks of the counter take (n = 0: one full period).
    static uint64_t ticksToCycles(const IopRootCounter& counter, uint64_t ticks);

private:
    IopRootCounter* counterForId(uint32_t id);
    void reschedule(IopRootCounter& counter, uint64_t t);
    void stop(IopRootCounter& counter, uint64_t t);
    static void resetCounter(IopRootCounter& counter, int index);

    std::array<IopRootCounter, 6> counters_;
    uint32_t holdModes_ = 0;
    bool firing_ = false;
};

// The vertical-blank waits of the library "vblank" on a fixed 59.94 Hz field clock of IOP time.
constexpr uint64_t kIopFieldCycles = 615'014;
constexpr uint64_t kIopVblankCycles = 38'438;

// When a wait at t ends: at the start of the next field, or at the end of the (next) blank.
uint64_t nextFieldStart(uint64_t t);
uint64_t nextVblankEnd(uint64_t t);

} // namespace nxr::iop::detail
