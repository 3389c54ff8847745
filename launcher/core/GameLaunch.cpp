/*
 * Takes PLAY from the click to a running game process. startPlay saves the settings, validates
 * disc 1 and either starts the game at once or, for an image not yet unpacked, hands the copy to a
 * worker thread and returns. completeUnpack carries on once that job has finished: it joins the
 * worker, reads the outcome and starts the game from the unpacked folder. A non-null app.unpackJob
 * marks an unpack as pending, and the worker holds a raw pointer to it, so the job must outlive
 * the thread.
 */
#include "launcher/core/GameLaunch.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "launcher/core/IsoImage.h"

namespace nxr::launcher {

namespace fs = std::filesystem;

namespace {

void finishLaunch(LauncherApp& app) {
    app.setStatus(std::string(kGameStartedText), false);
    if (app.settings.launcher.close_on_launch)
        app.running = false;
}

// A start that fails throws before the status text changes or the launcher is told to close.
void startDisc1Game(LauncherApp& app, const fs::path& bootFile) {
    app.children.push_back(startGame(app.launcherFolder, bootFile));
    finishLaunch(app);
}

} // namespace

fs::path launcherDirectory() {
    const fs::path executable = runningExecutable();
    // ENOENT stands in when errno is 0, so the exception does not carry a success code.
    if (executable.empty())
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "Locate launcher");
    return executable.parent_path();
}

fs::path discDirectory(const fs::path& launcherFolder, int disc) {
    return launcherFolder / ("disc" + std::to_string(disc));
}

std::string_view discBootFile(int disc) {
    return disc == 2 ? kDisc2BootFile : kDisc1BootFile;
}

bool isIsoPath(std::string_view path) {
    const std::string extension = fs::path(path).extension().string();
    if (extension.size() != 4 || extension[0] != '.')
        return false;
    std::string lower = extension;
    // Lowering ASCII letters by hand keeps the result independent of the locale: "GAME.IsO"
    // matches, while a file named just ".iso" has no extension and was refused above.
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == ".iso";
}

bool validateDisc(std::string_view path, int disc) {
    if (path.empty() || (disc != 1 && disc != 2))
        return false;
    try {
        const fs::path target(path);
        std::error_code error;
        const fs::file_status status = fs::status(target, error);
        if (error)
            return false;
        const std::string_view bootFile = discBootFile(disc);
        if (fs::is_directory(status))
            return fs::is_regular_file(target / bootFile, error);
        if (!isIsoPath(path) || !fs::is_regular_file(status))
            return false;
        // The size test comes first, so a stub file is refused without being opened as an image.
        const uintmax_t size = fs::file_size(target, error);
        return !error && size >= kMinDiscImageBytes && isoRootHasFile(target, bootFile);
    } catch (const std::exception&) {
        return false;
    }
}

void startPlay(LauncherApp& app) {
    if (app.unpackJob)
        return;
    // Saving before the disc check keeps the user's choices even when PLAY then fails, and the
    // game is given the path of this file.
    saveSettings(app.launcherFolder / kSettingsFileName, app.settings);
    const std::string& disc1 = app.settings.game.disc1_path;
    if (!validateDisc(disc1, 1))
        throw std::runtime_error(std::string(kSelectDiscText));
    fs::path bootFolder = fs::path(disc1);
    if (isIsoPath(disc1)) {
        bootFolder = discDirectory(app.launcherFolder, 1);
        if (!isDiscUnpacked(disc1, bootFolder)) {
            app.unpackJob = std::make_unique<UnpackJob>();
            try {
                app.unpackWorker = std::thread(unpackDisc, fs::path(disc1), bootFolder, app.unpackJob.get());
            } catch (...) {
                // If the thread cannot start, a job left behind would make every later PLAY return
                // at the first check.
                app.unpackJob.reset();
                throw;
            }
            app.setStatus(std::string(kPreparingDiscText), false);
            return;
        }
    }
    startDisc1Game(app, bootFolder / kDisc1BootFile);
}

// Needs a non-null unpackJob. The join comes before the fields are read and the job is freed,
// because the worker may still be using it.
void completeUnpack(LauncherApp& app) {
    if (app.unpackWorker.joinable())
        app.unpackWorker.join();
    const bool failed = app.unpackJob->failed;
    const bool cancelled = app.unpackJob->cancel;
    const std::string message = app.unpackJob->message;
    app.unpackJob.reset();
    // A cancel counts only together with a failure: one that arrives after the copy has succeeded
    // still starts the game.
    if (failed) {
        if (cancelled)
            app.setStatus(std::string(kUnpackCancelledStatus), false);
        else
            app.setStatus(message, true);
        return;
    }
    try {
        startDisc1Game(app, discDirectory(app.launcherFolder, 1) / kDisc1BootFile);
    } catch (const std::exception& error) {
        app.setStatus(error.what(), true);
    }
}

ProcessId startGame(const fs::path& launcherFolder, const fs::path& bootFile) {
    const fs::path program = launcherFolder / kGameProgramName;
    std::error_code error;
    const fs::file_status status = fs::status(program, error);
    // A missing program gets the plain text below; other errors, such as a denied folder, keep
    // their system detail.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        throw fs::filesystem_error("status", program, error);
    if (!fs::is_regular_file(status))
        throw std::runtime_error(std::string(kGameMissingText));
    std::vector<std::string> arguments{program.string()};
    if (!bootFile.empty())
        arguments.push_back(bootFile.string());
    arguments.push_back("--settings");
    arguments.push_back((launcherFolder / kSettingsFileName).string());
    return startProcess(program, arguments, launcherFolder, "Start " + std::string(kGameProgramName));
}

ProcessId openGameFolder(const fs::path& launcherFolder) {
    try {
        return startProgramOnPath("xdg-open", {"xdg-open", launcherFolder.string()});
    } catch (const std::system_error&) {
        throw std::runtime_error(std::string(kOpenFolderFailedText));
    }
}

// The job stays allocated here; completeUnpack releases it and copes with a thread already joined.
void stopUnpack(LauncherApp& app) {
    if (app.unpackJob)
        app.unpackJob->cancel = true;
    if (app.unpackWorker.joinable())
        app.unpackWorker.join();
}

} // namespace nxr::launcher
