/*
 * Serves the guest's timer library calls and runs the handlers of counters whose compare or
 * overflow time has come. Each counter holds a base value and the time it was taken. Readings and
 * event times are derived from that pair, so a change to the value, the compare target or the
 * running state has to renew the pair or the event times. Import calls change the counters,
 * nextEventTime() tells how far time may advance, and fireDue() then calls the due handlers, whose
 * result decides whether the counter goes on. The last functions give field and blank times from
 * IOP time alone.
 */
#include "nxrRuntime/iop/IopRootCounters.h"

#include <algorithm>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/common/ScopedFlag.h"
#include "nxrRuntime/iop/IopGuestExecutor.h"
#include "nxrRuntime/iop/IopKernel.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop::detail {
namespace {

// The fixed properties of one counter, copied into it at each reset. The width is in bits, and
// allowedSources is a mask tested against the source value a caller passes.
struct CounterShape {
    uint32_t registerAddress;
    uint8_t width;
    uint8_t allowedSources;
    uint16_t maximumPrescale;
    uint8_t interruptLine;
};

constexpr CounterShape kShapes[6] = {
    {0xBF801100, 16, 0x0B, 1, 4},  {0xBF801110, 16, 0x0D, 1, 5},    {0xBF801120, 16, 0x01, 8, 6},
    {0xBF801480, 32, 0x05, 1, 14}, {0xBF801490, 32, 0x01, 256, 15}, {0xBF8014A0, 32, 0x01, 256, 16},
};
// Counters that accept just source 1 are tried first, which keeps 3, 0 and 1, with their
// additional sources, free for callers that need those.
constexpr int kAllocationOrder[6] = {2, 5, 4, 3, 0, 1};

constexpr int32_t kNoCounter = -150;
constexpr int32_t kInvalidId = -151;
constexpr int32_t kSourceNotAllowed = -152;
constexpr int32_t kBadPrescale = -153;
constexpr int32_t kRunning = -154;
constexpr int32_t kNotSetUp = -155;
constexpr int32_t kHandlerWhileRunning = -156;
constexpr int32_t kBadMode = -405;

// Ticks per second of a source before prescaling. Sources without a case of their own count at the
// IOP cycle rate.
uint64_t clockOf(uint32_t source) {
    switch (source) {
        case 2:
            return 13'500'000;
        case 4:
            return 15'734;
        default:
            return kIopCyclesPerSecond;
    }
}

// The number of values before the counter wraps. For a 32-bit counter this is 2^32, which is why
// the result needs 64 bits.
uint64_t periodOf(const IopRootCounter& c) {
    return uint64_t(1) << c.width;
}

uint32_t cut(const IopRootCounter& c, uint32_t value) {
    return c.width == 16 ? value & 0xFFFF : value;
}

} // namespace

uint32_t IopRootCounters::timerId(int index) {
    // The top four bits hold the index plus one and the rest the register address without its low
    // four bits: index 0 gives 0x1BF80110.
    return uint32_t(index + 1) << 28 | kShapes[index].registerAddress >> 4;
}

void IopRootCounters::resetCounter(IopRootCounter& counter, int index) {
    counter = IopRootCounter{};
    counter.registerAddress = kShapes[index].registerAddress;
    counter.width = kShapes[index].width;
    counter.allowedSources = kShapes[index].allowedSources;
    counter.maximumPrescale = kShapes[index].maximumPrescale;
    counter.interruptLine = kShapes[index].interruptLine;
}

void IopRootCounters::reset() {
    for (int i = 0; i < 6; ++i) {
        resetCounter(counters_[size_t(i)], i);
    }
    holdModes_ = 0;
    firing_ = false;
}

IopRootCounter* IopRootCounters::counterForId(uint32_t id) {
    // The range check limits the top digit to 1 through 6, so the index taken from it stays inside
    // counters_.
    if (id < 0x10000000 || id > 0x6FFFFFFF) {
        return nullptr;
    }
    const int index = int(id >> 28) - 1;
    IopRootCounter& c = counters_[size_t(index)];
    // The register part must match too, and an id whose counter has no user is refused, so a
    // released id stops working until the counter is allocated again.
    if ((id & 0x0FFFFFFF) != c.registerAddress >> 4 || c.useCount == 0) {
        return nullptr;
    }
    return &c;
}

