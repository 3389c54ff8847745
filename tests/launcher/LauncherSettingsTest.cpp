/*
 * Pins down how the launcher's settings are loaded, saved and checked, mostly on real files in a
 * temporary folder. A load is judged by its status text, the resulting record and the bytes left
 * on disk, backup included. Saves are made to fail while encoding, writing and replacing, and each
 * time the old content must survive with no temporary file beside it. Whole records are compared
 * through renderSettingsText, and a golden file fixes the exact text of the defaults.
 */
#include "launcher/core/LauncherSettings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include "tests/support/TempFolder.h"

namespace nxr::launcher {
namespace {

namespace fs = std::filesystem;

// NXR_TEST_SOURCE_DIR must name the source root. The text is compared byte for byte, so a change
// of member order, indentation or a default value also needs a new golden file.
std::string goldenDefaults() {
    return test::readWholeFile(fs::path(std::getenv("NXR_TEST_SOURCE_DIR")) /
                               "tests/launcher/golden/settings-defaults.json");
}

// True only for an exact match, so a leftover temporary file fails it as much as a missing one.
// Both lists are sorted because directory iteration has no fixed order. Subfolders are listed by
// name but not entered.
bool onlyFiles(const fs::path& folder, std::vector<std::string> names) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    return found == names;
}

TEST(LauncherSettingsFile, MissingFileIsCreatedWithTheGoldenDefaults) {
    test::TempFolder folder;
    const fs::path path = folder.path() / "settings.json";
    LauncherSettings settings;
    // A value other than the default, so that 100 after the load proves the record was
    // overwritten.
    settings.audio.master = 7;
    EXPECT_EQ(loadSettings(path, settings), "");
    EXPECT_EQ(settings.audio.master, 100);
    EXPECT_EQ(settings.input.keyboard.size(), 24u);
    EXPECT_EQ(test::readWholeFile(path), goldenDefaults());
    EXPECT_TRUE(onlyFiles(folder.path(), {"settings.json"}));
}

// File content -> whether it loads (else defaults are restored with a backup), and a check of the
// record that results.
struct LoadCase {
    const char* name;
    std::string content;
    // True when the content must be rejected. The test then expects the restore message, a
    // settings file holding the defaults and a backup holding the rejected content.
    bool restored;
    std::function<bool(const LauncherSettings&)> check;
};

// Comparing the rendered text covers every member that gets written, without an equality operator
// on the record.
bool allDefaults(const LauncherSettings& s) {
    return renderSettingsText(s) == renderSettingsText(makeDefaultSettings());
}

TEST(LauncherSettingsFile, LoadTable) {
    const std::string bom = "\xEF\xBB\xBF";
    // One bad value rejects the whole file, not just its member: voice 101 brings back all
    // defaults. Types count as well as ranges: 100.0 is refused for a volume although 100 is
    // allowed, while the integer 2 is accepted for the floating-point sensitivity. 2147483648 is
    // one more than an int32 can hold.
    const std::vector<LoadCase> cases = {
        {"empty object", "{}", false, allDefaults},
        {"one member", R"({"audio":{"master":40}})", false,
         [](const LauncherSettings& s) {
             // Only master comes from the file; members it leaves out get their defaults.
             return s.audio.master == 40 && s.audio.voice == 100 && s.graphics.resolution_scale == 3;
         }},
        {"sensitivity as integer", R"({"input":{"mouse_sensitivity":2}})", false,
         [](const LauncherSettings& s) { return s.input.mouse_sensitivity == 2.0; }},
        {"empty binding", R"({"input":{"bindings":{"keyboard":{"cross":""}}}})", false,
         [](const LauncherSettings& s) { return s.input.keyboard.at("cross").empty(); }},
        {"byte-order mark", bom + R"({"display":{"mode":"windowed"}})", false,
         [](const LauncherSettings& s) { return s.display.mode == "windowed"; }},
        {"raw UTF-8 path", "{\"game\":{\"disc1_path\":\"/home/\xC3\xA9l\xC3\xA8ve/Disc 1.iso\"}}", false,
         [](const LauncherSettings& s) {
             return s.game.disc1_path == "/home/\xC3\xA9l\xC3\xA8ve/Disc 1.iso";
         }},
        {"width without height", R"({"display":{"width":1920,"height":0}})", true, allDefaults},
        {"fps 75", R"({"display":{"fps_limit":75}})", true, allDefaults},
        {"scale 9", R"({"graphics":{"resolution_scale":9}})", true, allDefaults},
        {"controller type case", R"({"input":{"controller_type":"xbox"}})", true, allDefaults},
        {"version 2", R"({"version":2})", true, allDefaults},
        {"voice 101", R"({"audio":{"voice":101}})", true, allDefaults},
        {"master -1", R"({"audio":{"master":-1}})", true, allDefaults},
        {"master 100.0", R"({"audio":{"master":100.0}})", true, allDefaults},
        {"integer past int32", R"({"display":{"monitor":2147483648}})", true, allDefaults},
        {"sensitivity past range", R"({"input":{"mouse_sensitivity":5.01}})", true, allDefaults},
        {"unknown member", R"({"display":{"refresh":60}})", true, allDefaults},
        {"25th action", R"({"input":{"bindings":{"gamepad":{"jump":"a"}}}})", true, allDefaults},
        {"null member", R"({"audio":{"master":null}})", true, allDefaults},
        {"number binding", R"({"input":{"bindings":{"keyboard":{"cross":5}}}})", true, allDefaults},
        {"string for bool", R"({"display":{"vsync":"yes"}})", true, allDefaults},
        {"root array", "[1,2]", true, allDefaults},
        {"comment", "{} // note", true, allDefaults},
        {"trailing garbage", "{}x", true, allDefaults},
        {"zero bytes", "", true, allDefaults},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const fs::path path = folder.write("settings.json", c.content);
        // An existing backup tests both outcomes: a restore must replace it with the rejected
        // content, and a good load must leave it alone.
        folder.write("settings.json.bak", "older backup");
        LauncherSettings settings;
        settings.audio.master = 3;
        const std::string status = loadSettings(path, settings);
        EXPECT_EQ(status, c.restored ? std::string(kSettingsRestoredText) : "");
        EXPECT_TRUE(c.check(settings));
        // A file that loads is not rewritten, so "{}" stays "{}" and is not filled up with the
        // defaults.
        EXPECT_EQ(test::readWholeFile(path), c.restored ? goldenDefaults() : c.content);
        EXPECT_EQ(test::readWholeFile(folder.path() / "settings.json.bak"),
                  c.restored ? c.content : "older backup");
    }
}

TEST(LauncherSettingsFile, NonAsciiPathRoundTripsAsRawUtf8) {
    test::TempFolder folder;
    const fs::path path = folder.path() / "settings.json";
    LauncherSettings settings = makeDefaultSettings();
    settings.game.disc1_path = "/m\xC3\xBCsic/\xE6\x97\xA5\xE6\x9C\xAC.iso";
    // 0.3 has no exact binary form, so it would show up as a longer number if the writer printed
    // too many digits.
    settings.input.mouse_sensitivity = 0.3;
    saveSettings(path, settings);
    const std::string text = test::readWholeFile(path);
    EXPECT_NE(text.find("\"/m\xC3\xBCsic/\xE6\x97\xA5\xE6\x9C\xAC.iso\""), std::string::npos);
    // The line break right after 0.3 rules out further digits.
    EXPECT_NE(text.find("\"mouse_sensitivity\": 0.3\n"), std::string::npos);
    LauncherSettings loaded;
    EXPECT_EQ(loadSettings(path, loaded), "");
    EXPECT_EQ(renderSettingsText(loaded), text);
}

TEST(LauncherSettingsFile, InvalidUtf8AbortsTheSaveBeforeAnyFileIsTouched) {
    test::TempFolder folder;
    const fs::path path = folder.write("settings.json", "old");
    LauncherSettings settings = makeDefaultSettings();
    // The byte FF never occurs in valid UTF-8, so the JSON library throws while producing the
    // text, before there is anything to write.
    settings.audio.device = "bad \xFF byte";
    EXPECT_THROW(saveSettings(path, settings), nlohmann::json::exception);
    EXPECT_EQ(test::readWholeFile(path), "old");
    EXPECT_TRUE(onlyFiles(folder.path(), {"settings.json"}));
}

TEST(LauncherSettingsFile, AFailedReplaceKeepsTheOldFileAndLeavesNoTemporary) {
    test::TempFolder folder;
    // A non-empty folder in the file's place cannot be renamed over.
    const fs::path path = folder.makeFolder("settings.json");
    folder.write("settings.json/keep", "old");
    try {
        // The new text can be written here and only the final rename fails, which the "Replace
        // settings: " prefix confirms.
        saveSettings(path, makeDefaultSettings());
        FAIL() << "the save succeeded";
    } catch (const std::system_error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Replace settings: ")) << error.what();
    }
    EXPECT_EQ(test::readWholeFile(path / "keep"), "old");
    EXPECT_TRUE(onlyFiles(folder.path(), {"settings.json"}));
}

TEST(LauncherSettingsFile, AWriteThatFailsHalfWayKeepsTheOldFileAndLeavesNoTemporary) {
    test::TempFolder folder;
    const fs::path path = folder.write("settings.json", "old settings");
    // The size limit and the ignored signal apply to a whole process, so a child takes them and
    // the other tests are unaffected.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file size limit cuts the write short after 100 bytes.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // child, so saveSettings can report it and clean up.
        rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            saveSettings(path, makeDefaultSettings());
        } catch (const std::system_error& error) {
            // Exit code 0 means the expected write error, 2 an error from another step and 1 a
            // save that succeeded. _exit skips destructors and exit handlers, so the child does
            // not tear down the folder that the parent still checks.
            _exit(std::string(error.what()).starts_with("Write settings: ") ? 0 : 2);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit code is meaningful only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::readWholeFile(path), "old settings");
    EXPECT_TRUE(onlyFiles(folder.path(), {"settings.json"}));
}

