// The texture unit: tables of wrap modes, TEXA, palette slots and texture functions; bilinear
// sampling; and through GSState the palette loads, a CSM1 identity palette, CLD's conditional
// loads, texels uploaded without a TEXFLUSH and perspective coordinates.

#include <gtest/gtest.h>

#include <vector>

#include "nxrRuntime/gs/GsTextureUnit.h"
#include "tests/gs/RasterRig.h"

namespace nxr::test {
namespace {

TEST(TexturingTest, WrapModes) {
    struct Case {
        uint32_t mode;
        int32_t coord, size, min, max, expected;
    };
    const Case cases[] = {
        {kGsWrapRepeat, 17, 16, 0, 0, 1},        {kGsWrapRepeat, -1, 16, 0, 0, 15},
        {kGsWrapClamp, -3, 16, 0, 0, 0},         {kGsWrapClamp, 20, 16, 0, 0, 15},
        {kGsWrapClamp, 7, 16, 0, 0, 7},          {kGsWrapRegionClamp, 2, 64, 4, 9, 4},
        {kGsWrapRegionClamp, 12, 64, 4, 9, 9},   {kGsWrapRegionClamp, 6, 64, 4, 9, 6},
        {kGsWrapRegionClamp, 0, 64, 9, 4, 4},    {kGsWrapRegionRepeat, 5, 64, 7, 8, 13},
        {kGsWrapRegionRepeat, 22, 64, 7, 8, 14}, {kGsWrapRegionRepeat, -1, 64, 7, 8, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gsWrapCoordinate(c.mode, c.coord, c.size, c.min, c.max), c.expected)
            << c.mode << " " << c.coord;
    }
}

TEST(TexturingTest, TexaAlpha) {
    const GsTexa texa{0x30, 1, 0x70};
    const GsTexa noAem{0x30, 0, 0x70};
    struct Case {
        uint32_t psm, colour;
        GsTexa texa;
        uint32_t expected;
    };
    const Case cases[] = {
        {kPsmCT24, 0x00000000, texa, 0x00000000},  {kPsmCT24, 0x00000000, noAem, 0x30000000},
        {kPsmCT24, 0x00010000, texa, 0x30010000},  {kPsmCT16, 0x80000000, texa, 0x70000000},
        {kPsmCT16S, 0x000000F8, texa, 0x300000F8}, {kPsmCT16, 0x00000000, texa, 0x00000000},
        {kPsmCT32, 0x12345678, texa, 0x12345678},  {kPsmT8, 0x00000000, texa, 0x00000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gsApplyTexa(c.psm, c.colour, c.texa), c.expected) << c.psm << " " << std::hex << c.colour;
    }
}

TEST(TexturingTest, TextureFunctions) {
    struct Case {
        uint32_t tcc, tfx, vertex, texel, expected;
    };
    const Case cases[] = {
        {1, 0, 0xFFFFFFFF, 0x80808080, 0xFFFFFFFF}, // MODULATE: 0x80 * 0xFF >> 7
        {1, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, // clamped from 508
        {1, 0, 0x40804020, 0x80408010, 0x40404004},
        {0, 0, 0x40804020, 0x80408010, 0x40404004},
        {0, 0, 0x10804020, 0x80408010, 0x10404004}, // alpha from the vertex
        {1, 1, 0x11223344, 0x55667788, 0x55667788}, // DECAL
        {0, 1, 0x11223344, 0x55667788, 0x11667788},
        {1, 2, 0x10808080, 0x20404040, 0x30505050}, // HIGHLIGHT: + vertex alpha; alpha summed
        {1, 2, 0xF0FFFFFF, 0x20FFFFFF, 0xFFFFFFFF},
        {1, 3, 0x10808080, 0x20404040, 0x20505050}, // HIGHLIGHT2: texel alpha
        {0, 3, 0x10808080, 0x20404040, 0x10505050},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gsApplyTextureFunction(c.tcc, c.tfx, c.vertex, c.texel), c.expected)
            << c.tcc << " " << c.tfx << " " << std::hex << c.vertex << " " << c.texel;
    }
}

TEST(TexturingTest, PaletteSlots) {
    // A 32-bit palette whose entry in slot k reads as k; a 16-bit one whose slot 16 is pure red.
    std::vector<uint16_t> clut(kGsClutSlots);
    for (uint32_t k = 0; k < 256; ++k) {
        clut[k] = static_cast<uint16_t>(k);
        clut[k + 256] = 0x8000;
    }
    std::vector<uint16_t> clut16(kGsClutSlots, 0x7FFF);
    clut16[16] = 0x001F;
    const GsTexa texa{0x80, 0, 0};
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(gsLookupClut(clut.data(), i, kPsmCT32, 1, 2, kPsmT4, texa), 0x80000000u | (32 + i));
        EXPECT_EQ(gsLookupClut(clut.data(), 0xF0 | i, kPsmCT32, 1, 2, kPsmT4, texa), 0x80000000u | (32 + i));
    }
    for (uint32_t i = 0; i < 256; i += 17) {
        EXPECT_EQ(gsLookupClut(clut.data(), i, kPsmCT32, 0, 15, kPsmT8, texa),
                  0x80000000u | 0xF0 | (i & 0xF));
        EXPECT_EQ(gsLookupClut(clut.data(), i, kPsmCT32, 0, 0, kPsmT8H, texa), 0x80000000u | i);
    }
    EXPECT_EQ(gsLookupClut(clut.data(), 0x21, kPsmCT24, 1, 0, kPsmT8, texa), 0x80000021u);
    EXPECT_EQ(gsLookupClut(clut16.data(), 0x20, kPsmCT16, 0, 31, kPsmT8, texa), 0x800000F8u); // wraps to 16
    EXPECT_EQ(gsLookupClut(clut.data(), 3, kPsmT8, 0, 0, kPsmT8, texa), kGsUndecodableTexel);
}

TEST(TexturingTest, BilinearSamplesBetweenTexelCentres) {
    std::vector<uint8_t> vram(kGsMemoryBytes, 0);
    initGsSwizzleTables();
    const uint32_t texels[4] = {0x10203040, 0x30FF0021, 0x00000000, 0xFFFFFFFF}; // (3,2) (4,2) (3,3) (4,3)
    gsWritePixel<kPsmCT32>(vram.data(), 0, 1, 3, 2, texels[0]);
    gsWritePixel<kPsmCT32>(vram.data(), 0, 1, 4, 2, texels[1]);
    gsWritePixel<kPsmCT32>(vram.data(), 0, 1, 3, 3, texels[2]);
    gsWritePixel<kPsmCT32>(vram.data(), 0, 1, 4, 3, texels[3]);
    GSPrimitive prim;
    prim.context.tex0.tbw = 1;
    prim.texWidth = prim.texHeight = 16;
    prim.linearFilter = 1;
    const uint16_t clut[kGsClutSlots] = {};
    const GsTextureUnit unit(prim, vram.data(), clut);
    EXPECT_EQ(unit.sampleAt(3.5f, 2.5f), texels[0]);
    EXPECT_EQ(unit.sampleAt(4.5f, 3.5f), texels[3]);
    // Halfway across: channel means, halves away from zero (0x40 and 0x21 give 0x30.8 -> 0x31).
    EXPECT_EQ(unit.sampleAt(4.0f, 2.5f), 0x20901831u);
    // A quarter down from (3,2) towards (3,3).
    EXPECT_EQ(unit.sampleAt(3.5f, 2.75f), 0x0C182430u);
    prim.linearFilter = 0;
    const GsTextureUnit point(prim, vram.data(), clut);
    EXPECT_EQ(point.sampleAt(4.99f, 2.01f), texels[1]);
}

// A 256 x 1 index ramp at page 200 (TBW 4), sampled 1:1 by a sprite into row 0 of the frame.
struct PaletteRig : RasterRig {
    static constexpr uint32_t kTbp = 200 * 32;
    static constexpr uint32_t kCbp = 220 * 32;

