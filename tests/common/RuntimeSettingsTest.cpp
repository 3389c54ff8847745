/*
 * Checks the path from settings text to the process-wide settings record. The table test runs the
 * parser on documents in memory and compares the whole resulting record, two small tests probe the
 * JSON reader and its integer helper directly, and the fixture tests go through load with real
 * files, looking at the return value, the exact stderr text and the record. Malformed JSON rejects
 * the document as a whole, while a well-formed value of the wrong kind just leaves its field at
 * the default. A failed load must leave the existing record untouched.
 */
#include "nxrRuntime/common/RuntimeSettings.h"
#include "nxrRuntime/common/JsonReader.h"
#include "tests/support/HostileFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <unistd.h>

namespace nxr {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// Gives depth arrays inside each other. The documents wrap this in an object, which takes one
// level itself, so kMaxDepth arrays are one too many and kMaxDepth - 1 is the deepest accepted.
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// One document with its expected outcome; the name goes into the failure trace.
struct SettingsCase {
    const char* name;
    std::string document;
    // Applied to a default record to give the expected one; empty = the document is rejected.
    std::function<void(RuntimeSettings&)> expect;
};

// Built once, on the first call. An accepted document that changes nothing needs a function that
// does nothing, since an empty one means rejection.
const std::vector<SettingsCase>& settingsCases() {
    static const std::vector<SettingsCase> cases = {
        // Rejected documents.
        {"empty", "", {}},
        {"only whitespace", " \t\r\n\v\f", {}},
        {"byte-order mark", "\xEF\xBB\xBF{}", {}},
        {"root array", "[{}]", {}},
        {"root string", "\"x\"", {}},
        {"trailing bytes", "{} x", {}},
        {"two roots", "{}{}", {}},
        {"comma before brace", R"({"display": {"mode": "a",}})", {}},
        {"comma before bracket", R"({"a": [1, 2,]})", {}},
        {"literal followed by letters", R"({"display": {"vsync": truex}})", {}},
        {"partial literal", R"({"display": {"vsync": tru}})", {}},
        {"unterminated string", R"({"game": {"disc1_path": "abc})", {}},
        {"unterminated object", R"({"game": {})", {}},
        {"missing colon", R"({"game" {}})", {}},
        {"unquoted key", R"({game: {}})", {}},
        {"short unicode escape", R"({"game": {"disc1_path": "\u12"}})", {}},
        {"non-hex unicode escape", R"({"game": {"disc1_path": "\u12G4"}})", {}},
        {"hex number is not a number run", R"({"display": {"width": 0x10}})", {}},
        {"empty number run", R"({"display": {"width": }})", {}},
        {"nesting too deep", "{\"a\":" + nested(JsonReader::kMaxDepth) + "}", {}},
        {"nesting far too deep", "{\"a\":" + nested(100000) + "}", {}},

        // Accepted documents.
        {"empty object", "{}", [](RuntimeSettings&) {}},
        {"mode borderless", "{\"display\": {\"mode\": \"borderless\"}}\n",
         [](RuntimeSettings& s) { s.mode = "borderless"; }},
        {"nesting at the limit", "{\"a\":" + nested(JsonReader::kMaxDepth - 1) + "}",
         [](RuntimeSettings&) {}},
        {"every field",
         R"({"game": {"disc1_path": "D:/kestrune/disc1"},
             "display": {"monitor": 1, "mode": "fullscreen", "width": 1920, "height": 1080, "vsync": false},
             "graphics": {"resolution_scale": 4, "aspect_ratio": "16:9", "texture_filter": "nearest",
                          "renderer": "cpu", "hd_textures": "packs/hd.zip"},
             "audio": {"master": 55},
             "input": {"mouse_keyboard": false, "mouse_camera": false, "mouse_sensitivity": 0.25,
                       "invert_y": true,
                       "bindings": {"keyboard": {"cross": "Space"}, "gamepad": {"cross": "a"}}},
             "launcher": {"ignored": [1, {"x": null}]}, "version": 2})",
         [](RuntimeSettings& s) {
             s.disc1Path = "D:/kestrune/disc1";
             s.monitor = 1;
             s.mode = "fullscreen";
             s.width = 1920;
             s.height = 1080;
             s.vsync = false;
             s.resolutionScale = 4;
             s.aspectRatio = "16:9";
             s.textureFilter = "nearest";
             s.renderer = "cpu";
             s.hdTextures = "packs/hd.zip";
             s.masterVolume = 55;
             s.mouseKeyboard = false;
             s.mouseCamera = false;
             s.mouseSensitivity = 0.25;
             s.invertY = true;
             // Bindings compare as whole maps, so an extra or missing entry fails the case too.
             s.keyboardBindings = {{"cross", "Space"}};
             s.gamepadBindings = {{"cross", "a"}};
         }},
        {"truncation toward zero", R"({"graphics": {"resolution_scale": 3.9}, "display": {"width": -1.5}})",
         [](RuntimeSettings& s) {
             // The fraction is dropped, not rounded: 3.9 gives 3 and -1.5 gives -1, where rounding
             // down would give -2. The parser does no range check here, so a negative width is
             // kept.
             s.resolutionScale = 3;
             s.width = -1;
         }},
        {"int saturates", R"({"graphics": {"resolution_scale": 1e10}, "display": {"width": -1e10,
                              "height": 2147483647.9, "monitor": 1e999}})",
         [](RuntimeSettings& s) {
             // Values outside int32_t stop at its ends: 1e10 at the top and -1e10 at the bottom.
             // 2147483647.9 lands on the maximum, and 1e999, too large even for a double, does so
             // as well.
             s.resolutionScale = kIntMax;
             s.width = kIntMin;
             s.height = kIntMax;
             s.monitor = kIntMax;
         }},
        {"double read as written", R"({"input": {"mouse_sensitivity": 1.75}})",
         [](RuntimeSettings& s) { s.mouseSensitivity = 1.75; }},
        {"number run takes the strtod prefix", R"({"input": {"mouse_sensitivity": 1.2.3}})",
         [](RuntimeSettings& s) { s.mouseSensitivity = 1.2; }},
        {"number run with a plus sign", R"({"input": {"mouse_sensitivity": +0.5e1}})",
         [](RuntimeSettings& s) { s.mouseSensitivity = 5.0; }},
        {"number run without a valid prefix gives 0", R"({"input": {"mouse_sensitivity": -e}})",
         [](RuntimeSettings& s) { s.mouseSensitivity = 0.0; }},
        {"wrong kinds keep defaults",
         R"({"input": {"mouse_sensitivity": "fast", "invert_y": 1}, "display": {"vsync": 1, "width": null},
             "graphics": {"resolution_scale": "3", "renderer": 7}})",
         [](RuntimeSettings&) {}},
        {"boolean false", R"({"display": {"vsync": false}})", [](RuntimeSettings& s) { s.vsync = false; }},
        {"section not an object", R"({"display": 5, "graphics": ["renderer", "cpu"], "input": "x"})",
         [](RuntimeSettings&) {}},
        {"first duplicate section wins", R"({"display": {"mode": "first"}, "display": {"mode": "second"}})",
         [](RuntimeSettings& s) { s.mode = "first"; }},
        {"first duplicate key wins", R"({"audio": {"master": 10, "master": 20}})",
         [](RuntimeSettings& s) { s.masterVolume = 10; }},
        {"last duplicate binding wins",
         R"({"input": {"bindings": {"keyboard": {"cross": "Space", "cross": "E", "circle": 3}}}})",
         [](RuntimeSettings& s) {
             // The second cross replaces the first, unlike duplicate sections and plain settings,
             // where the first wins. circle is left out because its value is a number, not a
             // string.
             s.keyboardBindings = {{"cross", "E"}};
         }},
        {"bindings not objects", R"({"input": {"bindings": {"keyboard": "Space", "gamepad": [1]}}})",
         [](RuntimeSettings&) {}},
        {"bindings outside input are not read", R"({"bindings": {"keyboard": {"cross": "E"}}})",
         [](RuntimeSettings&) {}},
        {"two-byte unicode escape", R"({"game": {"disc1_path": "caf\u00e9"}})",
         [](RuntimeSettings& s) { s.disc1Path = "caf\xC3\xA9"; }},
        {"three-byte unicode escape", R"({"game": {"disc1_path": "\u20AC"}})",
         [](RuntimeSettings& s) { s.disc1Path = "\xE2\x82\xAC"; }},
        {"surrogate halves encoded alone", R"({"game": {"disc1_path": "\ud83d\ude00"}})",
         [](RuntimeSettings& s) { s.disc1Path = "\xED\xA0\xBD\xED\xB8\x80"; }},
        {"nul escape", R"({"game": {"disc1_path": "a\u0000b"}})",
         [](RuntimeSettings& s) { s.disc1Path = std::string("a\0b", 3); }},
        {"simple escapes", R"({"game": {"disc1_path": "\"\\\/\b\f\n\r\t\q"}})",
         [](RuntimeSettings& s) { s.disc1Path = "\"\\/\b\f\n\r\tq"; }},
        {"raw control bytes kept", "{\"game\": {\"disc1_path\": \"a\tb\x01\"}}",
         [](RuntimeSettings& s) { s.disc1Path = "a\tb\x01"; }},
        {"escaped key", R"({"disp\u006cay": {"mode": "x"}})", [](RuntimeSettings& s) { s.mode = "x"; }},
    };
    return cases;
}

