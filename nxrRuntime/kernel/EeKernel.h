#pragma once

// The EE kernel: guest threads, semaphores, event flags, alarms and interrupt handlers, and the
// cooperative scheduler that runs guest threads one at a time on the game thread. A guest call that
// must wait records the wait and throws EeDispatcherTransfer back to the scheduler loop.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "nxrRuntime/ee/GuestSchedulerHooks.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/kernel/EeKernelHost.h"

namespace nxr {

class PS2Runtime;

// Thrown to hand control back to the scheduler after the running thread or frame changed.
// Deliberately not a std::exception: nothing but the scheduler may catch it.
struct EeDispatcherTransfer {};

// ---- Constants ----------------------------------------------------------------------------------

inline constexpr uint64_t kEeTicksPerSecond = 294912000;
inline constexpr uint64_t kVblankPeriodTicks = 4915299;
inline constexpr uint64_t kVblankPeriodNs = 16667000;
inline constexpr uint64_t kVblankEndTicks = 0x24000;
inline constexpr uint64_t kVblankEndNs = 500000;
inline constexpr uint64_t kAlarmUnitTicks = 18875;
inline constexpr uint64_t kAlarmUnitNs = 64000;
inline constexpr uint64_t kTimeSliceTicks = 0x10000;
inline constexpr uint32_t kInvocationStackSize = 0x4000;
inline constexpr int kPriorityCount = 128;
inline constexpr int kMaxThreadId = 255;
inline constexpr uint32_t kTlsAreaBase = 0x1F20000;
inline constexpr uint32_t kTlsBlockSize = 256;
inline constexpr uint32_t kTlsBlockCount = 256;

// Kernel result codes as the SDK defines them.
enum EeKernelError : int32_t {
    kEeErrorGeneric = -1,
    kEeErrorIllegalPriority = -403,
    kEeErrorIllegalMode = -405,
    kEeErrorIllegalThreadId = -406,
    kEeErrorUnknownThread = -407,
    kEeErrorUnknownSemaphore = -408,
    kEeErrorUnknownEventFlag = -409,
    kEeErrorDormant = -413,
    kEeErrorNotDormant = -414,
    kEeErrorNotSuspended = -415,
    kEeErrorNotWaiting = -416,
    kEeErrorReleaseWait = -418,
    kEeErrorSemaZero = -419,
    kEeErrorSemaOverflow = -420,
    kEeErrorEventFlagCondition = -421,
    kEeErrorEventFlagMultiWait = -422,
    kEeErrorEventFlagPatternZero = -423,
    kEeErrorWaitDeleted = -425,
};

enum EeThreadStatus : uint8_t {
    kThreadRunning = 0,
    kThreadReady = 1,
    kThreadWaiting = 2,
    kThreadWaitSuspended = 3,
    kThreadSuspended = 4,
    kThreadDormant = 5,
};

enum EeWaitKind : uint8_t {
    kWaitNone = 0,
    kWaitSleep = 1,
    kWaitSemaphore = 2,
    kWaitEventFlag = 3,
    kWaitVSync = 4,
    kWaitHostKey = 5,
    kWaitHostKeyMovie = 6,
};

enum EeInvocationKind : uint8_t {
    kInvocationInterrupt = 0,
    kInvocationAlarm = 1,
    kInvocationVSyncCallback = 2,
    kInvocationSifCallback = 3,
    kInvocationSyscallOverride = 4,
    kInvocationExitHandler = 5,
    kInvocationSifCommand = 7,
};

enum EeHostEventKind : uint8_t {
    kEventStop = 0,
    kEventVblankStart = 1,
    kEventVblankEnd = 2,
    kEventWakeHostKey = 4,
    kEventFireAlarm = 5,
    // Interrupt handlers asked for by another host thread; run on the game thread as queued handlers.
    kEventRaiseInterrupt = 6,
};

enum EeController : int { kIntc = 0, kDmac = 1 };

// ---- Records ------------------------------------------------------------------------------------

struct EeEventFlagWait {
    int32_t id;
    uint32_t pattern;
    uint32_t mode;
    uint32_t resultAddress;
};
struct EeVSyncWait {
    uint64_t target;
    int32_t mode;
};
struct EeHostKeyWait {
    int32_t key;
    uint64_t value;
};

using EeCompletion = std::function<void(R5900Context&)>;
using EeInvocationCompletion = std::function<void(R5900Context& finished, R5900Context& resumed)>;

struct EeWaitState {
    uint8_t kind = kWaitNone;
    // monostate, semaphore id, event-flag wait, vsync wait, host-key wait
    std::variant<std::monostate, int32_t, EeEventFlagWait, EeVSyncWait, EeHostKeyWait> data;
    EeCompletion completion;
};

struct EeInvocation {
    uint8_t kind = kInvocationInterrupt;
    uint64_t sequence = 0;
    uint64_t auxiliary = 0; // the call number of an override, the alarm id of an alarm handler, else 0
    R5900Context context;
    EeInvocationCompletion completion;
    // Started from the pending queue: it interrupted the thread it runs on, which is not its caller.
    // Only a thread without frames takes one, so such a frame is always the outermost.
    bool interruptContext = false;
};

struct EeThread {
    int32_t id = 0;
    R5900Context baseContext;
    uint32_t entry = 0;
    uint32_t stack = 0;
    int32_t stackSize = 0;
    uint32_t gp = 0;
    uint32_t attribute = 0;
    uint32_t option = 0;
    uint32_t startArgument = 0;
    int32_t initialPriority = 0;
    int32_t currentPriority = 0;
    uint8_t status = kThreadDormant;
    int32_t suspendCount = 0;
    int32_t wakeupCount = 0;
    uint8_t ownsStack = 0;
    uint32_t tlsBlock = 0; // guest address of its thread-local block, 0 = none
    EeWaitState wait;
    EeCompletion continuation;
    std::deque<EeInvocation> frames; // a deque: pushing a frame keeps the contexts below in place

