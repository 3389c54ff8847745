// The advance loop: threads scheduled in slices of at most 256 steps, events delivered between
// passes, idle time skipped in one jump, and the single step that runs an instruction or serves an
// import stub.

#include <algorithm>
#include <cstdio>
#include <exception>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/iop/IopEmulatorImpl.h"
#include "nxrRuntime/iop/IopHost.h"

namespace nxr::iop::detail {
namespace {

// Limits how long a thread with interrupts disabled can hold the processor: at 256 steps a slice,
// 256 extensions come to 65,536 further steps.
constexpr int kBlockedSliceExtensions = 256;

// The mask is honoured unless the variable starts with '0'; unset, empty or any other text leaves
// it on. The value is read at the first call and kept, so later changes to the environment have no
// effect.
bool interruptMaskSwitch() {
    static const bool inForce = [] {
        const auto value = envString("NXR_IOP_INTR_MASK");
        return !(value && !value->empty() && (*value)[0] == '0');
    }();
    return inForce;
}

// Restores a pointer when a scope ends, also when an exception passes.
struct ContextScope {
    IopCpuState*& slot;
    IopCpuState* saved;
    // Nested guest calls stack these scopes, so currentContext goes back to the interrupted
    // context as each inner run ends.
    ContextScope(IopCpuState*& s, IopCpuState* next) : slot(s), saved(s) { slot = next; }
    ~ContextScope() { slot = saved; }
};

} // namespace

// Bit 0 of the interrupt control word is the enable bit; clear means blocked.
bool IopEmulator::Impl::interruptsBlocked() const {
    return interruptMaskSwitch() && (memory.interruptControl() & 1) == 0;
}

// Returns false when the context cannot go on. An instruction and an import stub each add one
// cycle and one retired instruction, while the early exits add nothing, which is why the callers
// check for a slice that took no time.
bool IopEmulator::Impl::executeStep(IopCpuState& context) {
    if (context.exitRequested) {
        return false;
    }
    const uint32_t pc = context.pc;
    // Tested before the RAM check so that a normal return is not logged as an error. The pc stays
    // on the sentinel, which is how callGuest recognises a finished function.
    if (pc == kIopThreadReturnAddress || pc == kIopGuestCallReturnAddress) {
        context.exitRequested = true;
        return false;
    }
    if (iopPhysicalAddress(pc) >= kIopRamSize) [[unlikely]] {
        char line[64];
        std::snprintf(line, sizeof line, "[IOP] execution outside RAM pc=0x%x", unsigned(pc));
        host.hostLog(kIopLogError, line);
        context.exitRequested = true;
        return false;
    }
    if (auto ref = linker.resolveImportStub(pc)) {
        // The caller's delay slot may have left a load in flight.
        if (context.loadDelayPending) {
            // Register 0 reads as zero on MIPS, so a load into it is dropped.
            if (context.loadDelayRegister != 0) {
                context.gpr[context.loadDelayRegister] = context.loadDelayValue;
            }
            context.loadDelayPending = false;
        }
        // Cleared before the call so that a request left from earlier does not end the slice that
        // runContext is stepping.
        context.rescheduleRequested = false;
        const ImportOutcome outcome = dispatchImport(*ref, context);
        ++cycles;
        ++instructionsRetired;
        // The pc already points at a module's export and ra still holds the guest caller, so the
        // export will return there by itself.
        if (outcome == ImportOutcome::Redirected) {
            return true;
        }
        // Does what the stub's jump to ra would have done, both for a served and for an unhandled
        // import.
        context.pc = context.gpr[kIopRa];
        context.branchPending = false;
        return !context.exitRequested;
    }
    const bool running = cpu.step(context);
    ++cycles;
    ++instructionsRetired;
    return running;
}

// The budget is measured on the shared instructionsRetired, so steps of guest calls nested inside
// count too and the result can exceed it. With a budget of 256, an import at step 10 that runs
// 1,000 nested steps ends the run with 1,010.
uint32_t IopEmulator::Impl::runContext(IopCpuState& context, uint32_t budget) {
    ContextScope scope(currentContext, &context);
    const uint64_t s0 = instructionsRetired;
    if (!context.exitRequested) {
        while (!context.rescheduleRequested && instructionsRetired - s0 < budget) {
            if (!executeStep(context)) {
                break;
            }
            serviceBetweenSteps();
            if (context.exitRequested) {
                break;
            }
        }
    }
    return uint32_t(instructionsRetired - s0);
}

// Called with cycles below target, so the jump never passes target. At 1,000 with target 5,000, an
// event at 3,200 gives 3,200 and an overdue one gives 1,001.
void IopEmulator::Impl::idleJump(uint64_t target) {
    uint64_t next = kernel.earliestWakeTime(target);
    next = nextEventTime(next);
    cycles = std::max(cycles + 1, std::min(next, target));
}

void IopEmulator::Impl::advancePasses(uint64_t target) {
    while (cycles < target) {
        // Events are served before a thread is picked, so a thread that a handler wakes can
        // already run in this pass.
        servicePendingInterrupts();
        if (!interruptsBlocked()) {
            serviceTimedCallbacks();
            rootCounters.fireDue(cycles, *this);
            kernel.alarms().fireDue(cycles, *this);
        }
        IopThread* const thread = kernel.pickReadyThread(cycles);
        if (thread == nullptr) {
            idleJump(target);
            continue;
        }
        const uint64_t start = cycles;
        IopCpuState& context = thread->cpu;
        runContext(context, uint32_t(std::min<uint64_t>(target - start, kIopSliceSteps)));
        // A thread that disabled CPU interrupts keeps the processor until it enables them again.
        for (int i = 0;
             i < kBlockedSliceExtensions && interruptsBlocked() && thread->state == IopThreadState::Running &&
             !context.exitRequested && !context.rescheduleRequested && context.pc != kIopThreadReturnAddress;
             ++i) {
            runContext(context, kIopSliceSteps);
        }
        profileSlice(*thread, cycles - start);
        kernel.endSlice(*thread, kIopThreadReturnAddress);
        // A thread that stops before its first step uses no cycles; without this extra one the
        // loop might never reach target.
        if (cycles == start) {
            ++cycles;
        }
    }
}

void IopEmulator::Impl::noteAdvanceException(const char* what) {
    ++faults.advanceExceptions;
    IopThread* const thread = kernel.currentThread();
    static LogRateLimiter limiter(1000);
    if (limiter.shouldLog()) {
        std::fprintf(stderr, "[iop:advance] %s at pc=0x%x in thread %d: the advance ends (%llu so far)\n",
                     what, thread != nullptr ? unsigned(thread->cpu.pc) : 0u,
                     thread != nullptr ? thread->id : 0,
                     static_cast<unsigned long long>(faults.advanceExceptions));
    }
    // The exception skipped the endSlice call in advancePasses, so the thread's slice is closed
    // here before the next advance picks again.
    if (thread != nullptr) {
        kernel.endSlice(*thread, kIopThreadReturnAddress);
    }
}

// Runs about n cycles from the present time. After an exception the rest of n is not made up: the
// next call counts from where cycles stopped.
void IopEmulator::Impl::advance(uint64_t n) {
    try {
        advancePasses(cycles + n);
    } catch (const std::exception& e) {
        noteAdvanceException(e.what());
    } catch (...) {
        noteAdvanceException("unknown exception");
    }
}

} // namespace nxr::iop::detail
