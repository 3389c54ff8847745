#pragma once

// The IOP kernel's threads, semaphores and event flags, answered on the host for the game's IRX
// modules. IOP threads are not host threads: the execution loop asks the kernel for the next thread,
// runs its saved registers for a slice and hands it back. A call that blocks parks the caller and
// asks the loop to end the slice; with no thread current (a guest call made from host code) it waits
// by letting IOP time pass through the pump instead.
//
// Scheduling: the lowest priority value runs; among equal priorities the thread that became ready
// first (a thread keeps its place when its slice merely ends; rotation, a wake-up or a start puts it
// behind its peers).

#include <cstdint>
#include <functional>
#include <map>

#include "nxrRuntime/iop/IopAlarms.h"
#include "nxrRuntime/iop/IopCpu.h"

namespace nxr::iop {
class IopMemory;
}

namespace nxr::iop::detail {

// Guest-visible results.
constexpr int32_t kIopErrorUnknownId = -1;
constexpr int32_t kIopErrorNoMemory = -400;
constexpr int32_t kIopErrorReleaseWait = -418;
constexpr int32_t kIopErrorSemaphoreZero = -419;
constexpr int32_t kIopErrorNotDormant = -414;
constexpr int32_t kIopErrorIllegalPattern = -423;
constexpr int32_t kIopErrorWaitDeleted = -425;
// The poll and host-wait failures of event flags.
constexpr int32_t kIopErrorEventPoll = -418;

constexpr uint32_t kIopThreadReturnAddress = 0x1FFFFF00;
constexpr uint32_t kIopGuestCallReturnAddress = 0x1FFFFF04;
constexpr uint64_t kIopCyclesPerSecond = 36'864'000;

enum class IopThreadState : uint8_t {
    Dormant = 0,
    Ready = 1,
    Running = 2,
    Sleeping = 3,
    Delayed = 4,
    WaitingSemaphore = 5,
    WaitingEventFlag = 6,
    Suspended = 7,
    Deleted = 8,
};

struct IopThread {
    int32_t id = 0;
    IopThreadState state = IopThreadState::Dormant;
    IopCpuState cpu;
    uint32_t entry = 0;
    uint32_t stackAddress = 0;
    uint32_t stackSize = 0;
    uint32_t currentPriority = 64;
    uint32_t initialPriority = 64;
    uint32_t option = 0;
    uint32_t attr = 0;
    uint64_t wakeTime = 0;
    int32_t waitId = 0;
    uint32_t waitBits = 0;
    uint32_t waitMode = 0;
    uint32_t waitResultAddress = 0;
    int32_t wakeupCount = 0;
    // The state a suspension interrupted (a wait survives it); Ready when there was none.
    IopThreadState suspendedFrom = IopThreadState::Ready;
    // Place in the ready queue of its priority, and in the waiters of what it waits on.
    uint64_t queueOrder = 0;
};

struct IopSemaphore {
    int32_t id = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
    int32_t count = 0;
    int32_t maxCount = 1;
};

struct IopEventFlag {
    int32_t id = 0;
    uint32_t bits = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
};

constexpr uint32_t kIopEventWaitAny = 0x01;
constexpr uint32_t kIopEventWaitClear = 0x10;

class IopKernel {
public:
    explicit IopKernel(IopMemory& memory) : memory_(&memory) {}
    IopKernel(const IopKernel&) = delete;
    IopKernel& operator=(const IopKernel&) = delete;

    // Advances IOP time to the next pending event and delivers what is then due; false when
    // nothing is pending. Installed once by the emulator.
    std::function<bool()> pump;

    void reset();

    bool dispatchThreadImport(uint16_t index, IopCpuState& cpu, uint64_t now);
    bool dispatchSemaphoreImport(uint16_t index, IopCpuState& cpu);
    bool dispatchEventImport(uint16_t index, IopCpuState& cpu);

    int32_t createEventFlag(uint32_t attr, uint32_t option, uint32_t bits);
    bool setEventFlag(int32_t id, uint32_t bits);

    // ---- Scheduling, for the execution loop ----
    IopThread* pickReadyThread(uint64_t now);
    void setCurrentThread(IopThread& thread);
    void endSlice(IopThread& thread, uint32_t returnAddress);
    IopThread* findThread(int32_t id);
    IopThread* findPreemptingThread(uint32_t priorityBound, int32_t excludedId);
    uint64_t earliestWakeTime(uint64_t limit) const;
    void delayCurrentUntil(uint64_t time, IopCpuState& cpu);
    void sleepCurrentThread(IopCpuState& cpu);
    // Deletes the threads whose saved pc or entry lies in the range (an unloaded module's).
    void deleteThreadsInRange(uint32_t address, uint32_t size);
    void reapDeletedThreads();
    IopThread* currentThread() { return current_; }
    // The alarms of SetAlarm, which the emulator fires as IOP time reaches them.
    IopAlarms& alarms() { return alarms_; }
    const IopAlarms& alarms() const { return alarms_; }
    int32_t threadCount() const { return int32_t(threads_.size()); }
    const IopSemaphore* findSemaphore(int32_t id) const;
    const IopEventFlag* findEventFlag(int32_t id) const;

    // A blocking call with no thread current: pumps IOP time until the predicate holds; false when
    // nothing is pending or after 20,000 rounds.
    template <typename Predicate>
    bool waitFromHost(Predicate&& predicate) {
        if (predicate()) {
            return true;
        }
        if (!pump) {
            return false;
        }
        for (int round = 0; round < kHostWaitRounds; ++round) {
            if (!pump()) {
                return false;
            }
            if (predicate()) {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr int kHostWaitRounds = 20'000;

    void makeReady(IopThread& thread);
    void enterWait(IopThread& thread, IopThreadState state, IopCpuState& cpu);
    void releaseWait(IopThread& thread, int32_t result);
    void resumeSuspended(IopThread& thread);
    void startThread(IopThread& thread, uint32_t a0, uint32_t a1, uint32_t gp);
    void deleteThread(IopThread& thread, IopCpuState& caller);
    void writeThreadStatus(const IopThread& thread, uint32_t address);
    IopThread* threadOrCurrent(int32_t id);
    IopThread* callerThread(IopCpuState& cpu);
    void signalSemaphore(IopSemaphore& semaphore);
    void waitSemaphore(int32_t id, IopCpuState& cpu);
    void waitEventFlag(int32_t id, IopCpuState& cpu, bool poll);
    bool takeSemaphoreForWaiter(IopThread& thread);
    bool satisfyEventWaiter(IopThread& thread, IopEventFlag& flag);
    void releaseObjectWaiters(IopThreadState state, int32_t id, int32_t result);

    IopMemory* memory_;
    std::map<int32_t, IopThread> threads_;
    std::map<int32_t, IopSemaphore> semaphores_;
    std::map<int32_t, IopEventFlag> eventFlags_;
    int32_t nextThreadId_ = 1;
    int32_t nextSemaphoreId_ = 1;
    int32_t nextEventFlagId_ = 1;
    uint64_t nextQueueOrder_ = 1;
    IopThread* current_ = nullptr;
    IopAlarms alarms_;
};

} // namespace nxr::iop::detail
