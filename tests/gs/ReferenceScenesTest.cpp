// Small scenes drawn by the CPU backend through the GS front end and shown by the display
// circuits, compared exactly with the pictures in tests/gs/reference/ (see ReferencePicture.h for
// how to regenerate them).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gs/DisplayRegisters.h"
#include "tests/gs/RasterRig.h"
#include "tests/support/ReferencePicture.h"

namespace nxr::test {
namespace {

constexpr uint32_t kSide = 64; // every scene is 64 x 64 pixels
constexpr uint32_t kTexturePage = 200;
constexpr uint32_t kPalettePage = 220;
constexpr uint32_t kSecondFramePage = 240;

uint64_t display64() {
    return display(kSide * 4 - 1, kSide - 1, 3);
}

struct SceneRig : RasterRig {
    SceneRig() {
        write({{kGsScissor1, scissorReg(0, kSide - 1, 0, kSide - 1)}, {kGsPrmodeCont, 1}});
        privileged.pmode = pmode(true, false);
        privileged.dispfb1 = dispfb(0, 10, kPsmCT32);
        privileged.display1 = display64();
    }
    void clear(uint32_t rgba) { draw(primReg(6), {{0, 0, 0, rgba}, {kSide, kSide, 0, rgba}}); }
    RgbaPicture shown() {
        gs.refreshDisplay();
        RgbaPicture picture;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(gs.copyDisplayFrame(picture.rgba, w, h));
        picture.width = static_cast<int>(w);
        picture.height = static_cast<int>(h);
        return picture;
    }
    void expectReference(const std::string& name) {
        EXPECT_EQ(compareWithReference(shown(), "tests/gs/reference/" + name + ".png"), "");
    }
};

TEST(ReferenceScenes, ClearAndGouraudStrip) {
    SceneRig rig;
    rig.clear(0x80302010);
    rig.draw(primReg(4, true), {{4, 8, 0, 0x800000FF},
                                {4, 56, 0, 0x8000FF00},
                                {32, 4, 0, 0x80FF0000},
                                {32, 60, 0, 0x80FFFFFF},
                                {60, 8, 0, 0x8000FFFF},
                                {60, 56, 0, 0x80FF00FF}});
    rig.expectReference("gouraud-strip");
}

TEST(ReferenceScenes, Psmt8PaletteSprite) {
    SceneRig rig;
    // A 16 x 16 index pattern and a 256-entry palette stored in the CSM1 arrangement.
    std::vector<uint8_t> indices(256);
    for (uint32_t i = 0; i < 256; ++i) {
        indices[i] = static_cast<uint8_t>((i % 16) * 16 + i / 16);
    }
    rig.upload(kPsmT8, kTexturePage * 32, 1, 0, 0, 16, 16, indices);
    std::vector<uint8_t> palette;
    for (uint32_t row = 0; row < 16; ++row) {
        for (uint32_t col = 0; col < 16; ++col) {
            const uint32_t entry = (row / 2) * 32 + (row % 2) * 8 + (col / 8) * 16 + col % 8;
            palette.insert(palette.end(), {uint8_t(entry), uint8_t(255 - entry), uint8_t(entry * 5), 0x80});
        }
    }
    rig.upload(kPsmCT32, kPalettePage * 32, 1, 0, 0, 16, 16, palette);
    Tex0Reg tex{.tbp = kTexturePage * 32, .tbw = 1, .psm = kPsmT8, .tw = 4, .th = 4, .tfx = 1};
    tex.cbp = kPalettePage * 32;
    tex.cld = 1;
    rig.clear(0x80000000);
    rig.write({{kGsTex0_1, tex.value()},
               {kGsPrim, primReg(6, false, true, false, false, true)},
               {kGsUv, uvReg(0, 0)},
               {kGsXyz2, xyz(0, 0, 0)},
               {kGsUv, uvReg(16 * 16, 16 * 16)},
               {kGsXyz2, xyz(kSide, kSide, 0)}});
    rig.expectReference("palette-sprite");
}

TEST(ReferenceScenes, BilinearPerspectiveTriangle) {
    SceneRig rig;
    // An 8 x 8 checker of two colours.
    std::vector<uint8_t> texels;
    for (uint32_t i = 0; i < 64; ++i) {
        const bool light = ((i % 8) + (i / 8)) % 2 == 0;
        texels.insert(texels.end(), light ? std::initializer_list<uint8_t>{240, 220, 40, 0x80}
                                          : std::initializer_list<uint8_t>{20, 40, 160, 0x80});
    }
    rig.upload(kPsmCT32, kTexturePage * 32, 1, 0, 0, 8, 8, texels);
    rig.clear(0x80000000);
    rig.write({{kGsTex0_1, Tex0Reg{.tbp = kTexturePage * 32, .tbw = 1, .tw = 3, .th = 3}.value()},
               {kGsTex1_1, uint64_t{1} << 5 | uint64_t{1} << 6}}); // bilinear magnification and minification
    // A floor receding to the top: q shrinks with distance.
    const struct {
        uint32_t x, y;
        float s, t, q;
    } corners[3] = {{2, 62, 0, 1, 1.0f}, {62, 62, 1, 1, 1.0f}, {32, 2, 0.5f, 0, 0.25f}};
    RegisterWrites writes{{kGsPrim, primReg(3, false, true)}};
    for (const auto& c : corners) {
        writes.push_back({kGsSt, stReg(c.s * c.q, c.t * c.q)});
        writes.push_back({kGsRgbaq, rgbaq(0x80, 0x80, 0x80, 0x80, c.q)});
        writes.push_back({kGsXyz2, xyz(c.x, c.y, 0)});
    }
    rig.write(writes);
    rig.expectReference("bilinear-perspective");
}

TEST(ReferenceScenes, AlphaBlendOverDepth) {
    SceneRig rig;
    rig.clear(0x80000000);
    // Near square in front (large Z with GEQUAL), then a far half-transparent triangle over it and
    // the background: it shows only where it is not behind the square.
    rig.write({{kGsTest1, TestReg{.ztst = 2}.value()}, {kGsZbuf1, zbufReg(kTestZbp, 0)}});
    rig.draw(primReg(6), {{16, 16, 0x8000, 0x8000C000}, {48, 48, 0x8000, 0x8000C000}});
    rig.write({{kGsAlpha1, alphaReg(0, 1, 0, 1)}});
    rig.draw(primReg(3, true, false, false, true),
             {{4, 4, 0x4000, 0x40FF0000}, {60, 20, 0x4000, 0x400000FF}, {24, 60, 0x4000, 0x60FFFFFF}});
    rig.expectReference("blend-over-depth");
}

TEST(ReferenceScenes, TwoCircuitMerge) {
    SceneRig rig;
    // Circuit 1 (128 wide, drawn in its left half): bands of rising alpha; circuit 2 (64 wide, at
    // another page): a Gouraud triangle; merged with circuit 1's own alpha over the background.
    rig.clear(0x00000000);
    for (uint32_t band = 0; band < 4; ++band) {
        const uint32_t colour = (band * 0x20) << 24 | 0xFF << (band % 3 * 8);
        rig.draw(primReg(6), {{0, band * 16, 0, colour}, {kSide, band * 16 + 16, 0, colour}});
    }
    rig.write({{kGsFrame1, frameReg(kSecondFramePage, 10, kPsmCT32)}});
    rig.draw(primReg(3, true), {{0, 0, 0, 0x80FFFFFF}, {kSide, 0, 0, 0x80008080}, {0, kSide, 0, 0x80800080}});
    rig.privileged.pmode = pmode(true, true);
    rig.privileged.dispfb2 = dispfb(kSecondFramePage, 10, kPsmCT32);
    rig.privileged.display2 = display64();
    rig.privileged.display1 = display(kSide * 8 - 1, kSide - 1, 3); // twice as wide as circuit 2
    rig.privileged.bgcolor = 0x204060;
    rig.expectReference("two-circuit-merge");
}

TEST(ReferenceScenes, InterlacedField) {
    SceneRig rig;
    // Rows alternate in colour; the odd field shows each odd row twice.
    for (uint32_t y = 0; y < kSide; ++y) {
        const uint32_t colour = y % 2 ? 0x80F0A000 + y * 3 : 0x800010F0;
        rig.draw(primReg(6), {{0, y, 0, colour}, {kSide - y / 2, y + 1, 0, colour}});
    }
    rig.privileged.smode2 = 1; // interlaced, field mode
    rig.privileged.vblankCount = 3;
    rig.expectReference("interlaced-field");
}

} // namespace
} // namespace nxr::test
