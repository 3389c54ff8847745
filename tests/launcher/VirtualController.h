#pragma once

// A PlayStation 4 controller attached through SDL's virtual joystick (SDL must be initialised with
// its game-controller subsystem). Returns the device index, or -1 with SDL's error set.

#include <SDL2/SDL.h>

namespace nxr::launcher::test {

inline int attachVirtualPs4Controller() {
    SDL_VirtualJoystickDesc pad{};
    pad.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    pad.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    pad.naxes = SDL_CONTROLLER_AXIS_MAX;
    pad.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    pad.vendor_id = 0x054C;  // Sony
    pad.product_id = 0x09CC; // DualShock 4
    pad.name = "Virtual PS4 pad";
    return SDL_JoystickAttachVirtualEx(&pad);
}

} // namespace nxr::launcher::test
