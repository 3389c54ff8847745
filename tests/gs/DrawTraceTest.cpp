// The draw traces, whose switches are read once per process: NXR_TRACE_LOGO is on for this binary,
// NXR_TRACE_SPRITES at 2 with NXR_TRACE_SPRITES_SKIP_TBP "5,9x,7" (tests/gs/CMakeLists.txt).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxrRuntime/gs/GSCpuBackend.h"

namespace nxr::test {
namespace {

// Builds a two-vertex sprite from (2, 2) to (6, 6). Only the second vertex's u is set, so the
// trace must print uv1=(64,0) and zeros for the first.
GSPrimitive sprite(bool textured, uint32_t tbp) {
    GSPrimitive p;
    p.attributes.type = 6;
    p.attributes.tme = textured ? 1 : 0;
    p.attributes.fst = 1;
    p.context.fbp = 3;
    p.context.tex0.tbp0 = tbp;
    p.texWidth = p.texHeight = 16;
    p.vertexCount = 2;
    p.vertices[0].x = p.vertices[0].y = 2.0f;
    p.vertices[1].x = p.vertices[1].y = 6.0f;
    p.vertices[1].u = 64;
    return p;
}

TEST(DrawTraces, PrimitivesAreCountedApartAndTexturedOnesListed) {
    std::vector<uint8_t> vram(kGsMemoryBytes);
    GSCpuBackend backend;
    backend.attachVram(vram.data(), kGsMemoryBytes);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) {
        backend.drawPrimitive(sprite(false, 0));
    }
    backend.drawPrimitive(sprite(true, 5)); // skipped by the list
    backend.drawPrimitive(sprite(true, 7)); // "9x" ends the list: 7 is not in it
    backend.drawPrimitive(sprite(true, 8));
    backend.drawPrimitive(sprite(true, 8));
    const std::string lines = testing::internal::GetCapturedStderr();
    // Untextured and textured draws have separate counters that start at one. Ten untextured draws
    // print a line for the 8th but not the 9th. The 4th textured draw is the last one with tbp 8,
    // so the draw skipped by the sprite list still counts here.
    EXPECT_NE(lines.find("[draw] n=8 textured=0 type=6 fbp=3 tbp=0\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("[draw] n=9 "), std::string::npos) << lines;
    EXPECT_NE(lines.find("[draw] n=4 textured=1 type=6 fbp=3 tbp=8\n"), std::string::npos) << lines;
    // The [draw] lines end right after tbp, so the following tbw limits this search to the sprite
    // list.
    EXPECT_EQ(lines.find("tbp=5 tbw"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[sprite] n=0 type=6 fst=1 tbp=7 tbw=0 psm=0x0 tw=0 th=0 cbp=0 cpsm=0x0 csa=0 fbp=3 "
                         "xy0=(2,2) xy1=(6,6) uv0=(0,0) uv1=(64,0) st0=(0,0,1) st1=(0,0,1)\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("[sprite] n=1 type=6 fst=1 tbp=8"), std::string::npos) << lines;
    // The sprite list numbers from zero and stops at its limit of two, so the second draw with tbp
    // 8 is not listed.
    EXPECT_EQ(lines.find("[sprite] n=2"), std::string::npos) << lines;
}

} // namespace
} // namespace nxr::test
