/*
 * Connects the guest's interrupt and VSync system calls to EeKernel. A system-call handler binds
 * the kernel to the calling context, reads its arguments from the guest registers, lets the kernel
 * do the work and writes the outcome back as the call's result. INTC and DMAC entry points share
 * the same helpers and differ in the controller they pass. The functions in namespace nxr offer
 * vblank and DMAC services to the host side, and those that look the kernel up with eeKernelOf
 * cope with its absence.
 */
#include <cstdio>

#include "nxrRuntime/kernel/EeGuestMemory.h"
#include "nxrRuntime/kernel/EeSyscallSupport.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

// Passes the vblank count as it stands at the call, so the wait is measured from this moment.
void waitVSyncBlocking(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int32_t mode) {
    EeKernel& kernel = ps2_syscalls::bindKernel(rdram, ctx, runtime);
    kernel.blockForVSync(kernel.vblankCount(), mode, nullptr);
}

// Gives 0 without a kernel, which a caller cannot tell from a kernel that has not yet counted a
// vblank.
uint64_t kernelVblankCount(PS2Runtime* runtime) {
    EeKernel* kernel = eeKernelOf(runtime);
    return kernel ? kernel->vblankCount() : 0;
}

// Queues the cause's handlers through raiseInterrupt and does not run them here. Without a kernel
// the cause is dropped. The unnamed first parameter keeps the argument order that raiseDmacCauses
// uses for its raiser.
void raiseDmacInterrupt(uint8_t*, PS2Runtime* runtime, uint32_t cause) {
    if (EeKernel* kernel = eeKernelOf(runtime)) {
        kernel->raiseInterrupt(kDmac, cause);
    }
}

void raiseDmacCauses(uint8_t* rdram, PS2Runtime* runtime, PS2Memory& memory,
                     const std::vector<uint32_t>& causes, DmacCauseRaiser raise) {
    for (size_t i = 0; i < causes.size(); ++i) {
        try {
            raise(rdram, runtime, causes[i]);
        } catch (...) {
            // If raising throws, the causes behind it would be lost with the list, so they go back
            // to memory. With causes {1, 2, 5} and a throw at index 1, only 5 is requeued; the one
            // that threw is not. A throw at the last index requeues zero entries.
            memory.requeueDmacInterrupts(causes.data() + i + 1, causes.size() - i - 1);
            throw;
        }
    }
}

} // namespace nxr

namespace ps2_syscalls {

using namespace nxr;
using namespace detail;

namespace {

// The first guest argument is the cause whose mask bit changes. raiseInterrupt consults that mask
// and drops a cause below 32 while its bit is clear.
void setMask(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int controller, bool enable) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    setKernelResult(*ctx, kernel.setInterruptMaskBit(controller, arg(ctx, 0), enable));
}

void setHandlerEnabled(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int controller, bool enable) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    // The handler id is the second guest argument. This changes the single handler, not the
    // controller's mask; collectHandlers leaves out disabled ones.
    setKernelResult(*ctx, kernel.setInterruptHandlerEnabled(controller, static_cast<int32_t>(arg(ctx, 1)),
                                                            enable ? 1 : 0));
}

void removeHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int controller) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    // Removal takes both the cause and the id that addInterruptHandlerCommon returned.
    setKernelResult(*ctx, kernel.removeInterruptHandler(controller, static_cast<int32_t>(arg(ctx, 0)),
                                                        static_cast<int32_t>(arg(ctx, 1))));
}

} // namespace

// Shared by the four Add calls. The caller's gp is passed along because compiled MIPS code reaches
// its small data through it, and the handler later runs in a fresh context.
void addInterruptHandlerCommon(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int controller) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    const uint32_t cause = arg(ctx, 0);
    const uint32_t handler = arg(ctx, 1);
    const int32_t next = static_cast<int32_t>(arg(ctx, 2));
    const uint32_t argument = arg(ctx, 3);
    // The third argument is reduced to zero or non-zero, so -1 and 5 have the same effect.
    const int32_t id = kernel.addInterruptHandler(controller, static_cast<int32_t>(cause), handler, next != 0,
                                                  argument, ctx->gpr32(kRegGp), ctx->gpr32(kRegSp));
    std::fprintf(stderr, "[irq] Add%sHandler cause=%u handler=0x%x next=%d arg=0x%x -> id %d\n",
                 controller == kIntc ? "Intc" : "Dmac", cause, handler, next, argument, id);
    setKernelResult(*ctx, id);
}

void AddIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    addInterruptHandlerCommon(rdram, ctx, runtime, kIntc);
}
// Takes the same path as AddIntcHandler, with the same four arguments.
void AddIntcHandler2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    addInterruptHandlerCommon(rdram, ctx, runtime, kIntc);
}
void AddDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    addInterruptHandlerCommon(rdram, ctx, runtime, kDmac);
}
void AddDmacHandler2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    addInterruptHandlerCommon(rdram, ctx, runtime, kDmac);
}
void RemoveIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    removeHandler(rdram, ctx, runtime, kIntc);
}
void RemoveDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    removeHandler(rdram, ctx, runtime, kDmac);
}
void EnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setMask(rdram, ctx, runtime, kIntc, true);
}
// The i forms, meant for interrupt context, share the plain forms' code: changing a mask bit is
// the same work in either context.
void iEnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setMask(rdram, ctx, runtime, kIntc, true);
}
void DisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setMask(rdram, ctx, runtime, kIntc, false);
}
void iDisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setMask(rdram, ctx, runtime, kIntc, false);
}
void EnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setMask(rdram, ctx, runtime, kDmac, true);
}
void iEnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setMask(rdram, ctx, runtime, kDmac, true);
}
void DisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setMask(rdram, ctx, runtime, kDmac, false);
}
void iDisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setMask(rdram, ctx, runtime, kDmac, false);
}
// Differs from EnableIntc in scope: this switches one registered handler, while EnableIntc opens
// the mask for a whole cause.
void enableIntcHandlerById(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setHandlerEnabled(rdram, ctx, runtime, kIntc, true);
}
void disableIntcHandlerById(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setHandlerEnabled(rdram, ctx, runtime, kIntc, false);
}
void enableDmacHandlerById(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setHandlerEnabled(rdram, ctx, runtime, kDmac, true);
}
void disableDmacHandlerById(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setHandlerEnabled(rdram, ctx, runtime, kDmac, false);
}

// Zero means that the guest does not want that value. The flag needs 4 bytes aligned to 4 and the
// counter 8 bytes aligned to 8, so a counter at 0x100004 is refused.
void SetVSyncFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    const uint32_t flag = arg(ctx, 0);
    const uint32_t counter = arg(ctx, 1);
    uint8_t* spr = kernel.host().scratchpad();
    if ((flag != 0 && !guestObjectPtr(rdram, spr, flag, 4, 4)) ||
        (counter != 0 && !guestObjectPtr(rdram, spr, counter, 8, 8))) {
        setKernelResult(*ctx, kEeErrorGeneric);
        return;
    }
    // Reached after both addresses have passed, so a bad counter does not leave a new flag address
    // behind. handleVblankStart resolves them again, writes once and forgets them, so the guest
    // must call again for the next vblank.
    kernel.setVSyncFlagAddresses(flag, counter);
    setKernelResult(*ctx, 0);
}

} // namespace ps2_syscalls
