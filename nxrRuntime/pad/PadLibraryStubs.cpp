// The SDK pad library on the host: the two port records, their modes and the 32-byte reply.

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/pad/PadState.h"
#include "nxrRuntime/pad/PadStubs.h"
#include "nxrRuntime/stubs/StubConventions.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ps2_stubs {

namespace {

using namespace nxr::pad;

int32_t port(const R5900Context* ctx) {
    return argS32(ctx, 0);
}
int32_t slot(const R5900Context* ctx) {
    return argS32(ctx, 1);
}

// The record of a valid port and slot, under the port lock the caller holds.
PadPortState* validPort(const R5900Context* ctx) {
    return padPortState(port(ctx), slot(ctx));
}
// Null stands for a bad port and for a closed one alike, so callers give both the same answer. The
// caller must hold the port lock for as long as it uses the pointer.
PadPortState* openPort(const R5900Context* ctx) {
    PadPortState* p = validPort(ctx);
    return p && p->open ? p : nullptr;
}

// The configuring calls leave a state that scePadGetState reports once.
void commandIssued(PadPortState& p) {
    // The request counts as complete at once, since 0 is the value scePadReqIntToStr names
    // COMPLETE; only the state shows that a command was issued.
    p.requestState = 0;
    p.pendingState = kPadStateExecCmd;
}

// The name in exactly 32 guest bytes: at most 31 characters, zeros after; -1 without a buffer.
void writeName(uint8_t* rdram, R5900Context* ctx, uint32_t address, std::string_view name) {
    const std::span<uint8_t> out = address ? nxr::guestSpan(rdram, address, 32) : std::span<uint8_t>();
    if (out.data() == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    std::fill(out.begin(), out.end(), uint8_t{0});
    // Stopping at 31 keeps the last byte at the zero from the fill, so the guest string is
    // terminated even when the name is cut.
    std::memcpy(out.data(), name.data(), std::min<size_t>(name.size(), 31));
    setReturnS32(ctx, 0);
}

void answer(R5900Context* ctx, int32_t value) {
    setReturnS32(ctx, value);
}

// Shared by the enter and exit calls, which differ only in the flag. A port that is not open
// answers 0 and keeps its mode.
void setPressMode(R5900Context* ctx, bool on) {
    std::lock_guard<std::mutex> lock(padPortLock());
    PadPortState* p = openPort(ctx);
    if (!p) {
        answer(ctx, 0);
        return;
    }
    p->pressure = on;
    commandIssued(*p);
    answer(ctx, 1);
}

} // namespace

void scePadInit(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    resetPadPorts();
    answer(ctx, 1);
}
void scePadInit2(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime* runtime) {
    scePadInit(rdram, ctx, runtime);
}
// Ending the library resets the ports just as starting it does, and likewise answers 1.
void scePadEnd(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime* runtime) {
    scePadInit(rdram, ctx, runtime);
}

void scePadPortOpen(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime*) {
    const uint32_t address = argU32(ctx, 2);
    // Address 0 is an open without a buffer; any other must hold the whole 32-byte reply.
    const std::span<uint8_t> buffer =
        address ? nxr::guestSpan(rdram, address, kPadDataBytes) : std::span<uint8_t>();
    std::lock_guard<std::mutex> lock(padPortLock());
    PadPortState* p = validPort(ctx);
    // Both refusals come before any field is touched, so a failed open leaves the record as it
    // was.
    if (!p || (address != 0 && buffer.data() == nullptr)) {
        answer(ctx, 0);
        return;
    }
    p->open = 1;
    // An open starts without analog or pressure mode and with all 16 mask bits set, so modes from
    // an earlier open do not carry over.
    p->analog = 0;
    p->pressure = 0;
    p->buttonMask = 0xFFFF;
    p->dmaAddress = address;
    p->requestState = 0;
    p->pendingState = 0;
    // For an open without a buffer the span is empty and this does nothing.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    answer(ctx, 1);
}

void scePadPortClose(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortLock());
    PadPortState* p = validPort(ctx);
    if (!p) {
        answer(ctx, 0);
        return;
    }
    // The button mask and buffer address are left in place, so scePadGetButtonMask and
    // scePadGetDmaStr, which accept a closed port, still report them.
    p->open = 0;
    p->pressure = 0;
    p->requestState = 0;
    p->pendingState = 0;
    answer(ctx, 1);
}

