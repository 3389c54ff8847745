#pragma once

// Small pieces every system-call handler file shares: arguments, guest record words, results.

#include <cstring>

#include "nxrRuntime/kernel/EeSyscalls.h"

namespace ps2_syscalls::detail {

using namespace nxr;

// Argument n (0 = a0): the low word of the register.
inline uint32_t arg(const R5900Context* ctx, int n) {
    return ctx->gpr32(kRegA0 + n);
}
inline int32_t sarg(const R5900Context* ctx, int n) {
    return static_cast<int32_t>(ctx->gpr32(kRegA0 + n));
}

inline uint32_t loadWord(const uint8_t* p, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, p + offset, 4);
    return value;
}
inline void storeWord(uint8_t* p, uint32_t offset, uint32_t value) {
    std::memcpy(p + offset, &value, 4);
}

inline uint8_t* scratchpadOf(PS2Runtime* runtime) {
    EeKernel* kernel = eeKernelOf(runtime);
    return kernel ? kernel->host().scratchpad() : nullptr;
}

// Writes the result, then gives way when the call readied a higher-priority thread.
inline void finish(EeKernel& kernel, R5900Context* ctx, int32_t result, bool fromInterrupt) {
    setKernelResult(*ctx, result);
    kernel.yieldIfRescheduleRequested(fromInterrupt);
}

} // namespace ps2_syscalls::detail
