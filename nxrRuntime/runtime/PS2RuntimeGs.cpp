// The GS front end's binding to the runtime: its three hooks, which reach the VIF1 worker and the
// EE kernel of the live runtime.

#include <atomic>

#include "nxrRuntime/ee/BranchDebugAids.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {

namespace {

// Before GS state is read or written, the packets the VIF1 worker made go in first.
void bringVif1UpToDate() {
    if (PS2Runtime* runtime = runtimeInstance.load()) {
        runtime->dma.vif1Worker().waitForVif1Thread(Vif1WaitReason::GsAccess);
    }
}

// A capture takes what the worker has finished. A busy worker skips one vertical blank; at the
// second in a row the capture waits for it.
bool readyToPresent() {
    static std::atomic<uint32_t> misses{0};
    PS2Runtime* runtime = runtimeInstance.load();
    if (!runtime) {
        return true;
    }
    Vif1Worker& worker = runtime->dma.vif1Worker();
    if (!worker.tryDrainVif1Deferred()) {
        if (misses.fetch_add(1) + 1 == 1) {
            return false;
        }
        worker.waitForVif1Thread(Vif1WaitReason::Present);
    }
    misses.store(0);
    return true;
}

// SIGNAL: the guest's GS interrupt handlers run before the write returns; what they changed in
// packets being delivered is copied in again.
void runGsInterruptHandlers() {
    PS2Runtime* runtime = runtimeInstance.load();
    if (!runtime) {
        return;
    }
    if (EeKernel* kernel = runtime->eeKernel()) {
        kernel->runInterruptHandlersNow(kIntc, 0);
    }
    runtime->dma.applyGifPacketPatches();
}

} // namespace

void PS2Runtime::attachGs() {
    GsSignalHook = &runGsInterruptHandlers;
    BranchDebugAids::process().setGfxLineFollower(&GSState::printFrameStats);
}

void PS2Runtime::bindGs() {
    gs.attachMemory(memory.vram, kVramSize, &memory.gsRegisters);
    gifQueue.bind(&gs);
    GsAccessHook = &bringVif1UpToDate;
    GsPresentHook = &readyToPresent;
    displayFrameSource.store(&gsFrames, std::memory_order_release);
}

} // namespace nxr
