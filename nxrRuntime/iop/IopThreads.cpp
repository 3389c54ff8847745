/*
 * Keeps the table of IOP threads, serves the thread library calls and chooses which thread runs
 * next. A call changes thread states and sets request flags in the CPU state; it does not switch
 * threads itself. pickReadyThread wakes threads whose delay is over and makes the best ready one
 * current, and endSlice must close that slice before the next pick, because it settles the
 * thread's state, clears current_ and reaps deleted threads. Order among equal priorities comes
 * from queueOrder, a growing ticket number. Suspension remembers the interrupted state so that a
 * wait can continue after it.
 */
#include <algorithm>

#include "nxrRuntime/iop/IopKernel.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop::detail {
namespace {

constexpr uint32_t kMinimumStackSize = 256;
// Added to the allocation only; the stack size kept in the thread and reported to the guest does
// not include it.
constexpr uint32_t kStackGuardBytes = 64;
constexpr uint32_t kLowestPriority = 126;

// A lower number is more urgent. 0 becomes 1 and 200 becomes 126.
uint32_t clampPriority(uint32_t priority) {
    return priority == 0 ? 1 : std::min(priority, kLowestPriority);
}

// Depends on the wait states being declared next to each other, from Sleeping to WaitingEventFlag.
// A new wait state outside that range would not be recognised.
bool isWaitState(IopThreadState state) {
    return state >= IopThreadState::Sleeping && state <= IopThreadState::WaitingEventFlag;
}

uint32_t statusBits(IopThreadState state) {
    switch (state) {
        case IopThreadState::Running:
            return 1;
        case IopThreadState::Ready:
            return 2;
        case IopThreadState::Sleeping:
        case IopThreadState::Delayed:
        case IopThreadState::WaitingSemaphore:
        case IopThreadState::WaitingEventFlag:
            return 4;
        case IopThreadState::Suspended:
            return 8;
        default:
            // Covers Dormant, and also Deleted while such a thread still awaits reaping.
            return 16;
    }
}

uint32_t waitType(IopThreadState state) {
    switch (state) {
        case IopThreadState::Sleeping:
            return 1;
        case IopThreadState::Delayed:
            return 2;
        case IopThreadState::WaitingSemaphore:
            return 3;
        case IopThreadState::WaitingEventFlag:
            return 4;
        // A suspended thread reports no wait type even if its wait continues underneath.
        default:
            return 0;
    }
}

void write64(IopMemory& memory, uint32_t address, uint64_t value) {
    memory.write32(address, uint32_t(value));
    memory.write32(address + 4, uint32_t(value >> 32));
}

} // namespace

// current_ points into the thread table, so it must not outlive the clear. Ids restart at 1
// because 0 stands for the current thread in threadOrCurrent.
void IopKernel::reset() {
    threads_.clear();
    semaphores_.clear();
    eventFlags_.clear();
    nextThreadId_ = nextSemaphoreId_ = nextEventFlagId_ = 1;
    nextQueueOrder_ = 1;
    current_ = nullptr;
    alarms_.reset();
}

// The identity of the register set decides, not its contents. Calls that would block or exit do
// nothing to a thread when this returns null.
IopThread* IopKernel::callerThread(IopCpuState& cpu) {
    // A guest call run from host code while a thread is current is not that thread.
    return current_ != nullptr && &current_->cpu == &cpu ? current_ : nullptr;
}

IopThread* IopKernel::findThread(int32_t id) {
    const auto it = threads_.find(id);
    return it == threads_.end() ? nullptr : &it->second;
}

// Id 0 means the current thread, so the result can be null for 0 as well when no thread is
// running.
IopThread* IopKernel::threadOrCurrent(int32_t id) {
    if (id == 0) {
        return current_;
    }
    return findThread(id);
}

// The new ticket places the thread behind those of its priority that are already ready.
void IopKernel::makeReady(IopThread& thread) {
    thread.state = IopThreadState::Ready;
    thread.queueOrder = nextQueueOrder_++;
}

