/*
 * Turns settings.json into a RuntimeSettings record and installs it as the process-wide one. load
 * gets the text from readRegularFile, hands it to parseRuntimeSettings and moves the result into
 * instance() only when both succeed, so a bad file cannot leave a half-filled record. No lock
 * guards that record, so load must not run while another thread uses it.
 */
#include "nxrRuntime/common/RuntimeSettings.h"

#include "nxrRuntime/common/JsonReader.h"
#include "nxrRuntime/common/RegularFile.h"

#include <cstdio>

namespace nxr {

RuntimeSettings& RuntimeSettings::instance() {
    static RuntimeSettings settings;
    return settings;
}

std::optional<RuntimeSettings> parseRuntimeSettings(std::string_view text,
                                                    const std::filesystem::path& settingsPath) {
    JsonValue root;
    if (!parseJsonDocument(text, root) || root.kind != JsonKind::Object) {
        return std::nullopt;
    }

    // Starts from the member defaults, not from the current record, so a key removed from the file
    // goes back to its default on the next load.
    RuntimeSettings s;
    const JsonValue* game = root.find("game");
    const JsonValue* display = root.find("display");
    const JsonValue* graphics = root.find("graphics");
    const JsonValue* audio = root.find("audio");
    const JsonValue* input = root.find("input");

    readString(game, "disc1_path", s.disc1Path);

    readInt(display, "monitor", s.monitor);
    readString(display, "mode", s.mode);
    readInt(display, "width", s.width);
    readInt(display, "height", s.height);
    readBool(display, "vsync", s.vsync);

    readInt(graphics, "resolution_scale", s.resolutionScale);
    readString(graphics, "aspect_ratio", s.aspectRatio);
    readString(graphics, "texture_filter", s.textureFilter);
    readString(graphics, "renderer", s.renderer);
    readString(graphics, "hd_textures", s.hdTextures);

    readInt(audio, "master", s.masterVolume);

    readBool(input, "mouse_keyboard", s.mouseKeyboard);
    readBool(input, "mouse_camera", s.mouseCamera);
    readDouble(input, "mouse_sensitivity", s.mouseSensitivity);
    readBool(input, "invert_y", s.invertY);

    // The section pointer is tested first because find is called through it; without an input
    // section both maps stay empty.
    if (const JsonValue* bindings = input ? input->find("bindings") : nullptr) {
        readStringMap(bindings->find("keyboard"), s.keyboardBindings);
        readStringMap(bindings->find("gamepad"), s.gamepadBindings);
    }

    // A bare file name has an empty parent, which leaves the relative "saves".
    s.savesDirectory = settingsPath.parent_path() / "saves";
    return s;
}

bool RuntimeSettings::load(const std::filesystem::path& settingsPath) {
    std::string text;
    const RegularFileError error = readRegularFile(settingsPath, kMaxSettingsFileBytes, text);
    if (error == RegularFileError::CannotOpen) {
        return false;
    }
    const std::string name = settingsPath.string();
    // These messages give the reason and the general one below follows them; ReadFailed gets only
    // the general one.
    if (error == RegularFileError::NotRegular) {
        std::fprintf(stderr, "[settings] %s is not a regular file\n", name.c_str());
    } else if (error == RegularFileError::TooLarge) {
        std::fprintf(stderr, "[settings] %s is larger than %llu bytes\n", name.c_str(),
                     static_cast<unsigned long long>(kMaxSettingsFileBytes));
    }
    std::optional<RuntimeSettings> parsed;
    if (error == RegularFileError::None) {
        parsed = parseRuntimeSettings(text, settingsPath);
    }
    if (!parsed) {
        std::fprintf(stderr, "[settings] cannot read %s, using defaults\n", name.c_str());
        return false;
    }
    // Assigned in place: references from instance() stay valid and see the new values, but
    // pointers into its old strings or maps may not survive.
    instance() = std::move(*parsed);
    std::fprintf(stderr, "[settings] loaded %s\n", name.c_str());
    return true;
}

} // namespace nxr
