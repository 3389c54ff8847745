/*
 * Rates how far each action is held from 0 to 1, taking the largest value over the connected
 * gamepads and, when enabled, the keyboard and mouse. Those values then clear bits in an
 * active-low button word or add up to stick axes, which become bytes at the end. Binding texts are
 * parsed to host codes at each use, so nothing is cached between calls. Mouse movement joins the
 * right stick before the bytes are made, and only while the cursor is captured. A separate path
 * with fixed codes fills a raw 32-byte reply without looking at bindings or settings.
 */
#include "nxrRuntime/pad/PadHostMapping.h"

#include "nxrRuntime/common/InputBindingDefaults.h"
#include "nxrRuntime/common/RuntimeSettings.h"
#include "nxrRuntime/platform/Input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace nxr::pad {

namespace {

using namespace nxr::platform;

// After the name come isStick, mask, stick, axis and sign. Stick rows leave the mask at 0 and are
// told apart by their axis and sign: lstick_up is stick 0, axis 1, sign -1, so held fully it gives
// -1 and ends as byte 0.
constexpr std::array<InputAction, 24> kInputActions = {{
    {"cross", false, kPadCross},
    {"circle", false, kPadCircle},
    {"square", false, kPadSquare},
    {"triangle", false, kPadTriangle},
    {"l1", false, kPadL1},
    {"r1", false, kPadR1},
    {"l2", false, kPadL2},
    {"r2", false, kPadR2},
    {"l3", false, kPadL3},
    {"r3", false, kPadR3},
    {"start", false, kPadStart},
    {"select", false, kPadSelect},
    {"dpad_up", false, kPadUp},
    {"dpad_down", false, kPadDown},
    {"dpad_left", false, kPadLeft},
    {"dpad_right", false, kPadRight},
    {"lstick_up", true, 0, 0, 1, -1.0f},
    {"lstick_down", true, 0, 0, 1, 1.0f},
    {"lstick_left", true, 0, 0, 0, -1.0f},
    {"lstick_right", true, 0, 0, 0, 1.0f},
    {"rstick_up", true, 0, 1, 1, -1.0f},
    {"rstick_down", true, 0, 1, 1, 1.0f},
    {"rstick_left", true, 0, 1, 0, -1.0f},
    {"rstick_right", true, 0, 1, 0, 1.0f},
}};

// Applies to axis directions in bindings; triggers and the mouse do not pass through it. Values
// past it are not rescaled, so an axis jumps from 0 straight to 0.15.
constexpr float kAxisDeadZone = 0.15f;
// Also lets an analog source drive a button: a trigger or stick direction bound to one presses it
// from half travel on.
constexpr float kPressedValue = 0.5f;
// Stick deflection for one unit of mouse movement at sensitivity 1, so a delta of 12.5 units
// reaches full deflection.
constexpr float kMouseCameraScale = 0.08f;
constexpr float kMinSensitivity = 0.1f;
constexpr float kMaxSensitivity = 5.0f;

// The two analog triggers are absent because gamepadBindingValue handles their names before it
// searches here.
constexpr std::pair<std::string_view, int> kGamepadButtonNames[] = {
    {"a", GamepadRightFaceDown},
    {"b", GamepadRightFaceRight},
    {"x", GamepadRightFaceLeft},
    {"y", GamepadRightFaceUp},
    {"leftshoulder", GamepadLeftTrigger1},
    {"rightshoulder", GamepadRightTrigger1},
    {"leftstick", GamepadLeftThumb},
    {"rightstick", GamepadRightThumb},
    {"start", GamepadMiddleRight},
    {"back", GamepadMiddleLeft},
    {"guide", GamepadMiddle},
    {"dpup", GamepadLeftFaceUp},
    {"dpdown", GamepadLeftFaceDown},
    {"dpleft", GamepadLeftFaceLeft},
    {"dpright", GamepadLeftFaceRight},
};

// Names must be in lower case, since parseKeyName lowers its text before searching. Letters,
// digits, f1 to f12 and the keypad digits are computed there and need no row.
constexpr std::pair<std::string_view, int> kNamedKeys[] = {
    {"space", KeySpace},
    {"return", KeyEnter},
    {"enter", KeyEnter},
    {"tab", KeyTab},
    {"escape", KeyEscape},
    {"backspace", KeyBackspace},
    {"delete", KeyDelete},
    {"insert", KeyInsert},
    {"home", KeyHome},
    {"end", KeyEnd},
    {"pageup", KeyPageUp},
    {"pagedown", KeyPageDown},
    {"up", KeyUp},
    {"down", KeyDown},
    {"left", KeyLeft},
    {"right", KeyRight},
    {"left shift", KeyLeftShift},
    {"right shift", KeyRightShift},
    {"left ctrl", KeyLeftControl},
    {"right ctrl", KeyRightControl},
    {"left alt", KeyLeftAlt},
    {"right alt", KeyRightAlt},
    {"capslock", KeyCapsLock},
    {"keypad enter", KeyKpEnter},
    {"keypad +", KeyKpAdd},
    {"keypad -", KeyKpSubtract},
    {"keypad *", KeyKpMultiply},
    {"keypad /", KeyKpDivide},
    {"keypad .", KeyKpDecimal},
};

// Single characters that are neither letters nor digits; parseKeyName looks nowhere else for a
// one-character name.
constexpr std::pair<char, int> kPunctuationKeys[] = {
    {'\'', KeyApostrophe}, {',', KeyComma},        {'-', KeyMinus}, {'.', KeyPeriod},
    {'/', KeySlash},       {';', KeySemicolon},    {'=', KeyEqual}, {'[', KeyLeftBracket},
    {'\\', KeyBackslash},  {']', KeyRightBracket}, {'`', KeyGrave},
};

// The names stand without a direction, as the + or - at the end of a binding is cut off before the
// search.
constexpr std::pair<std::string_view, int> kAxisNames[] = {
    {"leftx", GamepadAxisLeftX},
    {"lefty", GamepadAxisLeftY},
    {"rightx", GamepadAxisRightX},
    {"righty", GamepadAxisRightY},
};

// Relies on the host's letter codes running without gaps from KeyA, and on the caller passing a
// lower-case letter.
constexpr int letterKey(char lower) {
    return KeyA + (lower - 'a');
}

// A linear search in which the first match wins. The caller chooses the value for a miss, KeyNull
// for keys and -1 for buttons and axes.
template <typename Table, typename Key>
int lookup(const Table& table, const Key& key, int none) {
    for (const auto& [name, code] : table) {
        if (name == key)
            return code;
    }
    return none;
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    // Changes A to Z alone, so the result does not depend on the locale and other bytes pass
    // through unchanged.
    for (char& c : out)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

BindingSet defaultSet(bool keyboard) {
    BindingSet set;
    for (const InputActionDefault& entry : kInputActionDefaults) {
        const std::string_view binding = keyboard ? entry.keyboard : entry.gamepad;
        // An empty default means no binding. Leaving it out makes lookupBinding answer with an
        // empty string, which both value functions read as 0.
        if (!binding.empty())
            set.emplace(entry.action, binding);
    }
    return set;
}

float triggerValue(const Input& input, int gamepad, int axis, int button) {
    // Maps the axis range -1 to 1 onto 0 to 1, so a released trigger at -1 gives 0 and a
    // half-pulled one at 0 gives 0.5. The digital button counts as full travel, whatever the axis
    // says.
    const float travel = (input.gamepadAxis(gamepad, axis) + 1.0f) * 0.5f;
    return std::max(travel, input.isGamepadButtonDown(gamepad, button) ? 1.0f : 0.0f);
}

// The fullscreen and borderless modes the runtime makes are undecorated windows covering the
// monitor, so those count as well as the two window-system modes.
bool capturesMouse(const Input::WindowState& window) {
    return window.fullscreen || window.borderlessWindowed || window.undecorated;
}

} // namespace

std::span<const InputAction> inputActions() {
    return kInputActions;
}

const BindingSet& defaultKeyboardBindings() {
    // Built on the first call and shared afterwards; the language makes this initialisation safe
    // between threads.
    static const BindingSet set = defaultSet(true);
    return set;
}

const BindingSet& defaultGamepadBindings() {
    static const BindingSet set = defaultSet(false);
    return set;
}

std::string lookupBinding(const BindingSet& settings, const BindingSet& defaults, bool useSettings,
                          std::string_view action) {
    const BindingSet& set = useSettings ? settings : defaults;
    // The map uses the default comparison, which cannot search by string_view, so a temporary
    // string is made.
    const auto it = set.find(std::string(action));
    return it == set.end() ? std::string() : it->second;
}

int parseKeyName(std::string_view text) {
    const std::string name = lowerCase(text);
    // One-character names are settled completely here, so the tests below see either an empty name
    // or one of two or more characters.
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'a' && c <= 'z')
            return letterKey(c);
        if (c >= '0' && c <= '9')
            return KeyZero + (c - '0');
        return lookup(kPunctuationKeys, c, KeyNull);
    }
    // A lone "f" has already returned as a letter, so one or two digits follow here and stoi can
    // neither fail nor overflow. An empty name reads its terminator as name[0] and falls through
    // to KeyNull.
    if (name.size() <= 3 && name[0] == 'f' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int n = std::stoi(name.substr(1));
        // Relies on consecutive function key codes: f5 gives KeyF1 - 1 + 5, while f0 and f13 give
        // KeyNull.
        return n >= 1 && n <= 12 ? KeyF1 - 1 + n : KeyNull;
    }
    // The prefix with its space is 7 characters long, which puts the digit at index 7. Names such
    // as "keypad +" have the same length and go on to the table.
    if (name.size() == 8 && name.starts_with("keypad ") && name[7] >= '0' && name[7] <= '9')
        return KeyKp0 + (name[7] - '0');
    return lookup(kNamedKeys, name, KeyNull);
}

