/*
 * Turns the command line, the settings file and the folders around the executable into one path to
 * boot, and a boot file's name into a window title. resolveBootPath takes the parsed arguments and
 * the executable's folder; it sets up the shared RuntimeSettings instance first, because the
 * game-data search reads disc1Path from it. The title side is independent: the file name is
 * normalised to a serial key, which is looked up in the built-in title table.
 */
#include "nxrRuntime/runtime/BootPath.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

#include "nxrRuntime/common/RuntimeSettings.h"
#include "nxrRuntime/runtime/GameTitleTable.h"

namespace nxr {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kExecutableSuffix = ".exe";
#else
constexpr const char* kExecutableSuffix = "";
#endif

// Command-line paths are UTF-8 text.
fs::path pathFromUtf8(std::string_view text) {
    // The char8_t string makes fs::path decode the bytes as UTF-8; plain char would be read in the
    // platform's native encoding, which on Windows need not be UTF-8.
    return fs::path(std::u8string(text.begin(), text.end()));
}

bool isExistingFolder(const fs::path& path) {
    // The error_code overload does not throw, so a path that cannot be queried counts as absent.
    std::error_code error;
    return fs::is_directory(path, error);
}

bool isExistingFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

BootArguments parseBootArguments(int argc, const char* const* argv) {
    BootArguments result;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (argument.empty()) {
            continue;
        }
        if (argument == "--settings") {
            if (i + 1 < argc) {
                // A null or empty value still sets settingsPath, to an empty path, which keeps
                // resolveBootPath from looking for settings.json.
                result.settingsPath = pathFromUtf8(argv[i + 1] ? argv[i + 1] : "");
                ++i;
            }
            continue;
        }
        if (argument.front() != '-' && !result.bootPath) {
            result.bootPath = pathFromUtf8(argument);
        }
    }
    return result;
}

fs::path executableDirectory(const char* programPath) {
    std::error_code error;
    // A relative name is resolved against the working folder, so call this before anything changes
    // that folder.
    const fs::path absolute = fs::absolute(fs::path(programPath ? programPath : "."), error);
    if (error || absolute.empty()) {
        return fs::current_path();
    }
    return absolute.parent_path();
}

fs::path findGameData(const fs::path& executableFolder, const RuntimeSettings& settings) {
    fs::path candidates[3];
    int count = 0;
    if (!settings.disc1Path.empty()) {
        const fs::path folder = pathFromUtf8(settings.disc1Path);
        if (isExistingFolder(folder)) {
            candidates[count++] = folder / kBootFileName;
        }
    }
    // At most one entry precedes these two, so the array of three cannot overflow; array order is
    // search priority.
    candidates[count++] = executableFolder / "disc1" / kBootFileName;
    candidates[count++] = executableFolder / kBootFileName;
    for (int i = 0; i < count; ++i) {
        if (isExistingFile(candidates[i])) {
            return candidates[i];
        }
    }
    return {};
}

fs::path resolveBootPath(const BootArguments& arguments, const fs::path& executableFolder) {
    std::optional<fs::path> settingsPath = arguments.settingsPath;
    if (!settingsPath) {
        // The throwing query: a failure of the query itself is a file-system error for the entry.
        const fs::path beside = executableFolder / "settings.json";
        if (fs::exists(beside)) {
            settingsPath = beside;
        }
    }
    if (settingsPath) {
        RuntimeSettings::load(*settingsPath);
    }
    RuntimeSettings& settings = RuntimeSettings::instance();
    // Checked after the load, so a folder already set by then is kept.
    if (settings.savesDirectory.empty()) {
        settings.savesDirectory = executableFolder / "saves";
    }

    // An explicit path is returned without checking that it exists, and only after the settings
    // are in place.
    if (arguments.bootPath) {
        std::fputs("Using argv boot path\n", stdout);
        return *arguments.bootPath;
    }
    fs::path found = findGameData(executableFolder, settings);
    if (!found.empty()) {
        std::fprintf(stdout, "Using game data %s\n", found.string().c_str());
        return found;
    }
    throw std::runtime_error(std::string("The game data was not found. Start KestruneLauncher") +
                             kExecutableSuffix + ", select your Disc 1 ISO and press PLAY.");
}

std::string serialKeyFromFileName(std::string_view fileName) {
    std::string key(fileName);
    if (const size_t underscore = key.find('_'); underscore != std::string::npos) {
        key[underscore] = '-';
    }
    if (const size_t dot = key.find('.'); dot != std::string::npos) {
        key.erase(dot, 1);
    }
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A'); // the C locale's toupper, without the locale
        }
    }
    return key;
}

std::string windowTitleForBootFile(std::string_view fileName) {
    // The match is case-sensitive: "slus_990.17" misses it, becomes the key "SLUS-99017", finds no
    // row, and is titled "Vantrex | slus_990.17".
    if (fileName == kBootFileName) {
        return kGameTitle;
    }
    std::string title = "Vantrex | ";
    if (const char* tableTitle = lookupGameTitle(serialKeyFromFileName(fileName))) {
        title += tableTitle;
        title += " | ";
    }
    title += fileName;
    return title;
}

} // namespace nxr
