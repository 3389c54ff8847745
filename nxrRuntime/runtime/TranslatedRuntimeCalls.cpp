// The runtime's side of the translated-code contract (nxrRuntime/ee/TranslatedRuntimeCalls.h).

#include "nxrRuntime/ee/TranslatedRuntimeCalls.h"

#include "nxrRuntime/ee/GuestSchedulerHooks.h"
#include "nxrRuntime/ee/TranslatedCodeHelpers.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {

// The build stops if the two constants drift apart, since translated code and the scheduler hooks
// must mean the same value.
static_assert(kYieldNowBudget == GuestSchedulerHooks::kYieldNow);

namespace {

// The context as a slow-path accessor must see it for the access at `pc` (see loadOther): pc, and
// the delay-slot flag with the branch pc while the access sits in a delay slot.
class SlowAccess {
public:
    // Instructions are 4-byte aligned, so the two low bits of pc are free to carry flags: either
    // one marks a delay slot, and bit 0 also asks for the branch pc. For 0x100005 the context gets
    // pc 0x100004, inDelaySlot 1 and branchPc 0x100000.
    SlowAccess(R5900Context* ctx, uint32_t pc) : ctx_(ctx), inSlot_((pc & 3u) != 0) {
        ctx->pc = pc & ~3u;
        if (inSlot_) {
            ctx->inDelaySlot = 1;
            // With only bit 1 set, as in 0x100006, the delay-slot flag is raised but branchPc
            // keeps the value it had.
            if (pc & 1u)
                ctx->branchPc = (pc & ~3u) - 4;
        }
    }
    ~SlowAccess() {
        // Lowers the flag only if this object raised it, also when the accessor leaves by an
        // exception. pc and branchPc keep their new values.
        if (inSlot_)
            ctx_->inDelaySlot = 0;
    }
    // One object stands for one access; the destructor of a copy could lower the flag while the
    // access is still running.
    SlowAccess(const SlowAccess&) = delete;
    SlowAccess& operator=(const SlowAccess&) = delete;

private:
    R5900Context* ctx_;
    bool inSlot_;
};

} // namespace

int64_t refillTickBudget(PS2Runtime* runtime, uint32_t cost, int64_t budget) {
    return runtime->refillTickBudget(cost, budget);
}

bool spendTicks(PS2Runtime* runtime, int64_t ticks) {
    // Without a kernel a refill opens the longest budget unless a stop is asked, as here.
    if (GuestSchedulerHooks* const hooks = runtime->schedulerHooks; hooks != nullptr)
        return hooks->spendTicks(ticks);
    // The largest charge that passes here is kTickBudgetCap - 1; a charge of kTickBudgetCap
    // already returns false.
    return !runtime->isStopRequested() && ticks <= GuestSchedulerHooks::kTickBudgetCap - 1;
}

// Hands the budget back after settling, so that the call can be used as an expression.
int64_t settleTickBudget(PS2Runtime* runtime, int64_t budget) {
    runtime->settleTickBudget(budget);
    return budget;
}

// Like the other plain forwarders here, this only reorders the arguments for the runtime's member
// function; runtime must not be null.
void handleSyscallCode(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t code) {
    runtime->handleSyscallCode(rdram, ctx, code);
}

void handleBreak(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx) {
    runtime->handleBreak(rdram, ctx);
}

void handleTrap(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx) {
    runtime->handleTrap(rdram, ctx);
}

void tlbWriteIndexed(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx) {
    runtime->tlbWriteIndexed(rdram, ctx);
}

void eretHook(PS2Runtime* runtime, R5900Context* ctx) {
    runtime->eretHook(ctx);
}

// An ordinary address is read straight from rdram and leaves the context untouched, so ctx->pc is
// not updated on that path. Otherwise the context is prepared first and the runtime does the read.
// The other loadOther and storeOther functions follow the same two paths.
uint8_t loadOther8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t pc) {
    if (!needsSlowPath(address))
        return rdramRead8(rdram, address);
    // The object needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, lowering the delay-slot flag before the read.
    const SlowAccess access(ctx, pc);
    return runtime->guestRead8(rdram, ctx, address);
}

