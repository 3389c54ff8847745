#pragma once

// The graphics library's environment: resetting the GS, the guest's display, drawing, clear and
// double-buffer records filled with defaults, putting them into effect, swapping buffers, the Z
// buffer's page offset and the vertical-blank wait and callback. Display registers are stored into
// the GS privileged registers; drawing registers go through the GS front end one at a time.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>

namespace ps2_stubs {

using nxr::PS2Runtime;
using nxr::R5900Context;

// Where the guest sees the display parameters (sceGsGetGParam): eight bytes in the kernel's part of
// RDRAM, so that the game's scratchpad stays its own. The four bytes of GsDisplayParams, then zeros.
inline constexpr uint32_t kGuestGsParamsAddress = 0x00080000;

// Record sizes in guest memory.
inline constexpr uint32_t kGuestDispEnvBytes = 40;
inline constexpr uint32_t kGuestDrawEnvBytes = 128;
inline constexpr uint32_t kGuestClearBytes = 96;
inline constexpr uint32_t kGuestDBuffBytes = 560;
inline constexpr uint32_t kGuestDBuffDcBytes = 816;

#define NXR_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
NXR_STUB(sceGsResetGraph);
NXR_STUB(sceGsResetPath);
NXR_STUB(sceGsGetGParam);
NXR_STUB(sceGsSetDefDispEnv);
NXR_STUB(sceGsSetDefDrawEnv);
NXR_STUB(sceGsSetDefDrawEnv2);
NXR_STUB(sceGsSetDefClear);
NXR_STUB(sceGsSetDefDBuff);
NXR_STUB(sceGsSetDefDBuffDc);
NXR_STUB(sceGsPutDispEnv);
NXR_STUB(sceGsPutDrawEnv);
NXR_STUB(sceGsSwapDBuff);
NXR_STUB(sceGsSwapDBuffDc);
NXR_STUB(sceGszbufaddr);
NXR_STUB(sceGsSyncV);
NXR_STUB(sceGsSyncVCallback);
#undef NXR_STUB

} // namespace ps2_stubs
