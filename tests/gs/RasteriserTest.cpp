// The CPU rasteriser through GSState: what each primitive covers, what the masks and the scissor
// protect, order independence of the depth test, the shading vertex, and hand-worked tables of the
// blend, alpha-test, destination-alpha and 16-bit store steps.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/gs/RasterRig.h"

namespace nxr::test {
namespace {

// It differs from the colour 0x80FFFFFF and the depth 5 that the shapes below draw, so a stray
// write to either buffer shows.
constexpr uint32_t kSentinel = 0x5AC3A55C;
// The selectors are A = source, B = zero, C = FIX and D = destination, the same word as
// alphaReg(0, 2, 2, 1, 0x80). Shifts bind tighter than the ORs, so no brackets are needed.
constexpr uint64_t kAdditive = 0x80ull << 32 | 0 | 2 << 2 | 2 << 4 | 1 << 6; // Cs * 0x80 >> 7 + Cd

// The fill covers frame and depth alike. It steps four bytes at a time, so the size must be a
// multiple of four.
void fillSentinel(std::vector<uint8_t>& vram) {
    for (size_t i = 0; i < vram.size(); i += 4) {
        std::memcpy(&vram[i], &kSentinel, 4);
    }
}

struct Shape {
    const char* name;
    uint32_t type;
    std::vector<RasterRig::Vertex> vertices;
};

// Every kind of primitive, each reaching well past a 100 x 80 window at (200, 150).
std::vector<Shape> shapesAcrossWindow() {
    // The point lies outside the window on purpose, while the other three cross it. The scissor
    // test depends on type 0 being the one shape that leaves the window untouched.
    return {
        {"point outside", 0, {{100, 100, 5}}},
        {"line", 1, {{150, 120, 5}, {400, 300, 5}}},
        {"triangle", 3, {{150, 100, 5}, {400, 160, 5}, {230, 320, 5}}},
        {"sprite", 6, {{150, 100, 5}, {400, 300, 5}}},
    };
}

TEST(RasteriserTest, NothingOutsideTheScissorChanges) {
    for (const Shape& shape : shapesAcrossWindow()) {
        SCOPED_TRACE(shape.name);
        RasterRig rig;
        fillSentinel(rig.vram);
        // Both bounds are inclusive: 200 to 299 is 100 columns and 150 to 229 is 80 rows.
        rig.write({{kGsScissor1, scissorReg(200, 299, 150, 229)}});
        rig.draw(primReg(shape.type), shape.vertices);
        bool anyInside = false;
        for (uint32_t y = 0; y < 448; ++y) {
            for (uint32_t x = 0; x < 640; ++x) {
                const bool inside = x >= 200 && x <= 299 && y >= 150 && y <= 229;
                if (!inside) {
                    ASSERT_EQ(rig.frame(x, y), kSentinel) << x << "," << y;
                    ASSERT_EQ(rig.depth(x, y), kSentinel) << x << "," << y;
                }
                // This records whether the draw reached the window at all. Without it a rasteriser
                // that drew nothing would pass the checks above.
                anyInside |= inside && rig.frame(x, y) != kSentinel;
            }
        }
        EXPECT_EQ(anyInside, shape.type != 0);
    }
}

TEST(RasteriserTest, FrameMaskBitsAndMaskedDepthNeverChange) {
    // The fixed seed makes the masks the same on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (uint32_t psm : {kPsmCT32, kPsmCT16}) {
        for (const Shape& shape : shapesAcrossWindow()) {
            SCOPED_TRACE(shape.name);
            RasterRig rig;
            fillSentinel(rig.vram);
            // Pixels are compared with this copy and not with the sentinel itself, because a
            // 16-bit read sees only half of a sentinel word, 0xA55C or 0x5AC3 depending on the
            // pixel.
            const std::vector<uint8_t> before = rig.vram;
            // FBMSK is laid out like a 32-bit pixel even for a 16-bit frame. Here the set upper
            // half protects all of blue and alpha, and the random low bits protect parts of red
            // and green.
            const uint32_t mask = psm == kPsmCT32 ? random() : 0xFFFF0000u | (random() & 0x7C1F);
            // The default depth test passes, so only the mask bit in ZBUF keeps depth 5 from
            // replacing the sentinel.
            rig.write({{kGsFrame1, frameReg(0, 10, psm, mask)}, {kGsZbuf1, zbufReg(kTestZbp, 0, true)}});
            rig.draw(primReg(shape.type, true), shape.vertices);
            for (uint32_t y = 0; y < 448; ++y) {
                for (uint32_t x = 0; x < 640; ++x) {
                    const uint32_t now = rig.frame(x, y, psm),
                                   was = readPixelPaged(nullptr, before.data(), psm, 0, 10, x, y);
                    if (psm == kPsmCT32) {
                        // The XOR leaves the bits that changed, and the AND keeps those the mask
                        // protects, so unmasked bits may change freely.
                        ASSERT_EQ((now ^ was) & mask, 0u);
                    } else {
                        // The mask's colour bits in their 16-bit places: bits 3-7, 11-15, 19-23, 31.
                        const uint32_t packed = ((mask >> 3) & 0x1F) | ((mask >> 6) & 0x3E0) |
                                                ((mask >> 9) & 0x7C00) | ((mask >> 16) & 0x8000);
                        // For example, mask 0xFFFF0018 packs to 0xFC03: the two low red bits, all
                        // five blue bits and the alpha bit must be as before.
                        ASSERT_EQ((now ^ was) & packed, 0u);
                    }
                    ASSERT_EQ(rig.depth(x, y), kSentinel);
                }
            }
        }
    }
}

// Counts how often each pixel is drawn: additive blend of red 1 onto black.
std::vector<uint32_t> coverageCounts(const std::vector<std::vector<RasterRig::Vertex>>& triangles) {
    // The frame starts black and each draw adds 1 to red, so red ends as the number of triangles
    // that covered the pixel. This holds only for vertices of red 1 and for counts up to 255,
    // where the clamp sets in.
    RasterRig rig;
    rig.write({{kGsAlpha1, kAdditive}});
    for (const auto& t : triangles) {
        // The last argument turns blending on. Without it a pixel drawn twice would still hold 1.
        rig.draw(primReg(3, false, false, false, true), t);
    }
    std::vector<uint32_t> counts(640 * 448);
    for (uint32_t y = 0; y < 448; ++y) {
        for (uint32_t x = 0; x < 640; ++x) {
            counts[y * 640 + x] = rig.frame(x, y) & 0xFF;
        }
    }
    return counts;
}

// On the square's diagonal the pixels with x + y = 60, such as (30, 30), lie exactly on the edge
// of both triangles, so the fill rule has to give them to one side only.
TEST(RasteriserTest, TrianglesSharingAnEdgeDrawItOnce) {
    constexpr uint32_t red = 0x80000001;
    // A square split on its diagonal, a shared vertical edge, and a shared sloped edge through
    // pixel centres.
    const std::vector<std::vector<std::vector<RasterRig::Vertex>>> pairs = {
        {{{10, 10, 0, red}, {50, 10, 0, red}, {10, 50, 0, red}},
         {{50, 10, 0, red}, {50, 50, 0, red}, {10, 50, 0, red}}},
        {{{100, 20, 0, red}, {140, 20, 0, red}, {140, 90, 0, red}},
         {{140, 20, 0, red}, {180, 60, 0, red}, {140, 90, 0, red}}},
        {{{200, 20, 0, red}, {260, 50, 0, red}, {210, 90, 0, red}},
         {{260, 50, 0, red}, {300, 120, 0, red}, {210, 90, 0, red}}},
    };
    for (const auto& pair : pairs) {
        const std::vector<uint32_t> counts = coverageCounts(pair);
        for (uint32_t c : counts) {
            // A count of 0 must be accepted because most of the frame lies outside both triangles.
            // Holes are left to the fan test below.
            ASSERT_LE(c, 1u);
        }
    }
}

TEST(RasteriserTest, FanOverARectangleLeavesNoHoles) {
    // A fan around an off-centre point (fractional, in sixteenths) whose rim walks the rectangle's
    // corners and edge midpoints.
    RasterRig rig;
    rig.write({{kGsAlpha1, kAdditive}});
    // The position is packed by hand because xyz() takes whole pixels. 237 * 16 + 5 is x =
    // 237.3125 and 161 * 16 + 11 is y = 161.6875.
    const uint32_t cx = 237 * 16 + 5, cy = 161 * 16 + 11;
    // The first corner is repeated at the end to close the fan: the centre and nine rim points
    // make eight triangles.
    const uint32_t rim[][2] = {{100, 80},  {250, 80},  {400, 80},  {400, 200}, {400, 300},
                               {250, 300}, {100, 300}, {100, 200}, {100, 80}};
    // One RGBAQ write serves the whole fan, since the colour stays current for the vertices that
    // follow.
    RegisterWrites writes{{kGsPrim, primReg(5, false, false, false, true)},
                          {kGsRgbaq, rgbaq(1, 0, 0, 0x80)},
                          {kGsXyz2, cx | uint64_t{cy} << 16}};
    for (const auto& p : rim) {
        writes.push_back({kGsXyz2, xyz(p[0], p[1], 0)});
    }
    rig.write(writes);
    for (uint32_t y = 0; y < 448; ++y) {
        for (uint32_t x = 0; x < 640; ++x) {
            // The right and bottom edges are excluded, as for a sprite: columns 100 to 399 and
            // rows 80 to 299.
            const bool inside = x >= 100 && x < 400 && y >= 80 && y < 300;
            // Asking for exactly 1 inside catches both a hole, which would read 0, and a pixel
            // drawn by two triangles, which would read 2.
            ASSERT_EQ(rig.frame(x, y) & 0xFF, inside ? 1u : 0u) << x << "," << y;
        }
    }
}

TEST(RasteriserTest, GreaterOrEqualDepthGivesTheSameImageInEitherOrder) {
    // Overlapping triangles, the near one nearer everywhere; Gouraud so that any mixing would show.
    const std::vector<RasterRig::Vertex> far = {
        {50, 40, 1000, 0x800000FF}, {300, 60, 1800, 0x80FF0000}, {120, 250, 1400, 0x8000FF00}};
    const std::vector<RasterRig::Vertex> near = {
        {80, 20, 4000, 0x8000FF00}, {260, 200, 2500, 0x80FF00FF}, {40, 220, 3000, 0x80FFFF00}};
    auto render = [&](bool farFirst) {
        RasterRig rig;
        rig.write({{kGsTest1, TestReg{.ztst = 2}.value()}});
        rig.draw(primReg(3, true), farFirst ? far : near);
        rig.draw(primReg(3, true), farFirst ? near : far);
        // Returning the whole memory makes the comparison cover depth as well as colour, and also
        // any write outside the two buffers.
        return rig.vram;
    };
    EXPECT_TRUE(render(true) == render(false));
}

TEST(RasteriserTest, DepthTestFunctionsAndTheEnableBit) {
    struct Case {
        const char* name;
        TestReg test;
        // In the unsigned case a signed compare would see 0x80000000 as the smaller value, and in
        // single precision both numbers round to 2^31, so GREATER would fail either way.
        uint32_t stored, incoming;
        bool drawn;
    };
    const Case cases[] = {
        {"never", {.ztst = 0}, 100, 200, false},
        {"never without the test enabled", {.zte = 0, .ztst = 0}, 100, 200, true},
        {"gequal below", {.ztst = 2}, 100, 99, false},
        {"gequal equal", {.ztst = 2}, 100, 100, true},
        {"greater equal", {.ztst = 3}, 100, 100, false},
        {"greater above", {.ztst = 3}, 100, 101, true},
        {"greater compares unsigned", {.ztst = 3}, 0x7FFFFFFF, 0x80000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterRig rig;
        rig.write({{kGsTest1, c.test.value()}});
        // The stored depth is placed directly in memory, so the setup does not depend on the depth
        // test being tested. 300 * 32 is the block address of the depth buffer.
        gsWritePixel<kPsmZ32>(rig.vram.data(), kTestZbp * 32, 10, 5, 5, c.stored);
        rig.draw(primReg(0), {{5, 5, c.incoming, 0x80112233}});
        EXPECT_EQ(rig.frame(5, 5), c.drawn ? 0x80112233u : 0u);
        // The case with ZTE 0 expects depth 200 here: switching the test off lets the pixel
        // through and still writes its depth.
        EXPECT_EQ(rig.depth(5, 5), c.drawn ? c.incoming : c.stored);
    }
}

TEST(RasteriserTest, FlatShadingTakesTheKindsOwnVertex) {
    struct Case {
        uint32_t type;
        std::vector<RasterRig::Vertex> vertices;
        uint32_t x, y, expected;
    };
    // In these three kinds the last vertex gives the colour. The line is sampled at (10, 10), the
    // first vertex's own pixel, and must still show the second vertex's 0x22.
    const Case cases[] = {
        {3, {{10, 10, 0, 0x80000011}, {40, 10, 0, 0x80000022}, {10, 40, 0, 0x80000033}}, 15, 15, 0x80000033},
        {1, {{10, 10, 0, 0x80000011}, {40, 10, 0, 0x80000022}}, 10, 10, 0x80000022},
        {6, {{10, 10, 0, 0x80000011}, {40, 40, 0, 0x80000022}}, 12, 12, 0x80000022},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        RasterRig rig;
        rig.draw(primReg(c.type), c.vertices);
        EXPECT_EQ(rig.frame(c.x, c.y), c.expected);
    }
}

TEST(RasteriserTest, GouraudEqualVertexColoursStayExact) {
    RasterRig rig;
    rig.draw(primReg(3, true), {{7, 3, 0, 0x80643219}, {300, 41, 0, 0x80643219}, {90, 200, 0, 0x80643219}});
    for (uint32_t y = 0; y < 448; ++y) {
        for (uint32_t x = 0; x < 640; ++x) {
            const uint32_t v = rig.frame(x, y);
            // Interpolating three equal values must not drift by even one step through rounding.
            // Zero is allowed for the pixels outside the triangle.
            ASSERT_TRUE(v == 0 || v == 0x80643219) << x << "," << y << " " << std::hex << v;
        }
    }
}

TEST(RasteriserTest, SpriteAndLineCoverage) {
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<RasterRig::Vertex> vertices;
        uint32_t expectedPixels;
        uint32_t minX, maxX, minY, maxY;
    };
    // The first sprite names its bottom right corner first, so the corners have to be sorted:
    // columns and rows 10 to 19 give 100 pixels. The first line steps along x, its longer axis, so
    // 10 to 17 gives 8 pixels.
    const Case cases[] = {
        {"sprite excludes its right and bottom edge", 6, {{20, 20, 0}, {10, 10, 0}}, 100, 10, 19, 10, 19},
        {"sprite without width covers nothing", 6, {{10, 10, 0}, {10, 20, 0}}, 0, 0, 0, 0, 0},
        {"line includes both ends", 1, {{10, 10, 0}, {17, 13, 0}}, 8, 10, 17, 10, 13},
        {"line backwards", 1, {{30, 40, 0}, {30, 34, 0}}, 7, 30, 30, 34, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterRig rig;
        rig.draw(primReg(c.type), c.vertices);
        // The minima start past the frame and the maxima at 0, so the first drawn pixel sets all
        // four.
        uint32_t count = 0, minX = 640, maxX = 0, minY = 448, maxY = 0;
        for (uint32_t y = 0; y < 448; ++y) {
            for (uint32_t x = 0; x < 640; ++x) {
                if (rig.frame(x, y) != 0) {
                    ++count;
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                }
            }
        }
        EXPECT_EQ(count, c.expectedPixels);
        // With nothing drawn the bounds still hold their starting values, so they are compared
        // only when a pixel was found.
        if (count) {
            EXPECT_EQ(minX, c.minX);
            EXPECT_EQ(maxX, c.maxX);
            EXPECT_EQ(minY, c.minY);
            EXPECT_EQ(maxY, c.maxY);
        }
    }
}

TEST(RasteriserTest, CollinearTriangleDrawsNothing) {
    RasterRig rig;
    rig.draw(primReg(3), {{10, 10, 0}, {20, 20, 0}, {40, 40, 0}});
    // All three vertices lie on x = y and the largest is 40, so walking this diagonal to 63 passes
    // over the whole degenerate triangle.
    for (uint32_t x = 0; x < 64; ++x) {
        ASSERT_EQ(rig.frame(x, x), 0u);
    }
}

// One pixel blended: (A - B) * C >> 7 + D over a stored destination.
TEST(RasteriserTest, BlendFormulas) {
    struct Case {
        const char* name;
        uint32_t a, b, c, d, fix;
        uint32_t source, dest; // RGBA words; R is checked
        uint32_t colclamp, framePsm;
        uint32_t expectedRed;
    };
    // Mixing 200 over 100 with alpha 0x40 gives (100 * 64 >> 7) + 100 = 150. Adding them gives
    // 300, which clamps to 255 or wraps to 44. Subtracting gives -100, which clamps to 0 or wraps
    // to 156. A 24-bit frame has no alpha, so 0x80 stands in and the result is (100 * 128 >> 7) +
    // 100 = 200.
    const Case cases[] = {
        {"mix by source alpha", 0, 1, 0, 1, 0, 0x400000C8, 0x00000064, 1, kPsmCT32, 150},
        {"black over white at 0x80", 0, 1, 0, 1, 0, 0x80000000, 0x000000FF, 1, kPsmCT32, 0},
        {"copy by FIX 0x80", 0, 1, 2, 1, 0x80, 0x000000C8, 0x00000064, 1, kPsmCT32, 200},
        {"additive clamps", 0, 2, 2, 1, 0x80, 0x000000C8, 0x00000064, 1, kPsmCT32, 255},
        {"additive wraps without COLCLAMP", 0, 2, 2, 1, 0x80, 0x000000C8, 0x00000064, 0, kPsmCT32, 44},
        {"subtractive clamps at zero", 1, 0, 0, 2, 0, 0x800000C8, 0x00000064, 1, kPsmCT32, 0},
        {"subtractive wraps", 1, 0, 0, 2, 0, 0x800000C8, 0x00000064, 0, kPsmCT32, 156},
        {"destination alpha", 0, 1, 1, 1, 0, 0x000000C8, 0x40000064, 1, kPsmCT32, 150},
        {"24-bit destination reads alpha 0x80", 0, 1, 1, 1, 0, 0x000000C8, 0x00000064, 1, kPsmCT24, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterRig rig;
        rig.write({{kGsFrame1, frameReg(0, 10, c.framePsm)},
                   {kGsAlpha1, alphaReg(c.a, c.b, c.c, c.d, c.fix)},
                   {kGsColClamp, c.colclamp}});
        // The destination is stored in the frame's own format, so in the 24-bit case its alpha
        // never reaches memory.
        rig.setFrame(3, 4, c.dest, c.framePsm);
        rig.draw(primReg(0, false, false, false, true), {{3, 4, 0, c.source}});
        EXPECT_EQ(rig.frame(3, 4, c.framePsm) & 0xFF, c.expectedRed);
    }
}

TEST(RasteriserTest, PerPixelBlendEnableSkipsLowAlpha) {
    RasterRig rig;
    rig.write({{kGsAlpha1, kAdditive}, {kGsPabe, 1}});
    rig.setFrame(1, 1, 0x00000010);
    rig.setFrame(2, 1, 0x00000010);
    rig.draw(primReg(0, false, false, false, true), {{1, 1, 0, 0x7F000020}});
    rig.draw(primReg(0, false, false, false, true), {{2, 1, 0, 0x80000020}});
    // Alpha 0x7F has its top bit clear, so PABE skips the blend and the source replaces the pixel.
    // With 0x80 the reds add up, 0x20 + 0x10 = 0x30, while the stored alpha is the source's and is
    // not blended.
    EXPECT_EQ(rig.frame(1, 1), 0x7F000020u);
    EXPECT_EQ(rig.frame(2, 1), 0x80000030u);
}

TEST(RasteriserTest, AlphaTestFailModes) {
    struct Case {
        const char* name;
        uint32_t afail;
        uint32_t framePsm;
        uint32_t expectedFrame; // stored in the frame's own format
        bool depthWritten;
    };
    // The stored pixel is 0x11223344 (or its 16-bit form); the point is 0x00AABBCC at depth 77.
    const Case cases[] = {
        {"keep", 0, kPsmCT32, 0x11223344, false},
        {"frame only", 1, kPsmCT32, 0x00AABBCC, false},
        {"depth only", 2, kPsmCT32, 0x11223344, true},
        {"rgb only keeps 32-bit alpha", 3, kPsmCT32, 0x11AABBCC, false},
        {"rgb only writes a 16-bit pixel whole", 3, kPsmCT16, 0x56F9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterRig rig;
        rig.write({{kGsFrame1, frameReg(0, 10, c.framePsm)},
                   {kGsTest1, TestReg{.ate = 1, .atst = 0, .afail = c.afail}.value()}});
        // The 16-bit value has its alpha bit set. The source alpha is 0, so a whole write gives
        // 0x56F9, while a kept alpha bit would give 0xD6F9.
        const uint32_t stored = c.framePsm == kPsmCT32 ? 0x11223344u : 0x8888u;
        rig.setFrame(6, 2, stored, c.framePsm);
        rig.draw(primReg(0), {{6, 2, 77, 0x00AABBCC}});
        EXPECT_EQ(rig.frame(6, 2, c.framePsm), c.expectedFrame);
        EXPECT_EQ(rig.depth(6, 2), c.depthWritten ? 77u : 0u);
    }
}

// Each table row is one ATST value, and its columns are the alphas below, at and above AREF.
TEST(RasteriserTest, AlphaTestComparisons) {
    // ATST 2..7 against AREF 0x40 for alphas just below, at and above it.
    const bool expected[8][3] = {{false, false, false}, {true, true, true},   {true, false, false},
                                 {true, true, false},   {false, true, false}, {false, true, true},
                                 {false, false, true},  {true, false, true}};
    const uint32_t alphas[3] = {0x3F, 0x40, 0x41};
    for (uint32_t atst = 0; atst < 8; ++atst) {
        for (int i = 0; i < 3; ++i) {
            RasterRig rig;
            rig.write({{kGsTest1, TestReg{.ate = 1, .atst = atst, .aref = 0x40}.value()}});
            // The red of 0x10 keeps a drawn pixel from being zero, since zero is how a rejected
            // one is recognised on the fresh frame.
            rig.draw(primReg(0), {{1, 1, 0, alphas[i] << 24 | 0x10}});
            EXPECT_EQ(rig.frame(1, 1) != 0, expected[atst][i]) << atst << " " << i;
        }
    }
}

TEST(RasteriserTest, DestinationAlphaTest) {
    for (uint32_t datm : {0u, 1u}) {
        for (uint32_t psm : {kPsmCT32, kPsmCT16}) {
            RasterRig rig;
            rig.write(
                {{kGsFrame1, frameReg(0, 10, psm)}, {kGsTest1, TestReg{.date = 1, .datm = datm}.value()}});
            // The test looks at the top bit of the stored alpha, which is bit 31 in a 32-bit pixel
            // and bit 15 in a 16-bit one.
            const uint32_t top = psm == kPsmCT32 ? 0x80000000u : 0x8000u;
            rig.setFrame(1, 1, top | 1, psm);
            rig.setFrame(2, 1, 1, psm);
            // One line of two pixels covers both stored values in a single draw. Its colour is
            // 0x00FFFFFF, or 0x7FFF in 16 bits, which differs from both of them.
            rig.draw(primReg(1), {{1, 1, 0, 0x00FFFFFF}, {2, 1, 0, 0x00FFFFFF}});
            const bool firstDrawn = rig.frame(1, 1, psm) != (top | 1);
            const bool secondDrawn = rig.frame(2, 1, psm) != 1;
            // DATM 1 lets through pixels whose stored alpha bit is set, and DATM 0 those where it
            // is clear, so exactly one of the two changes.
            EXPECT_EQ(firstDrawn, datm == 1) << psm;
            EXPECT_EQ(secondDrawn, datm == 0) << psm;
        }
    }
}

TEST(RasteriserTest, SixteenBitStoresAndFrameAlpha) {
    struct Case {
        uint32_t psm, fba, rgba, expected;
    };
    // In the first case blue 0xFF becomes 31 << 10, green 8 becomes 1 << 5, red 8 becomes 1 and
    // alpha 0x80 sets bit 15, which adds up to 0xFC21.
    const Case cases[] = {
        {kPsmCT16, 0, 0x80FF0808, 0xFC21}, // top five bits of each channel, alpha bit 7
        {kPsmCT16, 0, 0x7FFFFFFF, 0x7FFF},
        {kPsmCT16, 1, 0x00000000, 0x8000}, // FBA sets the alpha bit
        {kPsmCT32, 1, 0x01020304, 0x81020304},
        {kPsmCT24, 1, 0x01020304, 0x00020304}, // FBA never reaches a 24-bit frame
    };
    for (const Case& c : cases) {
        RasterRig rig;
        rig.write({{kGsFrame1, frameReg(0, 10, c.psm)}, {kGsFba1, c.fba}});
        rig.draw(primReg(0), {{4, 4, 0, c.rgba}});
        // The 24-bit frame is read back as 32-bit to bring the top byte into view, which must
        // still be 0.
        const uint32_t stored = c.psm == kPsmCT24 ? rig.frame(4, 4, kPsmCT32) : rig.frame(4, 4, c.psm);
        EXPECT_EQ(stored, c.expected) << std::hex << c.rgba;
    }
}

TEST(RasteriserTest, FogMixesTowardsTheFogColour) {
    // F = 0x40: (FOGCOL * 191 >> 8) + (C * 64 >> 8).
    RasterRig rig;
    rig.write({{kGsFogCol, 0x0000C8}, {kGsFog, uint64_t{0x40} << 56}});
    rig.draw(primReg(0, false, false, true), {{2, 2, 0, 0x80000064}});
    // The fog weight is 255 - 64 = 191 and the products are shifted separately: 149 + 25 = 174.
    EXPECT_EQ(rig.frame(2, 2) & 0xFF, (200u * 191 >> 8) + (100u * 64 >> 8));
}

} // namespace
} // namespace nxr::test
