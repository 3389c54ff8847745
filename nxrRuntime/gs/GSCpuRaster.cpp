// The CPU rasteriser: points and Bresenham lines, triangles over their scissor-clamped bounding
// box, and sprites; every covered pixel goes through the pixel pipeline. Triangle coverage is
// decided exactly, in the sixteenths of a pixel that positions come in, with a top-left rule: a
// pixel centre on an edge belongs to the triangle whose top or left edge it is, so the triangles of
// a strip or fan draw their shared edges once.
// Runs of one unchanging pixel (untextured sprites and flat triangles whose result does not depend
// on what is stored) are filled by rows instead.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "nxrRuntime/gs/GSCpuBackend.h"
#include "nxrRuntime/gs/GsDrawTrace.h"
#include "nxrRuntime/gs/GsPixelPipeline.h"
#include "nxrRuntime/gs/GsTextureUnit.h"

namespace nxr {
namespace {

constexpr uint32_t kRowPixels = 2048;

// A float position as an integer toward zero, saturated far outside any scissor.
int32_t truncInt(double value) {
    constexpr double kLimit = 1 << 24;
    if (!(value > -kLimit)) {
        return value != value ? 0 : -(1 << 24);
    }
    return value < kLimit ? static_cast<int32_t>(value) : (1 << 24);
}

// A depth as the pipeline takes it: toward zero to 64 bits, the low 32 kept.
uint32_t depthWord(double z) {
    if (!(z > -9.2e18 && z < 9.2e18)) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(z)));
}

int32_t clampByte(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    return value >= 255.0f ? 255 : static_cast<int32_t>(value);
}

// A texture coordinate with 4 fraction bits, toward zero, into 16 bits.
uint32_t clampWord(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    return value >= 65535.0f ? 65535 : static_cast<uint32_t>(value);
}

// A position in 1/16 pixel, rounded (register positions are exact sixteenths already).
int64_t sixteenths(float value) {
    constexpr float kLimit = 1 << 24;
    if (!(value > -kLimit)) {
        return value != value ? 0 : -(int64_t{1} << 28);
    }
    return value < kLimit ? static_cast<int64_t>(std::llround(double{value} * 16.0)) : (int64_t{1} << 28);
}

uint32_t packColour(GsColour c) {
    return static_cast<uint32_t>(c.r) | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b) << 16 |
           static_cast<uint32_t>(c.a) << 24;
}

GsColour unpackColour(uint32_t v) {
    return {int32_t(v & 0xFF), int32_t((v >> 8) & 0xFF), int32_t((v >> 16) & 0xFF), int32_t(v >> 24)};
}

// A UV coordinate (4 fraction bits) as a texel position.
float uvPosition(uint32_t uv) {
    return static_cast<float>(uv) * 0.0625f;
}

// Runs body(fetch) with a texel fetch for `texture`: inline for the texture's own format when it
// is one the unit decodes, through the unit's fetch table otherwise (and when nothing is sampled).
template <class Body>
void withTexelFetch(const GsTextureUnit& texture, bool textured, Body&& body) {
    auto generic = [&](uint32_t u, uint32_t v) { return texture.readWrapped(u, v); };
    if (!textured || !texture.decodable()) {
        body(generic);
        return;
    }
    gsWithFormat(
        texture.psm(),
        [&](auto format) {
            constexpr uint32_t psm = decltype(format)::value;
            body([&](uint32_t u, uint32_t v) { return texture.readTexel<psm>(u, v); });
        },
        [&] { body(generic); });
}

GsColour colourOf(const GSVertex& v) {
    return {v.r, v.g, v.b, v.a};
}

bool fillableFormat(uint32_t psm) {
    switch (psm) {
        case kPsmCT32:
        case kPsmCT24:
        case kPsmCT16:
        case kPsmCT16S:
        case kPsmZ32:
        case kPsmZ24:
        case kPsmZ16:
        case kPsmZ16S:
            return true;
        default:
            return false;
    }
}

// The frame and depth words every pixel of a run gets when the pipeline's result does not depend
// on the stored pixels; nullopt when it does (or when the run's formats cannot be filled by rows).
struct ConstantPixel {
    bool frame, depth;
    uint32_t frameWord, depthWord;
};

