#pragma once

// What the sample's 2D scene shows and prints when the pad steers its sprite: the positions its
// frames print, and the last scanout shot checked against the scene's reference picture.

#include "tests/support/ReferencePicture.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace nxr::test {

inline constexpr int kSceneSprite = 16;
// Where the reference picture (the scene left to itself) has the sprite.
inline constexpr std::pair<int, int> kReferenceSprite = {178, 168};

// The "[scene2d] sprite at x,y" positions of a log, in order.
inline std::vector<std::pair<int, int>> printedSpritePositions(const std::string& log) {
    std::vector<std::pair<int, int>> positions;
    const std::regex line("\\[scene2d\\] sprite at (-?[0-9]+),(-?[0-9]+)\n");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        positions.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    return positions;
}

// Empty when the last shot of `shots` (tick-<n>.png) shows the whole sprite at `at` and equals the
// reference everywhere outside that square and the reference's own sprite, which is gone; else why not.
inline std::string checkLastShotHasSpriteAt(const std::filesystem::path& shots, std::pair<int, int> at) {
    std::map<uint64_t, std::filesystem::path> byTick;
    for (const auto& entry : std::filesystem::directory_iterator(shots))
        byTick[std::stoull(entry.path().filename().string().substr(5))] = entry.path();
    if (byTick.empty())
        return "no scanout shot";
    RgbaPicture picture, reference;
    if (!readPng(byTick.rbegin()->second, picture) ||
        !readPng(referencePath("tests/game/reference/scene2d.png"), reference))
        return "a picture cannot be read";
    if (picture.width != reference.width || picture.height != reference.height)
        return "the shot is " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
    auto inSquare = [](int x, int y, std::pair<int, int> corner) {
        return x >= corner.first && x < corner.first + kSceneSprite && y >= corner.second &&
               y < corner.second + kSceneSprite;
    };
    const std::array<uint8_t, 4> spriteColour = {255, 240, 64, 255};
    size_t spritePixels = 0, otherDifferences = 0, oldSpriteLeft = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const size_t i = (static_cast<size_t>(y) * picture.width + x) * 4;
            const std::array<uint8_t, 4> p = {picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2],
                                              picture.rgba[i + 3]};
            if (inSquare(x, y, at))
                spritePixels += p == spriteColour;
            else if (inSquare(x, y, kReferenceSprite))
                oldSpriteLeft += p == spriteColour;
            else
                otherDifferences += !std::equal(p.begin(), p.end(), reference.rgba.begin() + i);
        }
    }
    if (spritePixels != kSceneSprite * kSceneSprite)
        return std::to_string(spritePixels) + " sprite pixels at " + std::to_string(at.first) + "," +
               std::to_string(at.second);
    if (oldSpriteLeft == kSceneSprite * kSceneSprite && at != kReferenceSprite)
        return "the sprite is still where the scene leaves it by itself";
    if (otherDifferences != 0)
        return std::to_string(otherDifferences) + " pixels differ from the reference";
    return "";
}

} // namespace nxr::test
