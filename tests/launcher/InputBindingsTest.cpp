/*
 * Checks the rules that turn SDL input into binding names, first as plain label and axis lookups,
 * then through captures on a LauncherApp. The event builders fill in only the fields they need,
 * and the events go straight to handleBindingCapture without passing through SDL's queue.
 * beginBindingCapture arms a capture, and its last argument picks the gamepad or the keyboard map.
 * Later events are either refused, which leaves it armed, or accepted, and the stored name is then
 * read back from app.settings.input. The controller tests attach a virtual device so that events
 * can carry the instance id of an opened controller.
 */
#include "launcher/core/InputBindings.h"

#include <gtest/gtest.h>

#include "tests/launcher/VirtualController.h"

namespace nxr::launcher {
namespace {

// Only the keycode is set and the scancode stays zero, so a name such as "Left Shift" has to come
// from the keycode.
SDL_Event keyDown(SDL_Keycode key, bool repeat = false) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.repeat = repeat ? 1 : 0;
    return event;
}

SDL_Event mouseDown(int button) {
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = static_cast<Uint8>(button);
    return event;
}

// `which` is the controller's instance id, not its device index. The value must fit in
// -32768..32767, because it is cast to Sint16.
SDL_Event axisMotion(SDL_JoystickID which, int axis, int value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.which = which;
    event.caxis.axis = static_cast<Uint8>(axis);
    event.caxis.value = static_cast<Sint16>(value);
    return event;
}

SDL_Event buttonDown(SDL_JoystickID which, int button) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.which = which;
    event.cbutton.button = static_cast<Uint8>(button);
    return event;
}

TEST(InputBindingRules, LabelsAxisNamesAndDuplicates) {
    EXPECT_EQ(gamepadLabel("a", true), "Cross");
    EXPECT_EQ(gamepadLabel("a", false), "A");
    EXPECT_EQ(gamepadLabel("back", true), "Select");
    EXPECT_EQ(gamepadLabel("righty-", false), "RS up");
    // A name without a label of its own comes back unchanged, even with PlayStation labels on.
    EXPECT_EQ(gamepadLabel("misc1", true), "misc1");

    struct AxisCase {
        int axis;
        int value;
        const char* name;
    };
    // A deflection counts from 18000 on: -18000 gives "leftx-", while -17999 gives no name.
    // Triggers carry no sign and have no negative direction. SDL_CONTROLLER_AXIS_MAX is one past
    // the last real axis, so even full deflection yields nothing.
    const AxisCase axes[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, -18000, "leftx-"},
        {SDL_CONTROLLER_AXIS_LEFTX, -17999, ""},
        {SDL_CONTROLLER_AXIS_LEFTY, 32767, "lefty+"},
        {SDL_CONTROLLER_AXIS_RIGHTX, -32768, "rightx-"},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 18000, "lefttrigger"},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, "righttrigger"},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768, ""},
        {SDL_CONTROLLER_AXIS_MAX, 32767, ""},
    };
    for (const AxisCase& c : axes)
        EXPECT_EQ(axisBindingName(c.axis, c.value), c.name) << c.axis << " " << c.value;

    BindingMap bindings = defaultBindings().keyboard;
    EXPECT_FALSE(hasDuplicateBinding(bindings, "Space"));
    EXPECT_FALSE(hasDuplicateBinding(bindings, "")); // four actions are unbound
    // One other action already uses Space by default, so this makes the second use.
    bindings["circle"] = "Space";
    EXPECT_TRUE(hasDuplicateBinding(bindings, "Space"));
}

TEST(InputBindingCapture, KeyboardColumn) {
    LauncherApp app;
    EXPECT_FALSE(handleBindingCapture(app, keyDown(SDLK_q))); // nothing listens

    beginBindingCapture(app, "cross", false);
    EXPECT_FALSE(handleBindingCapture(app, keyDown(SDLK_q, true))); // auto-repeat is ignored
    EXPECT_TRUE(handleBindingCapture(app, keyDown(SDLK_LSHIFT)));
    EXPECT_EQ(app.settings.input.keyboard.at("cross"), "Left Shift");
    EXPECT_TRUE(app.captureAction.empty());

    beginBindingCapture(app, "l3", false);
    // A refused button leaves the capture armed, so the left click after it still binds.
    EXPECT_FALSE(handleBindingCapture(app, mouseDown(6)));
    EXPECT_TRUE(handleBindingCapture(app, mouseDown(SDL_BUTTON_LEFT)));
    EXPECT_EQ(app.settings.input.keyboard.at("l3"), "Mouse1");

    beginBindingCapture(app, "start", false);
    // Escape counts as handled and ends the capture, but the action keeps its default key instead
    // of being bound to Escape.
    EXPECT_TRUE(handleBindingCapture(app, keyDown(SDLK_ESCAPE)));
    EXPECT_TRUE(app.captureAction.empty());
    EXPECT_EQ(app.settings.input.keyboard.at("start"), "Return");
}

