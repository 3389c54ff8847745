#pragma once

// The sample's rotating cube, drawn by VU1 over the lower right of its 2D scene: the square it may
// draw in, the colours that square may show, and where the cube's first vertex goes each frame.

#include "tests/support/ReferencePicture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace nxr::test {

inline constexpr int kCubeCentreX = 266, kCubeCentreY = 172, kCubeHalfSquare = 50;

inline bool inCubeSquare(int x, int y) {
    return x >= kCubeCentreX - kCubeHalfSquare && x < kCubeCentreX + kCubeHalfSquare &&
           y >= kCubeCentreY - kCubeHalfSquare && y < kCubeCentreY + kCubeHalfSquare;
}

// Where the cube is not, its square shows the scene's background.
inline constexpr std::array<uint8_t, 4> kSceneBackground = {24, 32, 72, 255};
inline constexpr std::array<std::array<uint8_t, 4>, 6> kCubeFaceColours = {{{200, 60, 60, 255},
                                                                            {60, 200, 60, 255},
                                                                            {60, 60, 200, 255},
                                                                            {200, 200, 60, 255},
                                                                            {200, 60, 200, 255},
                                                                            {60, 200, 200, 255}}};

// Empty when the cube's square in `picture` shows only the background and flat faces of the cube:
// one to three of them (a convex solid shows no more; a failed depth test shows the far ones too),
// together a cube's worth of pixels. Else what is wrong.
inline std::string checkCube(const RgbaPicture& picture) {
    std::array<size_t, 6> facePixels{};
    size_t strays = 0;
    for (int y = kCubeCentreY - kCubeHalfSquare; y < kCubeCentreY + kCubeHalfSquare; ++y) {
        for (int x = kCubeCentreX - kCubeHalfSquare; x < kCubeCentreX + kCubeHalfSquare; ++x) {
            std::array<uint8_t, 4> pixel;
            const size_t at = (static_cast<size_t>(y) * picture.width + x) * 4;
            std::copy(picture.rgba.begin() + at, picture.rgba.begin() + at + 4, pixel.begin());
            if (pixel == kSceneBackground)
                continue;
            bool face = false;
            for (size_t f = 0; f < kCubeFaceColours.size() && !face; ++f) {
                face = pixel == kCubeFaceColours[f];
                facePixels[f] += face;
            }
            strays += !face;
        }
    }
    size_t faces = 0, total = 0;
    for (size_t count : facePixels) {
        // A face seen edge-on leaves a few pixels along an edge; count only faces of some size.
        faces += count > 20;
        total += count;
    }
    if (strays != 0)
        return std::to_string(strays) + " pixels in the cube's square are neither background nor a face";
    if (faces < 1 || faces > 3)
        return std::to_string(faces) + " faces of the cube show";
    if (total < 1000)
        return "the cube covers only " + std::to_string(total) + " pixels";
    return "";
}

// Where the cube's first vertex, (-1, -1, -1), lands in frame `frame`, in sixteenths of a pixel: the
// cube is turned by a = 0.35 frame about y, then b = 0.6 + 0.25 frame about x, and seen from 5 units
// away with a focal length of 80 pixels.
inline std::pair<double, double> expectedCubeVertexZero(int frame) {
    const double a = 0.35 * frame, b = 0.6 + 0.25 * frame;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const double x = -(ca + sa), y = -(sb * sa + cb - sb * ca), w = 5.0 - (-cb * sa + sb + cb * ca);
    return {16.0 * (kCubeCentreX + 80.0 * x / w), 16.0 * (kCubeCentreY + 80.0 * y / w)};
}

// The "[object3d] vertex 0 at x,y" positions of a log, in order.
inline std::vector<std::pair<int, int>> printedCubeVertices(const std::string& log) {
    std::vector<std::pair<int, int>> vertices;
    const std::regex line("\\[object3d\\] vertex 0 at (-?[0-9]+),(-?[0-9]+)\n");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        vertices.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    return vertices;
}

} // namespace nxr::test
