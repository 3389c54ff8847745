// Host input through the bindings and through the fixed mapping of the host pad reader.

#include "nxrRuntime/pad/PadHostMapping.h"
#include "nxrRuntime/common/RuntimeSettings.h"
#include "nxrRuntime/platform/Input.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nxr::pad::test {
namespace {

using platform::Input;
using namespace nxr::platform;

// The three lookups differ in their rules. Key and mouse names match in any mix of case, gamepad
// names must match exactly. An unknown key name gives 0, while an unknown mouse or gamepad name
// gives -1, so a caller has to test for the right miss value.
TEST(PadBindingNames, KeyMouseAndGamepadNames) {
    // Letters give their uppercase code whichever case is written, so "a" is 65. The function keys
    // count up from 290, which puts F12 at 290 + 11 = 301, and "f0" and "f13" fall outside the
    // range. "keypad 77" shows that text left over after a valid name makes it a miss.
    const std::pair<const char*, int> keys[] = {{"F12", 301},      {"f1", 290},
                                                {"f13", 0},        {"f0", 0},
                                                {"Keypad 7", 327}, {"KEYPAD ENTER", 335},
                                                {"keypad +", 334}, {"Space", 32},
                                                {"return", 257},   {"Left Shift", 340},
                                                {"a", 65},         {"Z", 90},
                                                {"7", 55},         {"`", 96},
                                                {"\\", 92},        {"!", 0},
                                                {"", 0},           {"mouse9", 0},
                                                {"keypad 77", 0},  {"nothing", 0}};
    for (const auto& [name, code] : keys)
        EXPECT_EQ(parseKeyName(name), code) << name;
    // Number 2 is the middle button and number 3 the right one. "mouse11" must not pass as
    // "mouse1" with a stray digit.
    const std::pair<const char*, int> mice[] = {
        {"mouse1", MouseLeft},  {"mouse2", MouseMiddle}, {"Mouse3", MouseRight}, {"MOUSE4", MouseSide},
        {"mouse5", MouseExtra}, {"mouse9", -1},          {"mouse", -1},          {"mouse11", -1}};
    for (const auto& [name, button] : mice)
        EXPECT_EQ(mouseButtonFromBinding(name), button) << name;
    EXPECT_EQ(gamepadButtonFromName("a"), GamepadRightFaceDown);
    EXPECT_EQ(gamepadButtonFromName("guide"), GamepadMiddle);
    EXPECT_EQ(gamepadButtonFromName("dpright"), GamepadLeftFaceRight);
    // Only the lowercase spelling is a gamepad name, unlike the key names above.
    EXPECT_EQ(gamepadButtonFromName("A"), -1);
    // These sizes are pinned, so a new action or default binding has to be counted here as well.
    EXPECT_EQ(defaultKeyboardBindings().size(), 18u);
    EXPECT_EQ(defaultGamepadBindings().size(), 24u);
    EXPECT_EQ(inputActions().size(), 24u);
}

TEST(PadBindingValues, AxesTriggersAndStickBytes) {
    Input input;
    Input::Gamepad pad;
    pad.connected = true;
    // A trigger axis rests at -1 and reaches 1 when fully pulled. Its binding value runs from 0 to
    // 1, so the resting trigger must read 0 and not a negative number.
    pad.axes[GamepadAxisLeftTrigger] = -1.0f;
    pad.axes[GamepadAxisRightTrigger] = 1.0f;
    pad.axes[GamepadAxisLeftX] = 0.1f;
    pad.axes[GamepadAxisLeftY] = 0.15f;
    pad.axes[GamepadAxisRightX] = -0.6f;
    pad.buttons[GamepadRightFaceUp] = true;
    input.setGamepad(0, pad);
    EXPECT_EQ(gamepadBindingValue(input, 0, "lefttrigger"), 0.0f);
    EXPECT_EQ(gamepadBindingValue(input, 0, "righttrigger"), 1.0f);
    EXPECT_EQ(gamepadBindingValue(input, 0, "leftx+"), 0.0f); // inside the dead zone
    // The dead zone ends somewhere between 0.1 and 0.15. Past it the axis value comes through as
    // it is, without being rescaled from the edge of the zone.
    EXPECT_FLOAT_EQ(gamepadBindingValue(input, 0, "lefty+"), 0.15f);
    // A signed binding sees one half of its axis. A push towards plus gives 0 on the minus name,
    // and a push towards minus comes back as a positive amount, as -0.6 does for "rightx-" below.
    EXPECT_EQ(gamepadBindingValue(input, 0, "lefty-"), 0.0f);
    EXPECT_FLOAT_EQ(gamepadBindingValue(input, 0, "rightx-"), 0.6f);
    // An unknown axis name and an empty binding both read as 0, so a bad entry in the settings
    // presses nothing.
    EXPECT_EQ(gamepadBindingValue(input, 0, "upx+"), 0.0f);
    EXPECT_EQ(gamepadBindingValue(input, 0, "y"), 1.0f);
    EXPECT_EQ(gamepadBindingValue(input, 0, "b"), 0.0f);
    EXPECT_EQ(gamepadBindingValue(input, 0, ""), 0.0f);
    // The results fit (v + 1) * 127.5 rounded to the nearest whole number: 0.5 gives 191.25 and so
    // 191, and 0 gives 127.5 and so 128. Values beyond -1 and 1 are clamped first, and NAN gives
    // the centre instead of an undefined conversion.
    const std::pair<float, int> bytes[] = {{-1.0f, 0}, {0.0f, 128}, {1.0f, 255}, {0.5f, 191},
                                           {-7.0f, 0}, {3.0f, 255}, {NAN, 128}};
    for (const auto& [v, b] : bytes)
        EXPECT_EQ(axisToPadByte(v), b) << v;
}

class PadBindingsTest : public ::testing::Test {
protected:
    // The bindings do nothing until the window is ready. A test that edits the window member has
    // to pass it to setWindowState again, as changing the member alone is not enough.
    PadBindingsTest() {
        window.ready = true;
        window.focused = true;
        input.setWindowState(window);
    }

