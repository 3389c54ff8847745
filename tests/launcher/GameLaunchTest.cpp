/*
 * Drives the launcher's PLAY action from disc check to started process, with a shell script in
 * place of the game. startPlay saves the settings, then either starts the game at once or, for an
 * image not yet unpacked, creates app.unpackJob and returns. In that case completeUnpack must be
 * called later to collect the result and start the game. The tests read the outcome from
 * LauncherApp and from the file the script writes.
 */
#include "launcher/core/GameLaunch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "launcher/core/IsoImage.h"
#include "tests/launcher/IsoFixtures.h"

namespace nxr::launcher {
namespace {

namespace fs = std::filesystem;

// A launcher folder whose "Kestrune" is a script that records its working folder and arguments.
class GameLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        launcher = folder.makeFolder("Launcher Folder");
        app.launcherFolder = launcher;
        app.settings = makeDefaultSettings();
    }

    // The script writes to a temporary name and renames it when done, so record() cannot pick up a
    // half-written file. Brackets around each argument show where one ends, which matters for
    // paths with spaces.
    void installStandIn() {
        const fs::path program = launcher / "Kestrune";
        folder.write(program.lexically_relative(folder.path()),
                     "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$0.record.tmp\"\n"
                     "mv \"$0.record.tmp\" \"$0.record\"\n");
        ::chmod(program.c_str(), 0755);
    }

