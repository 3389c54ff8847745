#pragma once

// The main program's read-only view of settings.json. The launcher owns the file's format; this
// reads the subset of keys the runtime uses, keeping the default for anything missing or of the
// wrong kind. Values are kept as read: consumers clamp numbers and compare strings themselves.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nxr {

struct RuntimeSettings {
    std::string disc1Path;
    int32_t monitor = 0;
    std::string mode = "windowed";
    int32_t width = 0;
    int32_t height = 0;
    bool vsync = true;
    int32_t resolutionScale = 2;
    std::string aspectRatio = "auto";
    std::string textureFilter = "bilinear";
    std::string renderer = "gpu";
    std::string hdTextures;
    int32_t masterVolume = 100;
    bool mouseKeyboard = true;
    bool mouseCamera = true;
    double mouseSensitivity = 1.0;
    bool invertY = false;
    std::map<std::string, std::string> keyboardBindings;
    std::map<std::string, std::string> gamepadBindings;
    std::filesystem::path savesDirectory; // not in the file: the settings file's folder / "saves"

    bool operator==(const RuntimeSettings&) const = default;

    // The process-wide record, built with the defaults on first use.
    static RuntimeSettings& instance();

    // The launcher writes a few kilobytes; a larger file is no settings file.
    static constexpr uint64_t kMaxSettingsFileBytes = 1 << 20;

    // Reads the file and on success replaces the whole process-wide record. A file that cannot be
    // opened returns false silently; a malformed one, or one that is not a regular file of at most
    // kMaxSettingsFileBytes, logs and returns false. Either way the record is left unchanged.
    static bool load(const std::filesystem::path& settingsPath);
};

// Parses settings text into a fresh record (savesDirectory derived from settingsPath); nothing
// when the text is not one JSON object. Logs nothing and touches no process-wide state.
std::optional<RuntimeSettings> parseRuntimeSettings(std::string_view text,
                                                    const std::filesystem::path& settingsPath);

} // namespace nxr
