/*
 * Converts the settings between struct and JSON, and loads, checks and saves the file. A loaded
 * file is laid over the default JSON, compared with it in shape, converted to the struct and
 * checked for supported values; only then does it reach the caller. Content that fails on the way
 * is backed up and replaced by defaults. The default JSON both fills in missing fields and defines
 * the permitted ones, so settingsToJson and settingsFromJson must agree on every name.
 */
#include "launcher/core/LauncherSettings.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "launcher/platform/LauncherOs.h"
#include "nxrRuntime/common/RegularFile.h"

namespace nxr::launcher {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The launcher writes a few kilobytes; anything past this is no settings file.
constexpr uint64_t kMaxSettingsFileBytes = 1 << 20;

// The comparison is exact and case-sensitive: "GPU" is not "gpu".
template <typename T, size_t N>
bool oneOf(const T& value, const std::string_view (&allowed)[N]) {
    return std::find(std::begin(allowed), std::end(allowed), value) != std::end(allowed);
}

// A choice added elsewhere must be added to these lists too. Saving does not consult them, so an
// unlisted value would be written without complaint and the whole file reset at the next load.
constexpr std::string_view kModes[] = {"fullscreen", "borderless", "windowed"};
constexpr std::string_view kAspectRatios[] = {"auto", "4:3", "16:9", "21:9", "32:9"};
constexpr std::string_view kTextureFilters[] = {"nearest", "bilinear"};
constexpr std::string_view kRenderers[] = {"gpu", "cpu"};
constexpr std::string_view kControllerTypes[] = {"auto", "Xbox", "PlayStation"};

} // namespace

// Both maps receive the same actions from one table. Their keys later decide which actions a
// settings file may name, because checkSettingsShape compares against them.
DefaultBindings defaultBindings() {
    DefaultBindings bindings;
    for (const InputActionDefault& entry : kInputActionDefaults) {
        bindings.keyboard.emplace(entry.action, entry.keyboard);
        bindings.gamepad.emplace(entry.action, entry.gamepad);
    }
    return bindings;
}

// Only the bindings need filling in here; the other fields keep the values LauncherSettings starts
// with.
LauncherSettings makeDefaultSettings() {
    LauncherSettings settings;
    DefaultBindings bindings = defaultBindings();
    settings.input.keyboard = std::move(bindings.keyboard);
    settings.input.gamepad = std::move(bindings.gamepad);
    return settings;
}

// The type each field has here is also the type demanded of a file: an integer field accepts only
// integers, a floating-point one any number. nlohmann::json keeps object keys sorted, so the order
// of these statements does not show in the file.
json settingsToJson(const LauncherSettings& s) {
    json j;
    j["version"] = s.version;
    j["game"] = {{"disc1_path", s.game.disc1_path}, {"disc2_path", s.game.disc2_path}};
    j["display"] = {{"monitor", s.display.monitor}, {"mode", s.display.mode},
                    {"width", s.display.width},     {"height", s.display.height},
                    {"vsync", s.display.vsync},     {"fps_limit", s.display.fps_limit}};
    j["graphics"] = {{"resolution_scale", s.graphics.resolution_scale},
                     {"aspect_ratio", s.graphics.aspect_ratio},
                     {"texture_filter", s.graphics.texture_filter},
                     {"fxaa", s.graphics.fxaa},
                     {"deinterlace", s.graphics.deinterlace},
                     {"hud_fix", s.graphics.hud_fix},
                     {"renderer", s.graphics.renderer},
                     {"hd_textures", s.graphics.hd_textures}};
    j["audio"] = {{"master", s.audio.master},
                  {"music", s.audio.music},
                  {"effects", s.audio.effects},
                  {"voice", s.audio.voice},
                  {"device", s.audio.device}};
    // The two binding maps sit one level deeper in the JSON, under "bindings", than in the struct.
    j["input"] = {{"controller_type", s.input.controller_type},
                  {"mouse_keyboard", s.input.mouse_keyboard},
                  {"mouse_sensitivity", s.input.mouse_sensitivity},
                  {"invert_y", s.input.invert_y},
                  {"mouse_camera", s.input.mouse_camera},
                  {"bindings", {{"keyboard", s.input.keyboard}, {"gamepad", s.input.gamepad}}}};
    // The double braces matter: a list made up of name and value pairs becomes a JSON object, here
    // one with a single field.
    j["launcher"] = {{"close_on_launch", s.launcher.close_on_launch}};
    return j;
}