// Reads without changing the counter. A stopped counter gives its base; a running one adds the
// whole ticks since lastUpdate and wraps at its width. With source 4, prescale 1 and base 0, one
// second after lastUpdate gives 15,734.
uint32_t IopRootCounters::valueAt(const IopRootCounter& c, uint64_t t) {
    uint64_t value = c.base;
    if (c.running && t > c.lastUpdate) {
        const uint64_t prescale = c.prescale == 0 ? 1 : c.prescale;
        // 128-bit product: elapsed cycles times a clock overflow 64 bits after a few weeks of time.
        const unsigned __int128 ticks =
            (unsigned __int128)(t - c.lastUpdate) * clockOf(c.source) / (prescale * kIopCyclesPerSecond);
        value += uint64_t(ticks);
    }
    return cut(c, uint32_t(value));
}

uint64_t IopRootCounters::ticksToCycles(const IopRootCounter& c, uint64_t ticks) {
    if (ticks == 0) {
        ticks = periodOf(c);
    }
    ticks *= c.prescale == 0 ? 1 : c.prescale;
    const uint64_t clock = clockOf(c.source);
    if (clock == kIopCyclesPerSecond) {
        return ticks == 0 ? 1 : ticks;
    }
    // Rounds up so that an event does not come before its tick is complete: one tick of source 4
    // takes 2343 cycles, where 2342 would still read as 0. Whole seconds are converted apart from
    // the remainder to keep the product within 64 bits.
    const uint64_t cycles =
        ((ticks % clock) * kIopCyclesPerSecond + clock - 1) / clock + (ticks / clock) * kIopCyclesPerSecond;
    return cycles == 0 ? 1 : cycles;
}

// Moves base and lastUpdate to t, then computes both event times from there. An event without a
// handler stays at kIopNoEvent, so it does not hold up the advance of time. A caller that has just
// set base must also set lastUpdate to t, or the old elapsed time is added to the new value.
void IopRootCounters::reschedule(IopRootCounter& c, uint64_t t) {
    c.nextCompare = c.nextOverflow = kIopNoEvent;
    if (!c.running) {
        return;
    }
    c.base = valueAt(c, t);
    c.lastUpdate = t;
    const uint64_t period = periodOf(c);
    if (c.compareHandler != 0) {
        // Adding the period before subtracting keeps the difference from going below zero. A
        // 16-bit counter at 0xFFF0 with compare 0x0010 has 32 ticks to go. If the two are equal
        // the result is 0, which ticksToCycles takes as a full period.
        c.nextCompare = t + ticksToCycles(c, (period + c.compare - c.base) % period);
    }
    if (c.overflowHandler != 0) {
        c.nextOverflow = t + ticksToCycles(c, period - c.base);
    }
}

void IopRootCounters::stop(IopRootCounter& c, uint64_t t) {
    // The value has to be taken before running is cleared, since valueAt() adds no elapsed time to
    // a stopped counter.
    c.base = valueAt(c, t);
    c.lastUpdate = t;
    c.running = false;
    c.mode = 0;
    c.nextCompare = c.nextOverflow = kIopNoEvent;
}

// Returns the earliest event of a running counter, or the limit if none comes sooner. The result
// can lie in the past when an event is overdue.
uint64_t IopRootCounters::nextEventTime(uint64_t limit) const {
    uint64_t next = limit;
    for (const IopRootCounter& c : counters_) {
        if (c.running) {
            next = std::min({next, c.nextCompare, c.nextOverflow});
        }
    }
    return next;
}

