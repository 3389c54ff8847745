// A fuzz target for the settings reader with the libFuzzer entry's shape, and a small deterministic
// driver that feeds it mutations of settings files the launcher writes (GCC has no libFuzzer). Every
// input must give a record or a rejection: no crash, no sanitizer report, no exception, and the same
// answer twice.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "nxrRuntime/common/JsonReader.h"
#include "nxrRuntime/common/RuntimeSettings.h"
#include "tests/support/FuzzDriver.h"

namespace nxr {
namespace {

namespace fs = std::filesystem;

struct FuzzCounts {
    int accepted = 0;
    int rejected = 0;
};

FuzzCounts& fuzzCounts() {
    static FuzzCounts counts;
    return counts;
}

// The fuzz target: parses one input and checks what the reader promises. A broken promise fails the
// running test.
int fuzzSettingsOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path path = fs::path("cfg") / "settings.json";
    const std::optional<RuntimeSettings> parsed = parseRuntimeSettings(text, path);
    JsonValue root;
    const bool isObject = parseJsonDocument(text, root) && root.kind == JsonKind::Object;
    EXPECT_EQ(parsed.has_value(), isObject) << text;
    if (!parsed) {
        ++fuzzCounts().rejected;
        return 0;
    }
    ++fuzzCounts().accepted;
    EXPECT_EQ(parsed->savesDirectory, fs::path("cfg") / "saves");
    const std::optional<RuntimeSettings> again = parseRuntimeSettings(text, path);
    EXPECT_TRUE(again && *again == *parsed) << text;
    return 0;
}

std::vector<std::string> goodDocuments() {
    return {
        R"({"version": 1,
  "game": {"disc1_path": "/home/user/Kestrune/disc1"},
  "display": {"monitor": 1, "mode": "fullscreen", "width": 1920, "height": 1080, "vsync": true},
  "graphics": {"resolution_scale": 3, "aspect_ratio": "16:9", "texture_filter": "nearest",
               "renderer": "gpu", "hd_textures": "packs/\u00e9t\u00e9.zip"},
  "audio": {"master": 80},
  "input": {"mouse_keyboard": true, "mouse_camera": false, "mouse_sensitivity": 1.75, "invert_y": false,
            "bindings": {"keyboard": {"cross": "Space", "circle": "E", "lstick_up": "W"},
                         "gamepad": {"cross": "a", "lstick_up": "lefty-"}}},
  "launcher": {"last_iso": "C:\\Games\\kestrune.iso", "recent": [1, 2.5e3, -0.1, null, [], {}]}})",
        R"({"display": {"width": 1e999, "height": -1e999, "monitor": 2147483648}, "audio": {"master": 1.2.3e}})",
        "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}",
        R"({"display": {"mode": "a"}, "display": {"mode": "b"}, "game": "not an object", "input": []})",
    };
}

// Bytes that steer the reader into its other branches.
constexpr std::string_view kJsonBytes = "{}[]\",:\\ueE.+-0123456789truefalsenull \t\n\xEF\xBB\xBF";

void mutate(std::string& text, test::FuzzRandom& random) {
    if (text.empty()) {
        text.push_back(kJsonBytes[random.below(kJsonBytes.size())]);
        return;
    }
    const size_t at = random.below(text.size());
    switch (random.below(5)) {
        case 0: // flip a byte
            text[at] ^= static_cast<char>(1 + random.below(255));
            break;
        case 1: // insert a significant byte
            text.insert(at, 1, kJsonBytes[random.below(kJsonBytes.size())]);
            break;
        case 2: // remove a few bytes
            text.erase(at, 1 + random.below(8));
            break;
        case 3: { // copy a slice elsewhere (nests and repeats members)
            const std::string slice = text.substr(random.below(text.size()), 1 + random.below(32));
            text.insert(at, slice);
            break;
        }
        default: // cut it short
            text.resize(at);
            break;
    }
}

TEST(SettingsFuzz, MutatedDocumentsGiveARecordOrARejection) {
    const std::vector<std::string> corpus = goodDocuments();
    for (const std::string& document : corpus) {
        ASSERT_TRUE(parseRuntimeSettings(document, "settings.json").has_value()) << document;
    }
    constexpr int kIterations = 20000;
    fuzzCounts() = {};
    test::driveFuzzTarget(corpus, kIterations, 3, mutate, fuzzSettingsOneInput);
    // Both answers must be common, or the mutations test only one side of the reader.
    EXPECT_GT(fuzzCounts().accepted, kIterations / 20);
    EXPECT_GT(fuzzCounts().rejected, kIterations / 4);
}

} // namespace
} // namespace nxr