TEST(RuntimeSettings, DocumentsGiveFields) {
    const fs::path settingsPath = fs::path("cfg") / "settings.json";
    for (const SettingsCase& c : settingsCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<RuntimeSettings> parsed = parseRuntimeSettings(c.document, settingsPath);
        // An empty std::function tests false, which marks the document as one to reject.
        if (!c.expect) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        // ASSERT leaves the test here, because the lines below dereference the optional.
        ASSERT_TRUE(parsed.has_value());
        RuntimeSettings expected;
        c.expect(expected);
        // The saves folder comes from the settings file's path and not from the document, so it is
        // set here for all accepted cases: cfg/settings.json gives cfg/saves.
        expected.savesDirectory = fs::path("cfg") / "saves";
        EXPECT_TRUE(*parsed == expected);
        // Spot checks with readable failure output for the fields most cases touch.
        EXPECT_EQ(parsed->mode, expected.mode);
        EXPECT_EQ(parsed->disc1Path, expected.disc1Path);
        EXPECT_EQ(parsed->keyboardBindings, expected.keyboardBindings);
    }
}

TEST(RuntimeSettings, BareFileNameGivesRelativeSavesFolder) {
    // With no parent folder in the path, saves must stay relative and not turn into a path from
    // the root.
    const std::optional<RuntimeSettings> parsed = parseRuntimeSettings("{}", "settings.json");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->savesDirectory, fs::path("saves"));
}

