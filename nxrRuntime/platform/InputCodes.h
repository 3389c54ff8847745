#pragma once

// Host input codes. The numbers are the ones the settings, the pad mapping and the window loop are
// written against (a key code names a physical key by its place on a US keyboard), so they are kept
// exactly; each platform backend maps its own key and button identifiers onto them.

namespace nxr::platform {

enum KeyCode : int {
    KeyNull = 0,
    KeySpace = 32,
    KeyApostrophe = 39,
    KeyComma = 44,
    KeyMinus = 45,
    KeyPeriod = 46,
    KeySlash = 47,
    KeyZero = 48, // digits 48..57
    KeyNine = 57,
    KeySemicolon = 59,
    KeyEqual = 61,
    KeyA = 65, // letters 65..90
    KeyZ = 90,
    KeyLeftBracket = 91,
    KeyBackslash = 92,
    KeyRightBracket = 93,
    KeyGrave = 96,
    KeyEscape = 256,
    KeyEnter = 257,
    KeyTab = 258,
    KeyBackspace = 259,
    KeyInsert = 260,
    KeyDelete = 261,
    KeyRight = 262,
    KeyLeft = 263,
    KeyDown = 264,
    KeyUp = 265,
    KeyPageUp = 266,
    KeyPageDown = 267,
    KeyHome = 268,
    KeyEnd = 269,
    KeyCapsLock = 280,
    KeyScrollLock = 281,
    KeyNumLock = 282,
    KeyPrintScreen = 283,
    KeyPause = 284,
    KeyF1 = 290, // F1..F12 are 290..301
    KeyF12 = 301,
    KeyKp0 = 320, // keypad digits 320..329
    KeyKp9 = 329,
    KeyKpDecimal = 330,
    KeyKpDivide = 331,
    KeyKpMultiply = 332,
    KeyKpSubtract = 333,
    KeyKpAdd = 334,
    KeyKpEnter = 335,
    KeyKpEqual = 336,
    KeyLeftShift = 340,
    KeyLeftControl = 341,
    KeyLeftAlt = 342,
    KeyLeftSuper = 343,
    KeyRightShift = 344,
    KeyRightControl = 345,
    KeyRightAlt = 346,
    KeyRightSuper = 347,
    KeyMenu = 348,
};
inline constexpr int kKeyCodeCount = 349;

enum MouseButton : int {
    MouseLeft = 0,
    MouseRight = 1,
    MouseMiddle = 2,
    MouseSide = 3,
    MouseExtra = 4,
};
inline constexpr int kMouseButtonCount = 5;

// Buttons are named by position: "right face down" is A on an Xbox pad, cross on a PlayStation pad.
enum GamepadButton : int {
    GamepadUnknown = 0,
    GamepadLeftFaceUp = 1,
    GamepadLeftFaceRight = 2,
    GamepadLeftFaceDown = 3,
    GamepadLeftFaceLeft = 4,
    GamepadRightFaceUp = 5,
    GamepadRightFaceRight = 6,
    GamepadRightFaceDown = 7,
    GamepadRightFaceLeft = 8,
    GamepadLeftTrigger1 = 9,
    GamepadLeftTrigger2 = 10,
    GamepadRightTrigger1 = 11,
    GamepadRightTrigger2 = 12,
    GamepadMiddleLeft = 13,
    GamepadMiddle = 14,
    GamepadMiddleRight = 15,
    GamepadLeftThumb = 16,
    GamepadRightThumb = 17,
};
inline constexpr int kGamepadButtonCount = 18;

// Sticks read -1..1; triggers read -1 at rest and 1 fully pressed.
enum GamepadAxis : int {
    GamepadAxisLeftX = 0,
    GamepadAxisLeftY = 1,
    GamepadAxisRightX = 2,
    GamepadAxisRightY = 3,
    GamepadAxisLeftTrigger = 4,
    GamepadAxisRightTrigger = 5,
};
inline constexpr int kGamepadAxisCount = 6;
inline constexpr int kGamepadCount = 4;

} // namespace nxr::platform