std::optional<ConstantPixel> constantPixel(const GsPixelPipeline& p, uint32_t zpsm, GsColour c, uint32_t f,
                                           std::optional<uint32_t> z) {
    if (p.dateBit != 0 || p.abe || p.fbmsk != 0 || !fillableFormat(p.framePsm)) {
        return std::nullopt;
    }
    if (p.depthTested && p.depthFunc != 1) {
        return std::nullopt;
    }
    c = p.applyFog(c, f);
    const GsPixelWrites w = p.alphaTestWrites(c.a);
    if (w.keepDestAlpha) {
        return std::nullopt;
    }
    ConstantPixel out{w.rgb || w.alpha, w.z && !p.zmsk, 0, 0};
    if (out.depth && (!z || !fillableFormat(zpsm))) {
        return std::nullopt;
    }
    out.frameWord = p.frameValue(c, 0, false, w.alpha);
    out.depthWord = z.value_or(0);
    return out;
}

// One row of a value packed as writePixelRow takes it.
struct PackedRow {
    uint8_t bytes[kRowPixels * 4];
    void fill(uint32_t psm, uint32_t value, uint32_t count) {
        const uint32_t pixelBytes = trxBitsPerPixel(psm) / 8;
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(bytes + i * pixelBytes, &value, pixelBytes);
        }
    }
};

struct ScreenPoint {
    int32_t x, y;
};

ScreenPoint screenPoint(const GSVertex& v, const GSContextRegs& c) {
    return {truncInt(v.x) - (c.ofx >> 4), truncInt(v.y) - (c.ofy >> 4)};
}

// The converted texels of one texture row in the texture's own format.
template <uint32_t Psm>
struct FormatRow {
    FormatRow(const GsTextureUnit& unit, const uint8_t* vram, const GSTex0& tex0, uint32_t v)
        : unit(unit), texels(vram, tex0.tbp0, tex0.tbw, v) {}
    uint32_t read(uint32_t u) const { return unit.convertTexel<Psm>(texels.read(u)); }
    const GsTextureUnit& unit;
    GsBufferRow<Psm> texels;
};

// The same through the unit's own fetch, for textures it cannot decode.
struct WrappedRow {
    uint32_t read(uint32_t u) const { return unit.readWrapped(u, v); }
    const GsTextureUnit& unit;
    uint32_t v;
};

// True when every pixel stores its colour and nothing else decides: no fog, alpha, destination
// alpha or depth test, no blending and no frame mask.
bool storesColourOnly(const GsPixelPipeline& p) {
    return !p.fog && !p.alphaTest && p.dateBit == 0 && (!p.depthTested || p.depthFunc == 1) && !p.abe &&
           p.fbmsk == 0;
}

// Pages [first, first + count) of local memory, which wrap after the last page.
struct PageSpan {
    uint32_t first, count;
    bool overlaps(const PageSpan& other) const {
        if (count >= kGsPageCount || other.count >= kGsPageCount) {
            return count != 0 && other.count != 0;
        }
        return (other.first - first) % kGsPageCount < count ||
               (first - other.first) % kGsPageCount < other.count;
    }
};

// The pages a buffer's rectangle (x0, y0)-(x1, y1) can touch; none for a format without a layout.
PageSpan bufferPages(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x0, uint32_t x1, uint32_t y0,
                     uint32_t y1) {
    const GsFormat format = gsFormat(psm);
    if (!format.stored) {
        return {0, 0};
    }
    const GsLayoutGeometry& g = gsLayoutGeometry(format.layout);
    const uint32_t pagesPerRow = g.pageWidth == 128 ? bw / 2 : bw;
    const uint32_t first = bp / kGsBlocksPerPage + pagesPerRow * (y0 / g.pageHeight) + x0 / g.pageWidth;
    const uint32_t last = bp / kGsBlocksPerPage + pagesPerRow * (y1 / g.pageHeight) + x1 / g.pageWidth;
    return {first % kGsPageCount, last - first + 1};
}

