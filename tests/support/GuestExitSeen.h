#pragma once

// Stands for the runtime's exit in tests that run a translated guest program through the kernel:
// registered at the program's exit, it notes the exit and what main returned, and stops the kernel.

#include <cstdint>

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr::test {

struct GuestExitSeen {
    static inline bool exited = false;
    static inline int32_t value = 0; // v0: what main returned to exit
    static void exitStub(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
        exited = true;
        value = static_cast<int32_t>(ctx->gpr32(kRegV0));
        runtime->eeKernel()->requestStop();
        ctx->pc = 0;
    }
};

} // namespace nxr::test