void scePadRead(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, 2);
    const std::span<uint8_t> buffer =
        address ? nxr::guestSpan(rdram, address, kPadDataBytes) : std::span<uint8_t>();
    // Unlike in scePadPortOpen, address 0 is a failure here, because the reply needs somewhere to
    // go.
    if (buffer.data() == nullptr) {
        answer(ctx, 0);
        return;
    }
    bool analog = false, pressure = false;
    uint16_t mask = 0xFFFF;
    {
        // This first hold of the lock only copies the modes, so that the sampling below can run
        // without it.
        std::lock_guard<std::mutex> lock(padPortLock());
        const PadPortState* p = openPort(ctx);
        if (!p) {
            answer(ctx, 0);
            return;
        }
        analog = p->analog != 0;
        pressure = p->pressure != 0;
        mask = p->buttonMask;
    }
    // Other pad calls can proceed during sampling. The reply is built from the modes copied above,
    // even if another thread changes them meanwhile.
    const PadSample sample = samplePadInputs(port(ctx), slot(ctx), runtime);
    const PadData reply = buildPadData(sample.inputs, analog, pressure, mask);
    std::copy(reply.begin(), reply.end(), buffer.begin());
    {
        std::lock_guard<std::mutex> lock(padPortLock());
        // The record is looked up again because the lock was released. validPort is enough: a port
        // closed during the sampling still gets its last read recorded.
        if (PadPortState* p = validPort(ctx)) {
            p->lastInputs = sample.inputs;
            p->lastReply = reply;
            ++p->readCount;
            p->lastUsedOverride = sample.source == PadInputSource::Override;
            p->lastUsedHostReader = sample.source == PadInputSource::HostReader;
            p->hasBeenRead = 1;
            p->lastBufferAddress = address;
        }
    }
    answer(ctx, 1);
}

void scePadGetState(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortLock());
    PadPortState* p = openPort(ctx);
    if (!p) {
        answer(ctx, kPadStateDisconnected);
        return;
    }
    // Reading consumes the pending state: after scePadSetMainMode the first call answers
    // kPadStateExecCmd and the next one kPadStateStable.
    const uint32_t pending = p->pendingState;
    p->pendingState = 0;
    answer(ctx, pending != 0 ? static_cast<int32_t>(pending) : kPadStateStable);
}

void scePadGetReqState(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortLock());
    const PadPortState* p = validPort(ctx);
    // A closed port is accepted but answers 0, since closing clears the request state.
    answer(ctx, p ? static_cast<int32_t>(p->requestState) : 0);
}

void scePadSetReqState(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortLock());
    if (PadPortState* p = openPort(ctx)) {
        // Any non-zero argument is stored as 1. commandIssued would not do here, because it resets
        // the request state to 0.
        p->requestState = argU32(ctx, 2) != 0 ? 1 : 0;
        p->pendingState = kPadStateExecCmd;
    }
    // The answer is 1 even when the port is not open and nothing was stored.
    answer(ctx, 1);
}

void scePadSetMainMode(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortLock());
    PadPortState* p = openPort(ctx);
    if (!p) {
        answer(ctx, 0);
        return;
    }
    // Any non-zero mode turns analog on, which changes the id scePadInfoMode reports and is passed
    // to buildPadData at the next read.
    p->analog = argU32(ctx, 2) != 0;
    commandIssued(*p);
    answer(ctx, 1);
}

void scePadEnterPressMode(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    setPressMode(ctx, true);
}

void scePadExitPressMode(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    setPressMode(ctx, false);
}

