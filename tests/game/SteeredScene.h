#pragma once

// What the sample's 2D scene shows and prints when the pad steers its sprite: the positions its
// frames print, and pictures of the scene checked against its reference picture (the scene left to
// itself, with the sprite where its last frame puts it, and the cube as its last frame turns it).

#include "tests/game/SampleCube.h"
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

using SpritePosition = std::pair<int, int>;

inline constexpr int kSceneSprite = 16;
inline constexpr SpritePosition kReferenceSprite = {178, 168};

// The "[scene2d] sprite at x,y" positions of a log, in order.
inline std::vector<SpritePosition> printedSpritePositions(const std::string& log) {
    std::vector<SpritePosition> positions;
    const std::regex line("\\[scene2d\\] sprite at (-?[0-9]+),(-?[0-9]+)\n");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        positions.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    return positions;
}

inline bool inSpriteSquare(int x, int y, SpritePosition corner) {
    return x >= corner.first && x < corner.first + kSceneSprite && y >= corner.second &&
           y < corner.second + kSceneSprite;
}

// Empty when `picture` shows the whole sprite at `at`, the cube as checkCube wants it, and equals
// the reference everywhere outside the squares of `visited` (where the sprite may have been), the
// reference's own sprite and the cube's square (the cube turns from frame to frame); else why not.
inline std::string checkSceneSprite(const RgbaPicture& picture, SpritePosition at,
                                    const std::vector<SpritePosition>& visited) {
    RgbaPicture reference;
    if (!readPng(referencePath("tests/game/reference/scene2d.png"), reference))
        return "the reference picture cannot be read";
    if (picture.width != reference.width || picture.height != reference.height)
        return "the picture is " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
    const std::array<uint8_t, 4> spriteColour = {255, 240, 64, 255};
    size_t spritePixels = 0, differences = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const size_t i = (static_cast<size_t>(y) * picture.width + x) * 4;
            if (inSpriteSquare(x, y, at)) {
                spritePixels +=
                    std::equal(spriteColour.begin(), spriteColour.end(), picture.rgba.begin() + i);
                continue;
            }
            const bool mayDiffer = inSpriteSquare(x, y, kReferenceSprite) || inCubeSquare(x, y) ||
                                   std::any_of(visited.begin(), visited.end(),
                                               [&](SpritePosition v) { return inSpriteSquare(x, y, v); });
            differences += !mayDiffer && !std::equal(picture.rgba.begin() + i, picture.rgba.begin() + i + 4,
                                                     reference.rgba.begin() + i);
        }
    }
    if (spritePixels != kSceneSprite * kSceneSprite)
        return std::to_string(spritePixels) + " sprite pixels at " + std::to_string(at.first) + "," +
               std::to_string(at.second);
    if (differences != 0)
        return std::to_string(differences) + " pixels differ from the reference";
    return checkCube(picture);
}

// Empty when each scanout shot (tick-<n>.png) shows the sprite at one of `positions`, never an
// earlier one than the shot before, with the rest of the scene as checkSceneSprite wants it, and
// there is a shot unless `noneIsFine`. Which frames the present loop catches (if any, on a loaded
// machine) depends on the load.
inline std::string checkShotsFollowSprite(const std::filesystem::path& shots,
                                          const std::vector<SpritePosition>& positions,
                                          bool noneIsFine = false) {
    std::map<uint64_t, std::filesystem::path> byTick;
    for (const auto& entry : std::filesystem::directory_iterator(shots))
        byTick[std::stoull(entry.path().filename().string().substr(5))] = entry.path();
    if (byTick.empty() && !noneIsFine)
        return "no scanout shot";
    size_t lastFrame = 0;
    bool sceneShown = false;
    for (const auto& [tick, path] : byTick) {
        RgbaPicture picture;
        if (!readPng(path, picture))
            return path.string() + " cannot be read";
        // The graphics library's reset shows a 640 x 448 display before the first swap shows a frame.
        if (!sceneShown && picture.width == 640 && picture.height == 448)
            continue;
        sceneShown = true;
        size_t frame = lastFrame;
        while (frame < positions.size() && checkSceneSprite(picture, positions[frame], positions) != "")
            ++frame;
        if (frame == positions.size())
            return path.string() + ": " + checkSceneSprite(picture, positions[lastFrame], positions);
        lastFrame = frame;
    }
    return sceneShown || noneIsFine ? "" : "no scanout shot of the scene";
}

} // namespace nxr::test
