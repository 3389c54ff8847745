/*
 * Brings the kernel to its boot state and keeps the tables that the rest of it works on. A reset
 * empties the tables and queues, restores the counters, makes the boot thread ready and schedules
 * the first vertical blank, in that order, because the later steps build on the cleared state. Ids
 * come from rotating counters checked against the live tables, and lookups return pointers into
 * those tables, null when the id is unknown.
 */
#include "nxrRuntime/kernel/EeKernel.h"

#include <chrono>

#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

std::atomic<uint64_t> globalVblankCount{0};

uint64_t SteadyEeClock::nowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void SteadyEeClock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ns) {
    constexpr uint64_t kMaxWaitMs = 86400000;
    // Rounds up so that a short wait never becomes zero: 1 ns gives 1 ms and 1500000 ns gives 2
    // ms.
    uint64_t ms = (ns + 999999) / 1000000;
    // One day at most, which keeps the deadline arithmetic inside wait_for from overflowing.
    if (ms > kMaxWaitMs) {
        ms = kMaxWaitMs;
    }
    // There is no predicate, so a spurious wakeup returns early and the caller must check its
    // condition again.
    cv.wait_for(lock, std::chrono::milliseconds(ms));
}

SteadyEeClock& SteadyEeClock::instance() {
    static SteadyEeClock clock;
    return clock;
}

// With bits 5 and pattern 6 the overlap is 4, so OR mode matches and AND mode does not. A zero
// pattern never matches in OR mode and always matches in AND mode.
bool eventFlagMatches(uint32_t bits, uint32_t pattern, uint32_t mode) {
    if (mode & 0x01u) {
        return (bits & pattern) != 0;
    }
    return (bits & pattern) == pattern;
}

EeKernel::EeKernel(PS2Runtime* runtime, EeKernelHost* host)
    : runtime_(runtime), host_(host), clock_(&SteadyEeClock::instance()) {}

EeKernel::EeKernel(PS2Runtime* runtime, std::unique_ptr<EeKernelHost> host)
    : runtime_(runtime), ownedHost_(std::move(host)), host_(ownedHost_.get()),
      clock_(&SteadyEeClock::instance()) {}

EeKernel::~EeKernel() {
    // Set before the wake, so that a woken thread already sees the stop.
    stop_.store(true, std::memory_order_release);
    raiseWake();
    cv_.notify_all();
}

void EeKernel::resetCounters() {
    // Id 1 belongs to the boot thread, and carriers count down from -1 to stay clear of guest ids.
    nextThreadId_ = 2;
    nextCarrierId_ = -1;
    nextSemaphoreId_ = nextEventFlagId_ = nextAlarmId_ = 1;
    for (int c = 0; c < 2; ++c) {
        nextHandlerId_[c] = 1;
        handlerOrderLow_[c] = 0;
        handlerOrderHigh_[c] = 1000;
        interruptMasks_[c] = 0xFFFFFFFFu;
    }
    currentThreadId_ = 0;
    rescheduleRequested_ = rotate_ = false;
    interruptStack_ = 0;
    pendingTimerCauses_ = 0;
    tick_ = 0;
    countedTicks_ = 0;
    chargeThreshold_.store(0);
    nextPreemptionCheck_ = kTimeSliceTicks;
    heldForInterrupts_ = nullptr;
    stop_.store(false);
    wake_.store(false);
    contextCopyCountdown_ = 0;
}

void EeKernel::reset(uint8_t* rdram, const R5900Context& bootContext) {
    // The calling thread becomes the game thread that onGameThread compares against.
    gameThread_.store(std::this_thread::get_id(), std::memory_order_release);
    gameThreadSet_ = true;
    rdram_ = rdram;
    for (auto& queue : readyQueues_) {
        queue.clear();
    }
    threads_.clear();
    semaphores_.clear();
    eventFlags_.clear();
    alarms_.clear();
    handlers_[0].clear();
    handlers_[1].clear();
    // Clearing the thread table bypasses releaseThreadResources, so the blocks are freed here.
    std::fill(tlsBlockUsed_.begin(), tlsBlockUsed_.end(), 0);
    resetCounters();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hostEvents_.clear();
        timedEvents_.clear();
        tickLimit_.store(0);
    }
    pendingInvocations_.clear();
    timedEventSequence_ = invocationSequence_ = 0;
    vblankCount_ = 0;
    vsyncFlagAddress_ = vsyncCounterAddress_ = 0;
    vsyncCallback_ = vsyncCallbackGp_ = 0;
    if (GsPrivilegedRegisters* gs = host_->gsRegisters()) {
        gs->vblankCount = 0;
    }
    host_->resetTimers();
    insertBootThread(bootContext);
    // Due one period ahead in both guest ticks and host time, each about a sixtieth of a second;
    // resetCounters has already zeroed the tick.
    EeHostEvent vblank;
    vblank.kind = kEventVblankStart;
    scheduleTimedEvent(tick_ + kVblankPeriodTicks, clock_->nowNs() + kVblankPeriodNs, vblank);
    host_->kernelReset();
}

