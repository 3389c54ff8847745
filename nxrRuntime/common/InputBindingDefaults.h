#pragma once

// The 24 actions of the emulated pad and their built-in bindings, shared by the launcher (which
// lists and edits them in settings.json) and the main program (which maps host input through them).

#include <array>
#include <string_view>

namespace nxr {

struct InputActionDefault {
    std::string_view action;
    std::string_view keyboard; // empty: no keyboard or mouse binding
    std::string_view gamepad;
};

// In the order the launcher lists them and the pad evaluates them: 16 buttons, then 8 stick
// directions.
inline constexpr std::array<InputActionDefault, 24> kInputActionDefaults = {{
    {"cross", "Space", "a"},
    {"circle", "E", "b"},
    {"square", "Mouse1", "x"},
    {"triangle", "Mouse3", "y"},
    {"l1", "Q", "leftshoulder"},
    {"r1", "R", "rightshoulder"},
    {"l2", "Left Shift", "lefttrigger"},
    {"r2", "Left Ctrl", "righttrigger"},
    {"l3", "", "leftstick"},
    {"r3", "", "rightstick"},
    {"start", "Return", "start"},
    {"select", "Tab", "back"},
    {"dpad_up", "Up", "dpup"},
    {"dpad_down", "Down", "dpdown"},
    {"dpad_left", "Left", "dpleft"},
    {"dpad_right", "Right", "dpright"},
    {"lstick_up", "W", "lefty-"},
    {"lstick_down", "S", "lefty+"},
    {"lstick_left", "A", "leftx-"},
    {"lstick_right", "D", "leftx+"},
    {"rstick_up", "", "righty-"},
    {"rstick_down", "", "righty+"},
    {"rstick_left", "", "rightx-"},
    {"rstick_right", "", "rightx+"},
}};

} // namespace nxr