void IopRootCounters::fireDue(uint64_t now, IopGuestExecutor& executor) {
    // A call made while a handler is still running does nothing, so handlers do not nest through
    // this function.
    if (firing_) {
        return;
    }
    const ScopedFlag firing(firing_);
    for (IopRootCounter& c : counters_) {
        if (!c.running || (c.nextCompare > now && c.nextOverflow > now)) {
            continue;
        }
        const bool compareEvent = c.nextCompare <= now;
        // Both times are cleared before guest code runs, so nextEventTime() does not report the
        // event again during the handler. If both were due, the compare handler alone is called.
        c.nextCompare = c.nextOverflow = kIopNoEvent;
        const uint32_t handler = compareEvent ? c.compareHandler : c.overflowHandler;
        uint32_t result = 0;
        if (handler != 0) {
            result = executor.callGuestFunctionWithBudget(
                handler, compareEvent ? c.compareArgument : c.overflowArgument, 0, 0, 0,
                compareEvent ? c.compareGp : c.overflowGp, kIopHandlerCallBudget);
        }
        // The handler can itself stop or release its counter through the timer imports. Its result
        // then no longer matters, and the counter must not be scheduled again.
        if (!c.running) {
            continue;
        }
        // A result of 0 stops the counter. Any other value keeps it going, and after a compare
        // event that value becomes the new compare target.
        if (result == 0) {
            stop(c, now);
            continue;
        }
        if (compareEvent) {
            c.compare = cut(c, result);
        }
        // Counting starts again from 0 at now. A compare handler that returns 1000, on a counter
        // at the IOP rate with prescale 1, is called again 1000 cycles later.
        c.base = 0;
        c.lastUpdate = now;
        if (c.compareHandler != 0) {
            c.nextCompare = now + ticksToCycles(c, c.compare % periodOf(c));
        }
        if (c.overflowHandler != 0) {
            c.nextOverflow = now + ticksToCycles(c, 0);
        }
    }
}

// Returns true when the import was served, with the answer in v0, and false when the index is not
// handled here.
bool IopRootCounters::dispatchTimrmanImport(uint16_t index, IopCpuState& cpu, uint64_t now) {
    uint32_t* const r = cpu.gpr;
    auto answer = [&](int32_t value) {
        r[kIopV0] = uint32_t(value);
        return true;
    };
    switch (index) {
        case 3:
        case 15:
        case 18:
            return answer(0);
        case 4: { // allocate
            const uint32_t prescale = r[kIopA2] == 0 ? 1 : r[kIopA2];
            for (int i : kAllocationOrder) {
                IopRootCounter& c = counters_[size_t(i)];
                // The width must match exactly, while one shared source bit is enough. A request
                // for 16 bits with prescale 8 can be met by counter 2 alone, as the other 16-bit
                // counters allow no prescale above 1.
                if (c.useCount == 0 && (r[kIopA0] & c.allowedSources) != 0 && c.width == r[kIopA1] &&
                    c.maximumPrescale >= r[kIopA2]) {
                    c.useCount = 1;
                    c.source = r[kIopA0];
                    c.prescale = prescale;
                    c.lastUpdate = now;
                    return answer(int32_t(timerId(i)));
                }
            }
            return answer(kNoCounter);
        }
        case 5: // share
            for (int i = 0; i < 6; ++i) {
                IopRootCounter& c = counters_[size_t(i)];
                // A stopped counter has mode 0 and cannot be shared. The mode bits selected by a3
                // must equal a2, and each further user needs a release of its own.
                if (c.useCount != 0 && c.mode != 0 && (r[kIopA0] & c.allowedSources) != 0 &&
                    c.width == r[kIopA1] && (c.mode & r[kIopA3]) == r[kIopA2]) {
                    ++c.useCount;
                    return answer(int32_t(timerId(i)));
                }
            }
            return answer(kNoCounter);
        case 13:
            // Eight settings of four bits share one word. Slot 2 with value 5 clears bits 8 to 11
            // and then sets 0x500.
            holdModes_ = (holdModes_ & ~(0xFu << 4 * (r[kIopA0] & 7))) | (r[kIopA1] & 0xF)
                                                                             << 4 * (r[kIopA0] & 7);
            return answer(0);
        case 14:
            return answer(int32_t(holdModes_ >> 4 * (r[kIopA0] & 7) & 0xF));
        default:
            break;
    }
    if (index < 6 || index > 24 || index == 19) {
        return false;
    }
    // The indices that get this far take a timer id in a0, so it is checked once for them all.
    IopRootCounter* const c = counterForId(r[kIopA0]);
    if (c == nullptr) {
        return answer(kInvalidId);
    }
    switch (index) {
        case 6: // release
            // A shared counter goes on unchanged until its last user releases it. The reset then
            // also stops it and drops its handlers.
            if (--c->useCount == 0) {
                resetCounter(*c, int(c - counters_.data()));
            }
            return answer(0);
        case 7: // mode
            // A nonzero mode starts the counter at once from the value it holds, and 0 stops it
            // with its value kept.
            if (r[kIopA1] != 0) {
                c->mode = r[kIopA1];
                c->running = true;
                c->base = cut(*c, c->base);
                c->lastUpdate = now;
                reschedule(*c, now);
            } else {
                stop(*c, now);
            }
            return answer(0);
        case 8:
        case 17:
            return answer(int32_t(c->mode));
        case 9:
            c->base = cut(*c, r[kIopA1]);
            // Setting lastUpdate first makes reschedule() take the new value as it stands, without
            // the time that passed before it was written.
            c->lastUpdate = now;
            reschedule(*c, now);
            return answer(0);
        case 10:
            return answer(int32_t(valueAt(*c, now)));
        case 11:
            c->compare = cut(*c, r[kIopA1]);
            // The count itself goes on from its current value; the event times are computed again
            // for the new target.
            reschedule(*c, now);
            return answer(0);
        case 12:
            return answer(int32_t(c->compare));
        case 16:
            return answer(c->interruptLine);
        case 20:
            // Handlers can be set on a stopped counter alone, so no event time needs renewing
            // here; starting the counter computes them. The caller's gp is kept because the
            // handler is later called with it.
            if (c->running) {
                return answer(kHandlerWhileRunning);
            }
            c->compare = cut(*c, r[kIopA1]);
            c->compareHandler = r[kIopA2];
            c->compareArgument = r[kIopA3];
            c->compareGp = r[kIopGp];
            return answer(0);
        case 21:
            if (c->running) {
                return answer(kHandlerWhileRunning);
            }
            c->overflowHandler = r[kIopA1];
            c->overflowArgument = r[kIopA2];
            c->overflowGp = r[kIopGp];
            return answer(0);
        case 22: { // set up
            if (c->running) {
                return answer(kRunning);
            }
            // Mode, source and prescale are checked before anything is stored, so a refused call
            // leaves the earlier settup as it was. Unlike allocation, a prescale of 0 is refused.
            const uint32_t mode = r[kIopA2];
            if (mode != 0 && mode != 1 && mode != 3 && mode != 5 && mode != 7) {
                return answer(kBadMode);
            }
            if ((r[kIopA1] & c->allowedSources) == 0) {
                return answer(kSourceNotAllowed);
            }
            if (r[kIopA3] == 0 || r[kIopA3] > c->maximumPrescale) {
                return answer(kBadPrescale);
            }
            c->source = r[kIopA1];
            c->setupMode = mode;
            c->prescale = r[kIopA3];
            c->setUp = true;
            return answer(0);
        }
        case 23: // start
            if (c->running) {
                return answer(kRunning);
            }
            if (!c->setUp) {
                return answer(kNotSetUp);
            }
            c->base = 0;
            c->lastUpdate = now;
            c->running = true;
            // The top bit keeps mode nonzero even when the setup mode is 0, so a running counter
            // can still be found for sharing.
            c->mode = c->setupMode | 0x80000000u;
            reschedule(*c, now);
            return answer(0);
        default: // 24: stop
            if (!c->running) {
                return answer(kHandlerWhileRunning);
            }
            // The setup stays valid after a stop, so the counter can be started again without
            // being set up anew.
            stop(*c, now);
            return answer(0);
    }
}