    R5900Context& currentContext() { return frames.empty() ? baseContext : frames.back().context; }
};

struct EeSemaphore {
    int32_t id = 0;
    int32_t count = 0;
    int32_t maxCount = 0;
    int32_t initialCount = 0;
    uint32_t attribute = 0;
    uint32_t option = 0;
    std::deque<int32_t> waiters;
};

struct EeEventFlag {
    int32_t id = 0;
    uint32_t attribute = 0;
    uint32_t option = 0;
    uint32_t initialBits = 0;
    uint32_t bits = 0;
    std::deque<int32_t> waiters;
};

struct EeAlarm {
    int32_t id = 0;
    uint16_t time = 0;
    uint32_t handler = 0;
    uint32_t argument = 0;
    uint32_t gp = 0;
    uint32_t sp = 0;
    bool fired = false; // its handler waits to start; the record goes when it does
};

struct EeInterruptHandler {
    int32_t id = 0;
    int32_t cause = 0;
    uint32_t handler = 0;
    uint32_t argument = 0;
    uint32_t gp = 0;
    uint32_t sp = 0;
    uint8_t enabled = 1;
    int32_t order = 0;
};

struct EeHostEvent {
    uint8_t kind = kEventStop;
    uint32_t arg1 = 0;
    uint64_t arg2 = 0;
};

struct EeTimedEvent {
    uint64_t dueTick = 0;
    uint64_t dueNs = 0;
    EeHostEvent event;
    uint64_t sequence = 0;
};

struct EeThreadParams {
    uint32_t attribute = 0;
    uint32_t entry = 0;
    uint32_t stack = 0;
    int32_t stackSize = 0;
    uint32_t gp = 0;
    int32_t initialPriority = 0;
    uint32_t option = 0;
};

// True when the event-flag bits satisfy a wait of `pattern` in `mode` (bit 0: OR, else AND).
bool eventFlagMatches(uint32_t bits, uint32_t pattern, uint32_t mode);

// True when the context takes interrupts: Status.EIE set and neither EXL nor ERL.
inline bool interruptsEnabled(const R5900Context& ctx) {
    const uint32_t status = ctx.cop0[kCop0Status];
    return (status & 0x10000u) != 0 && (status & 0x6u) == 0;
}

// Writes a kernel result: the whole 128-bit v0, the low doubleword the sign-extended word.
inline void setKernelResult(R5900Context& ctx, int32_t value) {
    ctx.r[kRegV0].u64[0] = static_cast<uint64_t>(static_cast<int64_t>(value));
    ctx.r[kRegV0].u64[1] = 0;
}

// Vertical-blank starts handled by any kernel of the process; never reset.
extern std::atomic<uint64_t> globalVblankCount;

// ---- EeKernel -----------------------------------------------------------------------------------

class EeKernel final : public GuestSchedulerHooks {
public:
    EeKernel(PS2Runtime* runtime, EeKernelHost* host);
    // The kernel owns this host (the runtime's binding).
    EeKernel(PS2Runtime* runtime, std::unique_ptr<EeKernelHost> host);
    ~EeKernel();
    EeKernel(const EeKernel&) = delete;
    EeKernel& operator=(const EeKernel&) = delete;

