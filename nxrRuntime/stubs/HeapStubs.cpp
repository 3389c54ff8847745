// malloc, calloc, memalign, realloc and free over the runtime's guest heap.

#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubHost.h"

#include "nxrRuntime/memory/GuestHeap.h"

namespace ps2_stubs {
namespace {

// In bytes, for malloc, calloc and realloc; memalign takes its alignment from the guest instead.
constexpr uint32_t kHeapAlignment = 16;

// Null when the runtime has no stub host; the allocating stubs then answer 0 and free does
// nothing.
nxr::GuestHeap* heapOf(PS2Runtime* runtime) {
    StubHost* host = stubHostOf(runtime);
    return host != nullptr ? &host->heap() : nullptr;
}

} // namespace

// Plain forms take their arguments from slot 0, the reentrant ones (ReentrantStubs.cpp) from slot 1.
void heapMallocFrom(R5900Context* ctx, PS2Runtime* runtime, int slot) {
    nxr::GuestHeap* heap = heapOf(runtime);
    setReturnU32(ctx, heap != nullptr ? heap->allocate(argU32(ctx, slot), kHeapAlignment) : 0);
}

// Element count and element size go on separately, so their product is not formed here and its
// overflow is a matter for allocateZeroed.
void heapCallocFrom(R5900Context* ctx, PS2Runtime* runtime, int slot) {
    nxr::GuestHeap* heap = heapOf(runtime);
    setReturnU32(ctx, heap != nullptr
                          ? heap->allocateZeroed(argU32(ctx, slot), argU32(ctx, slot + 1), kHeapAlignment)
                          : 0);
}

// The guest passes alignment first and size second, the reverse of allocate's parameters, hence
// slot + 1 before slot.
void heapMemalignFrom(R5900Context* ctx, PS2Runtime* runtime, int slot) {
    nxr::GuestHeap* heap = heapOf(runtime);
    setReturnU32(ctx, heap != nullptr ? heap->allocate(argU32(ctx, slot + 1), argU32(ctx, slot)) : 0);
}

// The old address and new size go on unchecked, so a null address or a zero size gets whatever
// meaning reallocate gives it.
void heapReallocFrom(R5900Context* ctx, PS2Runtime* runtime, int slot) {
    nxr::GuestHeap* heap = heapOf(runtime);
    setReturnU32(ctx, heap != nullptr
                          ? heap->reallocate(argU32(ctx, slot), argU32(ctx, slot + 1), kHeapAlignment)
                          : 0);
}

// Sets no result, so the guest's return register keeps its value.
void heapFreeFrom(R5900Context* ctx, PS2Runtime* runtime, int slot) {
    const uint32_t address = argU32(ctx, slot);
    nxr::GuestHeap* heap = heapOf(runtime);
    // Freeing null is a no-op, as in C, and never reaches the heap.
    if (heap != nullptr && address != 0) {
        heap->release(address);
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
