#pragma once

// The texts and lists of the Display and Graphics pages that do not depend on drawing.

#include <string>
#include <utility>
#include <vector>

namespace nxr::launcher {

// The game renders internally at most at this scale (settings.json allows up to 8, which only grows
// its window), so the page offers 1 to 4.
inline constexpr int kMaxInternalScale = 4;

// "1920 x 1080".
std::string resolutionLabel(int width, int height);
// The distinct positive sizes among `modes`, by width and then height (refresh rates and pixel formats
// fold together).
std::vector<std::pair<int, int>> distinctModeSizes(const std::vector<std::pair<int, int>>& modes);
// "Output aspect   64:27  (2560 x 1080)", or "Monitor resolution unavailable" for a size below 1.
std::string aspectHintText(int width, int height);
// The resolution the game renders at internally for a scale setting (the game keeps it to 1..4).
std::pair<int, int> internalResolution(int resolutionScale);

} // namespace nxr::launcher