    // Host time source; the steady clock unless a test installs another before reset.
    void setClock(EeClock* clock) { clock_ = clock ? clock : &SteadyEeClock::instance(); }
    PS2Runtime* runtime() const { return runtime_; }
    EeKernelHost& host() const { return *host_; }
    uint8_t* rdram() const { return rdram_; }

    // EeKernel.cpp: lifecycle, ids and lookups.
    void reset(uint8_t* rdram, const R5900Context& bootContext);
    int32_t allocateThreadId();
    EeThread* findThread(int32_t id);
    EeThread* currentThread() { return currentThreadId_ ? findThread(currentThreadId_) : nullptr; }
    EeSemaphore* findSemaphore(int32_t id);
    EeEventFlag* findEventFlag(int32_t id);
    EeAlarm* findAlarm(int32_t id);
    EeInterruptHandler* findInterruptHandler(int controller, int32_t id);
    static int32_t waitObjectId(const EeWaitState& wait);
    uint64_t tick() const { return tick_ + countedTicks_; }
    bool isReset() const { return gameThreadSet_; }
    // Any host thread may ask; the game thread is recorded by reset.
    bool onGameThread() const {
        return std::this_thread::get_id() == gameThread_.load(std::memory_order_acquire);
    }
    uint32_t interruptMask(int controller) const { return interruptMasks_[controller & 1]; }
    const std::array<std::deque<int32_t>, kPriorityCount>& readyQueues() const { return readyQueues_; }
    size_t pendingInvocationCount() const { return pendingInvocations_.size(); }
    size_t timedEventCount();

    // EeScheduler.cpp: the loop and the thread state machine beneath it.
    void runScheduler();
    [[noreturn]] void blockCurrentThread(EeWaitState wait);
    bool currentThreadCanBlock();
    // A handler runs: a queued invocation is the current thread's outermost frame, or a synchronous
    // run is in progress. What it decides for the thread it interrupted waits until it returns.
    bool inInterruptContext();
    void wakeThread(EeThread& thread, int32_t result, bool fromInterrupt);
    void cancelWait(EeThread& thread);
    void requeueThread(EeThread& thread, bool toFront);
    void removeFromReadyQueue(EeThread& thread);
    EeThread* takeFirstReadyThread();
    void restartTimeSlice();
    void checkPreemption(EeThread& readied, bool fromInterrupt);
    void yieldIfRescheduleRequested(bool fromInterrupt);
    void applyPendingReschedule();
    bool hasReadyThreadAtOrAbove(int32_t priority) const;
    void exitThread(EeThread& thread);
    EeThread& acquireInvocationCarrier();
    void idleWait();
    void mirrorGuestRegisters();

    // EeInvocations.cpp: guest callbacks run as nested frames.
    void queueInvocation(EeInvocation invocation);
    [[noreturn]] void enterGuestInvocation(EeInvocation invocation);
    [[noreturn]] void enterGuestInvocations(std::vector<EeInvocation> invocations);
    uint32_t invocationStack();
    bool isInvocationActive(uint8_t kind, uint64_t auxiliary);
    void raiseInterrupt(int controller, uint32_t cause);
    void runInterruptHandlersNow(int controller, uint32_t cause);

    // EeEvents.cpp: host events, timed events and the vertical blank.
    void postEvent(const EeHostEvent& event);
    void scheduleTimedEvent(uint64_t dueTick, uint64_t dueNs, const EeHostEvent& event);
    void pollEvents();
    void processTimedEvents();
    void handleEvent(const EeHostEvent& event);
    void wakeVSyncWaiters(uint64_t count);

