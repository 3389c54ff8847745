/*
 * Pairs the names of the guest-callable pad functions with the host functions that carry them out.
 * One constant table serves both ways out: padStubTable shows it to readers, and bindPadStubs
 * hands it to installAreaHandlers. A change to a row therefore reaches both, and there is no
 * second list to keep in step.
 */
#include "nxrRuntime/pad/PadStubs.h"

namespace nxr::pad {
namespace {

using ps2_stubs::SdkNameEntry;

// A new stub needs its declaration in PadStubs.h, its definition and a row here; without the row
// the other two compile and the name is just not in the table. The handlers share one signature,
// so the compiler cannot notice a row whose text names one function and whose pointer is another.
constexpr SdkNameEntry kPadStubs[] = {
    {"scePadInit", ps2_stubs::scePadInit},
    {"scePadInit2", ps2_stubs::scePadInit2},
    {"scePadEnd", ps2_stubs::scePadEnd},
    {"scePadPortOpen", ps2_stubs::scePadPortOpen},
    {"scePadPortClose", ps2_stubs::scePadPortClose},
    {"scePadRead", ps2_stubs::scePadRead},
    {"scePadGetState", ps2_stubs::scePadGetState},
    {"scePadGetReqState", ps2_stubs::scePadGetReqState},
    {"scePadSetReqState", ps2_stubs::scePadSetReqState},
    {"scePadSetMainMode", ps2_stubs::scePadSetMainMode},
    {"scePadEnterPressMode", ps2_stubs::scePadEnterPressMode},
    {"scePadExitPressMode", ps2_stubs::scePadExitPressMode},
    {"scePadSetButtonInfo", ps2_stubs::scePadSetButtonInfo},
    {"scePadGetButtonMask", ps2_stubs::scePadGetButtonMask},
    {"scePadInfoPressMode", ps2_stubs::scePadInfoPressMode},
    {"scePadInfoMode", ps2_stubs::scePadInfoMode},
    {"scePadInfoAct", ps2_stubs::scePadInfoAct},
    {"scePadInfoComb", ps2_stubs::scePadInfoComb},
    {"scePadGetDmaStr", ps2_stubs::scePadGetDmaStr},
    {"scePadGetFrameCount", ps2_stubs::scePadGetFrameCount},
    {"scePadGetModVersion", ps2_stubs::scePadGetModVersion},
    {"scePadGetPortMax", ps2_stubs::scePadGetPortMax},
    {"scePadGetSlotMax", ps2_stubs::scePadGetSlotMax},
    {"scePadSetActAlign", ps2_stubs::scePadSetActAlign},
    {"scePadSetActDirect", ps2_stubs::scePadSetActDirect},
    {"scePadSetVrefParam", ps2_stubs::scePadSetVrefParam},
    {"scePadSetWarningLevel", ps2_stubs::scePadSetWarningLevel},
    {"scePadStateIntToStr", ps2_stubs::scePadStateIntToStr},
    {"scePadReqIntToStr", ps2_stubs::scePadReqIntToStr},
    {"pad2GetState", ps2_stubs::pad2GetState},
    {"pad2SocketConnected", ps2_stubs::pad2SocketConnected},
    {"pad2EndSockets", ps2_stubs::pad2EndSockets},
    {"pad2InitSockets", ps2_stubs::pad2InitSockets},
    {"pad2CreateSocket", ps2_stubs::pad2CreateSocket},
    {"pad2DeleteSocket", ps2_stubs::pad2DeleteSocket},
    {"pad2Read", ps2_stubs::pad2Read},
    {"pad2GetButtonProfile", ps2_stubs::pad2GetButtonProfile},
    {"pad2SocketReady", ps2_stubs::pad2SocketReady},
};

} // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run,
// and its length follows the number of rows.
std::span<const SdkNameEntry> padStubTable() {
    return kPadStubs;
}

// The whole table goes over in one call, so the scePad and pad2 names are bound together.
void bindPadStubs() {
    ps2_stubs::installAreaHandlers(kPadStubs);
}

} // namespace nxr::pad