// Expects JSON that has passed checkSettingsShape. at() throws on a missing field, but get_to
// narrows numbers without a range check: 4294967297 would arrive in an int32_t as 1.
LauncherSettings settingsFromJson(const json& j) {
    LauncherSettings s;
    j.at("version").get_to(s.version);
    const json& game = j.at("game");
    game.at("disc1_path").get_to(s.game.disc1_path);
    game.at("disc2_path").get_to(s.game.disc2_path);
    const json& display = j.at("display");
    display.at("monitor").get_to(s.display.monitor);
    display.at("mode").get_to(s.display.mode);
    display.at("width").get_to(s.display.width);
    display.at("height").get_to(s.display.height);
    display.at("vsync").get_to(s.display.vsync);
    display.at("fps_limit").get_to(s.display.fps_limit);
    const json& graphics = j.at("graphics");
    graphics.at("resolution_scale").get_to(s.graphics.resolution_scale);
    graphics.at("aspect_ratio").get_to(s.graphics.aspect_ratio);
    graphics.at("texture_filter").get_to(s.graphics.texture_filter);
    graphics.at("fxaa").get_to(s.graphics.fxaa);
    graphics.at("deinterlace").get_to(s.graphics.deinterlace);
    graphics.at("hud_fix").get_to(s.graphics.hud_fix);
    graphics.at("renderer").get_to(s.graphics.renderer);
    graphics.at("hd_textures").get_to(s.graphics.hd_textures);
    const json& audio = j.at("audio");
    audio.at("master").get_to(s.audio.master);
    audio.at("music").get_to(s.audio.music);
    audio.at("effects").get_to(s.audio.effects);
    audio.at("voice").get_to(s.audio.voice);
    audio.at("device").get_to(s.audio.device);
    const json& input = j.at("input");
    input.at("controller_type").get_to(s.input.controller_type);
    input.at("mouse_keyboard").get_to(s.input.mouse_keyboard);
    input.at("mouse_sensitivity").get_to(s.input.mouse_sensitivity);
    input.at("invert_y").get_to(s.input.invert_y);
    input.at("mouse_camera").get_to(s.input.mouse_camera);
    input.at("bindings").at("keyboard").get_to(s.input.keyboard);
    input.at("bindings").at("gamepad").get_to(s.input.gamepad);
    j.at("launcher").at("close_on_launch").get_to(s.launcher.close_on_launch);
    return s;
}

// dump throws on text that is not valid UTF-8, which a disc path may contain.
std::string renderSettingsText(const LauncherSettings& settings) {
    return settingsToJson(settings).dump(2) + "\n";
}

void checkSettingsShape(const json& candidate, const json& reference) {
    if (reference.is_object()) {
        // Equal sizes plus a successful at() for each reference name prove that the key sets
        // match. An unknown "gamma" under display makes 7 fields against 6 and is refused here; a
        // missing name makes at() throw a json exception, which loadSettings handles the same way.
        if (!candidate.is_object() || candidate.size() != reference.size())
            throw std::invalid_argument("Unexpected settings fields");
        for (const auto& [name, value] : reference.items())
            checkSettingsShape(candidate.at(name), value);
        return;
    }
    if (reference.is_number_integer()) {
        constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
        constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
        // The parser stores non-negative integers as unsigned and negative ones as signed, so each
        // kind needs its own test. 60 and -1 pass, 3000000000 is too large, and 60.0 is a float
        // and fails.
        const bool fits =
            (candidate.is_number_unsigned() && candidate.get<uint64_t>() <= static_cast<uint64_t>(kMax)) ||
            (candidate.is_number_integer() && !candidate.is_number_unsigned() &&
             candidate.get<int64_t>() >= kMin && candidate.get<int64_t>() <= kMax);
        if (!fits)
            throw std::invalid_argument("Expected an integer");
        return;
    }
    // A whole number such as 1 is accepted for a floating-point field, since JSON writers often
    // drop the fraction.
    if (reference.is_number_float()) {
        if (!candidate.is_number())
            throw std::invalid_argument("Unexpected settings value type");
        return;
    }
    if (candidate.type() != reference.type())
        throw std::invalid_argument("Unexpected settings value type");
}

