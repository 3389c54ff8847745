#pragma once

#include <cstdint>

#include "nxrRuntime/ee/GuestFunction.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr::test {

// Runs guest code the way the EE scheduler does, for tests that have no kernel: look up the host
// function for pc, call it, repeat until pc is 0 (the code returned to ra = 0).
enum class GuestRunOutcome {
    Returned,    // pc reached 0
    MissingCode, // pc names an address without host code (the missing-target signal was raised)
    Stopped,     // the runtime's stop was requested
    StepLimit,   // still running after maxSteps calls
};

struct GuestRunResult {
    GuestRunOutcome outcome;
    uint32_t pc;    // ctx's pc when the run ended
    uint64_t steps; // host functions called
};

inline GuestRunResult runGuestUntilReturn(PS2Runtime& runtime, uint8_t* rdram, R5900Context& ctx,
                                          uint64_t maxSteps = 1'000'000) {
    runtime.takeMissingGuestCode(nullptr); // a signal left by earlier code is not this run's
    uint64_t steps = 0;
    while (ctx.pc != 0) {
        if (runtime.isStopRequested()) {
            return {GuestRunOutcome::Stopped, ctx.pc, steps};
        }
        if (steps == maxSteps) {
            return {GuestRunOutcome::StepLimit, ctx.pc, steps};
        }
        ++steps;
        const GuestFunction function = runtime.lookupGuestFunction(ctx.pc);
        function(rdram, &ctx, &runtime);
        if (runtime.takeMissingGuestCode(nullptr)) {
            return {GuestRunOutcome::MissingCode, ctx.pc, steps};
        }
    }
    return {GuestRunOutcome::Returned, 0, steps};
}

} // namespace nxr::test
