/*
 * Feeds GS register writes into a rig and compares the primitives that reach its recording backend
 * with lists worked out by hand. A PRIM write sets the type and empties the queue, attribute
 * registers hold values for the vertices that follow, and an XYZ write queues a vertex and may
 * complete a primitive. Attributes must therefore be written before the XYZ write that should
 * carry them. The last tests check derived state: the filter choice, and the display source
 * remembered from a full-screen copy.
 */
#include "tests/gs/GsFixture.h"

namespace nxr::test {
namespace {

// One vertex write: XYZ2 (draws), XYZ3 (never draws) or PACKED XYZF2 with ADC (does not draw).
enum class Kick { Xyz2, Xyz3, Adc };

// Vertex i sits at x = i; a primitive is recorded by its vertices' x.
std::vector<std::vector<int>> drawn(uint8_t type, const std::vector<Kick>& kicks) {
    GsRig rig;
    rig.gs.writeRegister(kGsPrim, type);
    for (size_t i = 0; i < kicks.size(); ++i) {
        const uint32_t x = static_cast<uint32_t>(i);
        switch (kicks[i]) {
            case Kick::Xyz2:
                rig.gs.writeRegister(kGsXyz2, xyz(x, 0, 0));
                break;
            case Kick::Xyz3:
                rig.gs.writeRegister(kGsXyz3, xyz(x, 0, 0));
                break;
            case Kick::Adc: {
                GifPacketBuilder p;
                // X is 12.4 fixed point, hence the factor 16, and bit 47 of the upper half is bit
                // 111 of the item, the ADC flag.
                p.packed(1, {0x4}, {.pre = false}).item(x * 16, uint64_t{1} << 47);
                rig.send(p);
                break;
            }
        }
    }
    std::vector<std::vector<int>> prims;
    for (const GSPrimitive& prim : rig.backend->primitives) {
        std::vector<int> xs;
        for (int v = 0; v < prim.vertexCount; ++v) {
            xs.push_back(static_cast<int>(prim.vertices[v].x));
        }
        // Slots past vertexCount must equal a default vertex, so a point or line cannot pass on
        // stale corners.
        for (int v = prim.vertexCount; v < 3; ++v) {
            EXPECT_EQ(prim.vertices[v], GSVertex{});
        }
        prims.push_back(xs);
    }
    return prims;
}

using Prims = std::vector<std::vector<int>>;

TEST(VertexQueue, EachPrimitiveTypeKicksAndKeepsItsVertices) {
    const Kick D = Kick::Xyz2, N = Kick::Xyz3, A = Kick::Adc;
    struct Case {
        const char* name;
        uint8_t type;
        std::vector<Kick> kicks;
        Prims prims;
    };
    // An undrawn vertex still enters the queue and advances it. In the strip D, D, N, D the
    // triangle 0, 1, 2 is complete at N but not emitted, and vertex 3 then gives 1, 2, 3. In the
    // list, N, N, N uses up a whole triangle, so the D after it starts a new one.
    const Case cases[] = {
        {"points", 0, {D, N, D}, {{0}, {2}}},
        {"lines", 1, {D, D, D, D}, {{0, 1}, {2, 3}}},
        {"line strip", 2, {D, D, D}, {{0, 1}, {1, 2}}},
        {"triangles", 3, {D, D, D, D, D, D}, {{0, 1, 2}, {3, 4, 5}}},
        {"triangle strip", 4, {D, D, D, D, D}, {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}}},
        {"triangle fan", 5, {D, D, D, D, D}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
        {"sprites", 6, {D, D, D, D}, {{0, 1}, {2, 3}}},
        {"strip restarted without drawing", 4, {D, D, N, D}, {{1, 2, 3}}},
        {"strip with an ADC vertex", 4, {D, D, A, D, D}, {{1, 2, 3}, {2, 3, 4}}},
        {"fan with an ADC vertex", 5, {D, D, A, D}, {{0, 2, 3}}},
        {"triangle list drops undrawn vertices", 3, {N, N, N, D}, {}},
        {"reserved type", 7, {D, D, D, D, D, D, D, D}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drawn(c.type, c.kicks), c.prims) << c.name;
    }
}

TEST(VertexQueue, ThePrimWriteRestartsTheQueueAndTheReservedTypeCyclesTheSlots) {
    GsRig rig;
    rig.gs.writeRegister(kGsPrim, 7);
    for (uint32_t i = 0; i < 8; ++i) {
        rig.gs.writeRegister(kGsXyz2, xyz(i, 0, 0));
    }
    // Type 7 completes no primitive, so the count runs on to 8 while vertex i lands in slot i % 3:
    // 6 overwrites slot 0 and 7 slot 1.
    const GSVertexQueue queue = rig.gs.vertexQueue();
    EXPECT_EQ(queue.count, 8);
    EXPECT_EQ(queue.slots[0].x, 6.0f);
    EXPECT_EQ(queue.slots[1].x, 7.0f);
    rig.gs.writeRegister(kGsPrim, 3);
    EXPECT_EQ(rig.gs.vertexQueue().count, 0);
}

TEST(VertexQueue, APrimitiveCarriesTheVertexValuesAndTheRegistersAtItsKick) {
    GsRig rig;
    GSState& gs = rig.gs;
    gs.writeRegister(kGsPrim, 6 | 0x10 | 0x200); // sprite, TME, context 2
    gs.writeRegister(kGsFrame2, uint64_t{0x80} << 32 | 0x20);
    // TW is 11 and TH is 3: the width 2^11 = 2048 is held to 1024, the height is 2^3 = 8.
    gs.writeRegister(kGsTex0_2, uint64_t{11} << 26 | uint64_t{3} << 30);
    gs.writeRegister(kGsTex1_2, 6ull << 6);
    gs.writeRegister(kGsTexA, 0x12);
    gs.writeRegister(kGsFogCol, 0x030201);
    gs.writeRegister(kGsRgbaq, 0x3F800000'04030201ull);
    gs.writeRegister(kGsUv, 0x0005'0007);
    // X 0x0008 and Y 0x0018 are sixteenths, giving 0.5 and 1.5; the top byte is the fog value.
    gs.writeRegister(kGsXyzf2, uint64_t{0x99} << 56 | uint64_t{0x123456} << 32 | 0x0018'0008);
    gs.writeRegister(kGsRgbaq, 0x3F800000'08070605ull);
    // XYZ2 has no fog field, so this vertex keeps 0x99 from the write before, and the UV set
    // earlier also still applies.
    gs.writeRegister(kGsXyz2, xyz(4, 5, 0xABCDEF12));
    ASSERT_EQ(rig.backend->primitives.size(), 1u);
    const GSPrimitive& prim = rig.backend->primitives[0];
    EXPECT_EQ(prim.vertexCount, 2);
    EXPECT_EQ(prim.vertices[0], (GSVertex{0.5f, 1.5f, 0x123456, 1, 2, 3, 4, 1.0f, 0, 0, 7, 5, 0x99}));
    EXPECT_EQ(prim.vertices[1], (GSVertex{4, 5, 0xABCDEF12, 5, 6, 7, 8, 1.0f, 0, 0, 7, 5, 0x99}));
    EXPECT_EQ(prim.context, gs.registers().context[1]);
    EXPECT_EQ(prim.context.fbmsk, 0x80u);
    EXPECT_EQ(prim.attributes, (GSPrimAttributes{6, 0, 1, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(prim.texWidth, 1024);
    EXPECT_EQ(prim.texHeight, 8);
    EXPECT_EQ(prim.linearFilter, 1); // MMIN 6
    EXPECT_EQ(prim.ta0, 0x12);
    EXPECT_EQ(prim.fogColR + prim.fogColG + prim.fogColB, 6);
}

TEST(VertexQueue, LinearFilterFollowsMagnificationAndMinification) {
    struct Case {
        uint64_t tex1;
        uint8_t linear;
    };
    // Bit 5 is the magnification filter, bits 6 to 8 the minification filter. The result is linear
    // if bit 5 is set or the minification value is 1 or at least 4.
    const Case cases[] = {{0, 0},         {1ull << 5, 1}, {1ull << 6, 1}, {2ull << 6, 0},
                          {3ull << 6, 0}, {4ull << 6, 1}, {5ull << 6, 1}, {7ull << 6, 1}};
    for (const Case& c : cases) {
        GsRig rig;
        rig.gs.writeRegister(kGsTex1_1, c.tex1);
        rig.gs.writeRegister(kGsPrim, 0);
        rig.gs.writeRegister(kGsXyz2, 0);
        EXPECT_EQ(rig.backend->primitives.at(0).linearFilter, c.linear) << c.tex1;
    }
}

// The full-screen copy of a texture onto a frame buffer that a game presents through.
void drawCopySprite(GSState& gs, uint64_t alpha, uint32_t frameBase, uint32_t x1 = 640, uint32_t y1 = 448) {
    gs.writeRegister(kGsFrame2, frameBase);
    gs.writeRegister(kGsTex0_2, uint64_t{0x2000} | uint64_t{10} << 14 | uint64_t{2} << 20);
    gs.writeRegister(kGsAlpha2, alpha);
    // Sprite, texturing, blending, UV coordinates and context 2, which is why the writes above go
    // to the context 2 registers.
    gs.writeRegister(kGsPrim, 6 | 0x10 | 0x40 | 0x100 | 0x200);
    gs.writeRegister(kGsXyz2, xyz(0, 0, 0));
    gs.writeRegister(kGsXyz2, xyz(x1, y1, 0));
}

TEST(VertexQueue, AFullScreenTextureCopyBecomesTheDisplaySourceUntilItsFrameIsDrawnAgain) {
    // 0x64 selects (Cs - Cd) * FIX / 128 + Cd, so FIX 0x80 replaces the destination outright. 0x44
    // blends by source alpha instead and is not taken for a copy.
    const uint64_t copy80 = uint64_t{0x80} << 32 | 0x64;
    struct Case {
        const char* name;
        uint64_t alpha;
        uint32_t x1, y1;
        bool recorded;
    };
    const Case cases[] = {{"FIX 0x80", copy80, 640, 448, true},
                          {"FIX 0x60", uint64_t{0x60} << 32 | 0x64, 640, 448, true},
                          {"FIX 0x40", uint64_t{0x40} << 32 | 0x64, 640, 448, false},
                          {"other blend", uint64_t{0x80} << 32 | 0x44, 640, 448, false},
                          {"exactly 640x448", copy80, 639, 447, false},
                          {"short", copy80, 640, 400, false}};
    for (const Case& c : cases) {
        GsRig rig;
        drawCopySprite(rig.gs, c.alpha, 0, c.x1, c.y1);
        EXPECT_EQ(rig.gs.displaySource().valid, c.recorded ? 1 : 0) << c.name;
    }

    GsRig rig;
    drawCopySprite(rig.gs, copy80, 0);
    EXPECT_EQ(rig.gs.displaySource(), (GSDisplaySource{0x2000, 10, 2, 0, 0, 1}));
    rig.gs.writeRegister(kGsPrim, 0x200); // a point into frame base 0 in context 2
    rig.gs.writeRegister(kGsXyz2, 0);
    EXPECT_EQ(rig.gs.displaySource().valid, 0);
}

} // namespace
} // namespace nxr::test
