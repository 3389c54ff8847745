#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/dma/DmaController.h"
#include "nxrRuntime/dma/GifPacketQueue.h"
#include "nxrRuntime/ee/GuestBranchKind.h"
#include "nxrRuntime/ee/GuestFunction.h"
#include "nxrRuntime/ee/GuestSchedulerHooks.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/ee/TranslatedRuntimeCalls.h"
#include "nxrRuntime/gs/GSState.h"
#include "nxrRuntime/iop/IopModuleRegistry.h"
#include "nxrRuntime/iop/IopRpc.h"
#include "nxrRuntime/kernel/EeKernelHost.h"
#include "nxrRuntime/memory/GuestHeap.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/runtime/GsFrameSource.h"
#include "nxrRuntime/runtime/RunOutcome.h"
#include "nxrRuntime/storage/GuestFileTable.h"
#include "nxrRuntime/storage/Rom0Device.h"
#include "nxrRuntime/vu/VifProcessors.h"
#include "nxrRuntime/vu/VuCore.h"

namespace ps2_stubs {
class StubHost;
}
namespace ps2_storage {
class StorageHost;
}
namespace nxr::iop {
class IopCore;
struct IopStatus;
struct SifCallRpcArgs;
} // namespace nxr::iop
namespace nxr::sif {
class SifHost;
}

namespace nxr {

// One exit handler registered by a guest thread: the kernel's own record.
using ExitHandlerEntry = EeExitHandler;

class EeKernel;
class PS2IopHostAdapter;
class BranchDebugAids;
class DisplayFrameSource;
class AudioFrameSource;
struct RuntimeFrontEnd;

// The running guest thread's pc, ra, sp and gp (low words), published for diagnostics.
struct GuestStateSnapshot {
    uint32_t pc = 0;
    uint32_t ra = 0;
    uint32_t sp = 0;
    uint32_t gp = 0;
};

// Root object of the main program: owns every emulated component. Members are public where other
// areas read them directly; their declaration order is construction order.
class PS2Runtime {
public:
    PS2Runtime();
    ~PS2Runtime();
    PS2Runtime(const PS2Runtime&) = delete;
    PS2Runtime& operator=(const PS2Runtime&) = delete;

    // ---- Slow-path memory accessors (PS2RuntimeMemoryAccess.cpp) ----
    uint8_t guestRead8(uint8_t* rdram, R5900Context* ctx, uint32_t address);
    uint16_t guestRead16(uint8_t* rdram, R5900Context* ctx, uint32_t address);
    uint32_t guestRead32(uint8_t* rdram, R5900Context* ctx, uint32_t address);
    uint64_t guestRead64(uint8_t* rdram, R5900Context* ctx, uint32_t address);
    void guestRead128(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint8_t out[16]);
    // The read of an unaligned store's aligned unit: a failure is the store's address error (5).
    uint32_t guestReadForStore32(uint8_t* rdram, R5900Context* ctx, uint32_t address, bool& ok);
    uint64_t guestReadForStore64(uint8_t* rdram, R5900Context* ctx, uint32_t address, bool& ok);
    void guestWrite8(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint8_t value);
    void guestWrite16(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint16_t value);
    void guestWrite32(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value);
    void guestWrite64(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint64_t value);
    void guestWrite128(uint8_t* rdram, R5900Context* ctx, uint32_t address, const uint8_t* value);
    void flushPendingWriteEvents(uint8_t* rdram);

    // ---- Exceptions, system calls, traps, TLB (PS2RuntimeExceptions.cpp) ----
    void handleSyscallCode(uint8_t* rdram, R5900Context* ctx, uint32_t code);
    // The call number of a SYSCALL: its code field, or v1 when the field is 0.
    static uint32_t syscallNumber(const R5900Context& ctx, uint32_t code) {
        return code ? code : ctx.gpr32(kRegV1);
    }
    void handleBreak(uint8_t* rdram, R5900Context* ctx);
    void handleTrap(uint8_t* rdram, R5900Context* ctx);
    void tlbWriteIndexed(uint8_t* rdram, R5900Context* ctx);
    void eretHook(R5900Context* ctx);

