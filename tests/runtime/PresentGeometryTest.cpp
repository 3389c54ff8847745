/*
 * Checks the arithmetic that turns display settings and monitor measurements into rectangles,
 * without opening a window. The tests follow a frame's way to the screen: setting text to aspect
 * ratio, aspect to letterbox rectangle, rectangles to the enlargement of a CPU frame, then the
 * clamps and placements of the window itself. Expected values are literals, and the looped tables
 * print which case failed. No state passes from one test to the next, so their order is free.
 */
#include "nxrRuntime/runtime/PresentGeometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace nxr {
namespace {

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

// The text must match exactly: a trailing space, an x for the colon or an empty string gives 4:3,
// the same as auto. 21:9 reduces to 7/3.
TEST(PresentGeometry, AspectFromTheSetting) {
    const struct {
        const char* text;
        float aspect;
    } cases[] = {
        {"16:9", 16.0f / 9.0f}, {"21:9", 7.0f / 3.0f},  {"32:9", 32.0f / 9.0f}, {"auto", 4.0f / 3.0f},
        {"4:3", 4.0f / 3.0f},   {"16:9 ", 4.0f / 3.0f}, {"16x9", 4.0f / 3.0f},  {"", 4.0f / 3.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayAspectForSetting(c.text), c.aspect) << '"' << c.text << '"';
    }
    EXPECT_FLOAT_EQ(displayAspectForSetting("16:9"), 1.7777778f);
    EXPECT_FLOAT_EQ(displayAspectForSetting("auto"), 1.3333334f);
}

// The destination depends on the window and the aspect, not on the frame's own shape. A 1280x720
// window at 4:3 is limited by its height, so the width is 720 * 4 / 3 = 960 and each bar is (1280
// - 960) / 2 = 160. At 32:9 a window 1000 wide gives 1000 * 9 / 32 = 281.25, kept as a fraction. A
// frame side of zero or less becomes 1 in the source.
TEST(PresentGeometry, LetterboxInTheWindow) {
    const float a43 = 4.0f / 3.0f;
    const struct {
        int32_t frameW, frameH;
        float windowW, windowH, aspect;
        PresentRect source, destination;
    } cases[] = {
        {640, 448, 1280, 720, a43, {0, 0, 640, 448}, {160, 0, 960, 720}},    // bars left and right
        {640, 448, 800, 900, a43, {0, 0, 640, 448}, {0, 150, 800, 600}},     // bars above and below
        {640, 448, 1280, 960, a43, {0, 0, 640, 448}, {0, 0, 1280, 960}},     // exact
        {0, -5, 1920, 1080, 16.0f / 9.0f, {0, 0, 1, 1}, {0, 0, 1920, 1080}}, // no size from the GS
        {720, 576, 1000, 1000, 32.0f / 9.0f, {0, 0, 720, 576}, {0, 359.375f, 1000, 281.25f}},
    };
    for (const auto& c : cases) {
        const PresentLayout layout = presentLayout(c.frameW, c.frameH, c.windowW, c.windowH, c.aspect);
        EXPECT_EQ(layout.source, c.source) << c.windowW << "x" << c.windowH;
        EXPECT_FLOAT_EQ(layout.destination.x, c.destination.x) << c.windowW << "x" << c.windowH;
        EXPECT_FLOAT_EQ(layout.destination.y, c.destination.y) << c.windowW << "x" << c.windowH;
        EXPECT_FLOAT_EQ(layout.destination.width, c.destination.width) << c.windowW << "x" << c.windowH;
        EXPECT_FLOAT_EQ(layout.destination.height, c.destination.height) << c.windowW << "x" << c.windowH;
    }
}

TEST(PresentGeometry, CpuFrameEnlargement) {
    // Each axis is enlarged by the whole part of destination / source, at least 1: 1920 / 512 =
    // 3.75 gives 3 and a width of 1536, while 1080 / 448 = 2.41 gives 2 and a height of 896.
    auto plan = [](float srcW, float srcH, float dstW, float dstH, bool nearest) {
        PresentLayout layout;
        layout.source = {0, 0, srcW, srcH};
        layout.destination = {0, 0, dstW, dstH};
        return cpuUpscalePlan(layout, nearest);
    };
    EXPECT_EQ(plan(640, 448, 960, 720, false), (CpuUpscalePlan{true, 640, 448}));   // factors 1, sizes differ
    EXPECT_EQ(plan(640, 448, 1280, 896, false), (CpuUpscalePlan{true, 1280, 896})); // factors 2
    EXPECT_EQ(plan(512, 448, 1920, 1080, false), (CpuUpscalePlan{true, 1536, 896}));
    EXPECT_EQ(plan(640, 448, 640, 448, false), CpuUpscalePlan{});  // fits exactly: drawn directly
    EXPECT_EQ(plan(640, 448, 1920, 1080, true), CpuUpscalePlan{}); // point sampling: drawn directly
    EXPECT_EQ(plan(640, 448, 320, 224, false), (CpuUpscalePlan{true, 640, 448})); // smaller window
}

TEST(PresentGeometry, MonitorAndScaleClamps) {
    // Indices are held to 0..count - 1, but a count of 0 must still give 0, not -1.
    EXPECT_EQ(monitorIndexFor(5, 2), 1);
    EXPECT_EQ(monitorIndexFor(-3, 2), 0);
    EXPECT_EQ(monitorIndexFor(1, 0), 0);
    EXPECT_EQ(monitorIndexFor(1, 3), 1);
    EXPECT_EQ(windowScaleFor(6), 6);
    EXPECT_EQ(windowScaleFor(9), 8);
    EXPECT_EQ(windowScaleFor(0), 1);
    EXPECT_EQ(windowScaleFor(-2), 1);
    EXPECT_EQ(gsScaleFor(6), 4);
    EXPECT_EQ(gsScaleFor(3), 3);
    EXPECT_EQ(gsScaleFor(0), 1);
}

// A negative side becomes 0, which the placement takes as "no size configured". Larger values are
// capped, up to the largest int.
TEST(PresentGeometry, ConfiguredWindowSides) {
    const std::pair<int32_t, int32_t> cases[] = {
        {-5, 0},
        {0, 0},
        {1, 1},
        {1920, 1920},
        {kMaxWindowSide, kMaxWindowSide},
        {kMaxWindowSide + 1, kMaxWindowSide},
        {kIntMax, kMaxWindowSide},
    };
    for (const auto& [setting, side] : cases) {
        EXPECT_EQ(windowSideFromSetting(setting), side) << setting;
    }
}

// A windowed size beyond 90% of the monitor shrinks in proportion: scale 3 asks for 1920x1344, the
// height limit is 972, and 1920 * 972 / 1344 = 1388.6 is cut to 1388. The result is centred, here
// at x = (1920 - 1388) / 2 = 266. A configured size replaces the scale, and a monitor with a zero
// side yields the default placement.
TEST(PresentGeometry, InitialWindowPlacement) {
    const MonitorArea fullHd{1920, 1080, 0, 0};
    // The fractional origin shows truncation toward zero: 1920.7 becomes 1920, and -0.5 becomes 0
    // rather than -1.
    const MonitorArea second{1920, 1080, 1920.7f, -0.5f};
    const struct {
        const char* what;
        const char* mode;
        int32_t width, height, scale;
        MonitorArea monitor;
        WindowPlacement expected;
    } cases[] = {
        {"scale 2 fits", "windowed", 0, 0, 2, fullHd, {true, false, 320, 92, 1280, 896}},
        {"scale 3 shrinks to 90%", "windowed", 0, 0, 3, fullHd, {true, false, 266, 54, 1388, 972}},
        {"second monitor", "windowed", 0, 0, 2, second, {true, false, 2240, 92, 1280, 896}},
        {"configured size", "windowed", 1000, 700, 4, fullHd, {true, false, 460, 190, 1000, 700}},
        {"scale 0 is 1", "windowed", 0, 0, 0, fullHd, {true, false, 640, 316, 640, 448}},
        {"unknown monitor size", "windowed", 0, 0, 2, {0, 1080, 0, 0}, {}},
        {"fullscreen", "fullscreen", 0, 0, 2, second, {true, true, 1920, 0, 1920, 1080}},
        {"borderless", "borderless", 800, 600, 2, fullHd, {true, true, 0, 0, 1920, 1080}},
        {"mode is case-sensitive", "Fullscreen", 0, 0, 1, fullHd, {true, false, 640, 316, 640, 448}},
        // A width of 1e999 in the file reads as the largest int: the window takes the largest side.
        {"width beyond any window", "windowed", kIntMax, 0, 2, fullHd, {true, false, 96, 493, 1728, 94}},
        {"both beyond any window", "windowed", kIntMax, kIntMax, 2, fullHd, {true, false, 474, 54, 972, 972}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(initialWindowPlacement(c.mode, c.width, c.height, c.scale, c.monitor), c.expected)
            << c.what;
    }
}

TEST(PresentGeometry, AltEnterToggles) {
    const MonitorArea left{1920, 1080, -1280.5f, 10.9f};
    EXPECT_EQ(toggledWindowPlacement(false, left), (WindowPlacement{true, true, -1280, 10, 1920, 1080}));
    EXPECT_EQ(toggledWindowPlacement(true, left),
              (WindowPlacement{true, false, 240 - 1280, 135 + 10, 1440, 810}));
    // The window after fullscreen takes three quarters of each side, cut to whole pixels: 1366 * 3
    // / 4 = 1024.5 gives 1024, centred at (1366 - 1024) / 2 = 171.
    const MonitorArea odd{1366, 767, 0, 0};
    EXPECT_EQ(toggledWindowPlacement(true, odd), (WindowPlacement{true, false, 171, 96, 1024, 575}));
}

} // namespace
} // namespace nxr
