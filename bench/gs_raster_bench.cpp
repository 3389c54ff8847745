// Speed of the CPU rasteriser on one core, in Mpixels/s over a 640 x 448 PSMCT32 frame: a flat
// sprite fill, the two flat triangles of the frame, Gouraud triangles with a GEQUAL depth test and
// depth writes (a strip of 64 across the frame), and a bilinear MODULATE sprite from a 256 x 256
// PSMCT32 texture; against memset (for the fills) and memcpy (for the texture) of the same pixel
// count, 4 bytes each. The bodies take turns, best of 51 rounds each. With "--once bilinear" the
// bilinear sprite is drawn once and nothing is timed, for counting its instructions under callgrind.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/TranslatedBenchSupport.h"
#include "nxrRuntime/gs/GSCpuBackend.h"

namespace {

using namespace nxr;

constexpr uint32_t kWidth = 640, kHeight = 448, kPixels = kWidth * kHeight;

GSPrimitive basePrimitive(uint8_t type) {
    GSPrimitive p;
    p.attributes.type = type;
    p.context.fbp = 0;
    p.context.fbw = kWidth / 64;
    p.context.zbp = 300;
    p.context.zpsm = kPsmZ32;
    p.context.test = uint64_t{1} << 16 | uint64_t{1} << 17; // depth test on, ALWAYS
    p.colclamp = 1;
    return p;
}

GSVertex vertex(float x, float y, double z, uint32_t rgba) {
    GSVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.r = uint8_t(rgba), v.g = uint8_t(rgba >> 8), v.b = uint8_t(rgba >> 16), v.a = uint8_t(rgba >> 24);
    return v;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<uint8_t> vram(kGsMemoryBytes);
    GSCpuBackend backend;
    backend.attachVram(vram.data(), kGsMemoryBytes);

    // Flat sprite: colour only, depth masked.
    GSPrimitive flatSprite = basePrimitive(6);
    flatSprite.context.zmsk = 1;
    flatSprite.vertexCount = 2;
    flatSprite.vertices[0] = vertex(0, 0, 0, 0x80336699);
    flatSprite.vertices[1] = vertex(kWidth, kHeight, 0, 0x80336699);

    GSPrimitive flatTriangles[2];
    for (int i = 0; i < 2; ++i) {
        GSPrimitive& t = flatTriangles[i];
        t = basePrimitive(3);
        t.context.zmsk = 1;
        t.vertexCount = 3;
        t.vertices[0] = vertex(i ? kWidth : 0, 0, 0, 0x80996633);
        t.vertices[1] = vertex(i ? kWidth : 0, kHeight, 0, 0x80996633);
        t.vertices[2] = vertex(i ? 0 : kWidth, i ? kHeight : 0, 0, 0x80996633);
    }

    // Gouraud strip of 64 triangles: columns of 20 pixels, depth GEQUAL with writes, depth
    // increasing with each draw so that every pixel passes.
    std::vector<GSPrimitive> gouraud;
    for (uint32_t i = 0; i < 64; ++i) {
        GSPrimitive t = basePrimitive(4);
        t.attributes.iip = 1;
        t.context.test = uint64_t{1} << 16 | uint64_t{2} << 17;
        t.vertexCount = 3;
        const float x0 = float(i / 2 * 20), x1 = x0 + 20;
        const double z = 1000 + i;
        if (i % 2 == 0) {
            t.vertices[0] = vertex(x0, 0, z, 0x800000FF);
            t.vertices[1] = vertex(x0, kHeight, z, 0x8000FF00);
            t.vertices[2] = vertex(x1, 0, z, 0x80FF0000);
        } else {
            t.vertices[0] = vertex(x0, kHeight, z, 0x8000FF00);
            t.vertices[1] = vertex(x1, 0, z, 0x80FF0000);
            t.vertices[2] = vertex(x1, kHeight, z, 0x80FFFFFF);
        }
        gouraud.push_back(t);
    }

    // Textured bilinear sprite: 256 x 256 PSMCT32 at page 200, stretched over the frame.
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            gsWritePixel<kPsmCT32>(vram.data(), 200 * 32, 4, x, y,
                                   x * 0x01 | y << 8 | (x ^ y) << 16 | 0x80000000u);
        }
    }
    GSPrimitive textured = basePrimitive(6);
    textured.context.zmsk = 1;
    textured.attributes.tme = 1;
    textured.attributes.fst = 1;
    textured.context.tex0.tbp0 = 200 * 32;
    textured.context.tex0.tbw = 4;
    textured.context.tex0.psm = kPsmCT32;
    textured.context.tex0.tw = textured.context.tex0.th = 8;
    textured.context.tex0.tcc = 1;
    textured.texWidth = textured.texHeight = 256;
    textured.linearFilter = 1;
    textured.vertexCount = 2;
    textured.vertices[0] = vertex(0, 0, 0, 0x80808080);
    textured.vertices[1] = vertex(kWidth, kHeight, 0, 0x80808080);
    textured.vertices[1].u = 256 * 16;
    textured.vertices[1].v = 256 * 16;

    if (argc == 3 && std::strcmp(argv[1], "--once") == 0 && std::strcmp(argv[2], "bilinear") == 0) {
        backend.drawPrimitive(textured);
        std::printf("(checksum %u)\n", unsigned{vram[12345]});
        return 0;
    }

    std::vector<uint8_t> target(kPixels * 4), source(kPixels * 4, 0x5A);
    uint64_t sink = 0;
    const std::vector<double> best = bench::bestNanoseconds({
        [&] { backend.drawPrimitive(flatSprite); },
        [&] {
            backend.drawPrimitive(flatTriangles[0]);
            backend.drawPrimitive(flatTriangles[1]);
        },
        [&] {
            for (GSPrimitive& t : gouraud) {
                backend.drawPrimitive(t);
            }
            for (GSPrimitive& t : gouraud) {
                for (GSVertex& v : t.vertices) {
                    v.z += 64;
                }
            }
        },
        [&] { backend.drawPrimitive(textured); },
        [&] {
            std::memset(target.data(), int(sink & 0x7F), target.size());
            sink += target[sink % target.size()];
        },
        [&] {
            std::memcpy(target.data(), source.data(), target.size());
            sink += target[sink % target.size()];
        },
    });
    const double memsetRate = kPixels / best[4] * 1e3, memcpyRate = kPixels / best[5] * 1e3;
    struct Line {
        const char* name;
        double nanoseconds;
        double baseline;
        const char* baselineName;
    };
    const Line lines[] = {
        {"flat sprite", best[0], memsetRate, "memset"},
        {"flat triangles", best[1], memsetRate, "memset"},
        {"gouraud triangles", best[2], memsetRate, "memset"},
        {"bilinear sprite", best[3], memcpyRate, "memcpy"},
    };
    std::printf("%-18s %12s %12s %10s\n", "draw", "Mpixels/s", "baseline", "ratio");
    for (const Line& l : lines) {
        const double rate = kPixels / l.nanoseconds * 1e3;
        std::printf("%-18s %12.1f %7.1f %-6s %8.3f\n", l.name, rate, l.baseline, l.baselineName,
                    rate / l.baseline);
    }
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink + vram[12345]));
    return 0;
}