void scePadSetButtonInfo(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortLock());
    if (PadPortState* p = openPort(ctx)) {
        // Keeps the low 16 bits, one for each button: 0x1FFFF becomes 0xFFFF.
        p->buttonMask = static_cast<uint16_t>(argU32(ctx, 2));
        commandIssued(*p);
    }
    answer(ctx, 1);
}

void scePadGetButtonMask(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortLock());
    const PadPortState* p = validPort(ctx);
    // A bad port answers with the same full mask that an open sets.
    answer(ctx, p ? p->buttonMask : 0xFFFF);
}

void scePadInfoPressMode(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortLock());
    // Tells whether the port is open, not whether pressure mode is switched on.
    answer(ctx, openPort(ctx) ? 1 : 0);
}

void scePadInfoMode(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortLock());
    const PadPortState* p = openPort(ctx);
    if (!p) {
        answer(ctx, 0);
        return;
    }
    // The id follows the analog flag, so it changes as soon as scePadSetMainMode has run.
    const int32_t id = p->analog ? 7 : 4;
    const int32_t term = argS32(ctx, 2);
    const int32_t index = argS32(ctx, 3);
    switch (term) {
        case 1:
        case 2:
            answer(ctx, id);
            return;
        case 4:
            // Index -1 answers the number of modes, 1; index 0 gives the current id and other
            // indexes give 0. A guest walking the list therefore finds just the mode in force.
            answer(ctx, index == -1 ? 1 : index == 0 ? id : 0);
            return;
        default:
            answer(ctx, 0);
            return;
    }
}

void scePadInfoAct(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortLock());
    if (!openPort(ctx)) {
        answer(ctx, 0);
        return;
    }
    const int32_t actuator = argS32(ctx, 2);
    // A negative actuator asks for the count, which is 2; actuators 0 and 1 answer 1, and higher
    // numbers answer 0.
    answer(ctx, actuator < 0 ? 2 : actuator <= 1 ? 1 : 0);
}

void scePadInfoComb(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    answer(ctx, 0);
}

void scePadGetDmaStr(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortLock());
    if (const PadPortState* p = validPort(ctx)) {
        // This is the address given to scePadPortOpen, so it can be 0 for a port opened without a
        // buffer.
        answer(ctx, static_cast<int32_t>(p->dmaAddress));
        return;
    }
    // Nothing is written: a2's value stands as the result.
    ctx->r[nxr::kRegV0] = ctx->r[nxr::kRegA0 + 2];
}

void scePadGetFrameCount(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    setReturnU32(ctx, nextPadFrameCount());
}

void scePadGetModVersion(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    answer(ctx, 0x200);
}
void scePadGetPortMax(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    answer(ctx, static_cast<int32_t>(kPadPortCount));
}
void scePadGetSlotMax(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    answer(ctx, 1);
}
void scePadSetActAlign(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    // The actuator calls report success without reading their arguments or checking the port, so a
    // guest's vibration request goes no further.
    answer(ctx, 1);
}
void scePadSetActDirect(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    answer(ctx, 1);
}
void scePadSetVrefParam(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    answer(ctx, 1);
}
void scePadSetWarningLevel(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    answer(ctx, 0);
}

void scePadStateIntToStr(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime*) {
    // Stays in place for a code that none of the cases below names.
    std::string_view name = "UNKNOWN";
    switch (argS32(ctx, 0)) {
        case kPadStateStable:
            name = "STABLE";
            break;
        case kPadStateFindPad:
            name = "FINDPAD";
            break;
        case kPadStateExecCmd:
            name = "EXECCMD";
            break;
        case kPadStateDisconnected:
            name = "DISCONNECTED";
            break;
        default:
            break;
    }
    writeName(rdram, ctx, argU32(ctx, 1), name);
}

void scePadReqIntToStr(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime*) {
    // Only 0 is named COMPLETE; any other value, even one scePadGetReqState does not return, is
    // named BUSY.
    writeName(rdram, ctx, argU32(ctx, 1), argS32(ctx, 0) == 0 ? "COMPLETE" : "BUSY");
}

} // namespace ps2_stubs