    // EeServices.cpp: what host code outside the kernel calls.
    void bindCurrentThread(R5900Context& ctx, uint8_t* rdram);
    bool advanceTicks(uint32_t n) override;
    // Memory calls it around a guest access to the timers (or GIF_STAT, which timer steps drain):
    // before it, to bring them up to the counted ticks; after a write, as the next interrupt moves.
    void syncTimersForGuestAccess(bool written);
    int32_t currentThreadId() const override { return currentThreadId_; }
    R5900Context* currentContext();
    uint64_t vblankCount() const override { return vblankCount_; }
    void requestStop();
    bool stopRequested() const { return stop_.load(std::memory_order_acquire); }
    void blockForVSync(uint64_t target, int32_t mode, EeCompletion completion);
    void blockOnHostKey(uint8_t kind, int32_t key, uint64_t value, EeCompletion completion);
    void wakeHostWaiters(int32_t key, uint64_t value, int32_t result);
    uint32_t setVSyncCallback(uint32_t handler, uint32_t gp);
    void setVSyncFlagAddresses(uint32_t flagAddress, uint32_t counterAddress);

    // EeThreadOps.cpp
    int32_t createThread(const EeThreadParams& params);
    int32_t deleteThread(int32_t id, uint32_t& stackToFree);
    int32_t startThread(int32_t id, uint32_t argument, const R5900Context& caller, bool fromInterrupt);
    [[noreturn]] void exitCurrentThread(bool deleteRecord);
    int32_t terminateThread(int32_t id, uint32_t& stackToFree);
    int32_t suspendThread(int32_t id, bool fromInterrupt);
    int32_t resumeThread(int32_t id, bool fromInterrupt);
    int32_t changeThreadPriority(int32_t id, int32_t priority, bool fromInterrupt, int32_t& oldPriority);
    int32_t rotateReadyQueue(int32_t priority);
    int32_t sleepCurrentThread(); // 0 when a wakeup was pending; else blocks
    int32_t wakeupThread(int32_t id, bool fromInterrupt);
    int32_t cancelWakeup(int32_t id);
    int32_t releaseWait(int32_t id, bool fromInterrupt);
    void setCurrentThreadStack(uint32_t stack, int32_t stackSize, uint32_t gp);
    uint32_t threadLocalBlock(); // the current thread's block, assigned on first use; 0 when none

    // EeSyncOps.cpp
    int32_t createSemaphore(int32_t initialCount, int32_t maxCount, uint32_t attribute, uint32_t option);
    int32_t deleteSemaphore(int32_t id, bool fromInterrupt);
    int32_t signalSemaphore(int32_t id, bool fromInterrupt);
    int32_t waitSemaphore(int32_t id); // the result when it does not block
    int32_t pollSemaphore(int32_t id);
    int32_t createEventFlag(uint32_t initialBits, uint32_t attribute, uint32_t option);
    int32_t deleteEventFlag(int32_t id, bool fromInterrupt);
    int32_t setEventFlag(int32_t id, uint32_t bits, bool fromInterrupt);
    int32_t clearEventFlag(int32_t id, uint32_t mask);
    int32_t waitEventFlag(int32_t id, uint32_t pattern, uint32_t mode, uint32_t resultAddress);
    int32_t pollEventFlag(int32_t id, uint32_t pattern, uint32_t mode, uint32_t& bits);
    int32_t setAlarm(uint16_t time, uint32_t handler, uint32_t argument, uint32_t gp, uint32_t sp);
    int32_t cancelAlarm(int32_t id);
    int32_t addInterruptHandler(int controller, int32_t cause, uint32_t handler, bool atEnd,
                                uint32_t argument, uint32_t gp, uint32_t sp);
    int32_t removeInterruptHandler(int controller, int32_t cause, int32_t id);
    int32_t setInterruptMaskBit(int controller, uint32_t cause, bool enable);
    int32_t setInterruptHandlerEnabled(int controller, int32_t id, uint8_t enabled);

private:
    template <typename Table>
    int32_t allocateObjectId(Table& table, int32_t& counter);
    void resetCounters();
    void insertBootThread(const R5900Context& bootContext);
    void releaseThreadResources(EeThread& thread);
    void removeThreadRecord(int32_t id);
    void wakeEventFlagWaiters(EeEventFlag& flag, bool fromInterrupt);
    void wakeWaitersOfDeleted(const std::deque<int32_t>& waiters, bool fromInterrupt);
    // The thread a call names: `zero` says what id 0 means; null with the error code when refused.
    enum class ZeroId { Current, Refused };
    EeThread* threadForCall(int32_t id, ZeroId zero, bool refuseCurrent, int32_t& error);
    bool writeGuestWord(uint32_t address, uint32_t value);
    void handleVblankStart();
    void fireAlarm(int32_t id);
    void chargeTicks(uint64_t n);
    void settleCountedTicks(); // charges the ticks counted inline before guest time is looked at
    void armChargeThreshold();
    void raiseWake();        // wake, and the next counted charge asks
    void refreshTickLimit(); // mutex held
    void schedulerLoop();
    void pushFrame(EeThread& thread, EeInvocation invocation);
    void startPendingInvocation(EeThread& thread);
    void releaseProcessor(); // the current thread leaves the processor, and what was pending for it
    uint32_t invocationStackFor(EeThread& thread);
    bool dispatchCurrent(EeThread& thread);
    void endThreadWithoutCode(EeThread& thread, uint32_t pc, bool report);
    void collectHandlers(int controller, uint32_t cause, std::vector<const EeInterruptHandler*>& out);
    void runHandlersSynchronously(int controller, uint32_t cause);
    void dumpMemoryAtVblank(uint64_t n);

