#pragma once

// The runtime's side of the translated-code contract: every call that generated code makes into the
// runtime, as free functions over an opaque PS2Runtime, so that generated units include only the
// contract's headers. The runtime defines them (nxrRuntime/runtime/TranslatedRuntimeCalls.cpp); each
// one is the PS2Runtime operation of the same name.

#include <cstdint>

#include "nxrRuntime/ee/GuestBranchKind.h"
#include "nxrRuntime/ee/R5900Context.h"

namespace nxr {

class PS2Runtime;

// ---- Transfers and the yield check of loops (PS2Runtime::dispatchGuestBranch, refill/settle) ----
// What refillTickBudget answers when the loop must return to the scheduler now
// (GuestSchedulerHooks::kYieldNow).
inline constexpr int64_t kYieldNowBudget = INT64_MIN;
bool dispatchGuestBranch(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                         uint32_t source, uint32_t returnPc, GuestBranchKind kind, const char* op);
// The same for the common transfers, with what they imply: JAL and JALR (return pc source + 8), J
// and JR (which never continue in place, so they answer nothing).
bool dispatchGuestCall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                       uint32_t source);
bool dispatchGuestIndirectCall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                               uint32_t source);
void dispatchGuestJump(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                       uint32_t source);
void dispatchGuestIndirectJump(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                               uint32_t source);
// JAL and JALR where the caller's tick budget may be open: the budget is settled before the call
// and, when the caller goes on, the next one is opened and returned; kYieldNowBudget where the
// entries above answer false (the caller returns).
int64_t dispatchGuestCallWithBudget(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                                    uint32_t source, int64_t budget);
int64_t dispatchGuestIndirectCallWithBudget(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                                            uint32_t target, uint32_t source, int64_t budget);
int64_t refillTickBudget(PS2Runtime* runtime, uint32_t cost, int64_t budget);
// Settles the open budget and answers the closed one (-1). By value, so that the loop's budget
// stays a register: a reference would make the translated function keep it in memory.
int64_t settleTickBudget(PS2Runtime* runtime, int64_t budget);
// Where the function's budget is closed, counts `ticks` at once if the budget a refill would open
// now covers them (a loop nest's counted copy), and answers whether it did; the budget stays closed,
// so the next check refills it and decides as it would have. Where a stop is asked nothing is
// counted.
bool spendTicks(PS2Runtime* runtime, int64_t ticks);

// ---- Exceptions, system calls, traps, TLB ----
// Records guest exception `code`; code 2 alone selects the refill vector.
void raiseGuestException(PS2Runtime* runtime, R5900Context* ctx, uint32_t code);
void handleSyscallCode(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t code);
void handleBreak(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
void handleTrap(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
void tlbWriteIndexed(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx);
void eretHook(PS2Runtime* runtime, R5900Context* ctx);

// ---- Loads and stores the inline fast path does not serve ----
// The last bytes of RDRAM (the access wraps to offset 0) and emulated memory (the slow-path
// accessors). `pc` is the access instruction's address, | 1 when it sits in the delay slot of the
// branch before it, | 2 when it sits in a delay slot whose branch pc the caller has stored. Before
// an accessor runs the context's pc becomes that address and the delay-slot flag is set as the
// access needs, so that an address error names the instruction; an access at the wrap touches only
// RDRAM.
uint8_t loadOther8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t pc);
uint16_t loadOther16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t pc);
uint32_t loadOther32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t pc);
uint64_t loadOther64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t pc);
Reg128 loadOther128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t pc);
void storeOther8(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint8_t value,
                 uint32_t pc);
void storeOther16(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint16_t value,
                  uint32_t pc);
void storeOther32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value,
                  uint32_t pc);
void storeOther64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint64_t value,
                  uint32_t pc);
void storeOther128(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                   const Reg128& value, uint32_t pc);

// The slow-path accessors themselves, for the unaligned left/right forms, whose aligned units
// never wrap (the context's pc is set by the caller).
uint32_t guestRead32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
uint64_t guestRead64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address);
uint32_t guestReadForStore32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                             bool& ok);
uint64_t guestReadForStore64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                             bool& ok);
void guestWrite32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value);
void guestWrite64(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address, uint64_t value);

// VU0's 4 KiB data memory, which the VU0 integer loads and stores of macro mode address.
uint8_t* vu0DataMemory(PS2Runtime* runtime);
// VCALLMS and VCALLMSR: runs the VU0 micro program at `startByte` of VU0 micro memory to its end on
// the context's VU0 registers, which it reads and writes back.
void vu0CallMicro(PS2Runtime* runtime, R5900Context* ctx, uint32_t startByte);

} // namespace nxr
