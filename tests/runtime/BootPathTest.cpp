/*
 * Checks how start-up settles on a boot file and a settings file. Command-line words are first
 * parsed into two optional paths; resolveBootPath then takes these with the executable's folder,
 * loads the settings into the shared RuntimeSettings object, and returns the path from the command
 * line or, without one, the game data it finds. Other tests cover the names derived from a boot
 * file and the executable's folder. Since the settings are shared by the whole process, the
 * fixture resets them around its tests, and some tests reset them again between steps.
 */
#include "nxrRuntime/runtime/BootPath.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "nxrRuntime/common/RuntimeSettings.h"
#include "tests/support/TempFolder.h"

namespace nxr {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// An absent path and an empty one are different results here: nullopt means that none was given,
// while "" means that one was given without a value.
struct ArgumentCase {
    std::vector<const char*> argv; // argv[0] included
    std::optional<std::string> bootPath;
    std::optional<std::string> settingsPath;
};

TEST(BootArguments, LauncherOrdersAndOddArguments) {
    // The first plain word becomes the boot path and later ones are ignored, but for --settings
    // the last one wins. The word after --settings is taken even when it starts with a dash, and a
    // null there gives an empty path. Option names are case-sensitive, so "--SETTINGS" is skipped
    // like "-x" and does not consume "x.elf".
    const ArgumentCase cases[] = {
        {{"Kestrune"}, std::nullopt, std::nullopt},
        // The launcher's command line: executable, ELF, then --settings and its path.
        {{"Kestrune", "/g/SLUS_990.17", "--settings", "/g/settings.json"},
         "/g/SLUS_990.17",
         "/g/settings.json"},
        {{"Kestrune", "--settings", "a.json", "game.elf"}, "game.elf", "a.json"},
        {{"Kestrune", "game.elf", "--settings"}, "game.elf", std::nullopt},
        {{"Kestrune", "-x", "first", "second"}, "first", std::nullopt},
        {{"Kestrune", "--settings", "-weird.json"}, std::nullopt, "-weird.json"},
        {{"Kestrune", "--settings", "a.json", "--settings", "b.json"}, std::nullopt, "b.json"},
        {{"Kestrune", nullptr, "", "--SETTINGS", "x.elf"}, "x.elf", std::nullopt},
        {{"Kestrune", "--settings", nullptr, "boot"}, "boot", ""},
    };
    for (const ArgumentCase& c : cases) {
        const BootArguments parsed = parseBootArguments(static_cast<int>(c.argv.size()), c.argv.data());
        // argv[1] can be null in these cases, and building a std::string from a null pointer is
        // undefined.
        const std::string label = c.argv.size() > 1 && c.argv[1] ? c.argv[1] : "(none)";
        // This has to be an ASSERT: the test must stop before the line below dereferences an empty
        // optional.
        ASSERT_EQ(parsed.bootPath.has_value(), c.bootPath.has_value()) << label;
        if (c.bootPath) {
            EXPECT_EQ(parsed.bootPath->string(), *c.bootPath) << label;
        }
        ASSERT_EQ(parsed.settingsPath.has_value(), c.settingsPath.has_value()) << label;
        if (c.settingsPath) {
            EXPECT_EQ(parsed.settingsPath->string(), *c.settingsPath) << label;
        }
    }
    EXPECT_FALSE(parseBootArguments(0, nullptr).bootPath);
}

TEST(BootNames, SerialKeysAndWindowTitles) {
    struct Case {
        const char* fileName;
        const char* key;
        const char* title;
    };
    // The key is upper-cased, its first underscore becomes a dash and its first dot disappears:
    // "a_b_c.d.e" gives "A-B_CD.E", with the second underscore and dot kept. Bytes outside ASCII
    // pass through unchanged. The title lookup, unlike the key, depends on case, so "slus_990.17"
    // gets the generic title with the file name as typed.
    const Case cases[] = {
        {"SLUS_990.17", "SLUS-99017", "Kestrune: Ashen Quill"},
        {"slus_990.17", "SLUS-99017", "Vantrex | slus_990.17"},
        {"game.elf", "GAMEELF", "Vantrex | game.elf"},
        {"SLUS_200.62", "SLUS-20062", "Vantrex | Grand Theft Auto III (USA) | SLUS_200.62"},
        {"a_b_c.d.e", "A-B_CD.E", "Vantrex | a_b_c.d.e"},
        {"", "", "Vantrex | "},
        {"\xC3\xA9_x", "\xC3\xA9-X", "Vantrex | \xC3\xA9_x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serialKeyFromFileName(c.fileName), c.key) << c.fileName;
        EXPECT_EQ(windowTitleForBootFile(c.fileName), c.title) << c.fileName;
    }
}

TEST(BootNames, ExecutableDirectory) {
    EXPECT_EQ(executableDirectory("/opt/kestrune/Kestrune"), fs::path("/opt/kestrune"));
    // A relative argv[0] is anchored at the current directory, which is also the answer when there
    // is no argv[0].
    EXPECT_EQ(executableDirectory("bin/Kestrune"), fs::current_path() / "bin");
    EXPECT_EQ(executableDirectory(nullptr), fs::current_path());
}

class ResolveBootPath : public ::testing::Test {
protected:
    void SetUp() override { RuntimeSettings::instance() = RuntimeSettings{}; }
    void TearDown() override { RuntimeSettings::instance() = RuntimeSettings{}; }

    // resolveBootPath with its standard output captured into `log`.
    fs::path resolve(const BootArguments& arguments, std::string& log) {
        ::testing::internal::CaptureStdout();
        // The capture has to end on both paths, because GoogleTest allows one stdout capture at a
        // time and the next resolve() would abort. Rethrowing lets the caller still check the
        // exception.
        try {
            fs::path result = resolveBootPath(arguments, exe_.path());
            log = ::testing::internal::GetCapturedStdout();
            return result;
        } catch (...) {
            log = ::testing::internal::GetCapturedStdout();
            throw;
        }
    }

    // Plays the executable's folder, so files written here are what the search meets.
    TempFolder exe_;
};

TEST_F(ResolveBootPath, FindsDisc1BesideTheExecutable) {
    const fs::path boot = exe_.write("disc1/SLUS_990.17", "ELF");
    std::string log;
    EXPECT_EQ(resolve({}, log), boot);
    EXPECT_EQ(log, "Using game data " + boot.string() + "\n");
    // With no settings file present, the saves go below the executable's folder.
    EXPECT_EQ(RuntimeSettings::instance().savesDirectory, exe_.path() / "saves");
}

TEST_F(ResolveBootPath, SearchOrderSkipsWhatIsNotABootFile) {
    const fs::path other = exe_.makeFolder("other");
    const fs::path besideExe = exe_.write("SLUS_990.17", "ELF");
    std::string log;

    // disc1_path naming a file, then a folder without the boot file: the search goes on.
    const fs::path notAFolder = exe_.write("notafolder", "x");
    for (const fs::path& disc1 : {notAFolder, other}) {
        RuntimeSettings::instance() = RuntimeSettings{};
        RuntimeSettings::instance().disc1Path = disc1.string();
        EXPECT_EQ(findGameData(exe_.path(), RuntimeSettings::instance()), besideExe);
    }
    // A folder called like the boot file is not a boot file.
    exe_.makeFolder("disc1/SLUS_990.17");
    // disc1Path still names `other`, which has no boot file yet, so the search passes both it and
    // the disc1 folder before it settles here.
    EXPECT_EQ(findGameData(exe_.path(), RuntimeSettings::instance()), besideExe);
    // Once the configured folder holds a boot file it wins over the one beside the executable.
    const fs::path inOther = exe_.write("other/SLUS_990.17", "ELF");
    EXPECT_EQ(findGameData(exe_.path(), RuntimeSettings::instance()), inOther);

    fs::remove(besideExe);
    fs::remove(inOther);
    // The search itself reports failure as an empty path; resolveBootPath is what turns that into
    // the exception below.
    EXPECT_EQ(findGameData(exe_.path(), RuntimeSettings::instance()), fs::path());
    try {
        resolve({}, log);
        FAIL() << "no game data must throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(
            error.what(),
            "The game data was not found. Start KestruneLauncher, select your Disc 1 ISO and press PLAY.");
    }
}

TEST_F(ResolveBootPath, SettingsBesideTheExecutableOrNamed) {
    const fs::path disc = exe_.makeFolder("unpacked");
    const fs::path boot = exe_.write("unpacked/SLUS_990.17", "ELF");
    exe_.write("settings.json", R"({"game": {"disc1_path": ")" + disc.string() + R"("}})");
    std::string log;
    // Neither argument is given, so the boot file can be found in "unpacked" just through the
    // disc1_path read from settings.json.
    EXPECT_EQ(resolve({}, log), boot);
    // A settings file that was read puts the saves beside itself.
    EXPECT_EQ(RuntimeSettings::instance().savesDirectory, exe_.path() / "saves");

    // A named settings file wins over the one beside the executable; the argv path is not checked.
    RuntimeSettings::instance() = RuntimeSettings{};
    // This file leaves out disc1_path on purpose: the empty disc1Path checked below proves that
    // settings.json was not merged in.
    const fs::path named = exe_.write("conf/a.json", R"({"graphics": {"aspect_ratio": "16:9"}})");
    BootArguments arguments;
    arguments.settingsPath = named;
    arguments.bootPath = exe_.path() / "missing.elf";
    EXPECT_EQ(resolve(arguments, log), exe_.path() / "missing.elf");
    EXPECT_EQ(log, "Using argv boot path\n");
    EXPECT_EQ(RuntimeSettings::instance().aspectRatio, "16:9");
    EXPECT_TRUE(RuntimeSettings::instance().disc1Path.empty());
    EXPECT_EQ(RuntimeSettings::instance().savesDirectory, exe_.path() / "conf" / "saves");
}

TEST_F(ResolveBootPath, MissingNamedSettingsKeepsDefaults) {
    BootArguments arguments;
    arguments.settingsPath = exe_.path() / "nope.json";
    arguments.bootPath = "game.elf";
    std::string log;
    EXPECT_EQ(resolve(arguments, log), fs::path("game.elf"));
    // Comparing against a fresh object with one field changed also catches side effects on the
    // other settings that the comparison covers.
    RuntimeSettings expected;
    expected.savesDirectory = exe_.path() / "saves";
    EXPECT_EQ(RuntimeSettings::instance(), expected);
}

} // namespace
} // namespace nxr
