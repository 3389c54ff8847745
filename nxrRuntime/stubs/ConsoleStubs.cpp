// The tty library: scePrintf formats and drops its text (the system has no tty device), and the
// device calls are unimplemented.

#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/GuestPrintf.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/UnimplementedStub.h"

namespace ps2_stubs {

void scePrintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t format = argU32(ctx, 0);
    if (format == 0) {
        return;
    }
    // Formatting still reads every argument and string the format names, as the console does.
    const GuestMemoryView memory(rdram, runtime);
    formatGuestPrintf(rdram, ctx, runtime, memory.readString(format, kMaxGuestFormatBytes), 1);
}

void sceResetttyinit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    reportUnimplementedStub("sceResetttyinit", rdram, ctx, runtime);
}

void sceTtyHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    reportUnimplementedStub("sceTtyHandler", rdram, ctx, runtime);
}

void sceTtyInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    reportUnimplementedStub("sceTtyInit", rdram, ctx, runtime);
}

void sceTtyRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    reportUnimplementedStub("sceTtyRead", rdram, ctx, runtime);
}

void sceTtyWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    reportUnimplementedStub("sceTtyWrite", rdram, ctx, runtime);
}

} // namespace ps2_stubs
