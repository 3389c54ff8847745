/*
 * Writes PNG files and reads them back with stb_image, a separate decoder, so the result does not
 * depend on the writer's own idea of the format. Each test works in a temporary folder named after
 * the run's seed and the test, removed before and after use.
 */
#include "nxrRuntime/platform/ImageExport.h"

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace nxr::platform {
namespace {

namespace fs = std::filesystem;

class ImageExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("nxr-platform-png-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short can leave a folder of the same name, whose files would mislead
        // the existence check.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_F(ImageExportTest, WrittenPngReadsBackPixelForPixel) {
    constexpr int w = 5, h = 3;
    std::vector<std::uint8_t> pixels(w * h * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const fs::path path = folder / "tick-5.png";
    ASSERT_TRUE(writePng(path, pixels.data(), w, h));

    std::ifstream file(path, std::ios::binary);
    char signature[8] = {};
    file.read(signature, 8);
    EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    int rw = 0, rh = 0, channels = 0;
    // The final 4 asks for RGBA output, while channels reports what the file itself holds;
    // checking it proves that alpha was stored.
    stbi_uc* decoded = stbi_load(path.c_str(), &rw, &rh, &channels, 4);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(decoded, decoded + w * h * 4), pixels);
    stbi_image_free(decoded);
}

TEST_F(ImageExportTest, BadArgumentsAndUnwritablePathsFail) {
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_FALSE(writePng(folder / "a.png", nullptr, 1, 1));
    EXPECT_FALSE(writePng(folder / "b.png", pixel, 0, 1));
    EXPECT_FALSE(writePng(folder / "c.png", pixel, 1, -1));
    // The folder "missing" does not exist, and writePng must fail instead of creating it.
    EXPECT_FALSE(writePng(folder / "missing" / "d.png", pixel, 1, 1));
    // A refused call must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(folder / "a.png"));
}

} // namespace
} // namespace nxr::platform
