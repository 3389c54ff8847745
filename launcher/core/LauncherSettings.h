#pragma once

// settings.json as the launcher owns it: the whole record with every key, its defaults, the two
// validation passes, loading with recovery to defaults, and the durable atomic save. The main
// program reads a subset of the same file with its own lenient reader.

#include <nlohmann/json.hpp>

#include "nxrRuntime/common/InputBindingDefaults.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace nxr::launcher {

// Binding maps are ordered by action name (byte order), as the file is.
using BindingMap = std::map<std::string, std::string>;

// The 24 actions of the emulated pad, in the order the launcher lists them.
inline constexpr std::array<std::string_view, 24> kInputActions = [] {
    std::array<std::string_view, 24> names{};
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = kInputActionDefaults[i].action;
    return names;
}();

struct LauncherSettings {
    int32_t version = 1;
    struct Game {
        std::string disc1_path;
        std::string disc2_path;
    } game;
    struct Display {
        int32_t monitor = 0;
        std::string mode = "fullscreen";
        int32_t width = 0; // 0 with height 0: the monitor's native size
        int32_t height = 0;
        bool vsync = true;
        int32_t fps_limit = 60;
    } display;
    struct Graphics {
        int32_t resolution_scale = 3;
        std::string aspect_ratio = "auto";
        std::string texture_filter = "bilinear";
        bool fxaa = false;
        bool deinterlace = true;
        bool hud_fix = true;
        std::string renderer = "gpu";
        std::string hd_textures; // empty: no HD texture pack
    } graphics;
    struct Audio {
        int32_t master = 100;
        int32_t music = 100;
        int32_t effects = 100;
        int32_t voice = 100;
        std::string device = "default";
    } audio;
    struct Input {
        std::string controller_type = "auto";
        bool mouse_keyboard = true;
        double mouse_sensitivity = 1.0;
        bool invert_y = false;
        bool mouse_camera = true;
        BindingMap keyboard;
        BindingMap gamepad;
    } input;
    struct Launcher {
        bool close_on_launch = true;
    } launcher;
};

struct DefaultBindings {
    BindingMap keyboard;
    BindingMap gamepad;
};

DefaultBindings defaultBindings();
LauncherSettings makeDefaultSettings();

// The record as JSON (every member present) and back (every member looked up by name; a missing
// member or a value of the wrong kind is an error of the JSON library).
nlohmann::json settingsToJson(const LauncherSettings& settings);
LauncherSettings settingsFromJson(const nlohmann::json& json);

// The file's exact text: keys in byte order, two-space indent, raw UTF-8, one final newline. Throws
// the JSON library's error for a string that is not valid UTF-8.
std::string renderSettingsText(const LauncherSettings& settings);

// Throws std::invalid_argument when `candidate` is not built like `reference` (same members at every
// level, integers where the reference has integers, and so on).
void checkSettingsShape(const nlohmann::json& candidate, const nlohmann::json& reference);

// Throws std::invalid_argument when a value lies outside its allowed set or range.
void checkSettingsValues(const LauncherSettings& settings);

inline constexpr std::string_view kSettingsRestoredText =
    "Restored defaults. Previous settings saved to settings.json.bak.";

// Loads `path` into `settings`, creating it with defaults when missing and restoring defaults (after
// copying the file to path + ".bak") when it is malformed. Returns the status text ("" when there
// is nothing to say). Errors it cannot recover from propagate.
std::string loadSettings(const std::filesystem::path& path, LauncherSettings& settings);

// Writes the whole file durably through a temporary file beside it; throws on failure, leaving the
// previous file as it was and no temporary file behind.
void saveSettings(const std::filesystem::path& path, const LauncherSettings& settings);

} // namespace nxr::launcher
