#pragma once

// Host stubs of the game's C library and console output, under their SDK names. Each is a
// nxr::GuestFunction: arguments from the guest registers (StubConventions.h), results in v0/v1/f0.

#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>

namespace ps2_stubs {

using nxr::PS2Runtime;
using nxr::R5900Context;

#define NXR_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)

// PrintfStubs.cpp
NXR_STUB(printf);
NXR_STUB(sprintf);
NXR_STUB(snprintf);
NXR_STUB(vsprintf);

// MemoryStubs.cpp
NXR_STUB(memchr);
NXR_STUB(memcmp);
NXR_STUB(memcpy);
NXR_STUB(memmove);
NXR_STUB(memset);
NXR_STUB(memclr);

// StringStubs.cpp
NXR_STUB(strlen);
NXR_STUB(strcpy);
NXR_STUB(strncpy);
NXR_STUB(strcat);
NXR_STUB(strncat);
NXR_STUB(strcmp);
NXR_STUB(strncmp);
NXR_STUB(strcasecmp);
NXR_STUB(strchr);
NXR_STUB(strrchr);
NXR_STUB(strstr);

// HeapStubs.cpp
NXR_STUB(malloc);
NXR_STUB(calloc);
NXR_STUB(memalign);
NXR_STUB(realloc);
NXR_STUB(free);

// MathStubs.cpp
NXR_STUB(sin);
NXR_STUB(cos);
NXR_STUB(tan);
NXR_STUB(atan);
NXR_STUB(atan2);
NXR_STUB(exp);
NXR_STUB(log);
NXR_STUB(log10);
NXR_STUB(pow);
NXR_STUB(sqrt);
NXR_STUB(fabs);
NXR_STUB(floor);
NXR_STUB(ceil);
NXR_STUB(__kernel_cosf);
NXR_STUB(__kernel_sinf);
NXR_STUB(__ieee754_rem_pio2f);

// IntegerStubs.cpp
NXR_STUB(abs);
NXR_STUB(__divdi3);
NXR_STUB(rand);
NXR_STUB(srand);

// ConsoleStubs.cpp
NXR_STUB(scePrintf);
NXR_STUB(sceResetttyinit);
NXR_STUB(sceTtyHandler);
NXR_STUB(sceTtyInit);
NXR_STUB(sceTtyRead);
NXR_STUB(sceTtyWrite);

// ReentrantStubs.cpp
NXR_STUB(malloc_r);
NXR_STUB(calloc_r);
NXR_STUB(realloc_r);
NXR_STUB(memalign_r);
NXR_STUB(free_r);
NXR_STUB(malloc_extend_top);
NXR_STUB(malloc_trim_r);
NXR_STUB(__malloc_lock);
NXR_STUB(__malloc_unlock);
NXR_STUB(mbtowc_r);
NXR_STUB(printf_r);
// Complete replacements for a guest function: they set pc to ra themselves.
NXR_STUB(ret0);
NXR_STUB(ret1);
NXR_STUB(reta0);

#undef NXR_STUB

// The shared bodies of the plain and reentrant forms, arguments from `slot` on.
void heapMallocFrom(R5900Context* ctx, PS2Runtime* runtime, int slot);
void heapCallocFrom(R5900Context* ctx, PS2Runtime* runtime, int slot);
void heapMemalignFrom(R5900Context* ctx, PS2Runtime* runtime, int slot);
void heapReallocFrom(R5900Context* ctx, PS2Runtime* runtime, int slot);
void heapFreeFrom(R5900Context* ctx, PS2Runtime* runtime, int slot);
// printf: formats from the format at formatSlot, drops the text, v0 = its length (at most 2048).
void printfFrom(const char* stub, nxr::LogRateLimiter& limit, int formatSlot, uint8_t* rdram,
                R5900Context* ctx, PS2Runtime* runtime);

// Sizes above the whole of RDRAM are cut to it; the first 16 cuts per operation are logged.
uint32_t clampMemopSize(uint32_t size, const char* operation);

} // namespace ps2_stubs
