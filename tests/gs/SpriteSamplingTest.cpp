// Textured sprites drawn by rows against the same sprites drawn pixel by pixel through the texture
// unit's own sampling and the whole pixel pipeline, over random formats, palettes, wrap modes,
// filters, coordinates, texture functions and pipeline states; and the texture functions against
// their channel-by-channel form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "nxrRuntime/gs/GSCpuBackend.h"
#include "nxrRuntime/gs/GsPixelPipeline.h"
#include "nxrRuntime/gs/GsTextureUnit.h"

namespace nxr::test {
namespace {

// Checks the backend's sprite drawing against a slower reference that samples and draws one pixel
// at a time, and checks the texture function against arithmetic written out per channel. For
// sprites, two copies of the same random memory each receive the same primitive by one of the two
// routes, then the whole memory is compared, so stray and depth writes count as well as colour.
// The reference calls gsApplyTextureFunction itself, which is why that function has its own test.
// Before each draw the copies must be restored and the backend's caches invalidated, and a palette
// texture also needs its palette loaded.
uint32_t channelTextureFunction(uint32_t tcc, uint32_t tfx, uint32_t vertex, uint32_t texel) {
    const uint32_t va = vertex >> 24, ta = texel >> 24;
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t cv = (vertex >> (8 * i)) & 0xFF, ct = (texel >> (8 * i)) & 0xFF;
        // A vertex value of 0x80 is the neutral factor, since ct * 0x80 >> 7 gives ct. The largest
        // product, 255 * 255 >> 7, is 508, hence the clamp. Modes 2 and 3 share the last branch
        // and add the vertex alpha before clamping, so the sum is limited once.
        const uint32_t c = (tfx & 3) == 1   ? ct
                           : (tfx & 3) == 0 ? std::min<uint32_t>(ct * cv >> 7, 255)
                                            : std::min<uint32_t>((ct * cv >> 7) + va, 255);
        out |= c << (8 * i);
    }
    uint32_t alpha = va;
    // Without tcc the vertex alpha passes through in every mode. With it, modes 1 and 3 take the
    // texel alpha unchanged, so mode 3 differs from mode 2 in alpha alone.
    if (tcc & 1) {
        alpha = (tfx & 3) == 0   ? std::min<uint32_t>(ta * va >> 7, 255)
                : (tfx & 3) == 2 ? std::min<uint32_t>(va + ta, 255)
                                 : ta;
    }
    return out | alpha << 24;
}

TEST(SpriteSamplingTest, TextureFunctionsMatchTheirChannelForm) {
    // The fixed seed repeats the same inputs on each run, so a reported failure can be reproduced.
    std::mt19937 random(17);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t vertex = random(), texel = random(), tcc = random() & 1, tfx = random() & 3;
        ASSERT_EQ(gsApplyTextureFunction(tcc, tfx, vertex, texel),
                  channelTextureFunction(tcc, tfx, vertex, texel))
            << tcc << ' ' << tfx << std::hex << ' ' << vertex << ' ' << texel;
    }
}

GsColour colourOf(uint32_t v) {
    return {int32_t(v & 0xFF), int32_t((v >> 8) & 0xFF), int32_t((v >> 16) & 0xFF), int32_t(v >> 24)};
}

// Truncates a position in sixteenths of a texel to a whole number within 0 to 65535 and returns it
// in texels. Callers add 0.5 first, which makes the truncation round to nearest: 2.3 texels is
// 36.8 sixteenths, becomes 37.3, then 37, and returns 2.3125. The negated comparison also sends
// NaN to zero, as converting it to an integer would be undefined.
float uvPosition(float value) {
    const uint32_t word = !(value > 0.0f) ? 0 : value >= 65535.0f ? 65535 : static_cast<uint32_t>(value);
    return static_cast<float>(word) * 0.0625f;
}

