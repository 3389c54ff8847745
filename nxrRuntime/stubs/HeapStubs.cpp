// malloc, calloc, memalign, realloc and free over the runtime's guest heap.

#include "nxrRuntime/core/PS2Runtime.h"
#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/StubConventions.h"

namespace ps2_stubs {
namespace {

constexpr uint32_t kHeapAlignment = 16;

} // namespace

void malloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, runtime != nullptr ? runtime->guestMalloc(argU32(ctx, 0), kHeapAlignment) : 0);
}

void calloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(
        ctx, runtime != nullptr ? runtime->guestCalloc(argU32(ctx, 0), argU32(ctx, 1), kHeapAlignment) : 0);
}

void memalign(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, runtime != nullptr ? runtime->guestMalloc(argU32(ctx, 1), argU32(ctx, 0)) : 0);
}

void realloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(
        ctx, runtime != nullptr ? runtime->guestRealloc(argU32(ctx, 0), argU32(ctx, 1), kHeapAlignment) : 0);
}

void free(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, 0);
    if (runtime != nullptr && address != 0) {
        runtime->guestFree(address);
    }
}

} // namespace ps2_stubs
