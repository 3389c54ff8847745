#pragma once

// The arithmetic of showing the game's picture: the display aspect chosen in the settings, the
// letterboxed rectangle inside the window, the two-stage enlargement of CPU frames, and where the
// window goes on its monitor (at start and on Alt+Enter). Pure functions; the window layer applies
// the results.

#include <cstdint>
#include <string_view>

namespace nxr {

// "16:9", "21:9" and "32:9" (exact text) give their ratio; everything else, "auto" and "4:3"
// included, gives 4:3.
float displayAspectForSetting(std::string_view aspectSetting);

struct PresentRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PresentRect&) const = default;
};

// Where one frame is drawn: the source is the frame's top-left width x height (each at least 1);
// the destination is the largest rectangle of `aspect` centred in the window.
struct PresentLayout {
    PresentRect source;
    PresentRect destination;
};
PresentLayout presentLayout(int32_t frameWidth, int32_t frameHeight, float windowWidth, float windowHeight,
                            float aspect);

// How a CPU frame reaches the window: with bilinear filtering and a size that is not the frame's own,
// it is first enlarged by whole factors (point sampling) into a target of targetWidth x targetHeight
// and that target is then scaled bilinearly; otherwise it is drawn directly.
struct CpuUpscalePlan {
    bool twoStage = false;
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    bool operator==(const CpuUpscalePlan&) const = default;
};
CpuUpscalePlan cpuUpscalePlan(const PresentLayout& layout, bool nearestFilter);

struct MonitorArea {
    int32_t width = 0, height = 0; // 0 when the system cannot tell
    float x = 0, y = 0;            // position on the desktop
};

// The resolution scale of the window and of the first window size: 1..8.
int32_t windowScaleFor(int32_t resolutionScale);
// The OpenGL renderer's internal scale when NXR_GS_SCALE does not name one: 1 to 4.
int32_t gsScaleFor(int32_t resolutionScale);

// The monitor to use: the setting clamped to the monitors there are (0 when there are none).
int32_t monitorIndexFor(int32_t monitorSetting, int32_t monitorCount);

struct WindowPlacement {
    bool changes = false;     // false: the window keeps its first size and place
    bool undecorated = false; // borderless, covering the monitor
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    bool operator==(const WindowPlacement&) const = default;
};

// The largest window side asked of the platform: far beyond any monitor, well inside what window
// systems and OpenGL drawables accept.
inline constexpr int32_t kMaxWindowSide = 16384;

// A configured window width or height as a window can have it: below 1 stays 0 ("from the scale"),
// beyond kMaxWindowSide becomes kMaxWindowSide.
int32_t windowSideFromSetting(int32_t setting);

// The window at start: "fullscreen" and "borderless" cover the monitor without decorations; any
// other mode is the configured (or 640 x 448 x scale) size, each side taken as windowSideFromSetting
// gives it, shrunk to 90% of the monitor when larger, centred on it.
WindowPlacement initialWindowPlacement(std::string_view mode, int32_t width, int32_t height,
                                       int32_t resolutionScale, const MonitorArea& monitor);

// Alt+Enter: an undecorated window becomes a decorated one of three quarters of the monitor,
// centred; a decorated one becomes undecorated and covers the monitor.
WindowPlacement toggledWindowPlacement(bool undecorated, const MonitorArea& monitor);

} // namespace nxr
