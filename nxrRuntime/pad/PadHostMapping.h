#pragma once

// Host keyboard, mouse and gamepads turned into pad inputs: the configurable mapping of the 24
// actions through the bindings of settings.json (or the built-in ones), with the mouse camera on
// the right stick, and the fixed mapping of the host pad reader. Both read the platform layer's
// input snapshot, which the window's event pump refreshes once a frame.

#include "nxrRuntime/pad/PadTypes.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace nxr {
struct RuntimeSettings;
}
namespace nxr::platform {
class Input;
}

namespace nxr::pad {

// Action name to binding text, as the settings file orders it.
using BindingSet = std::map<std::string, std::string>;

struct InputAction {
    std::string_view name;
    bool isStick = false;
    uint16_t mask = 0; // buttons
    int stick = 0;     // sticks: 0 left, 1 right
    int axis = 0;      // 0 X, 1 Y
    float sign = 0.0f;
};

// The 24 actions in evaluation order: 16 buttons, then 8 stick directions.
std::span<const InputAction> inputActions();

// The built-in sets: 18 keyboard-and-mouse bindings (l3, r3 and the right stick have none) and 24
// gamepad bindings.
const BindingSet& defaultKeyboardBindings();
const BindingSet& defaultGamepadBindings();

// The binding of `action` from the settings set when useSettings is set, else from the defaults;
// empty when the set has none.
std::string lookupBinding(const BindingSet& settings, const BindingSet& defaults, bool useSettings,
                          std::string_view action);

// Host key code of a key name (compared in lower case), 0 for none.
int parseKeyName(std::string_view text);
// Gamepad button code of a button name (exact), -1 for none.
int gamepadButtonFromName(std::string_view text);
// Mouse button of "mouse1" to "mouse5" (any case), -1 for anything else.
int mouseButtonFromBinding(std::string_view text);
// (1 + v) * 127.5 rounded half away from zero, v clamped to -1..1.
uint8_t axisToPadByte(float value);

// 0 to 1: a trigger's travel, an axis direction past the dead zone, or a button held.
float gamepadBindingValue(const platform::Input& input, int gamepad, std::string_view text);
// 0 or 1: a mouse button or key held.
float keyboardBindingValue(const platform::Input& input, std::string_view text);

struct StickValues {
    uint8_t& leftX;
    uint8_t& leftY;
    uint8_t& rightX;
    uint8_t& rightY;
};

// Clears the bits of the bound buttons that are held and, with sticks, writes the bytes of each
// stick that is deflected (an idle stick keeps the caller's bytes). Nothing changes while the
// window is not ready. May capture or release the mouse for the camera.
void applyInputBindings(platform::Input& input, const RuntimeSettings& settings, uint16_t& buttons,
                        StickValues sticks, bool withSticks);
// The same on the process's host input and settings.
void applyInputBindings(uint16_t& buttons, uint8_t& leftX, uint8_t& leftY, uint8_t& rightX, uint8_t& rightY,
                        bool withSticks);
void applyBindingsToPadInputs(PadInputs& inputs);

// The host pad reader's fixed mapping: gamepad 0 when connected, else a fixed set of keys. Fills
// 32 bytes (0x01, 0x73, button word, right X, right Y, left X, left Y, zeros) and returns true;
// false, writing nothing, for a null buffer or one under 32 bytes. Port and slot are not used.
bool buildDefaultPadData(const platform::Input& input, int32_t port, int32_t slot, uint8_t* buffer,
                         uint32_t size);

} // namespace nxr::pad