// The sprite pixel by pixel, as the backend drew it before it went by rows (integer positions).
void drawSpritePixelByPixel(const GSPrimitive& prim, uint8_t* vram, const uint16_t* clut) {
    GsPixelReader readers[kGsPsmTableSize];
    GsPixelWriter writers[kGsPsmTableSize];
    fillGsPixelTables(readers, writers);
    const GsPixelPipeline pipeline(prim, vram, readers, writers);
    const GSContextRegs& ctx = prim.context;
    const GSVertex &v0 = prim.vertices[0], &v1 = prim.vertices[1];
    // The offsets are in sixteenths of a pixel, so the shift brings them to the whole pixels of
    // the vertex positions. Fractions are dropped, which is why this reference suits integer
    // positions only.
    const int32_t p0x = int32_t(v0.x) - (ctx.ofx >> 4), p0y = int32_t(v0.y) - (ctx.ofy >> 4);
    const int32_t p1x = int32_t(v1.x) - (ctx.ofx >> 4), p1y = int32_t(v1.y) - (ctx.ofy >> 4);
    const int32_t width = std::abs(p1x - p0x), height = std::abs(p1y - p0y);
    const int32_t xmin = std::min(p0x, p1x), ymin = std::min(p0y, p1y);
    // The far edge is exclusive, hence the - 1, while the scissor bounds are inclusive. A sprite
    // of zero width gets x1 below x0 and draws nothing.
    const int32_t x0 = std::max(xmin, pipeline.scissorX0),
                  x1 = std::min(xmin + width - 1, pipeline.scissorX1);
    const int32_t y0 = std::max(ymin, pipeline.scissorY0),
                  y1 = std::min(ymin + height - 1, pipeline.scissorY1);
    const GsTextureUnit texture(prim, vram, clut);
    float ua, va, ub, vb;
    // UV loses its four fraction bits before interpolation: 40007 becomes texel 2500, not 2500.4.
    // The STQ branch keeps fractions and needs a nonzero Q.
    if (prim.attributes.fst) {
        ua = float(v0.u >> 4), va = float(v0.v >> 4), ub = float(v1.u >> 4), vb = float(v1.v >> 4);
    } else {
        ua = v0.s / v0.q * prim.texWidth, va = v0.t / v0.q * prim.texHeight;
        ub = v1.s / v1.q * prim.texWidth, vb = v1.t / v1.q * prim.texHeight;
    }
    // A zero width or height divides by zero here, but the step never reaches a pixel because the
    // matching loop below is then empty.
    const float stepU = (ub - ua) / float(width), stepV = (vb - va) / float(height);
    // Colour, depth and fog are flat across the sprite and come from the second vertex.
    const uint32_t vertex =
        uint32_t(v1.r) | uint32_t(v1.g) << 8 | uint32_t(v1.b) << 16 | uint32_t(v1.a) << 24;
    const uint32_t z = static_cast<uint32_t>(v1.z);
    for (int32_t y = y0; y <= y1; ++y) {
        // The 0.5 samples at the pixel's centre. For UV the result is then snapped to sixteenths:
        // from texel 2500 with a step of 0.02, the third pixel lies at 2500.05 and snaps to
        // 2500.0625. STQ positions are not snapped.
        float tv = (float(y - ymin) + 0.5f) * stepV + va;
        if (prim.attributes.fst) {
            tv = uvPosition(tv * 16.0f + 0.5f);
        }
        for (int32_t x = x0; x <= x1; ++x) {
            float tu = (float(x - xmin) + 0.5f) * stepU + ua;
            if (prim.attributes.fst) {
                tu = uvPosition(tu * 16.0f + 0.5f);
            }
            const uint32_t texel = texture.sampleAt(tu, tv);
            pipeline.drawPixel(
                x, y, z, colourOf(gsApplyTextureFunction(ctx.tex0.tcc, ctx.tex0.tfx, vertex, texel)), v1.fog);
        }
    }
}