    // ---- Guest heap and stack arena (the member heap, memory/GuestHeap.h) ----
    uint32_t guestMalloc(uint32_t size, uint32_t alignment) { return heap.allocate(size, alignment); }
    uint32_t guestCalloc(uint32_t count, uint32_t elementSize, uint32_t alignment) {
        return heap.allocateZeroed(count, elementSize, alignment);
    }
    uint32_t guestRealloc(uint32_t address, uint32_t newSize, uint32_t alignment) {
        return heap.reallocate(address, newSize, alignment);
    }
    void guestFree(uint32_t address) { heap.release(address); }
    uint32_t guestHeapBase() { return heap.base(); }
    uint32_t guestHeapEnd() { return heap.end(); }
    uint32_t guestHeapHighWater() { return heap.highWater(); }
    void configureGuestHeap(uint32_t start, uint32_t end) { heap.configure(start, end); }
    // Places the heap after the highest loaded segment end and resets the stack arena.
    void placeGuestHeapAfterLoad(uint32_t highestSegmentEnd);
    uint32_t allocateGuestStack(uint32_t size, uint32_t alignment) {
        return heap.allocateStack(size, alignment);
    }

    // ---- Exit handlers, syscall overrides, vector table (PS2RuntimeKernelTables.cpp) ----
    void registerExitHandler(int32_t threadId, uint32_t function, uint32_t argument);
    std::vector<ExitHandlerEntry> exitHandlers(int32_t threadId);
    void clearExitHandlers(int32_t threadId);
    void setSyscallOverride(uint8_t* rdram, int32_t number, uint32_t handler);
    bool findSyscallOverride(int32_t number, uint32_t& handler);
    void writeSyscallVectorTable(uint8_t* rdram);

    // ---- Guest function table and branch dispatch (PS2RuntimeLookup.cpp, PS2RuntimeDispatch.cpp) ----
    GuestFunction lookupGuestFunction(uint32_t address);
    bool hasGuestFunction(uint32_t address) const;
    bool registerGuestFunction(uint32_t address, GuestFunction function);
    bool dispatchGuestBranch(uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t source,
                             uint32_t returnPc, GuestBranchKind kind, const char* op) {
        return nxr::dispatchGuestBranch(this, rdram, ctx, target, source, returnPc, kind, op);
    }
    // Backward branches: true = return to the scheduler now (pc is already the loop head).
    bool checkYield(uint32_t cost) {
        return schedulerHooks ? schedulerHooks->countTicks(cost)
                              : stopRequested.load(std::memory_order_relaxed);
    }
    // The yield check of translated loops (see GuestSchedulerHooks::refillTickBudget). Without a
    // kernel nothing is counted and only the stop flag is asked, every kTickBudgetCap ticks.
    int64_t refillTickBudget(uint32_t cost, int64_t budget);
    void settleTickBudget(int64_t& budget) {
        if (schedulerHooks)
            schedulerHooks->settleTickBudget(budget);
        else
            budget = -1;
    }
    void reportMissingBranchTarget(uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t source,
                                   GuestBranchKind kind, const char* op);
    // The missing-code signal: true once after each missing-target report (the running guest thread
    // has no host code at `target`, which is now its pc), then false until the next report.
    bool takeMissingGuestCode(uint32_t* target);
    // The EE kernel's side of dispatch; null until the kernel binds itself.
    void bindSchedulerHooks(GuestSchedulerHooks* hooks) { schedulerHooks = hooks; }

    // ---- Boot ELF (PS2RuntimeElfLoad.cpp) ----
    // Loads the boot executable into memory; false after logging why.
    bool loadELF(const std::string& path);

    void requestStop();
    bool isStopRequested() const { return stopRequested.load(); }