// Covers what the shape check cannot see. Width and height must be both zero or both positive, so
// 0 x 0 passes and 1920 x 0 does not. Paths and binding texts are free text and are not examined.
void checkSettingsValues(const LauncherSettings& s) {
    const bool valid =
        s.version == 1 && s.display.monitor >= 0 && s.display.width >= 0 && s.display.height >= 0 &&
        (s.display.width == 0) == (s.display.height == 0) && oneOf(s.display.mode, kModes) &&
        (s.display.fps_limit == 0 || s.display.fps_limit == 30 || s.display.fps_limit == 60 ||
         s.display.fps_limit == 120 || s.display.fps_limit == 144) &&
        s.graphics.resolution_scale >= 1 && s.graphics.resolution_scale <= 8 &&
        oneOf(s.graphics.aspect_ratio, kAspectRatios) && oneOf(s.graphics.texture_filter, kTextureFilters) &&
        oneOf(s.graphics.renderer, kRenderers) && oneOf(s.input.controller_type, kControllerTypes) &&
        s.input.mouse_sensitivity >= 0.1 && s.input.mouse_sensitivity <= 5.0;
    if (!valid)
        throw std::invalid_argument("Unsupported settings value");
    for (int32_t volume : {s.audio.master, s.audio.music, s.audio.effects, s.audio.voice}) {
        if (volume < 0 || volume > 100)
            throw std::invalid_argument("Volume out of range");
    }
}

// Returns empty text on success and a notice when the defaults had to be restored. Failures to
// reach the file throw instead, so a file that merely cannot be read is not overwritten with
// defaults.
std::string loadSettings(const fs::path& path, LauncherSettings& settings) {
    removeStaleTemporaryFiles(path);
    std::error_code error;
    const bool exists = fs::exists(path, error);
    // exists() also answers false when it cannot tell; without this throw such a file would be
    // taken for missing and replaced.
    if (error)
        throw fs::filesystem_error("exists", path, error);
    if (!exists) {
        settings = makeDefaultSettings();
        saveSettings(path, settings);
        return "";
    }
    std::string text;
    const RegularFileError readError = readRegularFile(path, kMaxSettingsFileBytes, text);
    // TooLarge is let through because it counts as bad content, to be backed up and reset like a
    // parse error.
    if (readError != RegularFileError::None && readError != RegularFileError::TooLarge)
        throw std::runtime_error("Could not open settings.json for reading");
    try {
        if (readError == RegularFileError::TooLarge)
            throw std::invalid_argument("settings.json is too large");
        // The last two arguments make errors throw and comments count as errors.
        const json parsed = json::parse(text, nullptr, true, false);
        json merged = settingsToJson(makeDefaultSettings());
        // Fields absent from the file keep their defaults, so {"display":{"vsync":false}} changes
        // one setting. A null removes its field, and a top-level array replaces everything; the
        // shape check refuses both.
        merged.merge_patch(parsed);
        checkSettingsShape(merged, settingsToJson(makeDefaultSettings()));
        LauncherSettings loaded = settingsFromJson(merged);
        checkSettingsValues(loaded);
        // Assigned last, so a file that fails a check leaves the caller's settings untouched up to
        // this point.
        settings = std::move(loaded);
        return "";
    } catch (const json::exception&) {
    } catch (const std::invalid_argument&) {
    }
    // The copy must come before the save that overwrites the file. If it fails it throws, and the
    // user's file stays as it was; an earlier backup is replaced.
    fs::copy_file(path, fs::path(path.native() + ".bak"), fs::copy_options::overwrite_existing);
    settings = makeDefaultSettings();
    saveSettings(path, settings);
    return std::string(kSettingsRestoredText);
}

void saveSettings(const fs::path& path, const LauncherSettings& settings) {
    // The text is complete before any file is touched, so a rendering error leaves the existing
    // settings in place. The values are not checked here.
    const std::string text = renderSettingsText(settings);
    replaceFileDurably(path, temporaryFileFor(path), text, "Write settings", "Replace settings");
}

} // namespace nxr::launcher