// True when a sprite's frame or depth stores may land in its own texture, whose texels then must be
// read afresh for every pixel.
bool spriteWritesTexture(const GSPrimitive& prim, const GsPixelPipeline& p, const GsTextureUnit& texture,
                         int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    const GSTex0& tex0 = prim.context.tex0;
    const uint32_t width = static_cast<uint32_t>(std::max<int32_t>(prim.texWidth, 1));
    const uint32_t height = static_cast<uint32_t>(std::max<int32_t>(prim.texHeight, 1));
    // The region modes can name coordinates up to 1023 whatever the texture's size.
    const uint32_t wms = prim.context.clamp & 3, wmt = (prim.context.clamp >> 2) & 3;
    const uint32_t maxU = wms >= kGsWrapRegionClamp ? std::max(width - 1, 1023u) : width - 1;
    const uint32_t maxV = wmt >= kGsWrapRegionClamp ? std::max(height - 1, 1023u) : height - 1;
    const PageSpan texels = bufferPages(texture.psm(), tex0.tbp0, tex0.tbw, 0, maxU, 0, maxV);
    const auto ux0 = static_cast<uint32_t>(x0), ux1 = static_cast<uint32_t>(x1);
    const auto uy0 = static_cast<uint32_t>(y0), uy1 = static_cast<uint32_t>(y1);
    if (texels.overlaps(bufferPages(p.framePsm, p.frameBase, p.bufferWidth, ux0, ux1, uy0, uy1))) {
        return true;
    }
    return !p.zmsk &&
           texels.overlaps(bufferPages(prim.context.zpsm, p.depthBase, p.bufferWidth, ux0, ux1, uy0, uy1));
}

} // namespace

void GSCpuBackend::drawPrimitive(const GSPrimitive& prim) {
    std::lock_guard guard(lock_);
    if (!vram_ || prim.vertexCount == 0) {
        return;
    }
    traceDrawnPrimitive(prim);
    const GsPixelPipeline pipeline(prim, vram_, readers_, writers_);
    switch (prim.attributes.type & 7) {
        case 0:
            drawPoint(prim, pipeline);
            break;
        case 1:
        case 2:
            if (prim.vertexCount >= 2) {
                drawLine(prim, pipeline);
            }
            break;
        case 3:
        case 4:
        case 5:
            if (prim.vertexCount >= 3) {
                drawTriangle(prim, pipeline);
            }
            break;
        case 6:
            if (prim.vertexCount >= 2) {
                drawSprite(prim, pipeline);
            }
            break;
        default:
            return;
    }
    noteLocalMemoryWrite();
}

void GSCpuBackend::drawPoint(const GSPrimitive& prim, const GsPixelPipeline& pipeline) {
    const GSVertex& v = prim.vertices[0];
    const ScreenPoint p = screenPoint(v, prim.context);
    pipeline.drawPixel(p.x, p.y, depthWord(std::trunc(v.z)), colourOf(v), v.fog);
}

