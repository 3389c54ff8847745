#include "launcher/core/DisplayChoices.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace nxr::launcher {

namespace {} // namespace

std::string resolutionLabel(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

std::vector<std::pair<int, int>> distinctModeSizes(const std::vector<std::pair<int, int>>& modes) {
    std::set<std::pair<int, int>> sizes;
    for (const auto& [w, h] : modes) {
        if (w > 0 && h > 0)
            sizes.insert({w, h});
    }
    return {sizes.begin(), sizes.end()};
}

std::string aspectHintText(int width, int height) {
    if (width < 1 || height < 1)
        return "Monitor resolution unavailable";
    const int g = std::gcd(width, height);
    return "Output aspect   " + std::to_string(width / g) + ":" + std::to_string(height / g) + "  (" +
           resolutionLabel(width, height) + ")";
}

std::pair<int, int> internalResolution(int resolutionScale) {
    const int scale = std::clamp(resolutionScale, 1, kMaxInternalScale);
    return {scale * 640, scale * 448};
}

} // namespace nxr::launcher
