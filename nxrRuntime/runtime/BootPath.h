#pragma once

// How the main program decides what to boot: the command line, the settings file beside the
// executable, the search for the unpacked first disc, and the names derived from the boot file.
// The executable's folder is a parameter so that callers (and tests) choose where it is.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nxr {

struct RuntimeSettings;

// The first disc's boot executable, at the root of the unpacked disc.
inline constexpr const char* kBootFileName = "SLUS_990.17";
inline constexpr const char* kGameTitle = "Kestrune: Ashen Quill";

// What the command line names; both are optional.
struct BootArguments {
    std::optional<std::filesystem::path> bootPath;
    std::optional<std::filesystem::path> settingsPath;
};

// "--settings" takes the next argument whatever it begins with (the last one wins, a trailing one is
// ignored); the first other argument not beginning with '-' is the boot path; the rest is ignored.
// Null entries count as empty arguments and are skipped.
BootArguments parseBootArguments(int argc, const char* const* argv);

// The folder that holds the executable named by `programPath` ("." when null): the parent of its
// absolute form, or the working folder when that cannot be made.
std::filesystem::path executableDirectory(const char* programPath);

// The first existing regular boot file among: disc1_path (when it names a folder), "disc1" beside
// the executable, the executable's own folder. Empty when there is none.
std::filesystem::path findGameData(const std::filesystem::path& executableFolder,
                                   const RuntimeSettings& settings);

// Loads the settings into RuntimeSettings::instance() (the named file, else settings.json beside
// the executable when it exists), defaults the saves folder to "saves" beside the executable, and
// returns the boot ELF: the command line's when given, else the one findGameData finds. Throws
// std::runtime_error when there is none.
std::filesystem::path resolveBootPath(const BootArguments& arguments,
                                      const std::filesystem::path& executableFolder);

// The disc-title table key of a boot file name: first '_' to '-', first '.' removed, ASCII upper
// case. "SLUS_990.17" gives "SLUS-99017".
std::string serialKeyFromFileName(std::string_view fileName);

// The window title for a boot file name: the game's own title for exactly "SLUS_990.17", else
// "Vantrex | " with the table's title (when it has one) and the file name.
std::string windowTitleForBootFile(std::string_view fileName);

} // namespace nxr