TEST(LauncherSettingsFile, StaleTemporaryFilesOfEndedWritersAreRemovedOnLoad) {
    test::TempFolder folder;
    const fs::path path = folder.write("settings.json", "{}");
    // The number in the name is the writer's process id. This one is above the highest id Linux
    // hands out, so its writer counts as ended.
    folder.write("settings.json.999999999.tmp", "left by a crash");
    // The parent process is certain to be another process and is normally still running, so its
    // file must stay.
    const std::string live = "settings.json." + std::to_string(getppid()) + ".tmp";
    folder.write(live, "another launcher writing now");
    // "notes" is not a process id, so the name does not match the pattern and the file is kept.
    folder.write("settings.json.notes.tmp", "not ours");
    LauncherSettings settings;
    EXPECT_EQ(loadSettings(path, settings), "");
    EXPECT_TRUE(onlyFiles(folder.path(), {"settings.json", live, "settings.json.notes.tmp"}));
}

TEST(LauncherSettingsFile, UnreadableFilesPropagate) {
    test::TempFolder folder;
    // A folder in the file's place exists but cannot be read. That must raise an error, unlike a
    // missing file or bad content, which both lead to defaults.
    const fs::path path = folder.makeFolder("settings.json");
    LauncherSettings settings;
    try {
        loadSettings(path, settings);
        FAIL() << "a folder loaded as settings";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not open settings.json for reading");
    }
}

TEST(LauncherSettingsRecord, ValueChecksNameTheirGroup) {
    LauncherSettings s = makeDefaultSettings();
    EXPECT_NO_THROW(checkSettingsValues(s));
    s.audio.effects = 101;
    try {
        checkSettingsValues(s);
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Volume out of range");
    }
    // effects is still 101 here, so the different message also shows that the mode is checked
    // before the volumes. "Windowed" fails only by its capital letter.
    s.display.mode = "Windowed";
    try {
        checkSettingsValues(s);
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Unsupported settings value");
    }
}

} // namespace
} // namespace nxr::launcher
