#include "nxrRuntime/runtime/PS2Runtime.h"

#include <cstdio>
#include <exception>

#include "nxrRuntime/ee/BranchDebugAids.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/pad/PadStubs.h"
#include "nxrRuntime/runtime/PS2IopHostAdapter.h"
#include "nxrRuntime/runtime/RuntimeFrontEnd.h"
#include "nxrRuntime/sif/IopCore.h"
#include "nxrRuntime/sif/SifHost.h"

namespace nxr {

std::atomic<PS2Runtime*> runtimeInstance{nullptr};

PS2Runtime::PS2Runtime() {
    runtimeInstance.store(this);
    if (BranchDebugAids& aids = BranchDebugAids::process(); aids.active())
        branchDebugAids = &aids;

    mainContext = R5900Context();
    mainContext.r[0] = Reg128{};
    mainContext.vf[0] = Reg128{};
    mainContext.vf[0].f[3] = 1.0f;
    mainContext.q = 1.0f;
    for (uint32_t& lane : mainContext.vuR) {
        lane = 0x3F800000u; // 1.0f
    }
    attachKernel();
    attachStubHost();
    attachGs();
    attachStorageHost();
    pad::bindPadStubs();
    attachIop();
}

PS2Runtime::~PS2Runtime() {
    PS2Runtime* self = this;
    runtimeInstance.compare_exchange_strong(self, nullptr);
    // Threads that use the components stop before any member goes: the game thread has been joined
    // by run; the audio callback ends with the stream, before the window and the device close.
    // The VIF1 worker goes first, while everything its work may reach is still there.
    dma.vif1Worker().shutdown();
    try {
        requestStop();
        if (frontEnd) {
            stopAudioStream(*frontEnd);
            frontEnd->audio.close();
            closeWindow();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[~PS2Runtime] cleanup exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[~PS2Runtime] cleanup exception: unknown\n");
    }
    frontEnd.reset();
    memory.ports.syncTimers = nullptr; // the kernel goes before memory
}

void PS2Runtime::requestStop() {
    stopRequested.store(true);
    if (EeKernel* k = eeKernel()) {
        k->requestStop();
    }
}

} // namespace nxr