// A PlayStation 4 controller attached through SDL's virtual joystick.
class VirtualControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        device = test::attachVirtualPs4Controller();
        ASSERT_GE(device, 0) << SDL_GetError();
    }
    // The controllers are closed and the device detached while SDL is still running; `app` is
    // destroyed only after this, too late for its handles.
    void TearDown() override {
        closeAllControllers(app);
        SDL_JoystickDetachVirtual(device);
        SDL_Quit();
    }

    // Needs an open controller, since it uses the first entry. SDL only stores the virtual value
    // until the update call makes it the state that later reads see.
    void setAxis(int axis, int value) {
        SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(app.controllers.front().controller), axis,
                                   static_cast<Sint16>(value));
        SDL_GameControllerUpdate();
    }

    LauncherApp app;
    // Device index as openController takes it; events use the instance id instead.
    int device = -1;
};

TEST_F(VirtualControllerTest, OpensOnceAndPicksPlayStationLabels) {
    openController(app, device);
    // Opening the same device again must not add a second entry.
    openController(app, device);
    ASSERT_EQ(app.controllers.size(), 1u);
    EXPECT_EQ(app.activeControllerId, app.controllers.front().instanceId);
    EXPECT_TRUE(wantsPlayStationLabels(app));
    // An explicit type in the settings wins over the attached PlayStation controller.
    app.settings.input.controller_type = "Xbox";
    EXPECT_FALSE(wantsPlayStationLabels(app));
    closeController(app, app.activeControllerId);
    EXPECT_TRUE(app.controllers.empty());
    EXPECT_EQ(app.activeControllerId, -1);
}

TEST_F(VirtualControllerTest, GamepadColumnCapturesButtonsAndDeflectionsFromRest) {
    openController(app, device);
    const SDL_JoystickID id = app.controllers.front().instanceId;

    beginBindingCapture(app, "cross", true);
    // Keyboard keys other than Escape do not bind in the gamepad column.
    EXPECT_FALSE(handleBindingCapture(app, keyDown(SDLK_SPACE)));
    EXPECT_TRUE(handleBindingCapture(app, buttonDown(id, SDL_CONTROLLER_BUTTON_Y)));
    EXPECT_EQ(app.settings.input.gamepad.at("cross"), "y");

    // A stick already held left when the cell is selected binds only after it came back to rest.
    setAxis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    beginBindingCapture(app, "lstick_left", true);
    EXPECT_FALSE(handleBindingCapture(app, axisMotion(id, SDL_CONTROLLER_AXIS_LEFTX, -32768)));
    EXPECT_FALSE(handleBindingCapture(app, axisMotion(id, SDL_CONTROLLER_AXIS_LEFTX, 0)));
    // -12000 has left rest but is short of 18000, so the capture waits for -30000.
    EXPECT_FALSE(handleBindingCapture(app, axisMotion(id, SDL_CONTROLLER_AXIS_LEFTX, -12000)));
    EXPECT_TRUE(handleBindingCapture(app, axisMotion(id, SDL_CONTROLLER_AXIS_LEFTX, -30000)));
    EXPECT_EQ(app.settings.input.gamepad.at("lstick_left"), "leftx-");

    // Another controller's motion does not count; a trigger binds without a sign.
    setAxis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    beginBindingCapture(app, "r2", true);
    EXPECT_FALSE(handleBindingCapture(app, axisMotion(id + 100, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767)));
    // The action and the control are independent: r2 may be bound to the left trigger.
    EXPECT_TRUE(handleBindingCapture(app, axisMotion(id, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767)));
    EXPECT_EQ(app.settings.input.gamepad.at("r2"), "lefttrigger");

    beginBindingCapture(app, "l1", true);
    EXPECT_TRUE(handleBindingCapture(app, keyDown(SDLK_ESCAPE)));
    EXPECT_EQ(app.settings.input.gamepad.at("l1"), "leftshoulder");
}

} // namespace
} // namespace nxr::launcher