TEST(SpriteSamplingTest, RowsMatchPixelByPixel) {
    constexpr uint32_t kTexturePsms[] = {kPsmCT32, kPsmCT24, kPsmCT16, kPsmCT16S, kPsmT8,  kPsmT4,
                                         kPsmT8H,  kPsmT4HL, kPsmT4HH, kPsmZ32,   kPsmZ16, 0x07};
    std::mt19937 random(2024);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::vector<uint8_t> initial(kGsMemoryBytes), rows(kGsMemoryBytes), pixels(kGsMemoryBytes);
    for (uint8_t& b : initial) {
        b = static_cast<uint8_t>(random());
    }
    GSCpuBackend backend;
    backend.attachVram(rows.data(), kGsMemoryBytes);
    for (int round = 0; round < 400; ++round) {
        GSPrimitive prim;
        prim.attributes.type = 6;
        prim.attributes.tme = 1;
        prim.attributes.fst = pick(2);
        prim.vertexCount = 2;
        GSContextRegs& c = prim.context;
        c.fbp = pick(4);
        c.fbw = 1 + pick(10);
        c.psm = pick(4) ? kPsmCT32 : kPsmCT16;
        c.zbp = 200 + pick(8);
        c.zpsm = kPsmZ32;
        c.zmsk = pick(3) != 0;
        // Bit 16 enables the depth test and the field at bit 17 picks its method: 1 passes always,
        // 2 passes when the new depth is greater or equal.
        c.test = pick(3) ? uint64_t{1} << 16 | uint64_t{1} << 17 : uint64_t{1} << 16 | uint64_t{2} << 17;
        if (pick(5) == 0) {
            c.test |=
                1 | uint64_t{pick(8)} << 1 | uint64_t{pick(256)} << 4 | uint64_t{pick(4)} << 12; // alpha test
        }
        // The low bounds stay under 40 and the high ones start at 40, so the scissor is never
        // empty or inverted.
        c.scissorX0 = pick(40), c.scissorX1 = 40 + pick(200), c.scissorY0 = pick(40),
        c.scissorY1 = 40 + pick(200);
        c.fba = pick(4) == 0;
        if (pick(6) == 0) {
            prim.attributes.abe = 1;
            c.alpha = pick(256);
        }
        if (pick(8) == 0) {
            c.fbmsk = random();
        }
        GSTex0& t = c.tex0;
        t.psm = kTexturePsms[pick(std::size(kTexturePsms))];
        // Sometimes the texture lies where the sprite draws.
        t.tbp0 = pick(4) == 0 ? c.fbp * kGsBlocksPerPage : (8 + pick(100)) * kGsBlocksPerPage + pick(32);
        // Zero is among the widths tried here, so both routes must agree on that edge case too.
        t.tbw = pick(6);
        t.tw = 1 + pick(8), t.th = 1 + pick(8);
        t.tcc = pick(2), t.tfx = pick(4);
        // Palettes start at page 300. With these bases, widths and scissors, colour stays below
        // page 100 and depth below page 300, so no draw overwrites the palette.
        t.cbp = (300 + pick(50)) * kGsBlocksPerPage;
        t.cpsm = pick(2) ? kPsmCT32 : kPsmCT16;
        t.csm = pick(2), t.csa = pick(32), t.cld = 1;
        prim.texClut = {static_cast<uint8_t>(1 + pick(4)), static_cast<uint8_t>(pick(4)),
                        static_cast<uint16_t>(pick(8))};
        prim.texWidth = static_cast<uint16_t>(1u << t.tw);
        prim.texHeight = static_cast<uint16_t>(1u << t.th);
        prim.linearFilter = pick(3) != 0;
        prim.ta0 = pick(256), prim.aem = pick(2), prim.ta1 = pick(256);
        const uint32_t wms = pick(4), wmt = pick(4);
        // Wrap modes fill the low four bits, followed by four 10-bit region values. These are
        // independent, so a minimum may exceed its maximum.
        c.clamp = wms | wmt << 2 | uint64_t{pick(1024)} << 4 | uint64_t{pick(1024)} << 14 |
                  uint64_t{pick(1024)} << 24 | uint64_t{pick(1024)} << 34;
        for (GSVertex* v : {&prim.vertices[0], &prim.vertices[1]}) {
            // Positions reach 259 while the scissor ends at 239 at most, so some sprites are
            // clipped. The two vertices may come in either order or coincide on an axis.
            v->x = float(pick(260)), v->y = float(pick(260)), v->z = double(pick(1 << 20));
            v->r = pick(256), v->g = pick(256), v->b = pick(256), v->a = pick(256);
            // 48 sixteenths are three texels, so coordinates run up to three texture sizes and
            // exercise wrapping. The largest bound, 256 * 48 = 12288, fits in 16 bits.
            v->u = static_cast<uint16_t>(pick(prim.texWidth * 48)),
            v->v = static_cast<uint16_t>(pick(prim.texHeight * 48));
            // S and T span about -0.78 to 1.56. Divided by the smallest Q, 0.25, that reaches from
            // about -3.1 to 6.2 texture widths, so negative positions are covered as well.
            v->s = float(int(pick(600)) - 200) / 256.0f, v->t = float(int(pick(600)) - 200) / 256.0f;
            v->q = 0.25f + float(pick(16)) / 8.0f;
        }
        prim.vertices[1].q = prim.vertices[0].q; // a sprite's Q is one
        std::copy(initial.begin(), initial.end(), rows.begin());
        std::copy(initial.begin(), initial.end(), pixels.begin());
        // The copy above changed the attached memory without the backend's knowledge, so anything
        // it had cached from the previous round must go before the palette load and the draw.
        backend.invalidateCaches();
        backend.loadClut(t, prim.texClut);
        uint16_t clut[kGsClutSlots] = {};
        // Loaded from the reference's own copy before either draw, while both copies are still
        // identical, so both routes start with the same palette.
        gsLoadClutEntries(clut, nullptr, pixels.data(), t, prim.texClut);
        backend.drawPrimitive(prim);
        drawSpritePixelByPixel(prim, pixels.data(), clut);
        const auto difference = std::mismatch(rows.begin(), rows.end(), pixels.begin());
        ASSERT_TRUE(difference.first == rows.end())
            << "round " << round << ": byte " << (difference.first - rows.begin()) << " psm "
            << uint32_t{t.psm} << " wrap " << wms << '/' << wmt << " linear " << uint32_t{prim.linearFilter}
            << " fst " << uint32_t{prim.attributes.fst};
    }
}