    // What the stand-in wrote, once it has run.
    std::string record() {
        const fs::path file = launcher / "Kestrune.record";
        for (int i = 0; i < 500 && !fs::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (ProcessId pid : app.children)
            waitpid(pid, nullptr, 0);
        app.children.clear();
        return nxr::test::readWholeFile(file);
    }

    fs::path writeDiscImage(const std::string& name, const std::string& bootName = "SLUS_990.17") {
        folder.write("src/" + bootName, std::string(200000, 'b'));
        folder.write("src/DATA/A.BIN", "data");
        const fs::path image = folder.path() / name;
        // EXPECT rather than ASSERT, since the ASSERT macros return without a value and this
        // function returns a path.
        EXPECT_TRUE(test::makeToolImage("xorriso", folder.path() / "src", image));
        return image;
    }

    nxr::test::TempFolder folder;
    fs::path launcher;
    LauncherApp app;
};

TEST_F(GameLaunchTest, DiscChecks) {
    const fs::path disc = folder.makeFolder("Extracted Disc");
    folder.write("Extracted Disc/SLUS_990.17", "elf");
    folder.makeFolder("Other/SLUS_990.17");
    const fs::path image = writeDiscImage("Disc One.ISO");
    fs::copy_file(image, folder.path() / "disc.bin");
    // One byte below the smallest accepted size.
    folder.write("small.iso", nxr::test::readWholeFile(image).substr(0, kMinDiscImageBytes - 1));

    EXPECT_TRUE(validateDisc(disc.string(), 1));
    EXPECT_FALSE(validateDisc(disc.string(), 2));
    // Other holds a folder with the boot file's name, which does not count as the file.
    EXPECT_FALSE(validateDisc((folder.path() / "Other").string(), 1));
    EXPECT_TRUE(validateDisc(image.string(), 1));
    // The same bytes as the accepted image; the extension alone makes the difference.
    EXPECT_FALSE(validateDisc((folder.path() / "disc.bin").string(), 1));
    EXPECT_FALSE(validateDisc((folder.path() / "small.iso").string(), 1));
    EXPECT_FALSE(validateDisc((folder.path() / "missing.iso").string(), 1));
    EXPECT_FALSE(validateDisc("", 1));
    EXPECT_FALSE(validateDisc(disc.string(), 3));
    EXPECT_TRUE(isIsoPath("a/b/Disc.iSo"));
    EXPECT_FALSE(isIsoPath("disc.iso.bak"));
    EXPECT_EQ(discDirectory(launcher, 1), launcher / "disc1");
}

TEST_F(GameLaunchTest, BootNameInLowerCaseDoesNotValidate) {
    EXPECT_FALSE(validateDisc(writeDiscImage("disc.iso", "slus_990.17").string(), 1));
}

TEST_F(GameLaunchTest, PlayOnAFolderStartsTheGameWithQuotedFreePaths) {
    installStandIn();
    const fs::path disc = folder.makeFolder("My Games/Disc 1");
    folder.write("My Games/Disc 1/SLUS_990.17", "elf");
    app.settings.game.disc1_path = disc.string();
    // With this off, the launcher keeps running after the game starts.
    app.settings.launcher.close_on_launch = false;
    startPlay(app);
    EXPECT_EQ(app.statusText, kGameStartedText);
    EXPECT_FALSE(app.statusIsError);
    EXPECT_TRUE(app.running);
    EXPECT_FALSE(app.unpackJob);
    // The first line is the working folder, then one bracketed line per argument. The paths
    // contain spaces, yet each arrives whole and without added quotes.
    EXPECT_EQ(record(), launcher.string() + "\n[" + (disc / "SLUS_990.17").string() + "]\n[--settings]\n[" +
                            (launcher / "settings.json").string() + "]\n");
    EXPECT_FALSE(fs::exists(launcher / "disc1"));
    LauncherSettings saved;
    EXPECT_EQ(loadSettings(launcher / "settings.json", saved), "");
    EXPECT_EQ(saved.game.disc1_path, disc.string());
}

TEST_F(GameLaunchTest, PlayOnAnImageUnpacksOnceThenStarts) {
    installStandIn();
    app.settings.game.disc1_path = writeDiscImage("Disc 1.iso").string();
    startPlay(app);
    // The job's presence means the game has not been started yet; that is left to completeUnpack.
    ASSERT_TRUE(app.unpackJob);
    EXPECT_EQ(app.statusText, kPreparingDiscText);
    startPlay(app); // inert while the job runs
    while (!app.unpackJob->finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    completeUnpack(app);
    EXPECT_FALSE(app.unpackJob);
    EXPECT_EQ(app.statusText, kGameStartedText);
    EXPECT_FALSE(app.running); // close_on_launch
    EXPECT_EQ(record(), launcher.string() + "\n[" + (launcher / "disc1/SLUS_990.17").string() +
                            "]\n[--settings]\n[" + (launcher / "settings.json").string() + "]\n");
    EXPECT_EQ(nxr::test::readWholeFile(launcher / "disc1/DATA/A.BIN"), "data");

    // Up to date: the next PLAY starts at once.
    fs::remove(launcher / "Kestrune.record");
    // The first start cleared this through close_on_launch, so it is set again to stand for a
    // launcher opened anew.
    app.running = true;
    startPlay(app);
    EXPECT_FALSE(app.unpackJob);
    EXPECT_EQ(app.statusText, kGameStartedText);
    EXPECT_NE(record(), "");
}

TEST_F(GameLaunchTest, FailuresAndCancellationBecomeStatusTexts) {
    app.settings.game.disc1_path = (folder.path() / "nothing.iso").string();
    try {
        startPlay(app);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), kSelectDiscText);
    }
    EXPECT_TRUE(fs::exists(launcher / "settings.json")); // saved first

    app.settings.game.disc1_path = writeDiscImage("disc.iso").string();
    startPlay(app);
    ASSERT_TRUE(app.unpackJob);
    // The job stays in app after this call and completeUnpack releases it, so the next line may
    // still use it.
    stopUnpack(app); // as the shell does when the window closes
    app.unpackJob->cancel = true;
    // Failures end up in statusText here, whereas startPlay throws them to its caller.
    completeUnpack(app);
    // Either the worker saw the cancel, or it had already finished and the missing game was reported.
    EXPECT_TRUE(app.statusText == kUnpackCancelledStatus || app.statusText == kGameMissingText)
        << app.statusText;
}

TEST_F(GameLaunchTest, MissingGameProgramIsReportedAndNothingStarts) {
    const fs::path disc = folder.makeFolder("disc");
    folder.write("disc/SLUS_990.17", "elf");
    app.settings.game.disc1_path = disc.string();
    folder.makeFolder("Launcher Folder/Kestrune"); // a folder of that name does not count
    try {
        startPlay(app);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), kGameMissingText);
    }
    // The program is checked before a process is created, but after the settings are saved.
    EXPECT_TRUE(app.children.empty());
    EXPECT_TRUE(fs::exists(launcher / "settings.json"));
}

} // namespace
} // namespace nxr::launcher