    // Starts from a released pad with centred sticks on each call, so presses do not pile up in
    // the result. What carries over between calls lives in input and settings.
    PadInputs apply() {
        PadInputs p;
        applyInputBindings(input, settings, p.buttons, {p.leftX, p.leftY, p.rightX, p.rightY}, true);
        return p;
    }

    Input input;
    Input::WindowState window;
    RuntimeSettings settings;
};

TEST_F(PadBindingsTest, DefaultSetsPressButtonsAndDriveSticks) {
    input.setKey(KeySpace, true);
    input.setKey('W', true);
    input.setMouseButton(MouseLeft, true); // "Mouse1": square
    PadInputs p = apply();
    // The button word is active low: a held button clears its bit. Cross is 0x4000 and square
    // 0x8000, so the word here is 0x3FFF.
    EXPECT_EQ(p.buttons, 0xFFFF & ~(kPadCross | kPadSquare));
    // Up is the low end of a stick's Y axis, so W drives it to 0.
    EXPECT_EQ(p.leftY, 0);
    EXPECT_EQ(p.leftX, 0x80);
    input.setKey('S', true); // opposite directions cancel: the caller's bytes stay
    p = apply();
    EXPECT_EQ(p.leftY, 0x80);

    // Space, W, S and the left mouse button are all still held, so the neutral result shows that
    // this switch covers the mouse too.
    settings.mouseKeyboard = false; // the keyboard no longer counts
    EXPECT_EQ(apply(), PadInputs{});

    Input::Gamepad pad;
    pad.connected = true;
    // Both triggers are put at their resting value, which keeps them out of the expected button
    // word.
    pad.axes[GamepadAxisLeftTrigger] = -1.0f;
    pad.axes[GamepadAxisRightTrigger] = -1.0f;
    pad.axes[GamepadAxisLeftX] = 0.5f;
    pad.buttons[GamepadLeftTrigger1] = true;
    input.setGamepad(2, pad); // any of the four gamepads
    p = apply();
    EXPECT_EQ(p.buttons, 0xFFFF & ~kPadL1);
    EXPECT_EQ(p.leftX, 191);
    EXPECT_EQ(p.leftY, 128);
}

TEST_F(PadBindingsTest, ASettingsSetReplacesItsDefaultSetAsAWhole) {
    // The set holds a single entry. Circle and the left stick lose their default keys along with
    // the rest, so E and W do nothing although they are held.
    settings.keyboardBindings = {{"cross", "K"}};
    input.setKey('K', true);
    input.setKey('E', true); // the default circle key
    input.setKey('W', true);
    const PadInputs p = apply();
    EXPECT_EQ(p.buttons, 0xFFFF & ~kPadCross);
    EXPECT_EQ(p.leftY, 0x80);
}

TEST_F(PadBindingsTest, NothingChangesWhileTheWindowIsNotReady) {
    window.ready = false;
    input.setWindowState(window);
    input.setKey(KeySpace, true);
    // None of these values is the neutral one, so even a write of the released state would show up
    // as a change.
    PadInputs p{0x1234, 1, 2, 3, 4};
    applyInputBindings(input, settings, p.buttons, {p.leftX, p.leftY, p.rightX, p.rightY}, true);
    EXPECT_EQ(p, (PadInputs{0x1234, 1, 2, 3, 4}));
}

// The camera takes the mouse only in a window that covers the monitor: fullscreen, borderless,
// or the undecorated window the runtime makes for both.
TEST_F(PadBindingsTest, MouseCameraCapturesOnlyInMonitorCoveringWindows) {
    const struct {
        const char* what;
        bool fullscreen, borderless, undecorated;
        bool captures;
    } modes[] = {{"windowed", false, false, false, false},
                 {"exclusive fullscreen", true, false, false, true},
                 {"borderless desktop", false, true, false, true},
                 {"undecorated", false, false, true, true}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.what);
        // Clears the hidden cursor and the input left by the previous mode. The window state is
        // handed over again afterwards.
        input.reset();
        window.fullscreen = m.fullscreen;
        window.borderlessWindowed = m.borderless;
        window.undecorated = m.undecorated;
        input.setWindowState(window);
        // The button is up again before the bindings are applied, so the capture cannot depend on
        // it still being held.
        input.setMouseButton(MouseLeft, true);
        input.setMouseButton(MouseLeft, false);
        input.addMouseMotion(5.0f, -5.0f);
        const PadInputs p = apply();
        EXPECT_EQ(input.isCursorHidden(), m.captures);
        // Motion with the mouse held by the camera: 5 * 0.08 on the right stick.
        EXPECT_EQ(p.rightX, m.captures ? axisToPadByte(0.4f) : 0x80);
        EXPECT_EQ(p.rightY, m.captures ? axisToPadByte(-0.4f) : 0x80);
    }
    // Losing the focus gives the mouse back.
    window.focused = false;
    // The last mode in the table captures the mouse, so the cursor is hidden at this point. The
    // bindings have to be applied once more before the check, since the release is expected from
    // that pass.
    input.setWindowState(window);
    apply();
    EXPECT_FALSE(input.isCursorHidden());
}