void EeKernel::insertBootThread(const R5900Context& bootContext) {
    EeThread& boot = threads_[1];
    boot.id = 1;
    boot.baseContext = bootContext;
    boot.entry = bootContext.pc;
    boot.gp = bootContext.gpr32(kRegGp);
    boot.initialPriority = boot.currentPriority = 0;
    boot.status = kThreadReady;
    // The queue index must equal currentPriority, here 0.
    readyQueues_[0].push_back(1);
}

int32_t EeKernel::allocateThreadId() {
    // Tries ids 2 to 255 once each, starting at the counter, and returns 0 when all are taken. The
    // caller must insert the record to claim the id.
    for (int tries = 0; tries < kMaxThreadId - 1; ++tries) {
        const int32_t candidate = nextThreadId_;
        nextThreadId_ = candidate >= kMaxThreadId ? 2 : candidate + 1;
        if (!threads_.count(candidate)) {
            return candidate;
        }
    }
    return 0;
}

template <typename Table>
int32_t EeKernel::allocateObjectId(Table& table, int32_t& counter) {
    // With the counter at 3 and ids 3 and 4 taken, this returns 5 and leaves the counter at 6.
    // Coming back to the start means the table is full, reported as -1.
    const int32_t start = counter < 1 ? 1 : counter;
    int32_t candidate = start;
    for (;;) {
        const int32_t next = candidate == 0x7FFFFFFF ? 1 : candidate + 1;
        if (!table.count(candidate)) {
            counter = next;
            return candidate;
        }
        if (next == start) {
            return -1;
        }
        candidate = next;
    }
}

// The template body lives here, so a table of another record type used from another source file
// needs its own instantiation.
template int32_t EeKernel::allocateObjectId(std::unordered_map<int32_t, EeSemaphore>&, int32_t&);
template int32_t EeKernel::allocateObjectId(std::unordered_map<int32_t, EeEventFlag>&, int32_t&);
template int32_t EeKernel::allocateObjectId(std::unordered_map<int32_t, EeAlarm>&, int32_t&);
template int32_t EeKernel::allocateObjectId(std::unordered_map<int32_t, EeInterruptHandler>&, int32_t&);

// The pointer survives insertions into the map but dangles once the record is erased.
EeThread* EeKernel::findThread(int32_t id) {
    auto it = threads_.find(id);
    return it == threads_.end() ? nullptr : &it->second;
}

EeSemaphore* EeKernel::findSemaphore(int32_t id) {
    auto it = semaphores_.find(id);
    return it == semaphores_.end() ? nullptr : &it->second;
}

EeEventFlag* EeKernel::findEventFlag(int32_t id) {
    auto it = eventFlags_.find(id);
    return it == eventFlags_.end() ? nullptr : &it->second;
}

EeAlarm* EeKernel::findAlarm(int32_t id) {
    auto it = alarms_.find(id);
    return it == alarms_.end() ? nullptr : &it->second;
}

EeInterruptHandler* EeKernel::findInterruptHandler(int controller, int32_t id) {
    auto& table = handlers_[controller & 1];
    auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
}

// The kind must agree with the variant's alternative, or std::get throws. Zero is free to mean no
// object because object ids start at 1.
int32_t EeKernel::waitObjectId(const EeWaitState& wait) {
    if (wait.kind == kWaitSemaphore) {
        return std::get<int32_t>(wait.data);
    }
    if (wait.kind == kWaitEventFlag) {
        return std::get<EeEventFlagWait>(wait.data).id;
    }
    return 0;
}

size_t EeKernel::timedEventCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timedEvents_.size();
}

// A thread's thread-local block and its exit handlers go with its record: a recycled id starts clean.
void EeKernel::releaseThreadResources(EeThread& thread) {
    if (thread.tlsBlock != 0) {
        // A block at 0x1F20300 lies 0x300 bytes into the area, which is index 3.
        tlsBlockUsed_[(thread.tlsBlock - kTlsAreaBase) / kTlsBlockSize] = 0;
        thread.tlsBlock = 0;
    }
    if (thread.id > 0) {
        host_->clearExitHandlers(thread.id);
    }
}

// Erases the record without touching ready queues or waiter lists, so the id must already be off
// them.
void EeKernel::removeThreadRecord(int32_t id) {
    auto it = threads_.find(id);
    if (it == threads_.end()) {
        return;
    }
    releaseThreadResources(it->second);
    threads_.erase(it);
}

} // namespace nxr