// v0 is set in advance to the result of a normal wake-up, so whoever wakes the thread only has to
// make it ready. releaseWait replaces it when the wait ends with another result.
void IopKernel::enterWait(IopThread& thread, IopThreadState state, IopCpuState& cpu) {
    thread.state = state;
    thread.queueOrder = nextQueueOrder_++;
    cpu.gpr[kIopV0] = 0;
    cpu.rescheduleRequested = true;
}

// Ends a wait and stores its result in the waiting thread's v0, where the guest sees it on its
// next run.
void IopKernel::releaseWait(IopThread& thread, int32_t result) {
    thread.waitId = 0;
    thread.waitBits = thread.waitMode = thread.waitResultAddress = 0;
    thread.cpu.gpr[kIopV0] = uint32_t(result);
    if (thread.state == IopThreadState::Suspended) {
        // A suspended thread stays suspended; only the state it will resume to changes, so it does
        // not return to the wait that has just ended.
        thread.suspendedFrom = IopThreadState::Ready;
    } else {
        makeReady(thread);
    }
}

// Starts from a blank register set, so nothing of an earlier run remains. Banked wake-ups are
// dropped too.
void IopKernel::startThread(IopThread& thread, uint32_t a0, uint32_t a1, uint32_t gp) {
    thread.cpu = IopCpuState{};
    thread.cpu.pc = thread.entry;
    thread.cpu.gpr[kIopA0] = a0;
    thread.cpu.gpr[kIopA1] = a1;
    thread.cpu.gpr[kIopGp] = gp;
    // Rounds the stack's end up to 16 and leaves 16 bytes above sp for the entry function's
    // argument slots. A stack at 0x120000 of 0x101 bytes gives top 0x120110 and sp 0x120100; the
    // guard bytes cover the excess.
    const uint64_t top = (uint64_t(thread.stackAddress) + thread.stackSize + 15) & ~uint64_t(15);
    thread.cpu.gpr[kIopSp] = uint32_t(top - 16);
    // The entry function returns to this address, by which the end of the thread is recognised.
    thread.cpu.gpr[kIopRa] = kIopThreadReturnAddress;
    thread.waitId = 0;
    thread.waitBits = thread.waitMode = thread.waitResultAddress = 0;
    thread.wakeupCount = 0;
    makeReady(thread);
}

void IopKernel::deleteThread(IopThread& thread, IopCpuState& caller) {
    if (&thread == current_) {
        // Its registers are being stepped: the end of the slice reaps it.
        thread.state = IopThreadState::Deleted;
        thread.cpu.exitRequested = true;
        // The calling register set can differ from the thread's own, as in a nested guest call, so
        // both are told to stop.
        caller.rescheduleRequested = true;
        return;
    }
    if (thread.stackAddress != 0) {
        // The stack must go first, since the erase destroys the record holding its address. The
        // caller's reference is invalid afterwards.
        memory_->freeSysMemory(thread.stackAddress);
    }
    threads_.erase(thread.id);
}

// Puts back the state held at suspension and then catches up on what happened to the awaited
// object meanwhile.
void IopKernel::resumeSuspended(IopThread& thread) {
    const IopThreadState resumed = thread.suspendedFrom;
    thread.suspendedFrom = IopThreadState::Ready;
    // Must come before the calls below: releaseWait would otherwise still see Suspended and only
    // change suspendedFrom.
    thread.state = resumed;
    switch (resumed) {
        case IopThreadState::Ready:
            makeReady(thread);
            break;
        case IopThreadState::Sleeping:
            if (thread.wakeupCount > 0) {
                --thread.wakeupCount;
                makeReady(thread);
            }
            break;
        case IopThreadState::WaitingSemaphore:
            // The semaphore was deleted during the suspension, so the wait ends with an error
            // instead of lasting forever.
            if (semaphores_.count(thread.waitId) == 0) {
                releaseWait(thread, kIopErrorWaitDeleted);
            } else {
                takeSemaphoreForWaiter(thread);
            }
            break;
        case IopThreadState::WaitingEventFlag: {
            const auto it = eventFlags_.find(thread.waitId);
            if (it == eventFlags_.end()) {
                releaseWait(thread, kIopErrorWaitDeleted);
            } else {
                satisfyEventWaiter(thread, it->second);
            }
            break;
        }
        default: // Delayed wakes at its time; Dormant stays so
            break;
    }
}

