// The SIF library's calls about the IOP itself: its heap, resets, and the calls a host needs no
// work for.

#include "nxrRuntime/sif/EeSifStubs.h"
#include "nxrRuntime/sif/SifHost.h"
#include "nxrRuntime/stubs/StubConventions.h"

namespace ps2_stubs {

namespace {

// Every allocation made through allocIop asks the host for this alignment, in bytes.
constexpr uint32_t kIopHeapAlignment = 64;

// Passes the host's answer on unchanged. With no host attached the guest reads 0, a null address.
void allocIop(R5900Context* ctx, nxr::PS2Runtime* runtime, uint32_t size) {
    nxr::sif::SifHost* host = nxr::sif::sifHostOf(runtime);
    setReturnU32(ctx, host ? host->allocIopHeap(size, kIopHeapAlignment) : 0);
}

// Reads the address from argument 0 for both free stubs. The result is 0 only if a host exists and
// accepts the address; otherwise it is -1.
void freeIop(R5900Context* ctx, nxr::PS2Runtime* runtime) {
    nxr::sif::SifHost* host = nxr::sif::sifHostOf(runtime);
    setReturnS32(ctx, host && host->freeIopHeap(argU32(ctx, 0)) ? 0 : -1);
}

// Answers 1 even when there is no host to reset, so the guest cannot tell the two cases apart.
void resetIop(R5900Context* ctx, nxr::PS2Runtime* runtime) {
    if (nxr::sif::SifHost* host = nxr::sif::sifHostOf(runtime)) {
        host->resetIop();
    }
    setReturnS32(ctx, 1);
}

} // namespace

NXR_SIF_STUB(sceSifAllocIopHeap) {
    (void)rdram;
    allocIop(ctx, runtime, argU32(ctx, 0));
}

NXR_SIF_STUB(sceSifAllocSysMemory) {
    (void)rdram;
    // The size is the second argument here, not the first as in sceSifAllocIopHeap; argument 0 is
    // not read.
    allocIop(ctx, runtime, argU32(ctx, 1));
}

NXR_SIF_STUB(sceSifFreeIopHeap) {
    (void)rdram;
    freeIop(ctx, runtime);
}

NXR_SIF_STUB(sceSifFreeSysMemory) {
    (void)rdram;
    freeIop(ctx, runtime);
}

NXR_SIF_STUB(sceSifResetIop) {
    (void)rdram;
    resetIop(ctx, runtime);
}

NXR_SIF_STUB(sceSifRebootIop) {
    (void)rdram;
    resetIop(ctx, runtime);
}

#define NXR_SIF_CONSTANT_STUB(name, value)                                                                   \
    NXR_SIF_STUB(name) {                                                                                     \
        (void)rdram;                                                                                         \
        (void)runtime;                                                                                       \
        setReturnS32(ctx, value);                                                                            \
    }

// The two stubs that answer 1, sceSifIsAliveIop and sceSifSyncIop, let a guest loop waiting for a
// nonzero result end at its first check.
NXR_SIF_CONSTANT_STUB(sceSifInitIopHeap, 0)
NXR_SIF_CONSTANT_STUB(sceSifLoadIopHeap, 0)
NXR_SIF_CONSTANT_STUB(sceSifIsAliveIop, 1)
NXR_SIF_CONSTANT_STUB(sceSifSyncIop, 1)
NXR_SIF_CONSTANT_STUB(sceSifExecRequest, 0)
NXR_SIF_CONSTANT_STUB(sceSifGetNextRequest, 0)
NXR_SIF_CONSTANT_STUB(sceSifRpcLoop, 0)
NXR_SIF_CONSTANT_STUB(sceSifExitRpc, 0)
NXR_SIF_CONSTANT_STUB(sceSifLoadFileReset, 0)
NXR_SIF_CONSTANT_STUB(sceSifWriteBackDCache, 0)

#undef NXR_SIF_CONSTANT_STUB

NXR_SIF_STUB(sceSifGetIopAddr) {
    (void)rdram;
    (void)runtime;
    setReturnU32(ctx, argU32(ctx, 0));
}

NXR_SIF_STUB(sceSifSetIopAddr) {
    (void)rdram;
    (void)runtime;
    // Echoes the second argument and stores nothing, so sceSifGetIopAddr cannot give this value
    // back later.
    setReturnU32(ctx, argU32(ctx, 1));
}

} // namespace ps2_stubs
