/*
 * Keeps the list of open controllers and turns the next input a player gives into a stored
 * binding. openController and closeController keep app.controllers and activeControllerId in step.
 * beginBindingCapture marks an action as listening, and handleBindingCapture then tries each event
 * until one yields a usable name; a non-empty app.captureAction is what marks a capture as
 * pending. Gamepad bindings are stored under SDL's names, with a sign added for stick directions,
 * and gamepadLabel turns them into button texts for display.
 */
#include "launcher/core/InputBindings.h"

#include <algorithm>
#include <cstdlib>

namespace nxr::launcher {

namespace {

struct GamepadLabel {
    std::string_view name;
    std::string_view xbox;
    std::string_view playStation;
};

// SDL's vertical stick axes grow downwards, which is why the minus side of "lefty" is labelled up.
constexpr GamepadLabel kGamepadLabels[] = {
    {"a", "A", "Cross"},
    {"b", "B", "Circle"},
    {"x", "X", "Square"},
    {"y", "Y", "Triangle"},
    {"leftshoulder", "LB", "L1"},
    {"rightshoulder", "RB", "R1"},
    {"lefttrigger", "LT", "L2"},
    {"righttrigger", "RT", "R2"},
    {"leftstick", "LS", "L3"},
    {"rightstick", "RS", "R3"},
    {"start", "Menu", "Options"},
    {"back", "View", "Select"},
    {"guide", "Guide", "PS"},
    {"dpup", "D-pad up", "D-pad up"},
    {"dpdown", "D-pad down", "D-pad down"},
    {"dpleft", "D-pad left", "D-pad left"},
    {"dpright", "D-pad right", "D-pad right"},
    {"lefty-", "LS up", "LS up"},
    {"lefty+", "LS down", "LS down"},
    {"leftx-", "LS left", "LS left"},
    {"leftx+", "LS right", "LS right"},
    {"righty-", "RS up", "RS up"},
    {"righty+", "RS down", "RS down"},
    {"rightx-", "RS left", "RS left"},
    {"rightx+", "RS right", "RS right"},
};

// An axis already deflected when listening starts must return to rest before it counts, or a held
// trigger would bind itself. Held at 30000 it gives no name; falling to 5000 sets its flag, still
// without a name; the next push to 20000 gives "righttrigger".
std::string gamepadCaptureName(LauncherApp& app, const SDL_Event& event) {
    if (event.type == SDL_CONTROLLERBUTTONDOWN) {
        const char* name =
            SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(event.cbutton.button));
        return name ? name : "";
    }
    // The upper bound on the axis also guards the index into axisAtRest.
    if (event.type == SDL_CONTROLLERAXISMOTION && event.caxis.axis < SDL_CONTROLLER_AXIS_MAX) {
        const int axis = event.caxis.axis;
        const int value = event.caxis.value;
        std::string name;
        for (ControllerSlot& slot : app.controllers) {
            if (slot.instanceId != event.caxis.which)
                continue;
            // Values from 10000 to 17999 neither set the flag nor produce a name, so jitter
            // between the two limits has no effect.
            if (std::abs(value) < kAxisRestLimit)
                slot.axisAtRest[axis] = true;
            if (slot.axisAtRest[axis])
                name = axisBindingName(axis, value);
        }
        return name;
    }
    return {};
}

std::string keyboardCaptureName(const SDL_Event& event) {
    // Repeats are skipped so that a key still held from before the capture does not bind itself.
    if (event.type == SDL_KEYDOWN && !event.key.repeat) {
        const char* name = SDL_GetKeyName(event.key.keysym.sym);
        return name ? name : "";
    }
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button >= 1 && event.button.button <= 5)
        return "Mouse" + std::to_string(event.button.button);
    return {};
}

} // namespace

std::string gamepadLabel(std::string_view inputName, bool playStation) {
    for (const GamepadLabel& label : kGamepadLabels) {
        if (label.name == inputName)
            return std::string(playStation ? label.playStation : label.xbox);
    }
    return std::string(inputName);
}

// With value -20000 the left stick's x axis gives "leftx-"; with 12000 it gives nothing. Triggers
// travel one way only, so their names carry no sign.
std::string axisBindingName(int axis, int value) {
    if (std::abs(value) < kAxisCaptureMinimum)
        return {};
    if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
        if (value <= 0)
            return {};
        return axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? "lefttrigger" : "righttrigger";
    }
    const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
    if (!name)
        return {};
    return std::string(name) + (value < 0 ? "-" : "+");
}