    // ---- Initialisation, run loop, presentation (PS2RuntimeInit.cpp, PS2RuntimeRun.cpp) ----
    // Memory, core binding, window and audio; false after logging why.
    bool initialize(const char* windowTitle);
    bool syncCoreSubsystems();
    // Runs the game thread and the present loop until the window closes or the game ends; the
    // game thread is joined and the window closed when it returns or throws.
    void run();
    void closeWindow();
    // The display aspect the picture is letterboxed to, from the settings.
    static float aspectRatio();
    RunOutcome runOutcome() const { return outcome.load(); }

    // Where the present loop's picture and the audio feed's frames come from; null until the GS and
    // the SPU2 exist (the loop then shows the placeholder picture, the feed plays silence).
    std::atomic<DisplayFrameSource*> displayFrameSource{nullptr};
    std::atomic<AudioFrameSource*> audioFrameSource{nullptr};
    bool gpuRendererOn = false;
    GuestStateSnapshot snapshot;
    uint8_t* boundRdram = nullptr;
    uint8_t* boundVram = nullptr;
    std::atomic<RunOutcome> outcome{RunOutcome::NotRun};
    // Window, presenter and audio device; made by initialize, closed by the destructor.
    struct FrontEndDeleter {
        void operator()(RuntimeFrontEnd* frontEnd) const;
    };
    std::unique_ptr<RuntimeFrontEnd, FrontEndDeleter> frontEnd;

    // ---- Members ----
    PS2Memory memory; // first member: the runtime's address is also its memory's
    alignas(16) R5900Context mainContext;

    std::mutex kernelTablesMutex;
    std::unordered_map<int32_t, std::vector<ExitHandlerEntry>> exitHandlerMap;
    std::unordered_map<int32_t, uint32_t> syscallOverrides;
    std::unordered_set<uint32_t> vectorTableOffsets;

    GuestHeap heap{memory};
    // The GS front end and the present loop's view of it; GIF packets of all three paths reach it
    // through gifQueue, bound with the GS once memory exists; dma carries out the channel starts
    // that memory decodes.
    GSState gs;
    GsFrameSource gsFrames{gs};
    GifPacketQueue gifQueue;
    DmaController dma{memory};
    // The vector units and the VIF command processors that feed them (PS2RuntimeVectorUnits.cpp).
    std::unique_ptr<VuCore> vu0 = std::make_unique<VuCore>(0);
    std::unique_ptr<VuCore> vu1 = std::make_unique<VuCore>(1);
    VifProcessors vif{memory, dma.gif()};
    void bindVectorUnits();
    // VU1 to the end of its program: MSCAL from a start byte, MSCNT where it stopped.
    void runVu1(bool fromStart, uint32_t startByte, uint32_t top, uint32_t itop);
    // VCALLMS/VCALLMSR: VU0 runs the micro program at startByte to its end on the context's VU0
    // registers (copied in, run, copied back); a program still running after its budget is stopped
    // and reported.
    void vu0CallMicro(R5900Context& context, uint32_t startByte);
    // The guest thread now running (the main context before the kernel has one).
    R5900Context& runningContext();

    int32_t missingTargetPolicy = 1; // pc = target, the dispatcher answers false
    std::atomic<bool> missingTargetReported{false};
    std::atomic<bool> stopRequested{false};
    GuestSchedulerHooks* schedulerHooks = nullptr;
    BranchDebugAids* branchDebugAids = nullptr; // the process's aids while any is on
    std::atomic<bool> missingGuestCodePending{false};
    std::atomic<uint32_t> missingGuestCodeTarget{0};
    LogRateLimiter lookupErrorLimiter{1000};    // "Error: No exact recompiled function" lines
    LogRateLimiter accessFailureLimiter{10000}; // "[mem] guest load/store failed" lines

