#pragma once

// A game controller attached through SDL's virtual joystick, with every standard button and axis
// (SDL's game-controller subsystem must be running). Returns the device index, or -1 with SDL's
// error set.

#include <SDL2/SDL.h>

namespace nxr::test {

inline int attachVirtualGameController() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    return SDL_JoystickAttachVirtualEx(&desc);
}

} // namespace nxr::test