// UV positions far out (up to the 16-bit limit, where the position saturates), magnified and
// minified, forwards and mirrored: the integer blend of sixteenths stays equal to the float one.
TEST(SpriteSamplingTest, FarUvPositionsMatchPixelByPixel) {
    // Texture coordinates are in sixteenths of a texel; x1 and y1 place the second vertex in
    // pixels.
    struct Case {
        uint16_t u0, u1, v0, v1;
        float x1, y1;
    };
    // In order: 33 texels stretched over 200 pixels, both axes mirrored, about 110 texels per
    // pixel, and 5 texels stretched over 250 pixels.
    const Case cases[] = {
        {65000, 65535, 64000, 65535, 200, 120},
        {65535, 60000, 65535, 100, 150, 90},
        {0, 65535, 0, 65535, 37, 41},
        {40007, 40093, 13, 29, 250, 230},
    };
    std::vector<uint8_t> initial(kGsMemoryBytes), rows(kGsMemoryBytes), pixels(kGsMemoryBytes);
    std::mt19937 random(7);
    for (uint8_t& b : initial) {
        b = static_cast<uint8_t>(random());
    }
    GSCpuBackend backend;
    backend.attachVram(rows.data(), kGsMemoryBytes);
    for (const Case& k : cases) {
        // Repeat, then clamp. With a 256-texel texture, position 4062 repeats to texel 222 but
        // clamps to 255, so clamping pins far coordinates to the edge.
        for (uint32_t wrap : {0u, 1u}) {
            GSPrimitive prim;
            prim.attributes.type = 6;
            prim.attributes.tme = 1;
            prim.attributes.fst = 1;
            prim.vertexCount = 2;
            GSContextRegs& c = prim.context;
            c.fbw = 4, c.psm = kPsmCT32, c.zmsk = 1, c.zbp = 300, c.zpsm = kPsmZ32;
            c.test = uint64_t{1} << 16 | uint64_t{1} << 17;
            c.scissorX1 = 255, c.scissorY1 = 255;
            c.clamp = wrap | wrap << 2;
            c.tex0.tbp0 = 100 * kGsBlocksPerPage, c.tex0.tbw = 4, c.tex0.psm = kPsmCT32;
            c.tex0.tw = c.tex0.th = 8, c.tex0.tcc = wrap == 0; // MODULATE by 1.0, with and without alpha
            prim.texWidth = prim.texHeight = 256;
            prim.linearFilter = 1;
            prim.vertices[0].u = k.u0, prim.vertices[0].v = k.v0;
            prim.vertices[1].x = k.x1, prim.vertices[1].y = k.y1;
            prim.vertices[1].u = k.u1, prim.vertices[1].v = k.v1;
            prim.vertices[1].r = prim.vertices[1].g = prim.vertices[1].b = prim.vertices[1].a = 0x80;
            std::copy(initial.begin(), initial.end(), rows.begin());
            std::copy(initial.begin(), initial.end(), pixels.begin());
            backend.invalidateCaches();
            backend.drawPrimitive(prim);
            // A null palette will do because the texture is 32-bit direct colour; no palette is
            // loaded into the backend here either.
            drawSpritePixelByPixel(prim, pixels.data(), nullptr);
            const auto difference = std::mismatch(rows.begin(), rows.end(), pixels.begin());
            ASSERT_TRUE(difference.first == rows.end())
                << "u " << k.u0 << ".." << k.u1 << " v " << k.v0 << ".." << k.v1 << " wrap " << wrap
                << ": byte " << (difference.first - rows.begin());
        }
    }
}

} // namespace
} // namespace nxr::test