    // Raises one DMAC interrupt cause through the EE kernel (its raiseDmacInterrupt, bound with the
    // kernel); while unbound, flushPendingWriteEvents leaves the causes queued.
    void (*dmacInterruptSink)(uint8_t* rdram, PS2Runtime* runtime, uint32_t cause) = nullptr;

    // ---- GS binding (PS2RuntimeGs.cpp): the SIGNAL hook from the constructor, memory, the packet
    // queue, the access and present hooks and the picture source from syncCoreSubsystems ----
    void attachGs();
    void bindGs();

    // ---- EE kernel (PS2RuntimeKernel.cpp): created by the constructor, destroyed first ----
    struct EeKernelDeleter {
        void operator()(EeKernel* kernel) const;
    };
    EeKernel* eeKernel() const { return kernel.get(); }
    void attachKernel();
    std::unique_ptr<EeKernel, EeKernelDeleter> kernel;

    // ---- Storage (PS2RuntimeStorageHost.cpp): the guest's open files, the rom0 device ----
    ps2_storage::GuestFileTable guestFiles;
    ps2_storage::Rom0Device rom0;
    struct StorageHostDeleter {
        void operator()(ps2_storage::StorageHost* host) const;
    };
    void attachStorageHost();
    std::unique_ptr<ps2_storage::StorageHost, StorageHostDeleter> storageHost;

    // ---- The IOP (PS2RuntimeIop.cpp): the host adapter, then the facade that uses it (so the facade
    // goes first), and the SIF stubs' host; created by the constructor ----
    std::unique_ptr<PS2IopHostAdapter> iopHostAdapter;
    std::unique_ptr<iop::IopCore> iopCore;
    struct SifHostDeleter {
        void operator()(sif::SifHost* host) const;
    };
    std::unique_ptr<sif::SifHost, SifHostDeleter> sifHost;
    void attachIop();
    // EE time as it passes: the IOP runs an eighth of it, in steps of at least 256 IOP cycles.
    void advanceIop(uint64_t eeCycles);
    void resetIop();
    void iopVblank(bool start);
    // Calls into the IOP side, each under a call scope naming the caller's RDRAM (and context).
    iop::IopRpcReply callIopRpc(uint8_t* rdram, R5900Context* caller, iop::IopRpcRequest request);
    int32_t chooseCallRpcLayout(const iop::SifCallRpcArgs& args);
    bool hasIopRpcServer(uint32_t sid);
    void notifySifTransfer(uint8_t* rdram, const iop::SifTransferNotice& notice);
    iop::IopModuleLoadResult loadIopModule(std::string_view path, const uint8_t* arguments,
                                           int32_t argumentLength);
    iop::IopModuleLoadResult loadIopModuleBuffer(uint32_t eeImageAddress, const uint8_t* arguments,
                                                 int32_t argumentLength);
    bool stopIopModule(int32_t moduleId, int32_t* result);
    // False (0 for the allocation) without the facade.
    bool readIopMemory(uint32_t address, void* destination, uint64_t length);
    bool writeIopMemory(uint32_t address, const void* source, uint64_t length);
    bool zeroIopMemory(uint32_t address, uint64_t length);
    bool isValidIopRange(uint32_t address, uint64_t length);
    uint32_t allocIopHeap(uint32_t size, uint32_t alignment);
    bool freeIopHeap(uint32_t address);
    iop::IopStatus iopStatus();

    // ---- The SDK stubs' host (PS2RuntimeStubHost.cpp): created by the constructor ----
    struct StubHostDeleter {
        void operator()(ps2_stubs::StubHost* host) const;
    };
    void attachStubHost();
    std::unique_ptr<ps2_stubs::StubHost, StubHostDeleter> stubHost;
};

// The look-up's fallback for an address without code: reports it (IndirectJump, "dispatch") with pc
// left at the address, and raises the missing-code signal.
void unresolvedGuestFunction(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The live runtime, null when none.
extern std::atomic<PS2Runtime*> runtimeInstance;

} // namespace nxr
