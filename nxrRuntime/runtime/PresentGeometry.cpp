/*
 * Works out where the picture and the window go, from plain numbers and without keeping any state.
 * For a frame, presentLayout fits the picture into the window, and cpuUpscalePlan then reads those
 * rectangles to decide whether an intermediate target is needed. For the window, the settings are
 * clamped first, and the result either covers the monitor or is a decorated window centred on it.
 */
#include "nxrRuntime/runtime/PresentGeometry.h"

#include <algorithm>

namespace nxr {

namespace {

constexpr int32_t kBaseWidth = 640;
constexpr int32_t kBaseHeight = 448;

// The cast drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The value must fit
// int32_t, since the conversion is undefined otherwise.
int32_t truncated(float value) {
    return static_cast<int32_t>(value);
}

WindowPlacement coveringMonitor(const MonitorArea& monitor) {
    return {true, true, truncated(monitor.x), truncated(monitor.y), monitor.width, monitor.height};
}

// A decorated window of the given size centred on the monitor (integer halves truncate).
WindowPlacement centredOn(const MonitorArea& monitor, int32_t width, int32_t height) {
    return {true,
            false,
            (monitor.width - width) / 2 + truncated(monitor.x),
            (monitor.height - height) / 2 + truncated(monitor.y),
            width,
            height};
}

} // namespace

float displayAspectForSetting(std::string_view aspectSetting) {
    if (aspectSetting == "16:9") {
        return 16.0f / 9.0f;
    }
    if (aspectSetting == "21:9") {
        return 7.0f / 3.0f;
    }
    if (aspectSetting == "32:9") {
        return 32.0f / 9.0f;
    }
    return 4.0f / 3.0f;
}

PresentLayout presentLayout(int32_t frameWidth, int32_t frameHeight, float windowWidth, float windowHeight,
                            float aspect) {
    PresentLayout layout;
    // The floor of 1 keeps an empty frame from causing a division by zero in cpuUpscalePlan.
    layout.source = {0, 0, static_cast<float>(std::max(frameWidth, 1)),
                     static_cast<float>(std::max(frameHeight, 1))};
    PresentRect& d = layout.destination;
    // True when the window is wider than the aspect. A 1920 x 1080 window at 4:3 gives 1440 >
    // 1080, so the picture is 1440 x 1080 and x becomes 240.
    if (windowWidth / aspect > windowHeight) {
        d.width = windowHeight * aspect; // bars left and right
        d.height = windowHeight;
    } else {
        d.width = windowWidth; // bars above and below
        d.height = windowWidth / aspect;
    }
    d.x = (windowWidth - d.width) * 0.5f;
    d.y = (windowHeight - d.height) * 0.5f;
    return layout;
}

CpuUpscalePlan cpuUpscalePlan(const PresentLayout& layout, bool nearestFilter) {
    const PresentRect& s = layout.source;
    const PresentRect& d = layout.destination;
    // Whole factors, rounded down but at least 1: a 640 x 448 frame shown at 1440 x 1080 has
    // ratios 2.25 and 2.41, so both factors are 2 and the target is 1280 x 896.
    const int32_t qx = std::max(truncated(d.width / s.width), 1);
    const int32_t qy = std::max(truncated(d.height / s.height), 1);
    // Factors of 1 do not prove an unscaled picture, because a ratio of 1.5 also truncates to 1;
    // hence the exact size comparison.
    if (nearestFilter || (qx == 1 && qy == 1 && d.width == s.width && d.height == s.height)) {
        return {};
    }
    return {true, truncated(s.width) * qx, truncated(s.height) * qy};
}

int32_t windowScaleFor(int32_t resolutionScale) {
    return std::clamp(resolutionScale, 1, 8);
}

int32_t gsScaleFor(int32_t resolutionScale) {
    return std::clamp(resolutionScale, 1, 4);
}

int32_t monitorIndexFor(int32_t monitorSetting, int32_t monitorCount) {
    // The inner max keeps the upper bound from falling below 0 when there are no monitors, as
    // std::clamp needs ordered bounds.
    return std::clamp(monitorSetting, 0, std::max(monitorCount - 1, 0));
}

int32_t windowSideFromSetting(int32_t setting) {
    return setting < 1 ? 0 : std::min(setting, kMaxWindowSide);
}

WindowPlacement initialWindowPlacement(std::string_view mode, int32_t width, int32_t height,
                                       int32_t resolutionScale, const MonitorArea& monitor) {
    // Tested before the monitor's size, so these modes report a change even when that size is
    // unknown.
    if (mode == "fullscreen" || mode == "borderless") {
        return coveringMonitor(monitor);
    }
    if (monitor.width <= 0 || monitor.height <= 0) {
        return {};
    }
    const int32_t k = windowScaleFor(resolutionScale);
    width = windowSideFromSetting(width);
    height = windowSideFromSetting(height);
    // Each side falls back to the scaled base size on its own, so one side may be configured and
    // the other derived.
    const float w = static_cast<float>(width > 0 ? width : kBaseWidth * k);
    const float h = static_cast<float>(height > 0 ? height : kBaseHeight * k);
    // One factor for both sides keeps the window's shape, and the 1.0 never lets it grow. At scale
    // 3 on a 1920 x 1080 monitor, 1920 x 1344 shrinks by 972 / 1344 to about 1388 x 972.
    const float s = std::min(
        {static_cast<float>(monitor.height) * 0.9f / h, static_cast<float>(monitor.width) * 0.9f / w, 1.0f});
    return centredOn(monitor, truncated(s * w), truncated(s * h));
}

WindowPlacement toggledWindowPlacement(bool undecorated, const MonitorArea& monitor) {
    if (!undecorated) {
        return coveringMonitor(monitor);
    }
    // Multiplying first loses less to truncation: 1366 gives 1024, where dividing first would give
    // 1023.
    return centredOn(monitor, monitor.width * 3 / 4, monitor.height * 3 / 4);
}

} // namespace nxr
