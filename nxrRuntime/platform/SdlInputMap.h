#pragma once

// Translation of SDL's key, mouse and game-controller identifiers into the layer's input codes.
// Internal to the SDL backend (and its tests).

#include <SDL2/SDL.h>

namespace nxr::platform::sdl {

// KeyNull for a scancode without a key code.
int keyCodeFromScancode(SDL_Scancode scancode);
// SDL_SCANCODE_UNKNOWN for a code without a key.
SDL_Scancode scancodeFromKeyCode(int key);
// -1 for a button without a code.
int mouseButtonFromSdl(Uint8 button);
// GamepadUnknown for a controller button without a code.
int gamepadButtonFromSdl(SDL_GameControllerButton button);

} // namespace nxr::platform::sdl