// Several actions may be unbound at once without conflict, hence the early exit. The count starts
// to matter at 2 because the tested value normally sits in the map itself.
bool hasDuplicateBinding(const BindingMap& bindings, std::string_view value) {
    if (value.empty())
        return false;
    return std::count_if(bindings.begin(), bindings.end(),
                         [&](const auto& entry) { return entry.second == value; }) >= 2;
}

// Sets and clears the flags from the current positions, whereas events during a capture can only
// set them.
void refreshAxisRest(ControllerSlot& slot) {
    for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis) {
        const int value =
            SDL_GameControllerGetAxis(slot.controller, static_cast<SDL_GameControllerAxis>(axis));
        slot.axisAtRest[axis] = std::abs(value) < kAxisRestLimit;
    }
}

void openController(LauncherApp& app, int deviceIndex) {
    if (!SDL_IsGameController(deviceIndex))
        return;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    // The device index is just a position in SDL's list, so the instance id decides whether a
    // controller is already open. That keeps one slot, and one close, per controller.
    if (id < 0 || std::any_of(app.controllers.begin(), app.controllers.end(),
                              [&](const ControllerSlot& slot) { return slot.instanceId == id; }))
        return;
    SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
    if (!controller)
        return;
    ControllerSlot slot;
    slot.controller = controller;
    slot.instanceId = id;
    refreshAxisRest(slot);
    app.controllers.push_back(slot);
    // The first controller opened becomes active; later ones do not take over.
    if (app.activeControllerId < 0)
        app.activeControllerId = id;
}

void closeController(LauncherApp& app, int32_t instanceId) {
    const auto it = std::find_if(app.controllers.begin(), app.controllers.end(),
                                 [&](const ControllerSlot& slot) { return slot.instanceId == instanceId; });
    if (it == app.controllers.end())
        return;
    // Erasing a slot does not close its handle, so the close has to come first.
    SDL_GameControllerClose(it->controller);
    app.controllers.erase(it);
    if (app.activeControllerId == instanceId)
        app.activeControllerId = app.controllers.empty() ? -1 : app.controllers.front().instanceId;
}

void closeAllControllers(LauncherApp& app) {
    for (ControllerSlot& slot : app.controllers)
        SDL_GameControllerClose(slot.controller);
    app.controllers.clear();
    app.activeControllerId = -1;
}

// The pointer leads into app.controllers, so opening or closing a controller can invalidate it.
ControllerSlot* activeController(LauncherApp& app) {
    for (ControllerSlot& slot : app.controllers) {
        if (slot.instanceId == app.activeControllerId)
            return &slot;
    }
    return nullptr;
}

bool wantsPlayStationLabels(LauncherApp& app) {
    const std::string& type = app.settings.input.controller_type;
    if (type == "PlayStation")
        return true;
    if (type != "auto")
        return false;
    // With "auto" and no open controller the Xbox labels are used.
    const ControllerSlot* active = activeController(app);
    if (!active)
        return false;
    const SDL_GameControllerType kind = SDL_GameControllerGetType(active->controller);
    return kind == SDL_CONTROLLER_TYPE_PS3 || kind == SDL_CONTROLLER_TYPE_PS4 ||
           kind == SDL_CONTROLLER_TYPE_PS5;
}

void beginBindingCapture(LauncherApp& app, std::string_view action, bool gamepadColumn) {
    app.captureAction = std::string(action);
    app.captureGamepad = gamepadColumn;
    // All controllers are refreshed, not just the active one, since any of them may supply the
    // binding.
    for (ControllerSlot& slot : app.controllers)
        refreshAxisRest(slot);
}

bool handleBindingCapture(LauncherApp& app, const SDL_Event& event) {
    if (app.captureAction.empty())
        return false;
    // Escape is tested before any naming, so it cancels a gamepad capture too and cannot itself be
    // bound.
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) {
        app.captureAction.clear();
        return true;
    }
    const std::string name = app.captureGamepad ? gamepadCaptureName(app, event) : keyboardCaptureName(event);
    if (name.empty())
        return false;
    BindingMap& bindings = app.captureGamepad ? app.settings.input.gamepad : app.settings.input.keyboard;
    // at() throws for an unknown action instead of adding it; an added key would make
    // checkSettingsShape refuse the file at the next load.
    bindings.at(app.captureAction) = name;
    app.captureAction.clear();
    return true;
}

} // namespace nxr::launcher
