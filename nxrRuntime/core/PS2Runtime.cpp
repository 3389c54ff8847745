/*
 * Sets the boot register state, publishes the runtime globally and raises its stop flag.
 */
#include "nxrRuntime/core/PS2Runtime.h"

namespace nxr {

std::atomic<PS2Runtime*> runtimeInstance{nullptr};

PS2Runtime::PS2Runtime() {
    runtimeInstance.store(this);

    mainContext = R5900Context();
    mainContext.r[0] = Reg128{};
    mainContext.vf[0] = Reg128{};
    // VF0 reads as the constant (0, 0, 0, 1).
    mainContext.vf[0].f[3] = 1.0f;
    mainContext.q = 1.0f;
    for (uint32_t& lane : mainContext.vuR) {
        lane = 0x3F800000u; // 1.0f
    }
    attachKernel();
}

PS2Runtime::~PS2Runtime() {
    PS2Runtime* self = this;
    // Leaves the pointer alone when a later runtime has replaced it.
    runtimeInstance.compare_exchange_strong(self, nullptr);
    stopRequested.store(true);
}

void PS2Runtime::requestStop() {
    stopRequested.store(true);
}

} // namespace nxr
