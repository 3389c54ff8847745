#pragma once

// The inside of IopEmulator, shared by the files that implement it (lifecycle, execution loop,
// import dispatch, guest calls, events). Not for use outside the emulator.

#include <array>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "nxrRuntime/iop/IopCdvdman.h"
#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/iop/IopGuestExecutor.h"
#include "nxrRuntime/iop/IopHeaplib.h"
#include "nxrRuntime/iop/IopIntrman.h"
#include "nxrRuntime/iop/IopIoman.h"
#include "nxrRuntime/iop/IopKernel.h"
#include "nxrRuntime/iop/IopLinker.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/iop/IopProfile.h"
#include "nxrRuntime/iop/IopRootCounters.h"
#include "nxrRuntime/iop/IopSif.h"
#include "nxrRuntime/iop/IopStdio.h"
#include "nxrRuntime/iop/IopSysclib.h"
#include "nxrRuntime/iop/IopSysmem.h"
#include "nxrRuntime/iop/IopVblank.h"
#include "nxrRuntime/iop/IrxLoader.h"

namespace nxr::iop::detail {

enum class ImportOutcome : uint8_t { Returned, Redirected, Unhandled };

constexpr int kIopInterruptNumbers = 64;
constexpr int32_t kIopMaxGuestCallDepth = 16;
constexpr uint32_t kIopSliceSteps = 256;

class IopEmulator::Impl final : public IopGuestExecutor {
public:
    explicit Impl(IopHost& host);

    void reset();
    void advance(uint64_t n);
    bool executeStep(IopCpuState& context);
    uint32_t runContext(IopCpuState& context, uint32_t budget);
    bool interruptsBlocked() const;
    ImportOutcome dispatchImport(const ImportReference& ref, IopCpuState& context);

    IopGuestCallResult callGuest(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                 uint32_t gp, uint32_t budget);
    uint32_t callGuestFunction(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                               uint32_t gp) override;
    uint32_t callGuestFunctionWithBudget(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
                                         uint32_t a3, uint32_t gp, uint32_t budget) override;
    IopGuestCallResult callGuestChecked(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                        uint32_t gp, uint32_t budget) override;
    void runRpcAhead(int32_t serverThreadId) override;
    static uint32_t guestCallStack(int32_t depth);

    void raiseInterruptAt(int32_t number, uint64_t time);
    void servicePendingInterrupts();
    void serviceTimedCallbacks();
    bool pumpEvents();
    uint64_t nextEventTime(uint64_t limit) const;
    void signalVblank(bool start);

    // Module loading and unloading (IopModules.cpp).
    IopModuleLoadResult loadModuleFile(std::string_view path, const void* arguments, int32_t length);
    IopModuleLoadResult loadModuleImage(uint32_t eeAddress, const void* arguments, int32_t length);
    IopModuleLoadResult loadAndStartModule(const std::string& path, std::span<const uint8_t> image,
                                           const void* arguments, uint32_t length);
    bool unloadModule(int32_t id, int32_t* result);
    // Everything of a module's image that other parts of the IOP still hold: threads, servers,
    // libraries, handlers, drivers and timed callbacks.
    void removeModuleResidue(uint32_t address, uint32_t size);

    // After every thread slice: one test while NXR_IOP_PROF is off.
    void profileSlice(const IopThread& thread, uint64_t sliceCycles) {
        if (IopProfile& profile = IopProfile::process(); profile.enabled()) [[unlikely]] {
            profile.recordSlice(thread, sliceCycles, cycles, memory);
        }
    }

    // Between two steps of a slice or a guest call: only what is due costs more than two tests.
    void serviceBetweenSteps() {
        if (!interruptServiceActive && pendingInterruptCount != 0 && cycles >= earliestInterruptDue) {
            servicePendingInterrupts();
        }
        if (!callbackServiceActive && !timedCallbacks.empty() && timedCallbacks.begin()->first <= cycles) {
            serviceTimedCallbacks();
        }
    }

    IopHost& host;
    IopMemory memory;
    IopSysmem sysmem{host, memory};
    IopKernel kernel{memory};
    IopVblank vblank{kernel};
    IopSif sif{host, memory, kernel};
    IopSysclib sysclib{memory};
    IopStdio stdio{host, memory};
    IopHeaplib heaplib{memory};
    IopIntrman intrman{memory};
    IopRootCounters rootCounters;
    IopIoman ioman{memory};
    IopCpu cpu{memory};
    IopLinker linker{memory};
    IopLoadcore loadcore{memory, linker};
    IopCdvdman cdvdman{host, memory, kernel};
    IopSoundClock* soundClock = nullptr;

    // Due time per interrupt number, all ones when not pending.
    std::array<uint64_t, kIopInterruptNumbers> pendingInterrupts{};
    int pendingInterruptCount = 0;
    uint64_t earliestInterruptDue = kIopNoEvent;
    std::multimap<uint64_t, IopTimedCallback> timedCallbacks;

    std::map<int32_t, IopModuleRecord> modules;
    int32_t nextModuleId = 1;
    uint32_t arenaNext = kModuleArenaStart;

    uint64_t cycles = 0;
    uint64_t instructionsRetired = 0;
    IopCpuState* currentContext = nullptr;
    bool interruptServiceActive = false;
    bool callbackServiceActive = false;
    int32_t guestCallDepth = 0;
    IopEmulatorFaults faults;
    // Declined imports already reported, by library and index.
    std::set<std::pair<std::string, uint16_t>> reportedImports;

private:
    void idleJump(uint64_t target);
    void advancePasses(uint64_t target);
    void noteAdvanceException(const char* what);
};

} // namespace nxr::iop::detail
