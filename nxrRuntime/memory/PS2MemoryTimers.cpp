/*
 * Runs the four EE timers in steps of elapsed EE cycles. advanceTimers moves the counts and
 * reports which timers raised an event, and cyclesUntilTimerEvent computes how far time can run
 * before the next one. Both use the same rules for compare, overflow and zero return, so a change
 * to one must be made in the other.
 */
#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

namespace {

// Ticks per second of EE time by MODE.CLKS; CLKS 3 is the horizontal-blank rate.
constexpr uint64_t kTickRates[4] = {147456000, 9216000, 576000, 15734};

constexpr uint32_t kModeZret = 1u << 6;
constexpr uint32_t kModeCue = 1u << 7;
constexpr uint32_t kModeCmpe = 1u << 8;
constexpr uint32_t kModeOvfe = 1u << 9;
constexpr uint32_t kModeEquf = 1u << 10;
constexpr uint32_t kModeOvff = 1u << 11;

} // namespace

void PS2Memory::resetTimers() {
    for (EeTimer& t : timers) {
        t = EeTimer{};
    }
}

// Returns a mask with bit i set for each timer i that raised a compare or overflow event in this
// step. Zero cycles change nothing.
uint32_t PS2Memory::advanceTimers(uint64_t cycles) {
    if (cycles == 0) {
        return 0;
    }
    if (const IoRegisterFile::Found gifStat = ioRegisters.find(0x10003020); gifStat.value) {
        *gifStat.value &= ~0x1F000000u; // FQC drains between timer steps
    }
    uint32_t raised = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        EeTimer& t = timers[i];
        if (!(t.mode & kModeCue)) {
            continue;
        }
        const uint64_t rate = kTickRates[t.mode & 3];
        // Split by the clock so that both products stay within 64 bits.
        const uint64_t x = (cycles % kEeClockHz) * rate + t.accumulator;
        // The remainder is carried over in units of 1/kEeClockHz tick and stays below kEeClockHz,
        // so many short steps add up to the same count as one long step.
        t.accumulator = x % kEeClockHz;
        const uint64_t ticks = (cycles / kEeClockHz) * rate + x / kEeClockHz;
        if (ticks == 0) {
            continue;
        }
        const uint64_t d = t.count & 0xFFFF;
        const uint64_t e = t.compare & 0xFFFF;
        // A count that already equals the compare value needs a full lap of 0x10000 ticks to match
        // again.
        const uint64_t toCompare = d == e ? 0x10000 : ((e - d) & 0xFFFF);
        const uint64_t toOverflow = 0x10000 - d;
        bool overflow = ticks >= toOverflow;
        uint64_t next = (d + ticks) & 0xFFFF;
        // With zero return the count restarts at the compare value, so overflow happens only if it
        // comes no later than the match. From count 10 with compare 100, 250 ticks reach the match
        // after 90, and the remaining 160 % 100 leave the count at 60. A compare value of 0 wraps
        // at 0x10000 instead.
        if (t.mode & kModeZret) {
            overflow = overflow && toOverflow <= toCompare;
            if (ticks >= toCompare) {
                next = e ? (ticks - toCompare) % e : ((ticks - toCompare) & 0xFFFF);
            }
        }
        t.count = static_cast<uint32_t>(next);
        // An event is raised only when its flag goes from clear to set. Until the flag is cleared
        // by a mode write, further matches stay silent.
        if (ticks >= toCompare && (t.mode & kModeCmpe) && !(t.mode & kModeEquf)) {
            t.mode |= kModeEquf;
            raised |= 1u << i;
        }
        if (overflow && (t.mode & kModeOvfe) && !(t.mode & kModeOvff)) {
            t.mode |= kModeOvff;
            raised |= 1u << i;
        }
    }
    return raised;
}

// Returns the largest 64-bit value when no running timer has an event left to raise.
uint64_t PS2Memory::cyclesUntilTimerEvent() const {
    uint64_t best = ~0ull;
    for (const EeTimer& t : timers) {
        if (!(t.mode & kModeCue)) {
            continue;
        }
        const uint64_t d = t.count & 0xFFFF;
        const uint64_t diff = ((t.compare & 0xFFFF) - d) & 0xFFFF;
        const uint64_t n = diff ? diff : 0x10000;
        const uint64_t toOverflow = 0x10000 - d;
        const bool compareEvent = (t.mode & kModeCmpe) && !(t.mode & kModeEquf);
        // Overflow decides only if it is enabled, not yet flagged, reachable under zero return and
        // strictly earlier than a pending compare event.
        const bool overflowFirst = (!(t.mode & kModeZret) || n >= toOverflow) && (t.mode & kModeOvfe) &&
                                   !(t.mode & kModeOvff) && (!compareEvent || toOverflow < n);
        uint64_t ticks;
        if (overflowFirst) {
            ticks = toOverflow;
        } else if (compareEvent) {
            ticks = n;
        } else {
            continue;
        }
        const uint64_t rate = kTickRates[t.mode & 3];
        // Rounds up to the first cycle at which the ticks are complete, less the fraction already
        // in the accumulator. Rounding down would stop one cycle short of the event.
        uint64_t cycles = (ticks * kEeClockHz + rate - t.accumulator - 1) / rate;
        if (cycles == 0) {
            cycles = 1;
        }
        if (cycles < best) {
            best = cycles;
        }
    }
    return best;
}

} // namespace nxr
