// abs, 64-bit division and the C library's random-number pair.

#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/StubConventions.h"

#include <cstdlib>

namespace ps2_stubs {

void abs(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const int32_t value = argS32(ctx, 0);
    // The most negative value has no positive twin; it saturates.
    setReturnS32(ctx, value == INT32_MIN ? INT32_MAX : (value < 0 ? -value : value));
}

void __divdi3(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const auto dividend = static_cast<int64_t>(argU64(ctx, 0));
    const auto divisor = static_cast<int64_t>(argU64(ctx, 1));
    if (divisor == 0) {
        setReturnU64(ctx, 0);
        return;
    }
    if (dividend == INT64_MIN && divisor == -1) {
        setReturnU64(ctx, static_cast<uint64_t>(INT64_MIN));
        return;
    }
    setReturnU64(ctx, static_cast<uint64_t>(dividend / divisor));
}

void rand(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, std::rand() & 0x7FFF);
}

void srand(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::srand(argU32(ctx, 0));
    setReturnS32(ctx, 0);
}

} // namespace ps2_stubs
