// The EE kernel's binding to the runtime: the kernel reaches the runtime only through this host.

#include "nxrRuntime/ee/GuestFunctionTable.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/runtime/RuntimeFrontEnd.h"

#include <cstdio>

namespace nxr {

namespace {

// Apart from findGuestFunction and schedulerIdle, the methods pass straight through to the
// runtime. The kernel owns this object, and the runtime is held by reference, so the runtime has
// to outlive its kernel.
class RuntimeKernelHost final : public EeKernelHost {
public:
    explicit RuntimeKernelHost(PS2Runtime& runtime) : rt_(runtime) {}

    // The presence test comes first because lookupGuestFunction does not return null: for an
    // address without code it counts a failure, may print it, and returns unresolvedGuestFunction.
    // The kernel needs a plain null there so that it can tell missing code from a function.
    GuestFunction findGuestFunction(uint32_t pc) override {
        return rt_.hasGuestFunction(pc) ? rt_.lookupGuestFunction(pc) : nullptr;
    }
    void reportMissingCode(uint8_t* rdram, R5900Context& ctx, uint32_t pc) override {
        rt_.reportMissingBranchTarget(rdram, &ctx, pc, pc, static_cast<GuestBranchKind>(0), "EE scheduler");
    }
    bool takeMissingCode(uint32_t& pc) override { return rt_.takeMissingGuestCode(&pc); }
    // DMAC causes that memory queued reach the kernel's handlers once the kernel runs.
    void kernelReset() override { rt_.dmacInterruptSink = &raiseDmacInterrupt; }

    // With every guest thread ended nothing can run again (the guest's exit ends its last
    // thread), so the run ends; it failed when a thread ended at code without a translation.
    void schedulerIdle() override {
        EeKernel* kernel = rt_.eeKernel();
        // Thread ids run from 1 to kMaxThreadId inclusive, and an id without a thread is skipped.
        // One thread in a status other than dormant is enough to keep the run going.
        for (int32_t id = 1; id <= kMaxThreadId; ++id) {
            const EeThread* thread = kernel->findThread(id);
            if (thread && thread->status != kThreadDormant) {
                return;
            }
        }
        const bool missing = rt_.missingTargetReported.load();
        std::fprintf(stderr, "[run] no guest thread is left to run%s; ending the run\n",
                     missing ? " (guest code without a translation was reached)" : "");
        // The exchange replaces NotRun alone, so an outcome stored earlier stays. run() makes the
        // same exchange with Stopped after joining this thread, which is why the result chosen
        // here survives the end of the run.
        RunOutcome expected = RunOutcome::NotRun;
        rt_.outcome.compare_exchange_strong(expected, missing ? RunOutcome::MissingGuestCode
                                                              : RunOutcome::GuestFinished);
        rt_.requestStop();
    }

    void advanceIop(uint32_t cycles) override { rt_.advanceIop(cycles); }
    uint32_t advanceTimers(uint32_t cycles) override { return rt_.memory.advanceTimers(cycles); }
    uint64_t cyclesUntilTimerEvent() override { return rt_.memory.cyclesUntilTimerEvent(); }
    void resetTimers() override { rt_.memory.resetTimers(); }

    uint8_t* scratchpad() override { return rt_.memory.scratchpad; }
    // This is the address of the runtime's own registers, not a copy: what is written through it
    // changes the state the rest of the runtime uses.
    GsPrivilegedRegisters* gsRegisters() override { return &rt_.memory.gsRegisters; }
    const uint8_t* gsVram() override { return rt_.memory.vram; }
    bool writeTlbEntry(uint32_t index, uint32_t virtualAddress, uint32_t pageFrame, uint32_t pageMask,
                       bool valid) override {
        return rt_.memory.writeTlbEntry(index, virtualAddress, pageFrame, pageMask, valid);
    }

    uint32_t allocateGuestStack(uint32_t size, uint32_t alignment) override {
        return rt_.allocateGuestStack(size, alignment);
    }
    uint32_t guestMalloc(uint32_t size, uint32_t alignment) override {
        return rt_.guestMalloc(size, alignment);
    }
    void guestFree(uint32_t address) override { rt_.guestFree(address); }
    void configureGuestHeap(uint32_t start, uint32_t end) override { rt_.configureGuestHeap(start, end); }
    uint32_t guestHeapBase() override { return rt_.guestHeapBase(); }
    uint32_t guestHeapEnd() override { return rt_.guestHeapEnd(); }

    void registerExitHandler(int32_t threadId, uint32_t function, uint32_t argument) override {
        rt_.registerExitHandler(threadId, function, argument);
    }
    // This takes the handlers rather than reading them: the runtime removes the thread's list as
    // it returns it, so a second call for the same thread gives an empty vector.
    std::vector<EeExitHandler> exitHandlers(int32_t threadId) override { return rt_.exitHandlers(threadId); }
    void clearExitHandlers(int32_t threadId) override { rt_.clearExitHandlers(threadId); }
    bool findSyscallOverride(int32_t number, uint32_t& handler) override {
        return rt_.findSyscallOverride(number, handler);
    }
    void setSyscallOverride(uint8_t* rdram, int32_t number, uint32_t handler) override {
        rt_.setSyscallOverride(rdram, number, handler);
    }

    // runningContext() falls back on this copy when the kernel has no current context.
    void storeMainContext(const R5900Context& ctx) override { rt_.mainContext = ctx; }
    // The brace list follows the field order of the snapshot, pc, ra, sp, gp, which run() also
    // uses for the first one.
    void publishGuestState(uint32_t pc, uint32_t ra, uint32_t sp, uint32_t gp) override {
        rt_.snapshot = {pc, ra, sp, gp};
    }
    void gsVblank() override { rt_.gs.onVblank(); }
    void iopVblank(bool start) override { rt_.iopVblank(start); }
    void speedReport() override { pollSpeedReport(); }

private:
    PS2Runtime& rt_;
};

} // namespace

EeKernel* eeKernelOf(PS2Runtime* runtime) {
    return runtime ? runtime->eeKernel() : nullptr;
}

// Defined where EeKernel is a complete type, since deleting through an incomplete one would not
// run its destructor.
void PS2Runtime::EeKernelDeleter::operator()(EeKernel* kernel) const {
    delete kernel;
}

// The kernel has to exist before the scheduler hooks and the timer port take its raw pointer.
// Neither owns it, so code that replaces the kernel must bind both again, as a further call here
// does.
void PS2Runtime::attachKernel() {
    kernel.reset(new EeKernel(this, std::make_unique<RuntimeKernelHost>(*this)));
    bindSchedulerHooks(kernel.get());
    memory.ports.syncTimersOwner = kernel.get();
    // The lambda captures nothing and gets the kernel back from the untyped owner pointer, so
    // syncTimersOwner must hold exactly an EeKernel pointer.
    memory.ports.syncTimers = [](void* owner, bool written) {
        static_cast<EeKernel*>(owner)->syncTimersForGuestAccess(written);
    };
}

} // namespace nxr
