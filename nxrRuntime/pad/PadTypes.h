#pragma once

// What every pad reply is built from: the active-low button word, the stick bytes and one sampling
// of the host's input.

#include <cstdint>

namespace nxr::pad {

// Button masks of the pad button word. A clear bit is a pressed button; 0xFFFF is nothing pressed.
enum PadButton : uint16_t {
    kPadSelect = 0x0001,
    kPadL3 = 0x0002,
    kPadR3 = 0x0004,
    kPadStart = 0x0008,
    kPadUp = 0x0010,
    kPadRight = 0x0020,
    kPadDown = 0x0040,
    kPadLeft = 0x0080,
    kPadL2 = 0x0100,
    kPadR2 = 0x0200,
    kPadL1 = 0x0400,
    kPadR1 = 0x0800,
    kPadTriangle = 0x1000,
    kPadCircle = 0x2000,
    kPadCross = 0x4000,
    kPadSquare = 0x8000,
};

inline constexpr uint16_t kNoButtons = 0xFFFF;
// 0x00 is full left or up, 0xFF full right or down.
inline constexpr uint8_t kStickCentre = 0x80;

inline constexpr bool isPressed(uint16_t buttons, uint16_t mask) {
    return (buttons & mask) == 0;
}

// One sampling of the inputs; the default value is neutral.
struct PadInputs {
    uint16_t buttons = kNoButtons;
    uint8_t rightX = kStickCentre;
    uint8_t rightY = kStickCentre;
    uint8_t leftX = kStickCentre;
    uint8_t leftY = kStickCentre;

    bool operator==(const PadInputs&) const = default;
};

} // namespace nxr::pad
