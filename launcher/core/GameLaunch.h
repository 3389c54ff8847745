#pragma once

// The launcher's decisions about the game: its folders, whether a path is a usable disc, what PLAY
// does (save, check, unpack once, start) and how Kestrune is started.

#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/core/LauncherApp.h"

namespace nxr::launcher {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kGameProgramName = "Kestrune";
inline constexpr std::string_view kDisc1BootFile = "SLUS_990.17";
inline constexpr std::string_view kDisc2BootFile = "SLUS_990.29";
// A disc image is larger than its system area and volume descriptors.
inline constexpr uint64_t kMinDiscImageBytes = 131073;

inline constexpr std::string_view kSelectDiscText = "Select your Kestrune Disc 1 ISO on the Game tab first.";
inline constexpr std::string_view kPreparingDiscText = "Preparing the disc (only needed once)...";
inline constexpr std::string_view kGameStartedText = "Game started.";
inline constexpr std::string_view kUnpackCancelledStatus = "Unpacking cancelled.";
inline constexpr std::string_view kGameMissingText =
    "Kestrune is missing. Place the game executable next to KestruneLauncher.";
inline constexpr std::string_view kOpenFolderFailedText = "The game folder could not be opened.";

// The folder of the launcher's executable; throws std::system_error "Locate launcher".
std::filesystem::path launcherDirectory();
std::filesystem::path discDirectory(const std::filesystem::path& launcherFolder, int disc);
std::string_view discBootFile(int disc);

// True when the path ends in ".iso" in any letter case; the file need not exist.
bool isIsoPath(std::string_view path);
// True when `path` is a usable disc `disc` (1 or 2): a folder holding the boot file, or an image
// holding it in its root. Never throws.
bool validateDisc(std::string_view path, int disc);

// PLAY; does nothing while an unpack runs. Throws on errors, which the caller shows.
void startPlay(LauncherApp& app);
// Called in the frame in which the current job reports finished.
void completeUnpack(LauncherApp& app);
// Starts Kestrune from the launcher folder with the boot file and the settings file; returns at once.
ProcessId startGame(const std::filesystem::path& launcherFolder, const std::filesystem::path& bootFile);
// Opens the launcher folder in the desktop's file browser.
ProcessId openGameFolder(const std::filesystem::path& launcherFolder);

// Asks a running unpack to stop and waits for its worker (within one copy chunk).
void stopUnpack(LauncherApp& app);

} // namespace nxr::launcher