    PS2Runtime* runtime_;
    std::unique_ptr<EeKernelHost> ownedHost_;
    EeKernelHost* host_;
    EeClock* clock_;
    uint8_t* rdram_ = nullptr;

    std::array<std::deque<int32_t>, kPriorityCount> readyQueues_;
    std::unordered_map<int32_t, EeThread> threads_;
    std::unordered_map<int32_t, EeSemaphore> semaphores_;
    std::unordered_map<int32_t, EeEventFlag> eventFlags_;
    std::unordered_map<int32_t, EeAlarm> alarms_;
    std::unordered_map<int32_t, EeInterruptHandler> handlers_[2];

    int32_t nextThreadId_ = 2;
    int32_t nextCarrierId_ = -1;
    int32_t nextSemaphoreId_ = 1;
    int32_t nextEventFlagId_ = 1;
    int32_t nextAlarmId_ = 1;
    int32_t nextHandlerId_[2] = {1, 1};
    int32_t handlerOrderLow_[2] = {0, 0};
    int32_t handlerOrderHigh_[2] = {1000, 1000};
    uint32_t interruptMasks_[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};

    int32_t currentThreadId_ = 0;
    bool rescheduleRequested_ = false;
    bool rotate_ = false;
    uint32_t interruptStack_ = 0;
    int syncHandlerNesting_ = 0;
    uint32_t pendingTimerCauses_ = 0;
    uint64_t tick_ = 0;
    uint64_t nextPreemptionCheck_ = kTimeSliceTicks;
    // The running context while queued callbacks wait for it to enable interrupts; else null.
    const R5900Context* heldForInterrupts_ = nullptr;
    std::vector<uint8_t> tlsBlockUsed_ = std::vector<uint8_t>(kTlsBlockCount, 0);

    std::atomic<std::thread::id> gameThread_{std::thread::id{}};
    bool gameThreadSet_ = false;
    std::atomic<bool> schedulerRunning_{false};
    std::atomic<bool> inGuestCode_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> wake_{false};
    int32_t contextCopyCountdown_ = 0;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<EeHostEvent> hostEvents_;
    std::deque<EeHostEvent> takenEvents_; // game thread only: the events of the running poll
    std::vector<EeTimedEvent> timedEvents_;
    std::deque<EeInvocation> pendingInvocations_;
    uint64_t timedEventSequence_ = 0;
    uint64_t invocationSequence_ = 0;
    uint64_t vblankCount_ = 0;
    uint32_t vsyncFlagAddress_ = 0;
    uint32_t vsyncCounterAddress_ = 0;
    uint32_t vsyncCallback_ = 0;
    uint32_t vsyncCallbackGp_ = 0;
    std::unordered_map<uint64_t, uint32_t> invocationStacks_;
    std::atomic<uint64_t> tickLimit_{0}; // written under the mutex, read by the dispatch path without it
};

} // namespace nxr