// JSON text has no way to write NaN, so the section is built by hand. Converting NaN to an integer
// is undefined in C++, so readInt has to catch it before the cast.
TEST(RuntimeSettings, ReadIntKeepsTheDefaultForNaN) {
    JsonValue section;
    section.kind = JsonKind::Object;
    JsonMember member;
    member.key = "n";
    member.value.kind = JsonKind::Number;
    member.value.number = std::nan("");
    section.members.push_back(member);
    int32_t dest = 42;
    readInt(&section, "n", dest);
    EXPECT_EQ(dest, 42);
    // A null section stands for one the document does not have, so callers can pass a failed
    // lookup straight on.
    readInt(nullptr, "n", dest);
    EXPECT_EQ(dest, 42);
}

TEST(RuntimeSettings, ReaderKeepsDuplicateMembersInOrder) {
    JsonValue root;
    ASSERT_TRUE(parseJsonDocument(R"({"k": 1, "j": [true, null], "k": 2})", root));
    // Both k members are kept, in document order; it is find that makes the first one win, by
    // returning 1 and not 2.
    ASSERT_EQ(root.members.size(), 3u);
    EXPECT_EQ(root.members[2].key, "k");
    EXPECT_EQ(root.members[2].value.number, 2.0);
    EXPECT_EQ(root.find("k")->number, 1.0);
    const JsonValue* j = root.find("j");
    // Stops the test before a null pointer is dereferenced below.
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(j->items.size(), 2u);
    EXPECT_EQ(j->items[0].kind, JsonKind::Boolean);
    EXPECT_EQ(j->items[1].kind, JsonKind::Null);
    // Looking up a key in an array gives null instead of failing, which lets a section of the
    // wrong kind read as absent.
    EXPECT_EQ(j->find("k"), nullptr);
}

// Gives each test its own folder and a default settings record, since load writes to the one
// record the whole process shares.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes running side by side out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("nxr-settings-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        RuntimeSettings::instance() = RuntimeSettings{};
    }
    void TearDown() override {
        RuntimeSettings::instance() = RuntimeSettings{};
        std::error_code ec;
        // The error_code form does not throw on a file system error, so a failed clean-up cannot
        // fail the test.
        fs::remove_all(dir_, ec);
    }
    // Writes the text byte for byte and returns the full path. The stream is a temporary, so the
    // file is flushed and closed before the return.
    fs::path write(const char* name, const std::string& text) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Runs load and returns what it wrote to stderr; the load result goes out through the
    // reference. Callers preset it to the opposite of what they expect, so a value left unset
    // shows up.
    static std::string loadCapturingStderr(const fs::path& path, bool& result) {
        ::testing::internal::CaptureStderr();
        result = RuntimeSettings::load(path);
        return ::testing::internal::GetCapturedStderr();
    }

    fs::path dir_;
};

