/*
 * Translates SDL scancodes to the layer's key codes and back, and SDL mouse and controller buttons
 * to the layer's codes. A table indexed by key code is built at compile time from a list of pairs
 * and a few regular runs. The reverse table is derived from it, so a key added to the first
 * appears in both directions. The key lookups check their range and read these constant tables,
 * while the button functions are plain switches. Nothing here holds mutable state, so the calls
 * need no order and no lock.
 */
#include "nxrRuntime/platform/SdlInputMap.h"

#include "nxrRuntime/platform/InputCodes.h"

#include <array>
#include <utility>

namespace nxr::platform::sdl {

namespace {

// A pair for a key that the counting loops in buildKeyToScancode do not reach.
struct KeyRow {
    int key;
    SDL_Scancode scancode;
};

// Scancodes name physical keys by their US-layout place, as the key codes do.
constexpr KeyRow kNamedKeys[] = {
    {KeySpace, SDL_SCANCODE_SPACE},
    {KeyApostrophe, SDL_SCANCODE_APOSTROPHE},
    {KeyComma, SDL_SCANCODE_COMMA},
    {KeyMinus, SDL_SCANCODE_MINUS},
    {KeyPeriod, SDL_SCANCODE_PERIOD},
    {KeySlash, SDL_SCANCODE_SLASH},
    {KeyZero, SDL_SCANCODE_0},
    {KeySemicolon, SDL_SCANCODE_SEMICOLON},
    {KeyEqual, SDL_SCANCODE_EQUALS},
    {KeyLeftBracket, SDL_SCANCODE_LEFTBRACKET},
    {KeyBackslash, SDL_SCANCODE_BACKSLASH},
    {KeyRightBracket, SDL_SCANCODE_RIGHTBRACKET},
    {KeyGrave, SDL_SCANCODE_GRAVE},
    {KeyEscape, SDL_SCANCODE_ESCAPE},
    {KeyEnter, SDL_SCANCODE_RETURN},
    {KeyTab, SDL_SCANCODE_TAB},
    {KeyBackspace, SDL_SCANCODE_BACKSPACE},
    {KeyInsert, SDL_SCANCODE_INSERT},
    {KeyDelete, SDL_SCANCODE_DELETE},
    {KeyRight, SDL_SCANCODE_RIGHT},
    {KeyLeft, SDL_SCANCODE_LEFT},
    {KeyDown, SDL_SCANCODE_DOWN},
    {KeyUp, SDL_SCANCODE_UP},
    {KeyPageUp, SDL_SCANCODE_PAGEUP},
    {KeyPageDown, SDL_SCANCODE_PAGEDOWN},
    {KeyHome, SDL_SCANCODE_HOME},
    {KeyEnd, SDL_SCANCODE_END},
    {KeyCapsLock, SDL_SCANCODE_CAPSLOCK},
    {KeyScrollLock, SDL_SCANCODE_SCROLLLOCK},
    {KeyNumLock, SDL_SCANCODE_NUMLOCKCLEAR},
    {KeyPrintScreen, SDL_SCANCODE_PRINTSCREEN},
    {KeyPause, SDL_SCANCODE_PAUSE},
    {KeyKp0, SDL_SCANCODE_KP_0},
    {KeyKpDecimal, SDL_SCANCODE_KP_PERIOD},
    {KeyKpDivide, SDL_SCANCODE_KP_DIVIDE},
    {KeyKpMultiply, SDL_SCANCODE_KP_MULTIPLY},
    {KeyKpSubtract, SDL_SCANCODE_KP_MINUS},
    {KeyKpAdd, SDL_SCANCODE_KP_PLUS},
    {KeyKpEnter, SDL_SCANCODE_KP_ENTER},
    {KeyKpEqual, SDL_SCANCODE_KP_EQUALS},
    {KeyLeftShift, SDL_SCANCODE_LSHIFT},
    {KeyLeftControl, SDL_SCANCODE_LCTRL},
    {KeyLeftAlt, SDL_SCANCODE_LALT},
    {KeyLeftSuper, SDL_SCANCODE_LGUI},
    {KeyRightShift, SDL_SCANCODE_RSHIFT},
    {KeyRightControl, SDL_SCANCODE_RCTRL},
    {KeyRightAlt, SDL_SCANCODE_RALT},
    {KeyRightSuper, SDL_SCANCODE_RGUI},
    {KeyMenu, SDL_SCANCODE_APPLICATION},
};

// Evaluated at compile time, where an index outside the array is a compile error, so each key code
// used here has to lie below kKeyCodeCount.
constexpr std::array<SDL_Scancode, kKeyCodeCount> buildKeyToScancode() {
    std::array<SDL_Scancode, kKeyCodeCount> table{};
    // Codes that no later step fills must read as SDL_SCANCODE_UNKNOWN, because buildScancodeToKey
    // skips entries by that value.
    for (auto& entry : table)
        entry = SDL_SCANCODE_UNKNOWN;
    for (const KeyRow& row : kNamedKeys)
        table[row.key] = row.scancode;
    // SDL orders the digit row 1..9, 0 and the keypad 1..9, 0; letters and F1..F12 run in order.
    for (int i = 1; i <= 9; ++i) {
        // For i = 3 this gives SDL_SCANCODE_1 + 2, which is the 3 key. Counting from zero would be
        // wrong because SDL puts 0 after 9, so KeyZero and KeyKp0 come from kNamedKeys.
        table[KeyZero + i] = static_cast<SDL_Scancode>(SDL_SCANCODE_1 + i - 1);
        table[KeyKp0 + i] = static_cast<SDL_Scancode>(SDL_SCANCODE_KP_1 + i - 1);
    }
    for (int i = 0; i < 26; ++i)
        table[KeyA + i] = static_cast<SDL_Scancode>(SDL_SCANCODE_A + i);
    for (int i = 0; i < 12; ++i)
        table[KeyF1 + i] = static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i);
    return table;
}

constexpr auto kKeyToScancode = buildKeyToScancode();

// Inverts kKeyToScancode, which therefore has to be defined first. Scancodes that no key claims
// keep the initial 0, so the lookup relies on KeyNull being 0. If two key codes shared a scancode,
// the higher code would win, since the loop ascends.
constexpr std::array<short, SDL_NUM_SCANCODES> buildScancodeToKey() {
    std::array<short, SDL_NUM_SCANCODES> table{};
    for (int key = 0; key < kKeyCodeCount; ++key) {
        // Without this test every code that has no key would write itself into the entry for
        // SDL_SCANCODE_UNKNOWN.
        if (kKeyToScancode[key] != SDL_SCANCODE_UNKNOWN)
            table[kKeyToScancode[key]] = static_cast<short>(key);
    }
    return table;
}

constexpr auto kScancodeToKey = buildScancodeToKey();

} // namespace

