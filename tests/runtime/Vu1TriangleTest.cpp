// The road of one 3D draw: a VIF1 DMA stream loads a VU1 program (MPG), a GIF packet and three
// vertices (UNPACK) and starts the program (MSCAL) on the VIF1 worker; the program scales the
// vertices, converts them to fixed point, writes them into the packet and XGKICKs it; the GS draws
// the triangle into local memory.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nxrRuntime/gs/GS.h"
#include "nxrRuntime/gs/GsLocalMemory.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/support/GifPacketBuilder.h"
#include "tests/support/RuntimeVif1Dma.h"
#include "tests/support/VifStreamBuilder.h"
#include "tests/support/VuAssembler.h"

namespace nxr::test {
namespace {

// Data memory: the packet from quadword 0 (setup, then the triangle's tag at 6 and its RGBAQ and
// XYZ2 items from 7), the vertices at 0x20-0x22 and the scale at 0x23.
const char* const kTriangleProgram = "nop | iaddiu vi1, vi0, 0x20\n"
                                     "nop | iaddiu vi2, vi0, 8\n"
                                     "nop | iaddiu vi3, vi0, 3\n"
                                     "nop | lq.xyzw vf10, 0x23(vi0)\n"
                                     "vertex:\n"
                                     "nop | lqi.xyzw vf1, (vi1++)\n"
                                     "mul.xyzw vf2, vf1, vf10 | nop\n"
                                     "ftoi4.xyzw vf3, vf2 | isubiu vi3, vi3, 1\n"
                                     "nop | sq.xyz vf3, 0(vi2)\n"
                                     "nop | iaddiu vi2, vi2, 2\n"
                                     "nop | ibne vi3, vi0, vertex\n"
                                     "nop | nop\n"
                                     "nop | xgkick vi0\n"
                                     "nop | nop [e]\n"
                                     "nop | nop\n";

constexpr uint32_t kColour = 0x80204080; // A B G R
constexpr uint32_t kFrameWidth = 64;

std::vector<uint8_t> trianglePacket() {
    GifPacketBuilder p;
    p.adTag({{kGsFrame1, uint64_t{kFrameWidth / 64} << 16},
             {kGsScissor1, uint64_t{63} << 16 | uint64_t{63} << 48},
             {kGsXyOffset1, 0},
             {kGsTest1, 1u << 16 | 1u << 17},       // depth test ALWAYS
             {kGsZbuf1, 100 | uint64_t{1} << 32}}); // Z writes masked
    p.packed(3, {kGsRgbaq, kGsXyz2}, {.eop = true, .pre = true, .prim = 3});
    for (int v = 0; v < 3; ++v) {
        p.item(uint64_t{kColour & 0xFF} | uint64_t{(kColour >> 8) & 0xFF} << 32,
               uint64_t{(kColour >> 16) & 0xFF} | uint64_t{kColour >> 24} << 32);
        p.item(0, 0); // XYZ2, written by the program
    }
    return p.bytes();
}

std::vector<uint32_t> floats(std::initializer_list<float> values) {
    std::vector<uint32_t> out;
    for (float f : values) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        out.push_back(bits);
    }
    return out;
}

TEST(Vu1Triangle, AVif1DmaStreamDrawsTheTriangleItsProgramKicks) {
    PS2Runtime rt;
    ASSERT_TRUE(rt.memory.initialize(kRdramSize));
    ASSERT_TRUE(rt.syncCoreSubsystems());

    std::vector<uint32_t> program;
    for (const VuAsmPair& p : assembleVu(kTriangleProgram)) {
        program.insert(program.end(), {p.lower, p.upper});
    }
    const std::vector<uint8_t> packet = trianglePacket();
    VifStreamBuilder s;
    s.code(0x4A, static_cast<uint32_t>(program.size() / 2), 0).raw(program);
    s.code(VifStreamBuilder::unpackCommand(4, 32), static_cast<uint32_t>(packet.size() / 16), 0).data(packet);
    // Screen pixels (4, 4), (28, 4), (4, 28) scaled by 2.
    s.code(VifStreamBuilder::unpackCommand(4, 32), 4, 0x20)
        .raw(floats({4, 4, 0, 1, 28, 4, 0, 1, 4, 28, 0, 1, 2, 2, 1, 1}));
    s.code(0x14, 0, 0).padToQuadword();

    sendVif1Dma(rt, s);

    auto pixel = [&](uint32_t x, uint32_t y) { return gsReadPixel<kPsmCT32>(rt.memory.vram, 0, 1, x, y); };
    // Inside: near each corner and the middle; outside: beyond the hypotenuse and the frame edges.
    for (auto [x, y] : {std::pair{10u, 10u}, {50u, 10u}, {10u, 50u}, {24u, 24u}}) {
        EXPECT_EQ(pixel(x, y), kColour) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{40u, 40u}, {60u, 60u}, {4u, 4u}, {60u, 4u}, {4u, 60u}}) {
        EXPECT_EQ(pixel(x, y), 0u) << x << "," << y;
    }
    rt.dma.vif1Worker().shutdown();
}

} // namespace
} // namespace nxr::test