uint64_t nextFieldStart(uint64_t t) {
    // The result is later than t even when t is itself a field start: 615,014 gives 1,230,028.
    return t / kIopFieldCycles * kIopFieldCycles + kIopFieldCycles;
}

uint64_t nextVblankEnd(uint64_t t) {
    const uint64_t field = t / kIopFieldCycles * kIopFieldCycles;
    // Inside the blank the wait ends with this one, so 10,000 gives 38,438. From 38,438 on it ends
    // with the next, at 653,452.
    return t < field + kIopVblankCycles ? field + kIopVblankCycles
                                        : field + kIopFieldCycles + kIopVblankCycles;
}

} // namespace nxr::iop::detail

namespace nxr::iop::detail {

// Clearing the event time together with the handler matters, as fireDue() stops a counter whose
// due event has no handler. The counter itself runs on and can still be read.
void IopRootCounters::removeHandlersInRange(uint32_t address, uint32_t size) {
    for (IopRootCounter& c : counters_) {
        if (c.compareHandler != 0 && iopAddressInRange(c.compareHandler, address, size)) {
            c.compareHandler = 0;
            c.nextCompare = kIopNoEvent;
        }
        if (c.overflowHandler != 0 && iopAddressInRange(c.overflowHandler, address, size)) {
            c.overflowHandler = 0;
            c.nextOverflow = kIopNoEvent;
        }
    }
}

} // namespace nxr::iop::detail
