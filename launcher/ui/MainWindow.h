#pragma once

// The launcher's one window, drawn afresh every frame: header with PLAY, the unpack progress dialog,
// the five tabs with the selected page, the status line and the Save / Reset / Open buttons. Also the
// small widgets the pages share, and the handler that turns an action's error into the status line.

#include <imgui.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "launcher/core/LauncherApp.h"

namespace nxr::launcher {

inline const ImVec4 kHintColour(0.65f, 0.63f, 0.62f, 1);
inline const ImVec4 kErrorColour(1.0f, 0.42f, 0.39f, 1);

void drawMainWindow(LauncherApp& app);

// Runs `action`; an exception's text becomes the status line in the error colour.
void runGuarded(LauncherApp& app, const std::function<void()>& action);

void drawSectionHeading(LauncherApp& app, const char* text);
void drawHint(const char* text);
// A drop-down over `allowed`; choosing one assigns it to `field`.
void drawOptionCombo(const char* label, std::string& field, std::initializer_list<std::string_view> allowed);

// The pages (settings pages, the file picker and the controls page draw inside the main window).
void drawGamePage(LauncherApp& app);
void drawDisplayPage(LauncherApp& app);
void drawGraphicsPage(LauncherApp& app);
void drawAudioPage(LauncherApp& app);
void drawControlsPage(LauncherApp& app);

// Opens the launcher's own picker for a disc (file or folder) or a texture pack.
void pickDiscPath(LauncherApp& app, bool folderWanted, int disc);
void pickTexturePack(LauncherApp& app, bool folderWanted);
// Draws the picker while it is open; a chosen path is stored in its target field.
void drawFilePicker(LauncherApp& app);

std::string monitorLabel(int displayIndex);

} // namespace nxr::launcher
