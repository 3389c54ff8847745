/*
 * Implements the EeClock and EeKernelHost interfaces with public fields, so a test can set up
 * state directly and read back what the kernel did. Calls from the kernel either work on that
 * state (functions, memory, timer, stack, heap, overrides), are recorded in it (missing code,
 * freed blocks, vertical blanks), or do nothing. Nothing here locks.
 */
#pragma once

// A host for the EE kernel without the rest of the console: guest "code" is host functions registered
// at guest addresses, memory is plain vectors, and host time is a clock that jumps forward whenever the
// kernel waits, so vertical blanks and alarms arrive at once and always at the same guest tick.

#include <cstring>
#include <map>
#include <vector>

#include "nxrRuntime/kernel/EeKernelHost.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr::test {

class FakeClock final : public EeClock {
public:
    uint64_t now = 1000000000;
    uint64_t waits = 0;
    uint64_t nowNs() override { return now; }
    // Returns at once with the whole wait added to `now`, touching neither the lock nor the
    // condition variable: the caller keeps its mutex throughout, and no notification can cut the
    // wait short.
    void waitFor(std::unique_lock<std::mutex>&, std::condition_variable&, uint64_t ns) override {
        now += ns;
        ++waits;
    }
};

class FakeHost final : public EeKernelHost {
public:
    std::map<uint32_t, GuestFunction> functions;
    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x2000000, 0);
    std::vector<uint8_t> spr = std::vector<uint8_t>(0x4000, 0);
    GsPrivilegedRegisters gs;
    uint32_t stackTop = 0x1E00000;
    uint32_t stackFloor = 0x1C00000;
    uint32_t heapNext = 0x800000;
    std::vector<uint32_t> freed;
    std::map<int32_t, std::vector<EeExitHandler>> exits;
    std::map<int32_t, uint32_t> overrides;
    std::vector<uint32_t> missing;
    uint64_t gsVblanks = 0;
    uint32_t heapStart = 0x100000, heapEnd = 0x1F00000;
    // EE timer model: interrupt bits raised when this many cycles have been charged (0 = none armed).
    uint64_t timerDue = 0;
    // Counts only while a timer is armed and keeps its total after firing; resetTimers zeroes it.
    // timerDue is compared with this running total.
    uint64_t timerCharged = 0;

    GuestFunction findGuestFunction(uint32_t pc) override {
        auto it = functions.find(pc);
        return it == functions.end() ? nullptr : it->second;
    }
    void reportMissingCode(uint8_t*, R5900Context&, uint32_t pc) override { missing.push_back(pc); }
    void advanceIop(uint32_t) override {}
    // With timerDue at 100, a charge of 60 returns 0 and a second one reaches 120, returns 2 and
    // disarms, so each arming fires once.
    uint32_t advanceTimers(uint32_t cycles) override {
        if (timerDue == 0) {
            return 0;
        }
        timerCharged += cycles;
        if (timerCharged >= timerDue) {
            timerDue = 0;
            return 1u << 1; // timer 1
        }
        return 0;
    }
    // UINT64_MAX means no event is coming. The subtraction needs timerDue to be above timerCharged
    // when armed.
    uint64_t cyclesUntilTimerEvent() override { return timerDue ? timerDue - timerCharged : UINT64_MAX; }
    void resetTimers() override { timerDue = timerCharged = 0; }
    uint8_t* scratchpad() override { return spr.data(); }
    GsPrivilegedRegisters* gsRegisters() override { return &gs; }
    const uint8_t* gsVram() override { return nullptr; }
    bool writeTlbEntry(uint32_t, uint32_t, uint32_t, uint32_t, bool) override { return true; }
    // Stacks are carved downward and never given back. From the initial top, a size of 0x4000
    // returns 0x1DFFFF0 and moves stackTop to 0x1DFC000; a stack ending exactly at stackFloor
    // still fits.
    uint32_t allocateGuestStack(uint32_t size, uint32_t) override {
        if (stackTop - size < stackFloor) {
            return 0;
        }
        const uint32_t sp = stackTop - 16;
        stackTop -= size;
        return sp;
    }
    // Sizes round up to 16, so 20 bytes advance heapNext by 32. Freed blocks are not reused.
    uint32_t guestMalloc(uint32_t size, uint32_t) override {
        const uint32_t a = heapNext;
        heapNext += (size + 15) & ~15u;
        return a;
    }
    void guestFree(uint32_t address) override { freed.push_back(address); }
    void configureGuestHeap(uint32_t start, uint32_t end) override {
        heapStart = start;
        heapEnd = end;
    }
    uint32_t guestHeapBase() override { return heapStart; }
    uint32_t guestHeapEnd() override { return heapEnd; }
    void registerExitHandler(int32_t id, uint32_t f, uint32_t a) override { exits[id].push_back({f, a}); }
    // Returns a copy, so later registering or clearing leaves the caller's list intact.
    std::vector<EeExitHandler> exitHandlers(int32_t id) override { return exits[id]; }
    void clearExitHandlers(int32_t id) override { exits.erase(id); }
    bool findSyscallOverride(int32_t number, uint32_t& handler) override {
        auto it = overrides.find(number);
        if (it == overrides.end()) {
            return false;
        }
        handler = it->second;
        return true;
    }
    void setSyscallOverride(uint8_t* base, int32_t number, uint32_t handler) override {
        if (handler) {
            overrides[number] = handler;
        } else {
            overrides.erase(number);
        }
        // The guest-visible table entry follows the map, zero included: number 4 is written at
        // 0x11F90.
        const uint32_t offset = 0x11F80u + 4u * static_cast<uint32_t>(number);
        if (base && offset <= 0x7FFFC) {
            std::memcpy(base + offset, &handler, 4);
        }
    }
    void storeMainContext(const R5900Context&) override {}
    void publishGuestState(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void gsVblank() override { ++gsVblanks; }
    void speedReport() override {}
};

} // namespace nxr::test
