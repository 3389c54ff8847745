/*
 * Answers small kernel-library calls without touching any device. The functions written out in
 * ps2_stubs just set a fixed result, and exit also asks the host to stop the run. The remaining
 * ps2_stubs entries are generated by NXR_UNIMPLEMENTED_STUB, and Deci2Call sits in the syscall
 * namespace with an empty body.
 */
#include "nxrRuntime/stubs/KernelLibraryStubs.h"

#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubHost.h"
#include "nxrRuntime/stubs/UnimplementedStub.h"

namespace ps2_stubs {

void builtin_set_imask(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
}

// The game's main returns here: the run ends as when the window is closed. The status is ignored.
void exit(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    // This is a request, not a jump: control comes back here and the guest still receives 0.
    // Without a host only that result remains.
    if (StubHost* host = stubHostOf(runtime)) {
        host->requestStop();
    }
    setReturnS32(ctx, 0);
}

// The answer is the same on each call, so guest code can compare ids consistently.
void getpid(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 1);
}

void sceDevVif0Reset(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
}

void sceDevVu0Reset(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
}

void sceIDC(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
}

void sceSDC(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
}

NXR_UNIMPLEMENTED_STUB(sceSetBrokenLink)
NXR_UNIMPLEMENTED_STUB(sceSetPtm)
NXR_UNIMPLEMENTED_STUB(sceDeci2Open)
NXR_UNIMPLEMENTED_STUB(sceDeci2Close)
NXR_UNIMPLEMENTED_STUB(sceDeci2ReqSend)
NXR_UNIMPLEMENTED_STUB(sceDeci2Poll)
NXR_UNIMPLEMENTED_STUB(sceDeci2ExRecv)
NXR_UNIMPLEMENTED_STUB(sceDeci2ExSend)
NXR_UNIMPLEMENTED_STUB(sceDeci2ExReqSend)
NXR_UNIMPLEMENTED_STUB(sceDeci2ExLock)
NXR_UNIMPLEMENTED_STUB(sceDeci2ExUnLock)

} // namespace ps2_stubs

namespace ps2_syscalls {

void Deci2Call(uint8_t*, nxr::R5900Context*, nxr::PS2Runtime*) {}

} // namespace ps2_syscalls