uint16_t loadOther16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t pc) {
    if (!needsSlowPath(address))
        return rdramReadWrap<uint16_t>(rdram, address);
    const SlowAccess access(ctx, pc);
    return runtime->guestRead16(rdram, ctx, address);
}

uint32_t loadOther32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t pc) {
    // The choice of path looks at the start address alone and not at the width, as it does for the
    // other sizes.
    if (!needsSlowPath(address))
        return rdramReadWrap<uint32_t>(rdram, address);
    const SlowAccess access(ctx, pc);
    return runtime->guestRead32(rdram, ctx, address);
}

uint64_t loadOther64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t pc) {
    if (!needsSlowPath(address))
        return rdramReadWrap<uint64_t>(rdram, address);
    const SlowAccess access(ctx, pc);
    return runtime->guestRead64(rdram, ctx, address);
}

Reg128 loadOther128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t pc) {
    if (!needsSlowPath(address))
        return rdramReadWrap<Reg128>(rdram, address);
    const SlowAccess access(ctx, pc);
    Reg128 value;
    // The 128-bit accessor delivers through a pointer, so it fills the local register by its byte
    // view.
    runtime->guestRead128(rdram, ctx, address, value.u8);
    return value;
}

void storeOther8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint8_t value,
                 uint32_t pc) {
    // The return ends the function after the direct write; without it the value would be stored a
    // second time through the runtime.
    if (!needsSlowPath(address))
        return rdramWrite8(rdram, address, value);
    // The context must be set before the write, so that whatever the runtime does during it sees
    // the pc of this store.
    const SlowAccess access(ctx, pc);
    runtime->guestWrite8(rdram, ctx, address, value);
}

void storeOther16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint16_t value,
                  uint32_t pc) {
    if (!needsSlowPath(address))
        return rdramWriteWrap(rdram, address, value);
    const SlowAccess access(ctx, pc);
    runtime->guestWrite16(rdram, ctx, address, value);
}

void storeOther32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value,
                  uint32_t pc) {
    if (!needsSlowPath(address))
        return rdramWriteWrap(rdram, address, value);
    const SlowAccess access(ctx, pc);
    runtime->guestWrite32(rdram, ctx, address, value);
}

void storeOther64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint64_t value,
                  uint32_t pc) {
    if (!needsSlowPath(address))
        return rdramWriteWrap(rdram, address, value);
    const SlowAccess access(ctx, pc);
    runtime->guestWrite64(rdram, ctx, address, value);
}

void storeOther128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                   const Reg128& value, uint32_t pc) {
    if (!needsSlowPath(address))
        return rdramWriteWrap(rdram, address, value);
    const SlowAccess access(ctx, pc);
    // The value arrives by reference and goes on as a pointer to its bytes, so it must stay alive
    // until the call returns.
    runtime->guestWrite128(rdram, ctx, address, value.u8);
}

// Takes no pc and goes to the runtime for every address. The context is not prepared here, so a
// caller must already have pc and the delay-slot state as the access should see them. The same
// holds for the guest reads and writes below.
uint32_t guestRead32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
    return runtime->guestRead32(rdram, ctx, address);
}

uint64_t guestRead64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address) {
    return runtime->guestRead64(rdram, ctx, address);
}

uint32_t guestReadForStore32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                             bool& ok) {
    // ok is passed straight on; this function neither sets it beforehand nor looks at it, so
    // checking it is left to the caller.
    return runtime->guestReadForStore32(rdram, ctx, address, ok);
}

uint64_t guestReadForStore64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                             bool& ok) {
    return runtime->guestReadForStore64(rdram, ctx, address, ok);
}

void guestWrite32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value) {
    runtime->guestWrite32(rdram, ctx, address, value);
}

void guestWrite64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint64_t value) {
    runtime->guestWrite64(rdram, ctx, address, value);
}

uint8_t* vu0DataMemory(PS2Runtime* runtime) {
    // Gives access to the runtime's own memory and not to a copy, so writes through the pointer
    // change it.
    return runtime->memory.vu0DataMemory;
}

void vu0CallMicro(PS2Runtime* runtime, R5900Context* ctx, uint32_t startByte) {
    // ctx is dereferenced here and must not be null.
    runtime->vu0CallMicro(*ctx, startByte);
}

} // namespace nxr