TEST_F(SettingsFileTest, LoadReplacesTheRecordAndLogs) {
    const fs::path path = write("settings.json", "{\"display\": {\"mode\": \"borderless\"}}\n");
    bool ok = false;
    EXPECT_EQ(loadCapturingStderr(path, ok), "[settings] loaded " + path.string() + "\n");
    EXPECT_TRUE(ok);
    EXPECT_EQ(RuntimeSettings::instance().mode, "borderless");
    // The saves folder sits beside the file that was loaded.
    EXPECT_EQ(RuntimeSettings::instance().savesDirectory, dir_ / "saves");
}

TEST_F(SettingsFileTest, MalformedFileLogsAndLeavesTheRecord) {
    // A value that is not the default shows the difference between a record left alone and one
    // reset to defaults.
    RuntimeSettings::instance().mode = "kept";
    // The comma before the closing brace makes the document malformed after mode was already
    // readable, so a reader that stored fields as it went would leave x behind.
    const fs::path path = write("bad.json", "{\"display\": {\"mode\": \"x\"},}");
    bool ok = true;
    EXPECT_EQ(loadCapturingStderr(path, ok),
              "[settings] cannot read " + path.string() + ", using defaults\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(RuntimeSettings::instance().mode, "kept");
    // SetUp left this empty, and a failed load must not fill it in from the path.
    EXPECT_TRUE(RuntimeSettings::instance().savesDirectory.empty());
}

TEST_F(SettingsFileTest, MissingFileIsSilent) {
    bool ok = true;
    // Having no settings file is a normal start, so load returns false without a message.
    EXPECT_EQ(loadCapturingStderr(dir_ / "absent.json", ok), "");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(RuntimeSettings::instance() == RuntimeSettings{});
}

// What is not a regular settings file of a sane size is refused with the reader's line, quickly, and
// the record stays as it was.
TEST_F(SettingsFileTest, DirectoriesFifosAndHugeFilesAreRefused) {
    const std::string good = "{\"display\": {\"mode\": \"borderless\"}}";
    const fs::path folder = dir_ / "settings.json";
    // A folder with the usual file name exists as a path, so a check for existence alone would let
    // it through.
    fs::create_directory(folder);
    const fs::path fifo = test::makeFifo(dir_ / "fifo.json");
    // A valid document padded with blanks past the limit, and a 256 MiB one that must not be read whole.
    const fs::path padded = write(
        "padded.json", good + std::string(RuntimeSettings::kMaxSettingsFileBytes + 1 - good.size(), ' '));
    const fs::path huge = test::makeSparseFile(dir_ / "huge.json", 256ull << 20, good);
    // The padded file is 1048577 bytes, one over the limit, and would parse if read, so its size
    // alone must cause the refusal. The huge one is 268435456 bytes.
    const struct {
        fs::path path;
        std::string reason;
    } cases[] = {
        {folder, " is not a regular file\n"},
        {fifo, " is not a regular file\n"},
        {padded, " is larger than 1048576 bytes\n"},
        {huge, " is larger than 1048576 bytes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        // Set again for each case, so a record changed by one refusal cannot hide or cause a
        // failure in the next.
        RuntimeSettings::instance().mode = "kept";
        bool ok = true;
        std::string log;
        // Opening a FIFO for reading normally blocks until a writer appears, so the load runs
        // under a five-second limit and a hang becomes a failed check.
        EXPECT_TRUE(test::finishesWithin(std::chrono::seconds(5), fifo,
                                         [&] { log = loadCapturingStderr(c.path, ok); }));
        // Two lines are expected in this order: the reader's reason for refusing the file, then
        // the same closing line that a malformed file gets.
        EXPECT_EQ(log, "[settings] " + c.path.string() + c.reason + "[settings] cannot read " +
                           c.path.string() + ", using defaults\n");
        EXPECT_FALSE(ok);
        EXPECT_EQ(RuntimeSettings::instance().mode, "kept");
    }
}

} // namespace
} // namespace nxr