    PaletteRig() {
        std::vector<uint8_t> ramp(256);
        for (uint32_t i = 0; i < 256; ++i) {
            ramp[i] = static_cast<uint8_t>(i);
        }
        upload(kPsmT8, kTbp, 4, 0, 0, 256, 1, ramp);
    }
    // A 16 x 16 PSMCT32 palette in the console's CSM1 arrangement: blocks of 8 x 2 entries, two
    // blocks a row pair, so that row 0 holds entries 0-7 and 16-23 and row 1 entries 8-15 and 24-31.
    void uploadPalette(uint32_t cbp, uint32_t (*colour)(uint32_t entry)) {
        std::vector<uint8_t> bytes;
        for (uint32_t row = 0; row < 16; ++row) {
            for (uint32_t col = 0; col < 16; ++col) {
                const uint32_t entry = (row / 2) * 32 + (row % 2) * 8 + (col / 8) * 16 + col % 8;
                const uint32_t c = colour(entry);
                bytes.insert(bytes.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
            }
        }
        upload(kPsmCT32, cbp, 1, 0, 0, 16, 16, bytes);
    }
    void setTexture(uint32_t cbp, uint32_t cld) {
        Tex0Reg tex{.tbp = kTbp,
                    .tbw = 4,
                    .psm = kPsmT8,
                    .tw = 8,
                    .th = 0,
                    .tcc = 1,
                    .tfx = 1,
                    .cbp = cbp,
                    .cpsm = kPsmCT32,
                    .csm = 0,
                    .csa = 0,
                    .cld = cld};
        write({{kGsTex0_1, tex.value()}});
    }
    void drawRamp() {
        write({{kGsPrim, primReg(6, false, true, false, false, true)},
               {kGsRgbaq, rgbaq(0x80, 0x80, 0x80, 0x80)},
               {kGsUv, uvReg(0, 0)},
               {kGsXyz2, xyz(0, 0, 0)},
               {kGsUv, uvReg(256 * 16, 16)},
               {kGsXyz2, xyz(256, 1, 0)}});
    }
};

uint32_t grey(uint32_t entry) {
    return entry * 0x010101u | 0x80000000u;
}
uint32_t inverted(uint32_t entry) {
    return (255 - entry) * 0x010101u | 0x80000000u;
}

TEST(TexturingTest, IdentityPaletteMapsTheIndexRampToItself) {
    PaletteRig rig;
    rig.uploadPalette(PaletteRig::kCbp, grey);
    rig.setTexture(PaletteRig::kCbp, 1);
    rig.drawRamp();
    for (uint32_t x = 0; x < 256; ++x) {
        ASSERT_EQ(rig.frame(x, 0), grey(x)) << x;
    }
}

TEST(TexturingTest, ConditionalPaletteLoadsFollowTheKeptBase) {
    PaletteRig rig;
    rig.uploadPalette(PaletteRig::kCbp, grey);
    rig.setTexture(PaletteRig::kCbp, 2); // load, CBP0 := CBP
    rig.uploadPalette(PaletteRig::kCbp, inverted);
    rig.setTexture(PaletteRig::kCbp, 4); // CBP equals CBP0: no load
    rig.drawRamp();
    EXPECT_EQ(rig.frame(10, 0), grey(10));
    rig.setTexture(PaletteRig::kCbp, 5); // CBP1 is 0: loads
    rig.drawRamp();
    EXPECT_EQ(rig.frame(10, 0), inverted(10));
    rig.uploadPalette(PaletteRig::kCbp, grey);
    rig.setTexture(PaletteRig::kCbp, 0); // never loads
    rig.drawRamp();
    EXPECT_EQ(rig.frame(10, 0), inverted(10));
}

TEST(TexturingTest, TexelsWrittenWithoutATexFlushAreSampled) {
    // The same texture page rewritten between two draws, by an upload and then by a draw into it.
    PaletteRig rig;
    rig.uploadPalette(PaletteRig::kCbp, grey);
    rig.setTexture(PaletteRig::kCbp, 1);
    rig.drawRamp();
    ASSERT_EQ(rig.frame(5, 0), grey(5));
    rig.upload(kPsmT8, PaletteRig::kTbp, 4, 0, 0, 16, 1, std::vector<uint8_t>(16, 0x77));
    rig.drawRamp();
    EXPECT_EQ(rig.frame(5, 0), grey(0x77));
    // The palette's own memory rewritten by a draw, then reloaded.
    rig.write({{kGsFrame1, frameReg(220, 1, kPsmCT32)}, {kGsScissor1, scissorReg(0, 15, 0, 15)}});
    rig.draw(primReg(6), {{0, 0, 0, 0x80000042}, {16, 16, 0, 0x80000042}});
    rig.write({{kGsFrame1, frameReg(0, 10, kPsmCT32)}, {kGsScissor1, scissorReg(0, 639, 0, 447)}});
    rig.setTexture(PaletteRig::kCbp, 1);
    rig.drawRamp();
    EXPECT_EQ(rig.frame(5, 0), 0x80000042u);
}

// Texel i of the test texture, row-major.
uint32_t texelColour(uint32_t i) {
    return i | uint32_t{uint8_t(i * 7)} << 8 | (255 - i) << 16 | 0x80000000u;
}

// A 16 x 16 PSMCT32 texture of distinct texels at page 200, drawn onto a 64 x 64 square.
struct TexturedRig : RasterRig {
    TexturedRig() {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t c = texelColour(i);
            bytes.insert(bytes.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
        }
        upload(kPsmCT32, 200 * 32, 1, 0, 0, 16, 16, bytes);
        write({{kGsTex0_1, Tex0Reg{.tbp = 200 * 32, .tbw = 1, .tw = 4, .th = 4}.value()}});
    }
    // Two triangles of a square from (10,10) to (74,74) with STQ corners (s, t) * q.
    void drawSquare(const float q[4]) {
        const uint32_t corners[4][2] = {{10, 10}, {74, 10}, {10, 74}, {74, 74}};
        const float st[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        RegisterWrites writes{{kGsPrim, primReg(4, false, true)}};
        for (int i = 0; i < 4; ++i) {
            writes.push_back({kGsSt, stReg(st[i][0] * q[i], st[i][1] * q[i])});
            writes.push_back({kGsRgbaq, rgbaq(0x80, 0x80, 0x80, 0x80, q[i])});
            writes.push_back({kGsXyz2, xyz(corners[i][0], corners[i][1], 0)});
        }
        write(writes);
    }
    std::vector<uint32_t> square() const {
        std::vector<uint32_t> out;
        for (uint32_t y = 10; y < 74; ++y) {
            for (uint32_t x = 10; x < 74; ++x) {
                out.push_back(frame(x, y));
            }
        }
        return out;
    }
};

TEST(TexturingTest, PerspectiveDividesByQ) {
    const float flat[4] = {1, 1, 1, 1};
    const float scaled[4] = {2.5f, 2.5f, 2.5f, 2.5f};
    const float receding[4] = {1, 1, 4, 4};
    TexturedRig a, b, c;
    a.drawSquare(flat);
    b.drawSquare(scaled);
    c.drawSquare(receding);
    EXPECT_EQ(a.square(), b.square()); // the same Q everywhere changes nothing
    // Pixel (12, 42) lies in the first triangle at weights 2.5/64 and 32.5/64 of the second and third
    // vertices: S = 0.039, T = 2.031, Q = 2.523, so u = 0.25 and v = 12.88 where a flat Q gives
    // v = 8.1.
    EXPECT_EQ(c.frame(12, 42), texelColour(12 * 16));
    EXPECT_EQ(a.frame(12, 42), texelColour(8 * 16));
}

TEST(TexturingTest, SpriteCoordinatesFromStqAndUvAgree) {
    TexturedRig uv, stq;
    uv.write({{kGsPrim, primReg(6, false, true, false, false, true)},
              {kGsUv, uvReg(0, 0)},
              {kGsXyz2, xyz(10, 10, 0)},
              {kGsUv, uvReg(16 * 16, 16 * 16)},
              {kGsXyz2, xyz(74, 74, 0)}});
    stq.write({{kGsPrim, primReg(6, false, true)},
               {kGsSt, stReg(0, 0)},
               {kGsRgbaq, rgbaq(0x80, 0x80, 0x80, 0x80, 2.0f)},
               {kGsXyz2, xyz(10, 10, 0)},
               {kGsSt, stReg(2, 2)},
               {kGsXyz2, xyz(74, 74, 0)}});
    EXPECT_EQ(uv.square(), stq.square());
    EXPECT_EQ(uv.frame(10 + 21, 10 + 14), texelColour(3 * 16 + 5)); // u = 5.375, v = 3.625
}

} // namespace
} // namespace nxr::test
