/*
 * Checks the rule that makes a frame valid and the values the register records start with, on
 * plain objects without a backend.
 */
#include <gtest/gtest.h>

#include "nxrRuntime/gs/GS.h"

namespace nxr::test {
namespace {

TEST(GSFrame, IsValidWithPixelsOrATextureAndANonZeroSize) {
    struct Case {
        size_t pixels;
        uint32_t textureId, width, height;
        bool valid;
    };
    // Either a texture or pixels will do, but both width and height must be nonzero.
    const Case cases[] = {
        {0, 7, 640, 448, true},        {0, 0, 640, 448, false},       {640 * 448, 0, 640, 448, true},
        {640 * 448, 0, 0, 448, false}, {640 * 448, 0, 512, 0, false}, {0, 7, 0, 448, false},
    };
    for (const Case& c : cases) {
        GSFrame frame;
        frame.pixels.resize(c.pixels);
        frame.textureId = c.textureId;
        frame.width = c.width;
        frame.height = c.height;
        EXPECT_EQ(frame.valid(), c.valid)
            << c.pixels << " " << c.textureId << " " << c.width << "x" << c.height;
    }
}

TEST(GSContextRegs, StartsAtTheResetValues) {
    const GSContextRegs ctx;
    EXPECT_EQ(ctx.fbw, 10u);
    // Scissor bounds are inclusive, so 639 and 447 cover 640x448, matching a buffer width of 10
    // units of 64 pixels.
    EXPECT_EQ(ctx.scissorX1, 639);
    EXPECT_EQ(ctx.scissorY1, 447);
    EXPECT_EQ(ctx.zpsm, 0);
    EXPECT_EQ(GSTransferRegs{}.xdir, 3u);
    EXPECT_EQ(GSVertex{}.q, 1.0f);
}

} // namespace
} // namespace nxr::test
