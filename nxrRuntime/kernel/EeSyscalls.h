#pragma once

// The EE system calls: dispatch by number, the override hook, the report of numbers without a
// handler, and the host handlers themselves (each with the guest function signature).

#include <cstdint>
#include <vector>

#include "nxrRuntime/ee/GuestFunction.h"
#include "nxrRuntime/kernel/EeKernel.h"

namespace nxr {

class PS2Memory;

// The runtime's kernel. Defined beside PS2Runtime (the kernel never sees the runtime's layout).
EeKernel* eeKernelOf(PS2Runtime* runtime);

// Offers the call to a SetSyscall override, then to the handler of its number. False, with v0
// untouched, when no handler serves the number.
bool dispatchSyscall(int32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Handlers that areas above the kernel supply for call numbers the kernel has none of (the SIF's
// 118 to 122 and their interrupt numbers). Installed on the main thread before the game runs.
void installAreaSyscall(int32_t number, GuestFunction handler);
// Reports a call without handler (rate-limited per number) and answers v0 = 0.
void reportUnimplementedSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int32_t encoded);

// Host entry points for other areas.
void waitVSyncBlocking(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int32_t mode);
uint64_t kernelVblankCount(PS2Runtime* runtime);
void raiseDmacInterrupt(uint8_t* rdram, PS2Runtime* runtime, uint32_t cause);
// Raises DMAC interrupt causes that transfers queued, in order, through `raise`. When raising one
// fails, the causes after it go back to the front of the memory's queue before the error goes on.
using DmacCauseRaiser = void (*)(uint8_t* rdram, PS2Runtime* runtime, uint32_t cause);
void raiseDmacCauses(uint8_t* rdram, PS2Runtime* runtime, PS2Memory& memory,
                     const std::vector<uint32_t>& causes, DmacCauseRaiser raise = &raiseDmacInterrupt);

} // namespace nxr

namespace ps2_syscalls {

using nxr::EeKernel;
using nxr::PS2Runtime;
using nxr::R5900Context;

// The runtime's kernel with a current thread bound for the calling context.
EeKernel& bindKernel(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
bool dispatchSyscallOverride(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
[[noreturn]] void exitThreadWithHandlers(int32_t threadId, R5900Context* ctx, PS2Runtime* runtime,
                                         bool deleteRecord);
void addInterruptHandlerCommon(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int controller);

#define NXR_EE_SYSCALL(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Threads
NXR_EE_SYSCALL(CreateThread)
NXR_EE_SYSCALL(DeleteThread)
NXR_EE_SYSCALL(StartThread)
NXR_EE_SYSCALL(ExitThread)
NXR_EE_SYSCALL(ExitDeleteThread)
NXR_EE_SYSCALL(TerminateThread)
NXR_EE_SYSCALL(SuspendThread)
NXR_EE_SYSCALL(ResumeThread)
NXR_EE_SYSCALL(GetThreadId)
NXR_EE_SYSCALL(ReferThreadStatus)
NXR_EE_SYSCALL(iReferThreadStatus)
NXR_EE_SYSCALL(SleepThread)
NXR_EE_SYSCALL(WakeupThread)
NXR_EE_SYSCALL(iWakeupThread)
NXR_EE_SYSCALL(CancelWakeupThread)
NXR_EE_SYSCALL(iCancelWakeupThread)
NXR_EE_SYSCALL(ChangeThreadPriority)
NXR_EE_SYSCALL(iChangeThreadPriority)
NXR_EE_SYSCALL(RotateThreadReadyQueue)
NXR_EE_SYSCALL(iRotateThreadReadyQueue)
NXR_EE_SYSCALL(ReleaseWaitThread)
NXR_EE_SYSCALL(iReleaseWaitThread)
NXR_EE_SYSCALL(InitThread)
NXR_EE_SYSCALL(GetThreadTLS)
NXR_EE_SYSCALL(RegisterExitHandler)

// Semaphores, event flags, alarms
NXR_EE_SYSCALL(CreateSema)
NXR_EE_SYSCALL(DeleteSema)
NXR_EE_SYSCALL(interruptDeleteSema)
NXR_EE_SYSCALL(SignalSema)
NXR_EE_SYSCALL(iSignalSema)
NXR_EE_SYSCALL(WaitSema)
NXR_EE_SYSCALL(PollSema)
NXR_EE_SYSCALL(iPollSema)
NXR_EE_SYSCALL(ReferSemaStatus)
NXR_EE_SYSCALL(iReferSemaStatus)
NXR_EE_SYSCALL(CreateEventFlag)
NXR_EE_SYSCALL(DeleteEventFlag)
NXR_EE_SYSCALL(SetEventFlag)
NXR_EE_SYSCALL(iSetEventFlag)
NXR_EE_SYSCALL(ClearEventFlag)
NXR_EE_SYSCALL(iClearEventFlag)
NXR_EE_SYSCALL(WaitEventFlag)
NXR_EE_SYSCALL(PollEventFlag)
NXR_EE_SYSCALL(iPollEventFlag)
NXR_EE_SYSCALL(ReferEventFlagStatus)
NXR_EE_SYSCALL(iReferEventFlagStatus)
NXR_EE_SYSCALL(SetAlarm)
NXR_EE_SYSCALL(iSetAlarm)
NXR_EE_SYSCALL(CancelAlarm)
NXR_EE_SYSCALL(iCancelAlarm)
NXR_EE_SYSCALL(ReleaseAlarm)
NXR_EE_SYSCALL(iReleaseAlarm)
NXR_EE_SYSCALL(InitAlarm)

// Interrupt handlers
NXR_EE_SYSCALL(AddIntcHandler)
NXR_EE_SYSCALL(AddIntcHandler2)
NXR_EE_SYSCALL(AddDmacHandler)
NXR_EE_SYSCALL(AddDmacHandler2)
NXR_EE_SYSCALL(RemoveIntcHandler)
NXR_EE_SYSCALL(RemoveDmacHandler)
NXR_EE_SYSCALL(EnableIntc)
NXR_EE_SYSCALL(iEnableIntc)
NXR_EE_SYSCALL(DisableIntc)
NXR_EE_SYSCALL(iDisableIntc)
NXR_EE_SYSCALL(EnableDmac)
NXR_EE_SYSCALL(iEnableDmac)
NXR_EE_SYSCALL(DisableDmac)
NXR_EE_SYSCALL(iDisableDmac)
NXR_EE_SYSCALL(enableIntcHandlerById)
NXR_EE_SYSCALL(disableIntcHandlerById)
NXR_EE_SYSCALL(enableDmacHandlerById)
NXR_EE_SYSCALL(disableDmacHandlerById)
NXR_EE_SYSCALL(SetVSyncFlag)

// System and memory
NXR_EE_SYSCALL(SetupThread)
NXR_EE_SYSCALL(setupHeapSyscall)
NXR_EE_SYSCALL(EndOfHeap)
NXR_EE_SYSCALL(GetMemorySize)
NXR_EE_SYSCALL(GsSetCrt)
NXR_EE_SYSCALL(SetGsCrt)
NXR_EE_SYSCALL(GsGetIMR)
NXR_EE_SYSCALL(iGsGetIMR)
NXR_EE_SYSCALL(GsPutIMR)
NXR_EE_SYSCALL(iGsPutIMR)
NXR_EE_SYSCALL(GsSetVideoMode)
NXR_EE_SYSCALL(SetSyscall)
NXR_EE_SYSCALL(GetEntryAddress)
NXR_EE_SYSCALL(InitTLB)
NXR_EE_SYSCALL(Copy)
NXR_EE_SYSCALL(findWordInRange)
NXR_EE_SYSCALL(QueryBootMode)
NXR_EE_SYSCALL(ResetEE)
NXR_EE_SYSCALL(SetMemoryMode)
NXR_EE_SYSCALL(EnableCache)
NXR_EE_SYSCALL(DisableCache)
NXR_EE_SYSCALL(FlushCache)
NXR_EE_SYSCALL(iFlushCache)

// OSD configuration
NXR_EE_SYSCALL(GetOsdConfigParam)
NXR_EE_SYSCALL(SetOsdConfigParam)
NXR_EE_SYSCALL(GetOsdConfigParam2)
NXR_EE_SYSCALL(SetOsdConfigParam2)

#undef NXR_EE_SYSCALL

} // namespace ps2_syscalls