void IopKernel::writeThreadStatus(const IopThread& thread, uint32_t address) {
    // The order of these words is the layout the guest reads: 48 bytes, with the status at offset
    // 8, the current priority at 32 and the wait type at 36.
    const uint32_t words[12] = {thread.attr,
                                thread.option,
                                statusBits(thread.state),
                                thread.entry,
                                thread.stackAddress,
                                thread.stackSize,
                                thread.cpu.gpr[kIopGp],
                                thread.initialPriority,
                                thread.currentPriority,
                                waitType(thread.state),
                                uint32_t(thread.waitId),
                                uint32_t(thread.wakeupCount)};
    for (uint32_t i = 0; i < 12; ++i) {
        memory_->write32(address + 4 * i, words[i]);
    }
}

// Returns false for an index it does not handle. `now` is the time in IOP cycles on which delays
// and alarms are based.
bool IopKernel::dispatchThreadImport(uint16_t index, IopCpuState& cpu, uint64_t now) {
    uint32_t* const r = cpu.gpr;
    auto answer = [&](int32_t value) {
        r[kIopV0] = uint32_t(value);
        return true;
    };
    switch (index) {
        case 4: { // CreateThread
            // The id is used up even if the creation fails below; ids are not handed out again
            // before a reset.
            const int32_t id = nextThreadId_++;
            const uint32_t param = r[kIopA0];
            IopThread thread;
            thread.id = id;
            thread.attr = memory_->read32(param);
            thread.option = memory_->read32(param + 4);
            thread.entry = memory_->read32(param + 8);
            thread.stackSize = std::max(memory_->read32(param + 12), kMinimumStackSize);
            thread.initialPriority = thread.currentPriority = clampPriority(memory_->read32(param + 16));
            // Added in 64 bits, because a guest stack size near 2^32 would wrap: 0xFFFFFFF0 + 64
            // would become 0x30 and pass the check.
            const uint64_t blockSize = uint64_t(thread.stackSize) + kStackGuardBytes;
            if (blockSize > kSysMemoryEnd - kSysMemoryStart) {
                return answer(kIopErrorNoMemory);
            }
            thread.stackAddress = memory_->allocSysMemory(uint32_t(blockSize), 16);
            if (thread.stackAddress == 0) {
                return answer(kIopErrorNoMemory);
            }
            // The record enters the table only once its stack exists, so a failed creation leaves
            // no entry behind.
            threads_.emplace(id, thread);
            return answer(id);
        }
        case 5: { // DeleteThread
            IopThread* t = findThread(int32_t(r[kIopA0]));
            if (t == nullptr) {
                return answer(kIopErrorUnknownId);
            }
            deleteThread(*t, cpu);
            return answer(0);
        }
        case 6:   // StartThread
        case 7: { // start with an argument vector
            IopThread* t = findThread(int32_t(r[kIopA0]));
            if (t == nullptr) {
                return answer(kIopErrorUnknownId);
            }
            // Restarting the current thread would overwrite the registers being stepped.
            if (t == current_) {
                return answer(kIopErrorNotDormant);
            }
            // The new thread takes over the caller's gp, as the parameter block supplies none.
            const uint32_t gp = r[kIopGp];
            if (index == 6) {
                startThread(*t, r[kIopA1], 0, gp);
            } else {
                startThread(*t, r[kIopA1], r[kIopA2], gp);
            }
            return answer(0);
        }
        case 8:   // ExitThread
        case 9: { // ExitDeleteThread
            if (IopThread* t = callerThread(cpu)) {
                // A dormant thread keeps its id and stack and can be started again; a deleted one
                // loses both when the slice ends.
                t->state = index == 8 ? IopThreadState::Dormant : IopThreadState::Deleted;
                cpu.exitRequested = true;
                cpu.rescheduleRequested = true;
            }
            return answer(0);
        }
        case 10:
        case 11: { // TerminateThread
            IopThread* t = findThread(int32_t(r[kIopA0]));
            if (t == nullptr) {
                return answer(kIopErrorUnknownId);
            }
            // The record and the stack stay, so the thread can be started again from its entry.
            t->state = IopThreadState::Dormant;
            t->waitId = 0;
            if (t == current_) {
                t->cpu.exitRequested = true;
                cpu.rescheduleRequested = true;
            }
            return answer(0);
        }
        case 12:
        case 13:
        case 41:
            return answer(0);
        case 14:
        case 15: { // ChangeThreadPriority
            IopThread* t = threadOrCurrent(int32_t(r[kIopA0]));
            if (t == nullptr) {
                return answer(kIopErrorUnknownId);
            }
            t->currentPriority = clampPriority(r[kIopA1]);
            // A ready thread joins the end of its new priority. A running one keeps its ticket.
            if (t->state == IopThreadState::Ready) {
                t->queueOrder = nextQueueOrder_++;
            }
            return answer(0);
        }
        case 16:
        case 17: // RotateThreadReadyQueue: the caller goes behind its peers
            if (IopThread* t = callerThread(cpu)) {
                // The ticket is enough: endSlice makes the thread ready without giving it a new
                // one, so its peers now come first.
                t->queueOrder = nextQueueOrder_++;
                cpu.rescheduleRequested = true;
            }
            return answer(0);
        case 18:
        case 19: { // ReleaseWaitThread
            IopThread* t = findThread(int32_t(r[kIopA0]));
            if (t == nullptr) {
                return answer(kIopErrorUnknownId);
            }
            // A wait hidden under a suspension is released too, but the thread then stays
            // suspended. A thread that is not waiting is left alone and the call still succeeds.
            if (isWaitState(t->state) ||
                (t->state == IopThreadState::Suspended && isWaitState(t->suspendedFrom))) {
                releaseWait(*t, kIopErrorReleaseWait);
            }
            return answer(0);
        }
        case 20: // GetThreadId
            return answer(current_ != nullptr ? current_->id : 0);
        case 21: // stack check
            return answer(4096);
        case 22:
        case 23: { // ReferThreadStatus
            IopThread* t = threadOrCurrent(int32_t(r[kIopA0]));
            if (t == nullptr || r[kIopA1] == 0) {
                return answer(kIopErrorUnknownId);
            }
            writeThreadStatus(*t, r[kIopA1]);
            return answer(0);
        }
        case 24: // SleepThread
            if (IopThread* t = callerThread(cpu)) {
                // Wake-ups that arrived early are used up first: after two of them, the next two
                // calls return at once and the third sleeps.
                if (t->wakeupCount > 0) {
                    --t->wakeupCount;
                } else {
                    enterWait(*t, IopThreadState::Sleeping, cpu);
                }
            }
            return answer(0);
        case 25:
        case 26: { // WakeupThread
            IopThread* t = findThread(int32_t(r[kIopA0]));
            if (t == nullptr) {
                return answer(kIopErrorUnknownId);
            }
            if (t->state == IopThreadState::Sleeping) {
                // No result needs to be stored, as enterWait has already put 0 in v0.
                makeReady(*t);
            } else if (t->state == IopThreadState::Suspended &&
                       t->suspendedFrom == IopThreadState::Sleeping) {
                // The wake-up is spent on the interrupted sleep instead of being counted, and
                // takes effect on resume.
                t->suspendedFrom = IopThreadState::Ready;
            } else {
                // The thread is not asleep, so the wake-up is saved for a later SleepThread.
                ++t->wakeupCount;
            }
            return answer(0);
        }
        case 27:
        case 28: { // CancelWakeupThread
            IopThread* t = findThread(int32_t(r[kIopA0]));
            if (t == nullptr) {
                return answer(kIopErrorUnknownId);
            }
            const int32_t previous = t->wakeupCount;
            t->wakeupCount = 0;
            return answer(previous);
        }
        case 29:
        case 30: { // SuspendThread: a wait survives it
            IopThread* t = findThread(int32_t(r[kIopA0]));
            if (t == nullptr) {
                return answer(kIopErrorUnknownId);
            }
            if (t->state != IopThreadState::Suspended && t->state != IopThreadState::Deleted) {
                // Waits and dormancy are restored on resume. A running or ready thread comes back
                // as ready, since it cannot resume straight into Running.
                const bool keeps = isWaitState(t->state) || t->state == IopThreadState::Dormant;
                t->suspendedFrom = keeps ? t->state : IopThreadState::Ready;
                t->state = IopThreadState::Suspended;
                if (t == current_) {
                    cpu.rescheduleRequested = true;
                }
            }
            return answer(0);
        }
        case 31:
        case 32: { // ResumeThread
            IopThread* t = findThread(int32_t(r[kIopA0]));
            if (t == nullptr) {
                return answer(kIopErrorUnknownId);
            }
            if (t->state == IopThreadState::Suspended) {
                resumeSuspended(*t);
            }
            return answer(0);
        }
        case 33: // DelayThread
            if (IopThread* t = callerThread(cpu)) {
                // Rounds up so that the delay is not shorter than asked, and the next line makes
                // even a delay of 0 last one cycle.
                const uint64_t ticks = (uint64_t(r[kIopA0]) * kIopCyclesPerSecond + 999'999) / 1'000'000;
                t->wakeTime = now + std::max<uint64_t>(ticks, 1);
                enterWait(*t, IopThreadState::Delayed, cpu);
            }
            return answer(0);
        case 34: // GetSystemTime
            write64(*memory_, r[kIopA0], now);
            return answer(0);
        case 35:
        case 36: { // SetAlarm (clock, handler, argument)
            const uint64_t delay =
                uint64_t(memory_->read32(r[kIopA0])) | uint64_t(memory_->read32(r[kIopA0] + 4)) << 32;
            // The caller's gp is handed over along with the handler and its argument.
            return answer(alarms_.set(now, delay, r[kIopA1], r[kIopA2], r[kIopGp]));
        }
        case 37:
        case 38: // CancelAlarm (handler, argument)
            return answer(alarms_.cancel(r[kIopA0], r[kIopA1]));
        case 39: // microseconds to clock
            write64(*memory_, r[kIopA1], uint64_t(r[kIopA0]) * kIopCyclesPerSecond / 1'000'000);
            return answer(0);
        case 40: { // clock to microseconds
            const uint64_t count =
                uint64_t(memory_->read32(r[kIopA0])) | uint64_t(memory_->read32(r[kIopA0] + 4)) << 32;
            // Split into whole seconds and the rest: 2,500,000 microseconds are stored as 2 and
            // 500,000. Either destination may be 0 to skip it.
            const uint64_t micros = count * 1'000'000 / kIopCyclesPerSecond;
            if (r[kIopA1] != 0) {
                memory_->write32(r[kIopA1], uint32_t(micros / 1'000'000));
            }
            if (r[kIopA2] != 0) {
                memory_->write32(r[kIopA2], uint32_t(micros % 1'000'000));
            }
            return answer(0);
        }
        default:
            return false;
    }
}

// ---- Scheduling -----------------------------------------------------------------------------------

IopThread* IopKernel::pickReadyThread(uint64_t now) {
    IopThread* best = nullptr;
    for (auto& [id, thread] : threads_) {
        // Due delays are ended in a pass of their own, so that those threads compete in the
        // selection below.
        if (thread.state == IopThreadState::Delayed && thread.wakeTime <= now) {
            makeReady(thread);
        }
    }
    for (auto& [id, thread] : threads_) {
        if (thread.state != IopThreadState::Ready) {
            continue;
        }
        // The lowest priority number wins and the oldest ticket breaks a tie. Of priority 40 with
        // ticket 9, 40 with ticket 7 and 50 with ticket 1, the second is chosen.
        if (best == nullptr || thread.currentPriority < best->currentPriority ||
            (thread.currentPriority == best->currentPriority && thread.queueOrder < best->queueOrder)) {
            best = &thread;
        }
    }
    if (best != nullptr) {
        // Picking also makes the thread current and Running. With no ready thread the result is
        // null and current_ is unchanged.
        setCurrentThread(*best);
    }
    return best;
}

void IopKernel::setCurrentThread(IopThread& thread) {
    current_ = &thread;
    thread.state = IopThreadState::Running;
    // Requests left from the previous slice must not carry over; endSlice would take an old exit
    // request as the end of this run.
    thread.cpu.exitRequested = false;
    thread.cpu.rescheduleRequested = false;
}

// Settles the state a thread leaves its slice with. A state set during the slice, such as a wait
// or a suspension, is kept unless an exit was requested.
void IopKernel::endSlice(IopThread& thread, uint32_t returnAddress) {
    if (thread.state != IopThreadState::Deleted) {
        // Only a thread still running has finished at the sentinel: one whose last act was a
        // tail call into a blocking import waits there, and ends when it next runs.
        const bool running = thread.state == IopThreadState::Running;
        if (thread.cpu.exitRequested || (running && thread.cpu.pc == returnAddress)) {
            thread.state = IopThreadState::Dormant;
        } else if (running) {
            // Keeps its place at the head of its priority.
            thread.state = IopThreadState::Ready;
        }
    }
    // Cleared before reaping, which skips the current thread; otherwise a thread that deleted
    // itself would remain. The thread reference may be invalid after the next call.
    current_ = nullptr;
    reapDeletedThreads();
}

// Only looks for a ready thread at least as urgent as the bound: it neither wakes due delays nor
// makes the result current. Tickets are not compared, so among equals the first in table order is
// returned.
IopThread* IopKernel::findPreemptingThread(uint32_t priorityBound, int32_t excludedId) {
    IopThread* best = nullptr;
    for (auto& [id, thread] : threads_) {
        if (id == excludedId || thread.state != IopThreadState::Ready ||
            thread.currentPriority > priorityBound) {
            continue;
        }
        if (best == nullptr || thread.currentPriority < best->currentPriority) {
            best = &thread;
        }
    }
    return best;
}

// Returns the limit when no delay ends before it. A thread suspended during its delay is not
// counted, as it could not run at that time.
uint64_t IopKernel::earliestWakeTime(uint64_t limit) const {
    uint64_t earliest = limit;
    for (const auto& [id, thread] : threads_) {
        if (thread.state == IopThreadState::Delayed) {
            earliest = std::min(earliest, thread.wakeTime);
        }
    }
    return earliest;
}

// Takes an absolute time, unlike DelayThread, and has no effect when the registers are not those
// of the current thread.
void IopKernel::delayCurrentUntil(uint64_t time, IopCpuState& cpu) {
    if (IopThread* t = callerThread(cpu)) {
        t->wakeTime = time;
        enterWait(*t, IopThreadState::Delayed, cpu);
    }
}

void IopKernel::sleepCurrentThread(IopCpuState& cpu) {
    if (IopThread* t = callerThread(cpu)) {
        enterWait(*t, IopThreadState::Sleeping, cpu);
    }
}

void IopKernel::deleteThreadsInRange(uint32_t address, uint32_t size) {
    // A module's threads: those running in its image, and those whose entry lies there (a
    // finished or never started thread would otherwise outlive the code it starts at).
    for (auto& [id, thread] : threads_) {
        if (iopAddressInRange(thread.cpu.pc, address, size) ||
            iopAddressInRange(thread.entry, address, size)) {
            // Only marked here, as the current thread may be among them. The records and stacks go
            // in reapDeletedThreads.
            thread.state = IopThreadState::Deleted;
        }
    }
}

void IopKernel::reapDeletedThreads() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->second.state == IopThreadState::Deleted && &it->second != current_) {
            if (it->second.stackAddress != 0) {
                memory_->freeSysMemory(it->second.stackAddress);
            }
            // erase returns the next entry, so the loop advances without touching the removed one.
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace nxr::iop::detail
