// The game's own socket pad library on the host: sixteen sockets, of which those on port 0, slot 0
// read the pad as an 18-byte state, with the input script applied on top.

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/pad/PadScript.h"
#include "nxrRuntime/pad/PadState.h"
#include "nxrRuntime/pad/PadStubs.h"
#include "nxrRuntime/stubs/StubConventions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace nxr::pad {

namespace {

// A cleared record also says port 0, slot 0, so `used` has to be tested before the other fields
// mean anything.
struct PadSocket {
    bool used = false;
    int32_t port = 0;
    int32_t slot = 0;
    uint32_t bufferAddress = 0; // kept; reads write to the buffer each call names
};

// Guards `sockets`. It is not recursive, so socketOnPad, clearSockets and padSocketPort must not
// be called while it is held.
std::mutex socketMutex;
// The position in this array is the socket number the guest receives, so records must not be moved
// while they are in use.
std::array<PadSocket, kPadSocketCount> sockets;
// The input script's read index: accepted reads of port 0 sockets, never reset.
uint32_t socketReads = 0;

constexpr uint32_t kButtonProfileBytes = 4;
constexpr uint8_t kSocketStateReady = 3;

bool onPad(const PadSocket& s) {
    return s.used && s.port == 0 && s.slot == 0;
}

// Under the socket lock: whether the numbered socket is on the pad.
bool socketOnPad(uint32_t socket) {
    std::lock_guard<std::mutex> lock(socketMutex);
    // The range test comes first and protects the array access. A guest's -1 arrives as 4294967295
    // and fails it.
    return socket < kPadSocketCount && onPad(sockets[socket]);
}

std::span<uint8_t> guestBuffer(uint8_t* rdram, uint32_t address, uint32_t bytes) {
    // The empty span has a null data(), which is what the callers test before they write.
    return address ? nxr::guestSpan(rdram, address, bytes) : std::span<uint8_t>();
}

void clearSockets() {
    std::lock_guard<std::mutex> lock(socketMutex);
    sockets = {};
}

} // namespace

bool padSocketPort(int32_t socket, int32_t* port) {
    std::lock_guard<std::mutex> lock(socketMutex);
    // As an unsigned number a negative socket becomes very large, so one comparison rejects both
    // ends of the range.
    const uint32_t n = static_cast<uint32_t>(socket);
    if (n >= kPadSocketCount || !sockets[n].used)
        return false;
    // The port is stored for a used socket even when the answer is false because it is off the
    // pad; for a free or out-of-range number *port stays untouched.
    if (port)
        *port = sockets[n].port;
    return onPad(sockets[n]);
}

} // namespace nxr::pad

namespace ps2_stubs {

using namespace nxr::pad;

void pad2InitSockets(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    clearSockets();
    setReturnS32(ctx, 1);
}

void pad2EndSockets(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    clearSockets();
    setReturnS32(ctx, 1);
}

void pad2CreateSocket(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime*) {
    int32_t port = 0, slot = 0;
    // Port at offset 4 and slot at offset 8 of the parameters; no parameters: port 0, slot 0.
    const std::span<uint8_t> params = guestBuffer(rdram, argU32(ctx, 0), 12);
    if (params.data()) {
        std::memcpy(&port, params.data() + 4, 4);
        std::memcpy(&slot, params.data() + 8, 4);
    }
    // Held from the search to the assignment, so two creations cannot take the same free record.
    std::lock_guard<std::mutex> lock(socketMutex);
    // The lowest free number wins: with 0 to 5 in use, deleting 3 makes the next creation return
    // 3. Any port and slot are accepted here; a socket off port 0, slot 0 takes up a number but is
    // refused by the state, profile and read calls.
    const auto freeSocket =
        std::find_if(sockets.begin(), sockets.end(), [](const PadSocket& s) { return !s.used; });
    if (freeSocket == sockets.end()) {
        setReturnS32(ctx, -1);
        return;
    }
    *freeSocket = {true, port, slot, argU32(ctx, 1)};
    setReturnS32(ctx, static_cast<int32_t>(freeSocket - sockets.begin()));
}

void pad2DeleteSocket(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    const uint32_t n = argU32(ctx, 0);
    std::lock_guard<std::mutex> lock(socketMutex);
    // A number that was already deleted counts as unused, so deleting it twice gives 1 and then
    // -1.
    if (n >= kPadSocketCount || !sockets[n].used) {
        setReturnS32(ctx, -1);
        return;
    }
    sockets[n] = {};
    setReturnS32(ctx, 1);
}

void pad2SocketReady(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    setReturnS32(ctx, socketOnPad(argU32(ctx, 0)) ? 1 : 0);
}

void pad2SocketConnected(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    setReturnS32(ctx, socketOnPad(argU32(ctx, 0)) ? 1 : 0);
}

void pad2GetState(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime*) {
    const std::span<uint8_t> out = guestBuffer(rdram, argU32(ctx, 1), 1);
    // Both the buffer and the socket are checked before anything is written, so a refused call
    // leaves guest memory as it was.
    if (!out.data() || !socketOnPad(argU32(ctx, 0))) {
        setReturnS32(ctx, -1);
        return;
    }
    out[0] = kSocketStateReady;
    setReturnS32(ctx, 1);
}

void pad2GetButtonProfile(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime*) {
    const std::span<uint8_t> out = guestBuffer(rdram, argU32(ctx, 1), kButtonProfileBytes);
    if (!out.data() || !socketOnPad(argU32(ctx, 0))) {
        setReturnS32(ctx, -1);
        return;
    }
    std::fill(out.begin(), out.end(), uint8_t{0xFF});
    // On success the result is the number of bytes written, 4, where pad2GetState answers 1.
    setReturnS32(ctx, static_cast<int32_t>(kButtonProfileBytes));
}

void pad2Read(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime* runtime) {
    const std::span<uint8_t> buffer = guestBuffer(rdram, argU32(ctx, 1), kPad2DataBytes);
    // A refused read answers 0, not -1 as the state and profile calls do. It also returns before
    // socketReads moves, so it does not shift the script's timing.
    if (!buffer.data() || !socketOnPad(argU32(ctx, 0))) {
        setReturnS32(ctx, 0);
        return;
    }
    PadInputs inputs = readPadInputs(0, 0, runtime);
    // The first accepted read has index 0. The script has to run after the sampling, so that it
    // also presses on top of an override, and before the reply is built, because the pressure
    // bytes are derived from the final button word.
    applyPadScript(inputs.buttons, socketReads++);
    const Pad2Data reply = buildPad2Data(inputs);
    std::copy(reply.begin(), reply.end(), buffer.begin());
    setReturnS32(ctx, static_cast<int32_t>(kPad2DataBytes));
}

} // namespace ps2_stubs
