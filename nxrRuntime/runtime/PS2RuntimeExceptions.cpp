/*
 * Turns system calls, breaks, traps and TLB writes of guest code into kernel calls or guest
 * exceptions. An exception is only recorded through the context's raiseException; no handler is
 * run from here.
 */
#include <stdexcept>

#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {

namespace {

constexpr uint32_t kExcRefill = 2;
constexpr uint32_t kExcBreak = 9;
constexpr uint32_t kExcTlbWrite = 10;
constexpr uint32_t kExcTrap = 13;

} // namespace

void raiseGuestException(PS2Runtime*, R5900Context* ctx, uint32_t code) {
    ctx->raiseException(code, code == kExcRefill);
}

void PS2Runtime::handleSyscallCode(uint8_t* rdram, R5900Context* ctx, uint32_t code) {
    if (ctx->inDelaySlot) {
        throw std::runtime_error(
            "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic block "
            "model and is structurally unsupported by the emulator.");
    }
    // The number found here selects the handler, while the report below gets the instruction's own
    // code.
    const uint32_t number = syscallNumber(*ctx, code);
    // Overrides first, then the numbered handlers, else the unimplemented-call report.
    if (!dispatchSyscall(static_cast<int32_t>(number), rdram, ctx, this)) {
        reportUnimplementedSyscall(rdram, ctx, this, static_cast<int32_t>(code));
    }
}

void PS2Runtime::handleBreak(uint8_t*, R5900Context* ctx) {
    ctx->raiseException(kExcBreak, false);
}

void PS2Runtime::handleTrap(uint8_t*, R5900Context* ctx) {
    ctx->raiseException(kExcTrap, false);
}

void PS2Runtime::tlbWriteIndexed(uint8_t*, R5900Context* ctx) {
    const uint32_t* cop0 = ctx->cop0;
    const uint32_t entryLo0 = cop0[kCop0EntryLo0];
    // The registers are cut into fields: EntryLo0 holds the page frame from bit 6 up and the valid
    // flag in bit 1, so 0x46 gives frame 1, valid. The index can be 0 to 63, and a write that
    // memory refuses becomes a guest exception.
    if (!memory.writeTlbEntry(cop0[kCop0Index] & 0x3F, cop0[kCop0EntryHi] & 0xFFFFF000u,
                              (entryLo0 >> 6) & 0xFFFFF, cop0[kCop0PageMask] & 0x1FFE000u,
                              (entryLo0 & 2) != 0)) {
        ctx->raiseException(kExcTlbWrite, false);
    }
}

void PS2Runtime::eretHook(R5900Context* ctx) {
    ctx->eretWord = 0;
}

} // namespace nxr
