// Interrupts that devices raised or scheduled, guest callbacks waiting for their IOP time, the pump
// that lets time pass for a wait made from host code, and the EE's vertical blank.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "nxrRuntime/iop/IopEmulatorImpl.h"
#include "nxrRuntime/common/ScopedFlag.h"

namespace nxr::iop::detail {
namespace {

constexpr int32_t kSpu2DmaInterrupt = 0x24;
constexpr uint64_t kDmaPendingReportInterval = 2'000'000;
std::atomic<uint64_t> lastDmaPendingReport{0};

} // namespace

// There is one slot per number, so raising a number that is already pending replaces its due time
// instead of queueing a second delivery, even when the new time is later. The time must not be
// kIopNoEvent, which marks an empty slot.
void IopEmulator::Impl::raiseInterruptAt(int32_t number, uint64_t time) {
    if (number < 0 || number >= kIopInterruptNumbers) {
        std::fprintf(stderr, "[iop:intr] interrupt %d raised: no such interrupt number\n", int(number));
        return;
    }
    uint64_t& due = pendingInterrupts[size_t(number)];
    // Counts only the change from empty to pending, so that pendingInterruptCount stays equal to
    // the number of filled slots; servicePendingInterrupts returns early on 0.
    if (due == kIopNoEvent) {
        ++pendingInterruptCount;
    }
    due = time;
    // Scans all slots again because the time just replaced may have been the earliest one.
    earliestInterruptDue = *std::min_element(pendingInterrupts.begin(), pendingInterrupts.end());
}

void IopEmulator::Impl::servicePendingInterrupts() {
    // Runs ahead of the guards below, so the sound clock follows cycles even while interrupts are
    // blocked or a handler is running.
    if (soundClock != nullptr) {
        soundClock->advance(cycles);
    }
    if (interruptServiceActive || pendingInterruptCount == 0 || interruptsBlocked()) {
        return;
    }
    const ScopedFlag active(interruptServiceActive);
    const uint64_t spu2Due = pendingInterrupts[kSpu2DmaInterrupt];
    if (spu2Due != kIopNoEvent &&
        cycles - lastDmaPendingReport.load(std::memory_order_relaxed) > kDmaPendingReportInterval) {
        lastDmaPendingReport.store(cycles, std::memory_order_relaxed);
        std::fprintf(stderr, "[iop:dma-pending] irq=0x24 due=%llu now=%llu\n",
                     static_cast<unsigned long long>(spu2Due), static_cast<unsigned long long>(cycles));
    }
    // Take every due number first, in ascending order, then deliver: a handler may raise again.
    uint64_t dueMask = 0;
    // Empty slots are skipped because kIopNoEvent lies beyond any time that cycles reaches. The
    // mask has one bit per number, so kIopInterruptNumbers must not exceed 64.
    for (int n = 0; n < kIopInterruptNumbers; ++n) {
        if (pendingInterrupts[size_t(n)] <= cycles) {
            dueMask |= uint64_t(1) << n;
            pendingInterrupts[size_t(n)] = kIopNoEvent;
            --pendingInterruptCount;
        }
    }
    earliestInterruptDue = *std::min_element(pendingInterrupts.begin(), pendingInterrupts.end());
    // With numbers 1 and 3 due the mask is 0xA: the loop delivers at n = 1 and n = 3, then ends
    // because the shifted mask is 0.
    for (int n = 0; dueMask != 0; ++n, dueMask >>= 1) {
        if ((dueMask & 1) != 0) {
            // Not deliverable yet (disabled, no handler): the interrupt manager holds it until it is.
            intrman.raiseInterrupt(n, *this);
        }
    }
}

void IopEmulator::Impl::serviceTimedCallbacks() {
    if (callbackServiceActive || timedCallbacks.empty() || timedCallbacks.begin()->first > cycles) {
        return;
    }
    const ScopedFlag active(callbackServiceActive);
    // Callbacks inserted while these run wait for a later service, even when already due.
    std::vector<IopTimedCallback> due;
    while (!timedCallbacks.empty() && timedCallbacks.begin()->first <= cycles) {
        due.push_back(timedCallbacks.begin()->second);
        timedCallbacks.erase(timedCallbacks.begin());
    }
    for (const IopTimedCallback& callback : due) {
        if (callback.function != 0) {
            callGuest(callback.function, callback.argument, 0, 0, 0, callback.gp, kIopHandlerCallBudget);
        }
    }
}

// Starts from limit and lowers it source by source. The result may already lie in the past, for
// example for an interrupt that is due but blocked, so both callers move to at least cycles + 1.
uint64_t IopEmulator::Impl::nextEventTime(uint64_t limit) const {
    uint64_t next = std::min(limit, earliestInterruptDue);
    if (!timedCallbacks.empty()) {
        next = std::min(next, timedCallbacks.begin()->first);
    }
    next = rootCounters.nextEventTime(next);
    next = kernel.alarms().nextEventTime(next);
    if (soundClock != nullptr) {
        next = std::min(next, soundClock->nextEventTime());
    }
    return next;
}

// Returns false when no source has an event ahead, which tells a waiting caller that letting time
// pass cannot help.
bool IopEmulator::Impl::pumpEvents() {
    const uint64_t next = nextEventTime(kIopNoEvent);
    if (next == kIopNoEvent) {
        return false;
    }
    // Time moves by at least one cycle: at 500, an event due at 900 gives 900, an overdue one from
    // 450 gives 501.
    cycles = std::max(cycles + 1, next);
    servicePendingInterrupts();
    serviceTimedCallbacks();
    rootCounters.fireDue(cycles, *this);
    kernel.alarms().fireDue(cycles, *this);
    return true;
}

void IopEmulator::Impl::signalVblank(bool start) {
    if (!vblank.hasHandlers()) {
        return;
    }
    // A standard exception skips the rest of this edge's handlers and is counted with those of
    // advance(), but does not reach the caller.
    try {
        vblank.runHandlers(start ? IopVblankEdge::Start : IopVblankEdge::End, *this);
    } catch (const std::exception& e) {
        ++faults.advanceExceptions;
        std::fprintf(stderr, "[iop:vblank] %s in a vblank handler\n", e.what());
    }
}

} // namespace nxr::iop::detail
