#pragma once

// The launcher's whole state, created once by the shell and handed by reference to every action and
// drawing function.

#include <SDL2/SDL.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/DiscUnpack.h"
#include "launcher/core/LauncherSettings.h"
#include "launcher/platform/LauncherOs.h"

struct ImFont;

namespace nxr::launcher {

// One open game controller.
struct ControllerSlot {
    SDL_GameController* controller = nullptr; // owned: closed when the slot is removed
    int32_t instanceId = -1;
    // Per axis in SDL's order (left x, left y, right x, right y, left trigger, right trigger): seen
    // near its centre since the flags were last refreshed, so that a deflection may be captured.
    std::array<bool, SDL_CONTROLLER_AXIS_MAX> axisAtRest{};
};

// What the launcher's own file picker is choosing, and where it stands.
enum class PickTarget { None, Disc1, Disc2, TexturePack };

struct FilePickerState {
    PickTarget target = PickTarget::None; // None: the picker is closed
    bool folderWanted = false;
    std::string title;
    std::string extension;  // ".iso", ".zip": files shown and accepted (file pickers only)
    std::string filterName; // "PlayStation 2 disc image (*.iso)"
    std::filesystem::path folder;
    std::string typedPath;
    bool justOpened = false;
};

enum LauncherTab : int32_t { kTabGame, kTabDisplay, kTabGraphics, kTabAudio, kTabControls, kTabCount };

struct LauncherApp {
    LauncherSettings settings = makeDefaultSettings();
    std::filesystem::path launcherFolder;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* headerImage = nullptr;
    ImFont* titleFont = nullptr;
    ImFont* headingFont = nullptr;
    float uiScale = 1.0f;
    bool running = true;
    bool statusIsError = false;
    std::string statusText;
    int32_t currentTab = kTabGame;
    std::vector<ControllerSlot> controllers;
    int32_t activeControllerId = -1;
    std::string captureAction; // empty: no binding cell is listening
    bool captureGamepad = false;
    std::array<std::string, 2> lastDiscPath;
    std::array<bool, 2> discValid{};
    uint64_t lastDiscCheckTicks = 0;
    std::unique_ptr<UnpackJob> unpackJob;
    std::thread unpackWorker;
    FilePickerState picker;
    // Games and folder openers started by the launcher, reaped once they end.
    std::vector<ProcessId> children;

    void setStatus(std::string text, bool isError) {
        statusText = std::move(text);
        statusIsError = isError;
    }
};

} // namespace nxr::launcher