int gamepadButtonFromName(std::string_view text) {
    return lookup(kGamepadButtonNames, text, -1);
}

int mouseButtonFromBinding(std::string_view text) {
    if (text.size() != 6 || lowerCase(text.substr(0, 5)) != "mouse")
        return -1;
    // The numbering puts the middle button at 2 and the right one at 3.
    switch (text[5]) {
        case '1':
            return MouseLeft;
        case '2':
            return MouseMiddle;
        case '3':
            return MouseRight;
        case '4':
            return MouseSide;
        case '5':
            return MouseExtra;
        default:
            return -1;
    }
}

uint8_t axisToPadByte(float value) {
    // NaN is replaced first, because clamp would let it through and lround has no defined result
    // for it.
    const float v = std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f);
    // -1 gives 0, 1 gives 255, and 0 gives 127.5, which rounds up to 128, the centre.
    return static_cast<uint8_t>(std::lround((1.0f + v) * 127.5f));
}

float gamepadBindingValue(const Input& input, int gamepad, std::string_view text) {
    if (text.empty())
        return 0.0f;
    if (text == "lefttrigger")
        return triggerValue(input, gamepad, GamepadAxisLeftTrigger, GamepadLeftTrigger2);
    if (text == "righttrigger")
        return triggerValue(input, gamepad, GamepadAxisRightTrigger, GamepadRightTrigger2);
    // The sign picks the half of the axis that counts. With the left X axis at -0.6, "leftx-"
    // gives 0.6, while "leftx+" gives -0.6, which is below the dead zone and becomes 0.
    const char last = text.back();
    if (last == '+' || last == '-') {
        const int axis = lookup(kAxisNames, text.substr(0, text.size() - 1), -1);
        if (axis < 0)
            return 0.0f;
        const float v = input.gamepadAxis(gamepad, axis) * (last == '+' ? 1.0f : -1.0f);
        return v < kAxisDeadZone ? 0.0f : std::min(v, 1.0f);
    }
    const int button = gamepadButtonFromName(text);
    return button >= 0 && input.isGamepadButtonDown(gamepad, button) ? 1.0f : 0.0f;
}

