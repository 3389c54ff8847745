// malloc, calloc, memalign, realloc and free over the runtime's guest heap.

#include "nxrRuntime/core/PS2Runtime.h"
#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/StubConventions.h"

namespace ps2_stubs {
namespace {

constexpr uint32_t kHeapAlignment = 16;

} // namespace

// Plain forms take their arguments from slot 0, the reentrant ones (ReentrantStubs.cpp) from slot 1.
void heapMallocFrom(R5900Context* ctx, PS2Runtime* runtime, int slot) {
    setReturnU32(ctx, runtime != nullptr ? runtime->guestMalloc(argU32(ctx, slot), kHeapAlignment) : 0);
}

void heapCallocFrom(R5900Context* ctx, PS2Runtime* runtime, int slot) {
    setReturnU32(ctx, runtime != nullptr
                          ? runtime->guestCalloc(argU32(ctx, slot), argU32(ctx, slot + 1), kHeapAlignment)
                          : 0);
}

void heapMemalignFrom(R5900Context* ctx, PS2Runtime* runtime, int slot) {
    setReturnU32(ctx,
                 runtime != nullptr ? runtime->guestMalloc(argU32(ctx, slot + 1), argU32(ctx, slot)) : 0);
}

void heapReallocFrom(R5900Context* ctx, PS2Runtime* runtime, int slot) {
    setReturnU32(ctx, runtime != nullptr
                          ? runtime->guestRealloc(argU32(ctx, slot), argU32(ctx, slot + 1), kHeapAlignment)
                          : 0);
}

void heapFreeFrom(R5900Context* ctx, PS2Runtime* runtime, int slot) {
    const uint32_t address = argU32(ctx, slot);
    if (runtime != nullptr && address != 0) {
        runtime->guestFree(address);
    }
}

void malloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapMallocFrom(ctx, runtime, 0);
}

void calloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapCallocFrom(ctx, runtime, 0);
}

void memalign(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapMemalignFrom(ctx, runtime, 0);
}

void realloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapReallocFrom(ctx, runtime, 0);
}

void free(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapFreeFrom(ctx, runtime, 0);
}

} // namespace ps2_stubs
