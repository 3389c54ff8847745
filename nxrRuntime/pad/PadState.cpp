/*
 * Samples the pad's inputs, turns them into reply bytes, and keeps the port records and the
 * override that go with them. A sampling comes from the override or from the bindings as one
 * PadInputs value, which buildPadData or buildPad2Data then lays out for its library. Records and
 * override have a mutex each, and no function here holds both at once, so there is no lock order
 * to keep. padPortState hands out a bare pointer into the shared records, which is why the port
 * lock is available to callers.
 */
#include "nxrRuntime/pad/PadState.h"

#include "nxrRuntime/pad/PadHostMapping.h"

#include <atomic>

namespace nxr::pad {

namespace {

// The flag is separate from the inputs because a neutral override is a real one: it holds the pad
// at rest whatever the host input says.
struct PadOverride {
    bool active = false;
    PadInputs inputs;
};

std::mutex portMutex;
std::array<PadPortState, kPadPortCount> ports;
std::mutex overrideMutex;
PadOverride padOverride;
// Atomic, so it needs neither mutex; after 4294967295 it goes on from 0.
std::atomic<uint32_t> frameCounter{0};

// Reply bytes 8 to 19 of the SDK reply and 6 to 17 of the socket reply.
constexpr uint16_t kPadDataPressureOrder[12] = {kPadRight,    kPadLeft,   kPadUp,    kPadDown,
                                                kPadTriangle, kPadCircle, kPadCross, kPadSquare,
                                                kPadL1,       kPadL2,     kPadR1,    kPadR2};
// Differs from the order above in two places: L2 and R1 are swapped. R1 is therefore byte 8 + 10 =
// 18 of the SDK reply but byte 6 + 9 = 15 of the socket reply.
constexpr uint16_t kPad2DataPressureOrder[12] = {kPadRight,    kPadLeft,   kPadUp,    kPadDown,
                                                 kPadTriangle, kPadCircle, kPadCross, kPadSquare,
                                                 kPadL1,       kPadR1,     kPadL2,    kPadR2};

// The button word (low byte first), then right X, right Y, left X, left Y: six bytes both replies share.
void writeButtonsAndSticks(const PadInputs& inputs, uint8_t* out) {
    // Splitting by shifts gives the same bytes on any host byte order: cross alone pressed is
    // 0xBFFF and is written as FF BF.
    out[0] = static_cast<uint8_t>(inputs.buttons);
    out[1] = static_cast<uint8_t>(inputs.buttons >> 8);
    out[2] = inputs.rightX;
    out[3] = inputs.rightY;
    out[4] = inputs.leftX;
    out[5] = inputs.leftY;
}

} // namespace

std::mutex& padPortLock() {
    // Given out by reference so that a caller can keep it over several steps on a record.
    // resetPadPorts and padDebugSnapshot take it themselves and must not be called while it is
    // held.
    return portMutex;
}

PadSample samplePadInputs(int32_t, int32_t, PS2Runtime*) {
    PadSample sample;
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (padOverride.active) {
            // The override replaces the whole sampling, sticks included; it is not merged with the
            // host input.
            sample.inputs = padOverride.inputs;
            sample.source = PadInputSource::Override;
            return sample;
        }
    }
    // The configured bindings drive the pad, also with a runtime: the launcher edits them, so the
    // fixed mapping of the host pad reader is not asked first.
    applyBindingsToPadInputs(sample.inputs);
    sample.source = PadInputSource::Bindings;
    return sample;
}

PadInputs readPadInputs(int32_t port, int32_t slot, PS2Runtime* runtime) {
    return samplePadInputs(port, slot, runtime).inputs;
}

void setPadOverride(uint16_t buttons, uint8_t leftX, uint8_t leftY, uint8_t rightX, uint8_t rightY) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    padOverride.active = true;
    // The parameters name the left stick first, PadInputs the right stick, so the order changes
    // here.
    padOverride.inputs = {buttons, rightX, rightY, leftX, leftY};
}

void clearPadOverride() {
    std::lock_guard<std::mutex> lock(overrideMutex);
    padOverride = {};
}

void resetPadPorts() {
    std::lock_guard<std::mutex> lock(portMutex);
    // The records are overwritten in place, so a pointer from padPortState stays valid but then
    // shows the reset values.
    ports = {};
}

PadPortState* padPortState(int32_t port, int32_t slot) {
    // The cast makes a negative port very large, so -1 fails the same comparison as 2.
    if (static_cast<uint32_t>(port) >= kPadPortCount || slot != 0)
        return nullptr;
    return &ports[static_cast<uint32_t>(port)];
}

PadDebugSnapshot padDebugSnapshot() {
    PadDebugSnapshot snapshot;
    {
        // The inner scope ends this lock before the port lock is taken. Each half of the snapshot
        // is consistent in itself, but the two may be from slightly different moments.
        std::lock_guard<std::mutex> lock(overrideMutex);
        snapshot.overrideActive = padOverride.active;
        snapshot.overrideInputs = padOverride.inputs;
    }
    std::lock_guard<std::mutex> lock(portMutex);
    for (uint32_t i = 0; i < kPadPortCount; ++i) {
        const PadPortState& p = ports[i];
        PadDebugSnapshot::Port& out = snapshot.ports[i];
        out.open = p.open;
        out.analog = p.analog;
        out.pressure = p.pressure;
        out.lastUsedOverride = p.lastUsedOverride;
        out.lastUsedHostReader = p.lastUsedHostReader;
        out.hasBeenRead = p.hasBeenRead;
        out.buttonMask = p.buttonMask;
        out.lastInputs = p.lastInputs;
        out.dmaAddress = p.dmaAddress;
        out.requestState = p.requestState;
        out.readCount = p.readCount;
        out.lastBufferAddress = p.lastBufferAddress;
        out.lastReply = p.lastReply;
    }
    return snapshot;
}

uint32_t nextPadFrameCount() {
    return frameCounter.fetch_add(1);
}

PadData buildPadData(const PadInputs& inputs, bool analog, bool pressure, uint16_t buttonMask) {
    // Starting from zeros settles byte 0 and bytes 20 to 31, which nothing below writes.
    PadData data{};
    data[1] = analog ? 0x73 : 0x41;
    writeButtonsAndSticks(inputs, &data[2]);
    for (int i = 0; i < 12; ++i) {
        const uint16_t mask = kPadDataPressureOrder[i];
        // The two words have opposite senses: a set bit in `buttonMask` lets a button report, a
        // clear bit in `inputs.buttons` means pressed. With pressure on and cross pressed, byte 8
        // + 6 = 14 is 0xFF; with a buttonMask of 0xBFFF it stays 0.
        const bool reports = pressure && (buttonMask & mask) != 0 && isPressed(inputs.buttons, mask);
        data[8 + i] = reports ? 0xFF : 0x00;
    }
    return data;
}

Pad2Data buildPad2Data(const PadInputs& inputs) {
    Pad2Data data{};
    // Six shared bytes and twelve pressure bytes fill all 18. There is no mode byte, so everything
    // sits two bytes earlier than in the SDK reply.
    writeButtonsAndSticks(inputs, &data[0]);
    for (int i = 0; i < 12; ++i)
        data[6 + i] = isPressed(inputs.buttons, kPad2DataPressureOrder[i]) ? 0xFF : 0x00;
    return data;
}

} // namespace nxr::pad