float keyboardBindingValue(const Input& input, std::string_view text) {
    if (text.empty())
        return 0.0f;
    const int mouse = mouseButtonFromBinding(text);
    if (mouse >= 0)
        return input.isMouseButtonDown(mouse) ? 1.0f : 0.0f;
    const int key = parseKeyName(text);
    return key != KeyNull && input.isKeyDown(key) ? 1.0f : 0.0f;
}

// Buttons are pressed here but not released: a bit the caller has already cleared stays clear, so
// this can be laid over another input source.
void applyInputBindings(Input& input, const RuntimeSettings& settings, uint16_t& buttons, StickValues sticks,
                        bool withSticks) {
    const Input::WindowState window = input.windowState();
    if (!window.ready)
        return;
    // The choice is made for a whole set. A single entry in the settings replaces all the defaults
    // of that kind, and an action missing there is unbound.
    const bool keyboardFromSettings = !settings.keyboardBindings.empty();
    const bool gamepadFromSettings = !settings.gamepadBindings.empty();
    // The connected pads are gathered once and then all consulted for each action, so any of them
    // can drive the same guest pad.
    int pads[kGamepadCount];
    int padCount = 0;
    for (int pad = 0; pad < kGamepadCount; ++pad) {
        if (input.isGamepadAvailable(pad))
            pads[padCount++] = pad;
    }
    // The largest value wins instead of a sum, so a key and a pad button held together for one
    // action still count as 1.
    auto actionValue = [&](std::string_view action) {
        const std::string padBinding =
            lookupBinding(settings.gamepadBindings, defaultGamepadBindings(), gamepadFromSettings, action);
        float value = 0.0f;
        for (int i = 0; i < padCount; ++i)
            value = std::max(value, gamepadBindingValue(input, pads[i], padBinding));
        if (settings.mouseKeyboard) {
            const std::string keyBinding = lookupBinding(settings.keyboardBindings, defaultKeyboardBindings(),
                                                         keyboardFromSettings, action);
            value = std::max(value, keyboardBindingValue(input, keyBinding));
        }
        return value;
    };

    float axes[2][2] = {}; // [stick][axis]
    for (const InputAction& action : kInputActions) {
        if (!action.isStick) {
            if (actionValue(action.name) >= kPressedValue)
                buttons &= static_cast<uint16_t>(~action.mask);
        } else if (withSticks) {
            // Opposite directions cancel out: left at 1 and right at 0.4 leave -0.6 on the X axis.
            axes[action.stick][action.axis] += actionValue(action.name) * action.sign;
        }
    }
    // A call without sticks leaves the mouse alone too, so capture, release and the pending
    // movement wait for a call with them.
    if (!withSticks)
        return;

    if (settings.mouseKeyboard && settings.mouseCamera) {
        // The order of the tests matters. The click is asked for only in a focused window with the
        // cursor showing, but before the window mode is tested, so a click in an ordinary window
        // is taken as well, without capturing.
        if (!input.isCursorHidden() && window.focused && input.takeMouseButtonPressed(MouseLeft) &&
            capturesMouse(window))
            input.disableCursor();
        // Losing focus gives the cursor back, and the camera then stays off until another click
        // captures it.
        if (input.isCursorHidden() && !window.focused)
            input.enableCursor();
        // Asked again because either step above may have changed the cursor.
        if (input.isCursorHidden()) {
            float sensitivity = static_cast<float>(settings.mouseSensitivity);
            sensitivity =
                std::isnan(sensitivity) ? 1.0f : std::clamp(sensitivity, kMinSensitivity, kMaxSensitivity);
            // At sensitivity 2 the factor is 0.16, so a delta of 3 adds 0.48, and a right stick
            // otherwise at rest gets (1 + 0.48) * 127.5 = 189 after rounding.
            const float k = sensitivity * kMouseCameraScale;
            const Input::MouseDelta delta = input.takeMouseDelta();
            axes[1][0] += delta.x * k;
            axes[1][1] += (settings.invertY ? -1.0f : 1.0f) * (delta.y * k);
        }
    }
    // A NaN is not zero, so it writes the stick (as centre).
    if (axes[0][0] != 0.0f || axes[0][1] != 0.0f) {
        sticks.leftX = axisToPadByte(axes[0][0]);
        sticks.leftY = axisToPadByte(axes[0][1]);
    }
    // Each stick is judged on its own, but its two axes are written together: a deflection on X
    // alone also sets Y to 128 instead of keeping the caller's byte.
    if (axes[1][0] != 0.0f || axes[1][1] != 0.0f) {
        sticks.rightX = axisToPadByte(axes[1][0]);
        sticks.rightY = axisToPadByte(axes[1][1]);
    }
}

