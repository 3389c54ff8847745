#pragma once

// The launcher's skeleton: start-up (folders, settings, window and renderer, DPI scale, fonts,
// theme, Dear ImGui, controllers), the paced frame loop with its event routing, and the orderly
// shutdown that stops a running unpack before anything it reports into goes away.

#include <filesystem>

#include "launcher/core/LauncherApp.h"

namespace nxr::launcher {

// The process entry's body: runs the launcher and shows an escaping error in a message box. Returns
// the exit code.
int launcherMain();

// Runs the whole launcher from its executable's folder until the window closes or a launch closes it.
void runLauncher();

// The three stages of runLauncher, for callers that drive frames themselves.
void startLauncher(LauncherApp& app, const std::filesystem::path& launcherFolder);
// Handles pending events and draws one frame; false once the loop should end.
bool runLauncherFrame(LauncherApp& app);
void stopLauncher(LauncherApp& app);

// Interface scale for a screen of `dpi` dots per inch: dpi / 96 kept within 1 to 3.
float uiScaleForDpi(float dpi);

} // namespace nxr::launcher