void GSCpuBackend::drawLine(const GSPrimitive& prim, const GsPixelPipeline& pipeline) {
    const GSVertex& v0 = prim.vertices[0];
    const GSVertex& v1 = prim.vertices[1];
    const ScreenPoint p0 = screenPoint(v0, prim.context), p1 = screenPoint(v1, prim.context);
    const int32_t dx = std::abs(p1.x - p0.x), dy = std::abs(p1.y - p0.y);
    const int32_t sx = p0.x < p1.x ? 1 : -1, sy = p0.y < p1.y ? 1 : -1;
    const int32_t n = std::max(std::max(dx, dy), 1);
    const bool gouraud = prim.attributes.iip != 0;
    const float c0[4] = {float(v0.r), float(v0.g), float(v0.b), float(v0.a)};
    const float c1[4] = {float(v1.r), float(v1.g), float(v1.b), float(v1.a)};
    int32_t err = dx - dy;
    int32_t x = p0.x, y = p0.y;
    for (int32_t k = 0;; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(n);
        GsColour c = colourOf(v1);
        if (gouraud) {
            c = {clampByte(c0[0] + (c1[0] - c0[0]) * t), clampByte(c0[1] + (c1[1] - c0[1]) * t),
                 clampByte(c0[2] + (c1[2] - c0[2]) * t), clampByte(c0[3] + (c1[3] - c0[3]) * t)};
        }
        const float fog = float(v0.fog) + (float(v1.fog) - float(v0.fog)) * t;
        const double z = v0.z + (v1.z - v0.z) * static_cast<double>(t);
        pipeline.drawPixel(x, y, depthWord(z), c, static_cast<uint32_t>(clampByte(fog)));
        if (x == p1.x && y == p1.y) {
            break;
        }
        const int32_t e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void GSCpuBackend::drawTriangle(const GSPrimitive& prim, const GsPixelPipeline& pipeline) {
    const GSContextRegs& ctx = prim.context;
    const GSVertex& v0 = prim.vertices[0];
    const GSVertex& v1 = prim.vertices[1];
    const GSVertex& v2 = prim.vertices[2];
    // Positions in 1/16 pixel, the registers' own unit, so that coverage is decided exactly.
    const int64_t ox = int64_t{ctx.ofx >> 4} * 16, oy = int64_t{ctx.ofy >> 4} * 16;
    const int64_t x0 = sixteenths(v0.x) - ox, y0 = sixteenths(v0.y) - oy;
    const int64_t x1 = sixteenths(v1.x) - ox, y1 = sixteenths(v1.y) - oy;
    const int64_t x2 = sixteenths(v2.x) - ox, y2 = sixteenths(v2.y) - oy;
    int64_t det = (y1 - y2) * (x0 - x2) + (y0 - y2) * (x2 - x1); // in 1/256 pixel squared
    if (det == 0) {
        return; // collinear: in whole sixteenths any other area is above a thousandth of a pixel
    }
    auto pixelFloor = [](int64_t v) { return v >= 0 ? v / 16 : -((-v + 15) / 16); };
    auto pixelCeil = [&](int64_t v) { return -pixelFloor(-v); };
    auto clampInto = [](int64_t v, int32_t lo, int32_t hi) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi));
    };
    const int32_t xmin =
        clampInto(pixelFloor(std::min({x0, x1, x2})), pipeline.scissorX0, pipeline.scissorX1);
    const int32_t xmax = clampInto(pixelCeil(std::max({x0, x1, x2})), pipeline.scissorX0, pipeline.scissorX1);
    const int32_t ymin =
        clampInto(pixelFloor(std::min({y0, y1, y2})), pipeline.scissorY0, pipeline.scissorY1);
    const int32_t ymax = clampInto(pixelCeil(std::max({y0, y1, y2})), pipeline.scissorY0, pipeline.scissorY1);

    // Edge functions e_i = a_i px + b_i py + c_i, positive inside once the winding is folded in;
    // e0 / det and e1 / det are the weights of the first two vertices.
    const int64_t sign = det < 0 ? -1 : 1;
    det *= sign;
    struct Edge {
        int64_t a, b, c;
        int64_t bias; // 0 when a centre on the edge belongs to this triangle (top and left edges)
    };
    auto edge = [&](int64_t ax, int64_t ay, int64_t bx, int64_t by) {
        Edge e{(ay - by) * sign, (bx - ax) * sign, 0, 0};
        e.c = -(e.a * bx + e.b * by);
        e.bias = (e.a > 0 || (e.a == 0 && e.b > 0)) ? 0 : 1;
        return e;
    };
    const Edge edges[3] = {edge(x1, y1, x2, y2), edge(x2, y2, x0, y0), edge(x0, y0, x1, y1)};
    const double invDet = 1.0 / static_cast<double>(det);

    const bool gouraud = prim.attributes.iip != 0;
    const bool textured = prim.attributes.tme != 0;
    const bool fst = prim.attributes.fst != 0;
    const GsColour flat = colourOf(v2);
    const GsTextureUnit texture(prim, vram_, clut_);
    const bool constantFog = v0.fog == v1.fog && v1.fog == v2.fog;
    const bool depthMatters = (pipeline.depthTested && pipeline.depthFunc != 1) || !pipeline.zmsk;
    std::optional<ConstantPixel> fill;
    if (!gouraud && !textured && constantFog && !depthMatters) {
        fill = constantPixel(pipeline, ctx.zpsm, flat, v2.fog, std::nullopt);
        if (fill && !fill->frame) {
            return; // nothing of the pixel is stored
        }
    }
    PackedRow rowStorage;
    if (fill) {
        rowStorage.fill(pipeline.framePsm, fill->frameWord, static_cast<uint32_t>(xmax - xmin + 1));
    }

    // Colour, depth, fog and texture coordinates relative to the third vertex, so that equal values
    // at the vertices interpolate to themselves.
    const float dc0[4] = {float(v0.r) - v2.r, float(v0.g) - v2.g, float(v0.b) - v2.b, float(v0.a) - v2.a};
    const float dc1[4] = {float(v1.r) - v2.r, float(v1.g) - v2.g, float(v1.b) - v2.b, float(v1.a) - v2.a};
    const float c2[4] = {float(v2.r), float(v2.g), float(v2.b), float(v2.a)};

    withTexelFetch(texture, textured, [&](auto fetch) {
        for (int32_t y = ymin; y <= ymax; ++y) {
            const int64_t py = int64_t{y} * 16 + 8, px0 = int64_t{xmin} * 16 + 8;
            // The covered columns of this row: each edge bounds them from one side.
            int64_t from = xmin, to = xmax;
            int64_t e[3];
            for (int i = 0; i < 3; ++i) {
                const Edge& g = edges[i];
                e[i] = g.a * px0 + g.b * py + g.c;  // at column xmin; each column adds 16 a
                const int64_t need = g.bias - e[i]; // 16 a k >= need
                const int64_t step = g.a * 16;
                if (step > 0) {
                    from = std::max(from, xmin + (need <= 0 ? 0 : (need + step - 1) / step));
                } else if (step < 0) {
                    // -|step| k >= need  <=>  k <= -need / |step|
                    to = std::min(to, need > 0 ? int64_t{xmin} - 1 : xmin + (-need) / -step);
                } else if (need > 0) {
                    to = int64_t{xmin} - 1;
                }
            }
            if (from > to) {
                continue;
            }
            if (fill) {
                writePixelRow(pipeline.framePsm, vram_, pipeline.frameBase, pipeline.bufferWidth,
                              static_cast<uint32_t>(from), static_cast<uint32_t>(y), rowStorage.bytes,
                              static_cast<uint32_t>(to - from + 1));
                continue;
            }
            int64_t e0 = e[0] + edges[0].a * 16 * (from - xmin), e1 = e[1] + edges[1].a * 16 * (from - xmin);
            const int64_t step0 = edges[0].a * 16, step1 = edges[1].a * 16;
            for (int32_t x = static_cast<int32_t>(from); x <= to; ++x, e0 += step0, e1 += step1) {
                const double w0 = static_cast<double>(e0) * invDet, w1 = static_cast<double>(e1) * invDet;
                const float f0 = static_cast<float>(w0), f1 = static_cast<float>(w1);
                const double z = v2.z + w0 * (v0.z - v2.z) + w1 * (v1.z - v2.z);
                GsColour c = flat;
                if (gouraud) {
                    c = {clampByte(c2[0] + f0 * dc0[0] + f1 * dc1[0]),
                         clampByte(c2[1] + f0 * dc0[1] + f1 * dc1[1]),
                         clampByte(c2[2] + f0 * dc0[2] + f1 * dc1[2]),
                         clampByte(c2[3] + f0 * dc0[3] + f1 * dc1[3])};
                }
                if (textured) {
                    uint32_t texel;
                    if (fst) {
                        const float u = v2.u + f0 * (float(v0.u) - v2.u) + f1 * (float(v1.u) - v2.u);
                        const float v = v2.v + f0 * (float(v0.v) - v2.v) + f1 * (float(v1.v) - v2.v);
                        texel = texture.sampleWith(uvPosition(clampWord(u)), uvPosition(clampWord(v)), fetch);
                    } else {
                        const float s = v2.s + f0 * (v0.s - v2.s) + f1 * (v1.s - v2.s);
                        const float t = v2.t + f0 * (v0.t - v2.t) + f1 * (v1.t - v2.t);
                        const float q = v2.q + f0 * (v0.q - v2.q) + f1 * (v1.q - v2.q);
                        texel = texture.sampleWith(texture.texelU(s, q), texture.texelV(t, q), fetch);
                    }
                    c = unpackColour(
                        gsApplyTextureFunction(ctx.tex0.tcc, ctx.tex0.tfx, packColour(c), texel));
                }
                const float fog = v2.fog + f0 * (float(v0.fog) - v2.fog) + f1 * (float(v1.fog) - v2.fog);
                pipeline.drawPixel(x, y, depthWord(z + 0.5), c, static_cast<uint32_t>(clampByte(fog)));
            }
        }
    });
}

