#pragma once

// The SDK kernel library's small calls (interrupt mask, exit, process id, device resets) and the
// debug channel. None emulates hardware: each answers a fixed result, stops the run, does nothing,
// or reports itself as unimplemented.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>

namespace ps2_stubs {

using nxr::PS2Runtime;
using nxr::R5900Context;

#define NXR_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
NXR_STUB(builtin_set_imask);
NXR_STUB(exit);
NXR_STUB(getpid);
NXR_STUB(sceDevVif0Reset);
NXR_STUB(sceDevVu0Reset);
NXR_STUB(sceIDC);
NXR_STUB(sceSDC);
NXR_STUB(sceSetBrokenLink);
NXR_STUB(sceSetPtm);
NXR_STUB(sceDeci2Open);
NXR_STUB(sceDeci2Close);
NXR_STUB(sceDeci2ReqSend);
NXR_STUB(sceDeci2Poll);
NXR_STUB(sceDeci2ExRecv);
NXR_STUB(sceDeci2ExSend);
NXR_STUB(sceDeci2ExReqSend);
NXR_STUB(sceDeci2ExLock);
NXR_STUB(sceDeci2ExUnLock);
#undef NXR_STUB

} // namespace ps2_stubs

namespace ps2_syscalls {

// Kernel calls 124 and -124: the debug channel is absent, and the call changes no register.
void Deci2Call(uint8_t* rdram, nxr::R5900Context* ctx, nxr::PS2Runtime* runtime);

} // namespace ps2_syscalls
