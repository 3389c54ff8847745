#pragma once

// Stands for the runtime's exit in tests that run a translated guest program through the kernel:
// registered at the program's exit, it notes the exit and what main returned, and stops the kernel.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/support/GuestElfImage.h"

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

// Puts a translated guest program into the runtime's RDRAM, registers its functions (every one must
// register), stands GuestExitSeen at its exit and runs the kernel on `clock`. Assertion failures are
// fatal to the caller (wrap the call in ASSERT_NO_FATAL_FAILURE).
inline void startTranslatedGuest(PS2Runtime& runtime, const gen::ElfImage& image, size_t (*registerAll)(),
                                 EeClock& clock) {
    loadGuestSegments(image, runtime.memory.rdram);
    ASSERT_EQ(registerAll(), 0u);
    ASSERT_TRUE(runtime.registerGuestFunction(guestSymbol(image, "exit"), &GuestExitSeen::exitStub));
    runtime.eeKernel()->setClock(&clock);
    GuestExitSeen::exited = false;
}

// Enters the program's main as its start-up routine leaves it (gp set, the stack at the top, ra at
// exit) and runs the kernel until it stops; returns what the run printed to stderr.
inline std::string runGuestMain(PS2Runtime& runtime, const gen::ElfImage& image) {
    R5900Context boot;
    boot.pc = guestSymbol(image, "main");
    boot.setGpr32(kRegGp, guestSymbol(image, "_gp"));
    boot.setGpr32(kRegSp, 0x1FFFF00);
    boot.setGpr32(kRegRa, guestSymbol(image, "exit"));
    testing::internal::CaptureStderr();
    runtime.eeKernel()->reset(runtime.memory.rdram, boot);
    runtime.eeKernel()->runScheduler();
    return testing::internal::GetCapturedStderr();
}

} // namespace nxr::test
