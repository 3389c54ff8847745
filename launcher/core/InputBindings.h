#pragma once

// The rules of the Controls page without its drawing: open controllers, how gamepad inputs are
// labelled, what a deflection is named, duplicate bindings, and capturing the next input into the
// binding cell that listens.

#include <SDL2/SDL.h>

#include <string>
#include <string_view>

#include "launcher/core/LauncherApp.h"

namespace nxr::launcher {

// An axis is at rest below this absolute value and deflected for capture from kAxisCaptureMinimum.
inline constexpr int kAxisRestLimit = 10000;
inline constexpr int kAxisCaptureMinimum = 18000;

// "Cross" or "A" for "a", and so on; names outside the table are shown as they are.
std::string gamepadLabel(std::string_view inputName, bool playStation);
// "leftx-", "righttrigger", ...; empty for a small deflection, a trigger's negative side or an axis
// SDL has no name for.
std::string axisBindingName(int axis, int value);
// True when `value` is not empty and at least two actions of `bindings` hold it.
bool hasDuplicateBinding(const BindingMap& bindings, std::string_view value);

void refreshAxisRest(ControllerSlot& slot);
void openController(LauncherApp& app, int deviceIndex);
void closeController(LauncherApp& app, int32_t instanceId);
void closeAllControllers(LauncherApp& app);
// The open controller shown on the Controls page, or none.
ControllerSlot* activeController(LauncherApp& app);
// Whether the gamepad column uses PlayStation labels ("auto" follows the active controller's type).
bool wantsPlayStationLabels(LauncherApp& app);

// Starts listening for the binding of `action` in one column.
void beginBindingCapture(LauncherApp& app, std::string_view action, bool gamepadColumn);
// Offers one event to a pending capture; true when the capture consumed it.
bool handleBindingCapture(LauncherApp& app, const SDL_Event& event);

} // namespace nxr::launcher