TEST_F(PadBindingsTest, SensitivityIsClampedAndInvertYFlipsTheCamera) {
    window.undecorated = true;
    input.setWindowState(window);
    // Hides the cursor directly, so the cases below need no click to start the camera.
    input.disableCursor();
    const struct {
        double sensitivity;
        bool invert;
        // Stick travel per unit of mouse motion: the sensitivity clamped to 0.1..5, times 0.08. A
        // setting of 10.0 counts as 5, so the motion of 2 and 1 gives 0.8 and 0.4. No dead zone
        // applies, and even 0.016 in the second case is passed on.
        float k;
    } cases[] = {{10.0, false, 5.0f * 0.08f}, {0.01, false, 0.1f * 0.08f}, {1.0, true, 0.08f}};
    for (const auto& c : cases) {
        settings.mouseSensitivity = c.sensitivity;
        settings.invertY = c.invert;
        // The expected bytes cover this motion alone, so applying the bindings must use it up. If
        // it stayed, the second case would see 4 and 2.
        input.addMouseMotion(2.0f, 1.0f);
        const PadInputs p = apply();
        EXPECT_EQ(p.rightX, axisToPadByte(2.0f * c.k)) << c.sensitivity;
        EXPECT_EQ(p.rightY, axisToPadByte((c.invert ? -1.0f : 1.0f) * c.k)) << c.sensitivity;
    }
    // The cursor is still hidden, so it is the setting that keeps this large motion off the stick.
    settings.mouseCamera = false;
    input.addMouseMotion(20.0f, 20.0f);
    EXPECT_EQ(apply().rightX, 0x80);
}

TEST(PadHostReader, FixedMappingOfKeyboardOrGamepadZero) {
    Input input;
    // One byte more than the reply, to catch a write past its 32 bytes.
    uint8_t buffer[33];
    std::fill(std::begin(buffer), std::end(buffer), 0xCC);
    // A buffer one byte short and a null buffer are refused before anything is written, so the
    // fill stays.
    EXPECT_FALSE(buildDefaultPadData(input, 0, 0, buffer, 31));
    EXPECT_FALSE(buildDefaultPadData(input, 0, 0, nullptr, 32));
    EXPECT_EQ(buffer[0], 0xCC);
    input.setKey('X', true);
    input.setKey(KeyUp, true);
    ASSERT_TRUE(buildDefaultPadData(input, 1, 0, buffer, 32));
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0x73);
    // The word is stored low byte first. Cross clears 0x4000 and up clears 0x10, which leaves
    // 0xBFEF.
    EXPECT_EQ(buffer[2] | buffer[3] << 8, 0xBFEF);
    EXPECT_EQ(buffer[4], 0x80);
    EXPECT_EQ(buffer[31], 0);
    EXPECT_EQ(buffer[32], 0xCC);

    Input::Gamepad pad;
    pad.connected = true;
    pad.axes[GamepadAxisLeftX] = -1.0f;
    pad.axes[GamepadAxisRightY] = 1.0f;
    pad.buttons[GamepadRightFaceRight] = true;
    pad.buttons[GamepadLeftThumb] = true;
    // Once gamepad 0 is connected it replaces the keyboard here. The configurable bindings differ:
    // they combine both sources.
    input.setGamepad(0, pad);
    ASSERT_TRUE(buildDefaultPadData(input, 0, 0, buffer, 32));
    EXPECT_EQ(buffer[2] | buffer[3] << 8, 0xFFFF & ~(kPadCircle | kPadL3)); // the keys no longer count
    EXPECT_EQ(buffer[4], 128);                                              // right X at rest
    EXPECT_EQ(buffer[5], 255);
    // Left X follows the right stick in the reply. Full left gives 1 here, while axisToPadByte
    // gives 0 for the same -1, so the two conversions are not interchangeable.
    EXPECT_EQ(buffer[6], 1);
    EXPECT_EQ(buffer[7], 128);
}

} // namespace
} // namespace nxr::pad::test
