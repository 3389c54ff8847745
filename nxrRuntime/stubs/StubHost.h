#pragma once

// What the SDK stubs take from the runtime around them. To the stubs the runtime is the opaque
// handle that every guest function receives; stubHostOf finds the host behind it, so that the stubs
// never depend on the runtime's own layout.

#include <cstdint>

#include "nxrRuntime/ee/GuestFunction.h"

namespace nxr {
class GuestHeap;
class PS2Memory;
} // namespace nxr

namespace ps2_stubs {

// The display mode the graphics library's last reset chose; zero until the game resets it.
struct GsDisplayParams {
    uint8_t interlace = 0; // 1: interlaced
    uint8_t videoMode = 0;
    uint8_t fieldMode = 0; // 1: frame mode
    uint8_t reserved = 0;
};

class StubHost {
public:
    virtual ~StubHost() = default;

    virtual nxr::PS2Memory& memory() = 0;
    virtual nxr::GuestHeap& heap() = 0;
    // Ends the run: the game thread stops and every waiting guest thread wakes.
    virtual void requestStop() = 0;
    // Host code for a guest address in the guest function table; false outside the table.
    virtual bool registerGuestFunction(uint32_t address, nxr::GuestFunction function) = 0;
    // Binds the memories to the GS and DMA paths once they exist; false while they do not.
    virtual bool syncCoreSubsystems() = 0;
    // Copies up to bytes of the GS's pending local-to-host transfer to dst; the bytes copied.
    virtual uint32_t readGsDownload(uint8_t* dst, uint32_t bytes) = 0;
    // A GS register as an A+D write of that number would set it; each waits for the VIF1 worker.
    virtual void writeGsRegister(uint8_t reg, uint64_t value) = 0;
    // Fills the scissor rectangle of a drawing context's frame (context 0 or 1) with a colour.
    virtual bool clearGsFrame(int context, uint32_t rgba) = 0;
    // The graphics library's display parameters, kept for the runtime's lifetime.
    virtual GsDisplayParams& gsDisplayParams() = 0;
};

// The host of `runtime`, null for a null runtime. Defined by the runtime beside PS2Runtime; a program
// that calls stubs without the runtime defines its own.
StubHost* stubHostOf(nxr::PS2Runtime* runtime);

} // namespace ps2_stubs
