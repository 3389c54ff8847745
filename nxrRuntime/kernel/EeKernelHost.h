#pragma once

// What the EE kernel needs from the runtime around it, and the host clock that paces guest time.
// The runtime binds one EeKernelHost; tests bind their own, so that the kernel runs without the rest
// of the console and its waits on host time can be made instant.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "nxrRuntime/ee/GuestFunction.h"

namespace nxr {

struct R5900Context;
struct GsPrivilegedRegisters;

struct EeExitHandler {
    uint32_t function;
    uint32_t argument;
};

// Host time in nanoseconds of a steady clock. Every wait of the kernel on host time goes through it.
class EeClock {
public:
    virtual ~EeClock() = default;
    virtual uint64_t nowNs() = 0;
    // Sleeps on `cv` (with `lock` held on entry and exit) for at most `ns`; may return early.
    virtual void waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ns) = 0;
};

// The real clock: std::chrono::steady_clock, waits rounded up to whole milliseconds.
class SteadyEeClock final : public EeClock {
public:
    uint64_t nowNs() override;
    void waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ns) override;
    static SteadyEeClock& instance();
};

class EeKernelHost {
public:
    virtual ~EeKernelHost() = default;

    // Translated code: the host function for a guest pc, null when there is none.
    virtual GuestFunction findGuestFunction(uint32_t pc) = 0;
    // The runtime's report of a pc without code (and its missing-target policy).
    virtual void reportMissingCode(uint8_t* rdram, R5900Context& ctx, uint32_t pc) = 0;
    // True once after translated code met a target without code (now the running context's pc).
    virtual bool takeMissingCode(uint32_t& pc) {
        (void)pc;
        return false;
    }
    // The scheduler has no ready thread and no pending invocation and is about to wait.
    virtual void schedulerIdle() {}
    // The kernel has been reset and takes events from now on.
    virtual void kernelReset() {}

    // Clocks that move with guest time.
    virtual void advanceIop(uint32_t cycles) = 0;
    virtual uint32_t advanceTimers(uint32_t cycles) = 0; // bit n: EE timer n raised its interrupt
    virtual uint64_t cyclesUntilTimerEvent() = 0;        // all ones: no timer interrupt armed
    virtual void resetTimers() = 0;

    // Guest memory the kernel does not own.
    virtual uint8_t* scratchpad() = 0;
    virtual GsPrivilegedRegisters* gsRegisters() = 0;
    virtual const uint8_t* gsVram() = 0;
    virtual bool writeTlbEntry(uint32_t index, uint32_t virtualAddress, uint32_t pageFrame, uint32_t pageMask,
                               bool valid) = 0;

    // Guest heap and the stack arena.
    virtual uint32_t allocateGuestStack(uint32_t size, uint32_t alignment) = 0;
    virtual uint32_t guestMalloc(uint32_t size, uint32_t alignment) = 0;
    virtual void guestFree(uint32_t address) = 0;
    virtual void configureGuestHeap(uint32_t start, uint32_t end) = 0;
    virtual uint32_t guestHeapBase() = 0;
    virtual uint32_t guestHeapEnd() = 0;

    // Per-thread exit handlers and system-call overrides (kept by the runtime).
    virtual void registerExitHandler(int32_t threadId, uint32_t function, uint32_t argument) = 0;
    virtual std::vector<EeExitHandler> exitHandlers(int32_t threadId) = 0;
    virtual void clearExitHandlers(int32_t threadId) = 0;
    virtual bool findSyscallOverride(int32_t number, uint32_t& handler) = 0;
    virtual void setSyscallOverride(uint8_t* rdram, int32_t number, uint32_t handler) = 0;

    // What the runtime shows of the guest: its main context and the pc/ra/sp/gp snapshot.
    virtual void storeMainContext(const R5900Context& ctx) = 0;
    virtual void publishGuestState(uint32_t pc, uint32_t ra, uint32_t sp, uint32_t gp) = 0;

    // Vertical blank: the GS front end's hook and the runtime's speed report.
    virtual void gsVblank() = 0;
    // The vertical blank's start and end edges, for the IOP's vblank handlers.
    virtual void iopVblank(bool /*start*/) {}
    virtual void speedReport() = 0;
};

} // namespace nxr
