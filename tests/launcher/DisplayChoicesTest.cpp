/*
 * Checks the display page's texts and size lists against fixed values, including unusable sizes.
 */
#include "launcher/core/DisplayChoices.h"

#include <gtest/gtest.h>

namespace nxr::launcher {
namespace {

TEST(DisplayChoices, PageTexts) {
    EXPECT_EQ(resolutionLabel(1920, 1080), "1920 x 1080");
    EXPECT_EQ(resolutionLabel(-1, 0), "-1 x 0");
    // Both sides are divided by their greatest common divisor, here 40.
    EXPECT_EQ(aspectHintText(2560, 1080), "Output aspect   64:27  (2560 x 1080)");
    EXPECT_EQ(aspectHintText(1920, 1080), "Output aspect   16:9  (1920 x 1080)");
    EXPECT_EQ(aspectHintText(0, 0), "Monitor resolution unavailable");
    // The hint shows what the game renders, which stops at 4x.
    EXPECT_EQ(internalResolution(3), std::make_pair(1920, 1344));
    // The base is 640 x 448; a factor of 8 is treated as 4.
    EXPECT_EQ(internalResolution(8), std::make_pair(2560, 1792));
}

TEST(DisplayChoices, ModeSizesAreListedOnceInOrder) {
    const std::vector<std::pair<int, int>> modes = {{1920, 1080}, {2560, 1440}, {1920, 1080}, {1280, 720},
                                                    {0, 480},     {1920, 1200}, {-5, 5}};
    // Sizes without two positive sides are dropped; the rest sort by width, then height.
    EXPECT_EQ(distinctModeSizes(modes),
              (std::vector<std::pair<int, int>>{{1280, 720}, {1920, 1080}, {1920, 1200}, {2560, 1440}}));
}

} // namespace
} // namespace nxr::launcher
