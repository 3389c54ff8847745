#pragma once

// The emulated pad ports: the two port records the SDK pad library keeps, the host-side override,
// the input sampling both pad libraries share, and the reply buffers built from a sampling.

#include "nxrRuntime/pad/PadTypes.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace nxr {
class PS2Runtime;
}

namespace nxr::pad {

inline constexpr uint32_t kPadPortCount = 2;
inline constexpr uint32_t kPadDataBytes = 32;
inline constexpr uint32_t kPad2DataBytes = 18;

using PadData = std::array<uint8_t, kPadDataBytes>;
using Pad2Data = std::array<uint8_t, kPad2DataBytes>;

// States as scePadGetState reports them.
enum PadState : int32_t {
    kPadStateDisconnected = 0,
    kPadStateFindPad = 1,
    kPadStateExecCmd = 5,
    kPadStateStable = 6,
};

struct PadPortState {
    uint8_t open = 0;
    uint8_t analog = 0;   // reply byte 1: 0x73 when set, else 0x41
    uint8_t pressure = 0; // pressure bytes report pressed buttons
    uint8_t lastUsedOverride = 0;
    uint8_t lastUsedHostReader = 0;
    uint8_t hasBeenRead = 0;
    uint16_t buttonMask = 0xFFFF; // buttons that report pressure
    uint32_t dmaAddress = 0;
    uint32_t requestState = 0;
    uint32_t pendingState = 0; // reported once by scePadGetState when not 0
    PadInputs lastInputs;
    PadData lastReply{};
    uint32_t readCount = 0;
    uint32_t lastBufferAddress = 0;
};

struct PadDebugSnapshot {
    bool overrideActive = false;
    PadInputs overrideInputs;
    struct Port {
        uint8_t open = 0, analog = 0, pressure = 0, lastUsedOverride = 0, lastUsedHostReader = 0,
                hasBeenRead = 0;
        uint16_t buttonMask = 0xFFFF;
        PadInputs lastInputs;
        uint32_t dmaAddress = 0;
        uint32_t requestState = 0;
        uint32_t readCount = 0;
        uint32_t lastBufferAddress = 0;
        PadData lastReply{};
    };
    std::array<Port, kPadPortCount> ports;
};

// Where a sampling took its inputs from.
enum class PadInputSource { Override, HostReader, Bindings };

struct PadSample {
    PadInputs inputs;
    PadInputSource source = PadInputSource::Bindings;
};

// ---- PadState.cpp -----------------------------------------------------------------------------

// The override while it is active, else the host input through the configured bindings. Both
// ports get the same host input.
PadSample samplePadInputs(int32_t port, int32_t slot, PS2Runtime* runtime);
PadInputs readPadInputs(int32_t port, int32_t slot, PS2Runtime* runtime);

void setPadOverride(uint16_t buttons, uint8_t leftX, uint8_t leftY, uint8_t rightX, uint8_t rightY);
void clearPadOverride();

// Both ports back to their reset value.
void resetPadPorts();
// The port's record, or null for a port other than 0 and 1 or a slot other than 0. The caller
// holds the port lock (padPortLock) while it uses the record.
PadPortState* padPortState(int32_t port, int32_t slot);
PadDebugSnapshot padDebugSnapshot();
// The pad frame counter's value before this increment.
uint32_t nextPadFrameCount();

// The port lock: guards both port records.
std::mutex& padPortLock();

// The SDK reply: mode byte, button word, sticks, the twelve pressure bytes, zeros.
PadData buildPadData(const PadInputs& inputs, bool analog, bool pressure, uint16_t buttonMask);
// The socket reply: button word, sticks, then 0xFF for each pressed pressure-capable button.
Pad2Data buildPad2Data(const PadInputs& inputs);

} // namespace nxr::pad