void GSCpuBackend::drawSprite(const GSPrimitive& prim, const GsPixelPipeline& pipeline) {
    const GSContextRegs& ctx = prim.context;
    const GSVertex& v0 = prim.vertices[0];
    const GSVertex& v1 = prim.vertices[1];
    const ScreenPoint p0 = screenPoint(v0, ctx), p1 = screenPoint(v1, ctx);
    // A sprite covers X0 <= x < X1: one whose corners share a column or a row covers nothing.
    const int32_t width = std::abs(p1.x - p0.x), height = std::abs(p1.y - p0.y);
    if (width == 0 || height == 0) {
        return;
    }
    const int32_t xmin = std::min(p0.x, p1.x), ymin = std::min(p0.y, p1.y);
    const int32_t xlast = xmin + width - 1, ylast = ymin + height - 1;
    if (xlast < pipeline.scissorX0 || xmin > pipeline.scissorX1 || ylast < pipeline.scissorY0 ||
        ymin > pipeline.scissorY1) {
        return;
    }
    const int32_t x0 = std::max(xmin, pipeline.scissorX0), x1 = std::min(xlast, pipeline.scissorX1);
    const int32_t y0 = std::max(ymin, pipeline.scissorY0), y1 = std::min(ylast, pipeline.scissorY1);
    const uint32_t z = depthWord(std::trunc(v1.z));
    const GsColour colour = colourOf(v1);

    if (!prim.attributes.tme) {
        if (const std::optional<ConstantPixel> fill = constantPixel(pipeline, ctx.zpsm, colour, v1.fog, z)) {
            if (fill->frame) {
                clearUnmasked(pipeline.framePsm, pipeline.frameBase, pipeline.bufferWidth, uint32_t(x0),
                              uint32_t(x1), uint32_t(y0), uint32_t(y1), fill->frameWord);
            }
            if (fill->depth) {
                clearUnmasked(ctx.zpsm, pipeline.depthBase, pipeline.bufferWidth, uint32_t(x0), uint32_t(x1),
                              uint32_t(y0), uint32_t(y1), fill->depthWord);
            }
            return;
        }
        for (int32_t y = y0; y <= y1; ++y) {
            for (int32_t x = x0; x <= x1; ++x) {
                pipeline.drawPixel(x, y, z, colour, v1.fog);
            }
        }
        return;
    }

    const GsTextureUnit texture(prim, vram_, clut_);
    const float texW = prim.texWidth, texH = prim.texHeight;
    float ua, va, ub, vb;
    if (prim.attributes.fst) {
        ua = float(v0.u >> 4);
        va = float(v0.v >> 4);
        ub = float(v1.u >> 4);
        vb = float(v1.v >> 4);
    } else {
        auto q = [](float value) { return std::fabs(value) <= 1e-8f ? 1.0f : value; };
        ua = v0.s / q(v0.q) * texW;
        va = v0.t / q(v0.q) * texH;
        ub = v1.s / q(v1.q) * texW;
        vb = v1.t / q(v1.q) * texH;
    }
    // The first vertex's coordinates apply at the left and top, the second's at the right and
    // bottom, measured from the unclamped corner.
    const float stepU = (ub - ua) / float(width), stepV = (vb - va) / float(height);
    const uint32_t vertex = packColour(colour);
    const uint32_t tcc = ctx.tex0.tcc, tfx = ctx.tex0.tfx;
    const int32_t count = x1 - x0 + 1;
    // UV positions in sixteenths of a texel go by the integer blends; every row samples the same U
    // positions. (A scissor set beyond the 11 bits of its register takes the float path.)
    const bool uv = prim.attributes.fst != 0;
    const bool fst = uv && count <= int32_t{kRowPixels};
    auto sixteenthsAt = [](float offset, float step, float origin) {
        return clampWord((offset * step + origin) * 16.0f + 0.5f);
    };
    auto position = [uv, &sixteenthsAt](float offset, float step, float origin) {
        return uv ? uvPosition(sixteenthsAt(offset, step, origin)) : offset * step + origin;
    };
    const bool reuse = !spriteWritesTexture(prim, pipeline, texture, x0, x1, y0, y1);
    // A PSMCT32 frame that takes the textured colour as it is goes by rows of its own.
    const bool direct = pipeline.framePsm == kPsmCT32 && storesColourOnly(pipeline);
    const uint32_t alphaBits = pipeline.fba ? 0x80000000u : 0;
    // DECAL, and MODULATE by a vertex colour of 1.0 (0x80), leave the texel's colour as it is.
    const bool unitColour = (vertex & 0x00FFFFFF) == 0x808080 && (tcc == 0 || vertex >> 24 == 0x80);
    const bool texelAsIs = (tfx & 3) == 1 || ((tfx & 3) == 0 && unitColour);
    const uint32_t keptBits = tcc ? 0xFFFFFFFFu : 0x00FFFFFF, vertexAlpha = tcc ? 0 : vertex & 0xFF000000;
    uint16_t u16[kRowPixels];
    if (fst) {
        for (int32_t i = 0; i < count; ++i) {
            u16[i] = static_cast<uint16_t>(sixteenthsAt(float(x0 + i - xmin) + 0.5f, stepU, ua));
        }
    }
    auto sampleRow = [&](auto&& row, int32_t y, auto&& out) {
        const float rowOffset = float(y - ymin) + 0.5f;
        if (fst) {
            texture.sampleRowSixteenths(sixteenthsAt(rowOffset, stepV, va), u16, count, reuse, row, out);
        } else {
            texture.sampleRow(
                position(rowOffset, stepV, va), count, reuse, row,
                [&](int32_t i) { return position(float(x0 + i - xmin) + 0.5f, stepU, ua); }, out);
        }
    };
    auto drawRows = [&](auto&& row) {
        for (int32_t y = y0; y <= y1; ++y) {
            if (direct) {
                const GsBufferRow<kPsmCT32> frame(pipeline.vram, pipeline.frameBase, pipeline.bufferWidth,
                                                  static_cast<uint32_t>(y));
                sampleRow(row, y, [&](int32_t i, uint32_t texel) {
                    const uint32_t x = static_cast<uint32_t>(x0 + i);
                    const uint32_t colour = texelAsIs ? (texel & keptBits) | vertexAlpha
                                                      : gsApplyTextureFunction(tcc, tfx, vertex, texel);
                    frame.write(x, colour | alphaBits);
                    if (!pipeline.zmsk) {
                        pipeline.writeDepth(pipeline.vram, pipeline.depthBase, pipeline.bufferWidth, x,
                                            static_cast<uint32_t>(y), z);
                    }
                });
                continue;
            }
            sampleRow(row, y, [&](int32_t i, uint32_t texel) {
                pipeline.drawPixel(x0 + i, y, z,
                                   unpackColour(gsApplyTextureFunction(tcc, tfx, vertex, texel)), v1.fog);
            });
        }
    };
    if (texture.decodable()) {
        const bool done = gsWithFormat(
            texture.psm(),
            [&](auto format) {
                constexpr uint32_t psm = decltype(format)::value;
                drawRows([&](uint32_t v) { return FormatRow<psm>{texture, vram_, ctx.tex0, v}; });
                return true;
            },
            [] { return false; });
        if (done) {
            return;
        }
    }
    drawRows([&](uint32_t v) { return WrappedRow{texture, v}; });
}

} // namespace nxr
