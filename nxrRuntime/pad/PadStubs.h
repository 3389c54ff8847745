#pragma once

// The guest-callable pad functions: the SDK pad library (scePad) and the game's own socket pad
// library (pad2), each with the common host-stub signature. Guest buffers go through checked
// spans; guest address 0 is no buffer.

#include "nxrRuntime/ee/GuestFunction.h"
#include "nxrRuntime/stubs/SdkNameCatalogue.h"

#include <cstdint>
#include <span>

namespace ps2_stubs {

#define NXR_PAD_STUB(name) void name(uint8_t* rdram, nxr::R5900Context* ctx, nxr::PS2Runtime* runtime)

// ---- PadLibraryStubs.cpp ------------------------------------------------------------------------
NXR_PAD_STUB(scePadInit);
NXR_PAD_STUB(scePadInit2);
NXR_PAD_STUB(scePadEnd);
NXR_PAD_STUB(scePadPortOpen);
NXR_PAD_STUB(scePadPortClose);
NXR_PAD_STUB(scePadRead);
NXR_PAD_STUB(scePadGetState);
NXR_PAD_STUB(scePadGetReqState);
NXR_PAD_STUB(scePadSetReqState);
NXR_PAD_STUB(scePadSetMainMode);
NXR_PAD_STUB(scePadEnterPressMode);
NXR_PAD_STUB(scePadExitPressMode);
NXR_PAD_STUB(scePadSetButtonInfo);
NXR_PAD_STUB(scePadGetButtonMask);
NXR_PAD_STUB(scePadInfoPressMode);
NXR_PAD_STUB(scePadInfoMode);
NXR_PAD_STUB(scePadInfoAct);
NXR_PAD_STUB(scePadInfoComb);
NXR_PAD_STUB(scePadGetDmaStr);
NXR_PAD_STUB(scePadGetFrameCount);
NXR_PAD_STUB(scePadGetModVersion);
NXR_PAD_STUB(scePadGetPortMax);
NXR_PAD_STUB(scePadGetSlotMax);
NXR_PAD_STUB(scePadSetActAlign);
NXR_PAD_STUB(scePadSetActDirect);
NXR_PAD_STUB(scePadSetVrefParam);
NXR_PAD_STUB(scePadSetWarningLevel);
NXR_PAD_STUB(scePadStateIntToStr);
NXR_PAD_STUB(scePadReqIntToStr);

// ---- PadSocketStubs.cpp -------------------------------------------------------------------------
NXR_PAD_STUB(pad2InitSockets);
NXR_PAD_STUB(pad2EndSockets);
NXR_PAD_STUB(pad2CreateSocket);
NXR_PAD_STUB(pad2DeleteSocket);
NXR_PAD_STUB(pad2SocketReady);
NXR_PAD_STUB(pad2SocketConnected);
NXR_PAD_STUB(pad2GetState);
NXR_PAD_STUB(pad2GetButtonProfile);
NXR_PAD_STUB(pad2Read);

#undef NXR_PAD_STUB

} // namespace ps2_stubs

namespace nxr::pad {

inline constexpr uint32_t kPadSocketCount = 16;

// For a used socket 0 to 15: stores its port in *port (when given) and answers whether it is on
// the pad (port 0, slot 0). False for other sockets.
bool padSocketPort(int32_t socket, int32_t* port);

// ---- PadStubTable.cpp ---------------------------------------------------------------------------
std::span<const ps2_stubs::SdkNameEntry> padStubTable();
// Puts padStubTable into the SDK name catalogue; done by the runtime.
void bindPadStubs();

} // namespace nxr::pad