void applyInputBindings(uint16_t& buttons, uint8_t& leftX, uint8_t& leftY, uint8_t& rightX, uint8_t& rightY,
                        bool withSticks) {
    // StickValues holds references, so the temporary built here still writes to the caller's four
    // bytes.
    applyInputBindings(hostInput(), RuntimeSettings::instance(), buttons, {leftX, leftY, rightX, rightY},
                       withSticks);
}

void applyBindingsToPadInputs(PadInputs& inputs) {
    applyInputBindings(inputs.buttons, inputs.leftX, inputs.leftY, inputs.rightX, inputs.rightY, true);
}

bool buildDefaultPadData(const Input& input, int32_t, int32_t, uint8_t* buffer, uint32_t size) {
    if (buffer == nullptr || size < 32)
        return false;
    uint16_t buttons = kNoButtons;
    // The keyboard branch does not touch these, so without a gamepad both sticks report centre.
    uint8_t sticks[4] = {kStickCentre, kStickCentre, kStickCentre, kStickCentre}; // RX, RY, LX, LY
    auto press = [&](bool down, uint16_t mask) {
        if (down)
            buttons &= static_cast<uint16_t>(~mask);
    };
    // The keys are read only when gamepad 0 is absent; unlike in the bindings, the two sources do
    // not merge.
    if (input.isGamepadAvailable(0)) {
        static constexpr std::pair<int, uint16_t> kPadButtons[] = {
            {GamepadLeftFaceUp, kPadUp},        {GamepadLeftFaceDown, kPadDown},
            {GamepadLeftFaceLeft, kPadLeft},    {GamepadLeftFaceRight, kPadRight},
            {GamepadRightFaceDown, kPadCross},  {GamepadRightFaceRight, kPadCircle},
            {GamepadRightFaceLeft, kPadSquare}, {GamepadRightFaceUp, kPadTriangle},
            {GamepadLeftTrigger1, kPadL1},      {GamepadRightTrigger1, kPadR1},
            {GamepadLeftTrigger2, kPadL2},      {GamepadRightTrigger2, kPadR2},
            {GamepadMiddleRight, kPadStart},    {GamepadMiddleLeft, kPadSelect},
            {GamepadLeftThumb, kPadL3},         {GamepadRightThumb, kPadR3},
        };
        for (const auto& [button, mask] : kPadButtons)
            press(input.isGamepadButtonDown(0, button), mask);
        auto stickByte = [&](int axis) {
            // Truncates where axisToPadByte rounds, and has no dead zone: -1 gives 1, 0 gives 128
            // and 1 gives 255.
            return static_cast<uint8_t>(static_cast<int>(input.gamepadAxis(0, axis) * 127.0f + 128.0f));
        };
        sticks[0] = stickByte(GamepadAxisRightX);
        sticks[1] = stickByte(GamepadAxisRightY);
        sticks[2] = stickByte(GamepadAxisLeftX);
        sticks[3] = stickByte(GamepadAxisLeftY);
    } else {
        auto key = [&](int code) { return input.isKeyDown(code); };
        press(key(KeyUp) || key(letterKey('w')), kPadUp);
        press(key(KeyDown) || key(letterKey('s')), kPadDown);
        press(key(KeyLeft) || key(letterKey('a')), kPadLeft);
        press(key(KeyRight) || key(letterKey('d')), kPadRight);
        press(key(letterKey('x')) || key(KeySpace), kPadCross);
        press(key(letterKey('c')) || key(KeyEscape), kPadCircle);
        press(key(letterKey('z')) || key(KeyKp0), kPadSquare);
        press(key(letterKey('v')) || key(KeyKp0 + 1), kPadTriangle);
        press(key(letterKey('q')), kPadL1);
        press(key(letterKey('e')), kPadR1);
        press(key(KeyLeftShift), kPadL2);
        press(key(KeyRightShift), kPadR2);
        press(key(KeyEnter), kPadStart);
        press(key(KeyTab), kPadSelect);
    }
    // Clearing first leaves bytes 8 to 31 at zero, since only the first eight are set below.
    std::fill(buffer, buffer + 32, uint8_t{0});
    buffer[0] = 0x01;
    buffer[1] = 0x73;
    // The button word goes in low byte first, so 0xBFFF is stored as 0xFF, 0xBF.
    buffer[2] = static_cast<uint8_t>(buttons);
    buffer[3] = static_cast<uint8_t>(buttons >> 8);
    std::copy(sticks, sticks + 4, buffer + 4);
    return true;
}

} // namespace nxr::pad
