// The reentrant C library entry points (reentrancy record in a0, ignored; real arguments from a1),
// the allocator's hooks, mbtowc_r, and the plain-return stubs that replace whole guest functions.

#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubLog.h"

#include <cstring>

namespace ps2_stubs {
namespace {

void clearV0(R5900Context* ctx) {
    ctx->r[nxr::kRegV0].u64[0] = 0;
    ctx->r[nxr::kRegV0].u64[1] = 0;
}

// The plain-return stubs continue at the caller themselves.
void returnToCaller(R5900Context* ctx) {
    ctx->pc = ctx->gpr32(nxr::kRegRa);
}

} // namespace

void malloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapMallocFrom(ctx, runtime, 1);
}

void calloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapCallocFrom(ctx, runtime, 1);
}

void realloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapReallocFrom(ctx, runtime, 1);
}

void memalign_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapMemalignFrom(ctx, runtime, 1);
}

void free_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    heapFreeFrom(ctx, runtime, 1);
}

void malloc_extend_top(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    clearV0(ctx);
}

void malloc_trim_r(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    clearV0(ctx);
}

// The runtime's heap locks inside every operation.
void __malloc_lock(uint8_t*, R5900Context*, PS2Runtime*) {}
void __malloc_unlock(uint8_t*, R5900Context*, PS2Runtime*) {}

// One byte is one character: no multibyte decoding, no shift state.
void mbtowc_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t dest = argU32(ctx, 1);
    const uint32_t source = argU32(ctx, 2);
    if (argS32(ctx, 3) <= 0 || source == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    const uint8_t* byte = ps2AddrToHostPtr(rdram, source);
    if (byte == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint8_t c = *byte;
    if (dest != 0) {
        // The wide character is a whole word: it must fit before the end of its memory.
        if (uint8_t* out = GuestMemoryView(rdram, nullptr).span(dest, 4)) {
            const uint32_t wide = c;
            std::memcpy(out, &wide, sizeof wide);
        }
    }
    setReturnS32(ctx, c != 0 ? 1 : 0);
}

void printf_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    printfFrom("printf_r", limit, 1, rdram, ctx, runtime);
}

void ret0(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    clearV0(ctx);
    returnToCaller(ctx);
}

void ret1(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 1);
    returnToCaller(ctx);
}

void reta0(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, argS32(ctx, 0));
    returnToCaller(ctx);
}

} // namespace ps2_stubs