int keyCodeFromScancode(SDL_Scancode scancode) {
    // SDL_NUM_SCANCODES is the length of the table, so that value itself is already out of range.
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES)
        return KeyNull;
    return kScancodeToKey[scancode];
}

SDL_Scancode scancodeFromKeyCode(int key) {
    if (key < 0 || key >= kKeyCodeCount)
        return SDL_SCANCODE_UNKNOWN;
    return kKeyToScancode[key];
}

// SDL numbers left, middle and right as 1, 2 and 3, so the cases pair buttons by role instead of
// computing a code from the number.
int mouseButtonFromSdl(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return MouseLeft;
        case SDL_BUTTON_RIGHT:
            return MouseRight;
        case SDL_BUTTON_MIDDLE:
            return MouseMiddle;
        case SDL_BUTTON_X1:
            return MouseSide;
        case SDL_BUTTON_X2:
            return MouseExtra;
        default:
            return -1;
    }
}

// Face buttons are paired by position: A is the lower one, B the right, X the left and Y the
// upper. Window::Impl::readPad runs through all SDL buttons and skips those that end in the
// default case.
int gamepadButtonFromSdl(SDL_GameControllerButton button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A:
            return GamepadRightFaceDown;
        case SDL_CONTROLLER_BUTTON_B:
            return GamepadRightFaceRight;
        case SDL_CONTROLLER_BUTTON_X:
            return GamepadRightFaceLeft;
        case SDL_CONTROLLER_BUTTON_Y:
            return GamepadRightFaceUp;
        case SDL_CONTROLLER_BUTTON_BACK:
            return GamepadMiddleLeft;
        case SDL_CONTROLLER_BUTTON_GUIDE:
            return GamepadMiddle;
        case SDL_CONTROLLER_BUTTON_START:
            return GamepadMiddleRight;
        case SDL_CONTROLLER_BUTTON_LEFTSTICK:
            return GamepadLeftThumb;
        case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
            return GamepadRightThumb;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
            return GamepadLeftTrigger1;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
            return GamepadRightTrigger1;
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            return GamepadLeftFaceUp;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            return GamepadLeftFaceDown;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            return GamepadLeftFaceLeft;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            return GamepadLeftFaceRight;
        default:
            return GamepadUnknown;
    }
}

} // namespace nxr::platform::sdl
