// The displayed picture composed by the CPU backend: circuit sizes, the PMODE merge over BGCOLOR,
// display formats, the display-source override, the black-frame fallback and field line doubling.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nxrRuntime/gs/GSCpuBackend.h"
#include "nxrRuntime/gs/GsLocalMemory.h"
#include "tests/gs/DisplayRegisters.h"

namespace nxr::test {
namespace {

// Zeroed local memory with a CPU backend attached to it. The backend reads this same memory on
// each present, so a test can change pixels between two calls without attaching again. The vector
// is declared before the backend and so is destroyed after it.
struct ComposeRig {
    std::vector<uint8_t> vram = std::vector<uint8_t>(kGsMemoryBytes, 0);
    GSCpuBackend backend;
    GsPixelReader readers[kGsPsmTableSize];
    GsPixelWriter writers[kGsPsmTableSize];

    ComposeRig() {
        backend.attachVram(vram.data(), kGsMemoryBytes);
        fillGsPixelTables(readers, writers);
    }
    // Fills w x h pixels at (x, y) of the buffer at page `fbp`.
    void fill(uint32_t psm, uint32_t fbp, uint32_t fbw, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
              uint32_t value) {
        for (uint32_t i = y; i < y + h; ++i) {
            for (uint32_t j = x; j < x + w; ++j) {
                // The writer tables are indexed by pixel format and take their base in blocks, so
                // the page number is scaled here. A base that is given in blocks has to call a
                // writer directly.
                writers[psm](vram.data(), fbp * kGsBlocksPerPage, fbw, j, i, value);
            }
        }
    }
};

// Rows of a composed frame lie kGsFrameStride pixels apart whatever the picture's width is. The
// checked vector access throws on a frame with too few pixels instead of reading past its end.
uint32_t at(const GSFrame& f, uint32_t x, uint32_t y) {
    return f.pixels.at(size_t{y} * kGsFrameStride + x);
}
// Drops the alpha byte, for checks that are about colour alone. Red is the low byte and blue the
// third, so 0x0000FF is pure red.
uint32_t rgb(uint32_t pixel) {
    return pixel & 0xFFFFFF;
}
uint32_t alpha(uint32_t pixel) {
    return pixel >> 24;
}

TEST(DisplayCompose, CircuitSizeComesFromDisplayWithItsFallbackAndLimits) {
    const struct {
        // DW, DH and MAGH are register values, each one less than what it stands for: width = (dw
        // + 1) / (magh + 1) and height = dh + 1. So 3839 with MAGH 5 gives 3840 / 6 = 640, 599
        // gives 600 lines that are limited to 512, and 62 gives 63 lines, which falls back to 448.
        uint32_t dw, dh, magh, width, height;
    } cases[] = {
        {2559, 447, 3, 640, 448}, // 2560 / 4
        {639, 447, 15, 640, 448}, // 40 wide is below 64: the default picture
        {511, 447, 0, 512, 448},  {639, 62, 0, 640, 448}, {1279, 599, 1, 640, 512}, {3839, 223, 5, 640, 224},
    };
    for (const auto& c : cases) {
        ComposeRig rig;
        // Page 0 gets a colour because a black page 0 can be replaced by another buffer's picture.
        rig.fill(kPsmCT32, 0, 10, 0, 0, 640, 512, 0x123456);
        const GSFrame f = rig.backend.present(
            snapshot(pmode(true, false), dispfb(0, 10, kPsmCT32), display(c.dw, c.dh, c.magh)));
        EXPECT_EQ(f.width, c.width) << c.dw << " " << c.magh;
        EXPECT_EQ(f.height, c.height) << c.dh;
    }
}

TEST(DisplayCompose, EveryDisplayFormatReadsAsOpaqueRgb) {
    const struct {
        uint32_t psm, stored, expected;
    } cases[] = {
        {kPsmCT32, 0x00332211, 0xFF332211}, // alpha byte 0: still opaque
        {kPsmCT24, 0x00665544, 0xFF665544}, {kPsmCT16, 0x7FFF, 0xFFFFFFFF},
        {kPsmCT16S, 0x801F, 0xFF0000FF},    {kPsmCT16, 0x03E0 | 0x8000, 0xFF00FF00},
        {kPsmCT16, 0x0421, 0xFF080808}, // 1 in each channel: (1 << 3) | (1 >> 2)
    };
    // The 16-bit formats hold five bits a channel, red lowest, widened as (v << 3) | (v >> 2) so
    // that 31 becomes 0xF8 | 7 = 0xFF. Bit 15 does not reach the result: 0x7FFF and 0x801F both
    // come out with alpha 0xFF.
    for (const auto& c : cases) {
        ComposeRig rig;
        rig.fill(c.psm, 20, 10, 0, 0, 640, 448, c.stored);
        const GSFrame f =
            rig.backend.present(snapshot(pmode(true, false), dispfb(20, 10, c.psm), display640x448()));
        ASSERT_EQ(f.width, 640u) << c.psm;
        EXPECT_EQ(at(f, 0, 0), c.expected) << c.psm;
        // The opposite corner catches a wrong row stride or buffer width, which pixel (0, 0)
        // cannot show.
        EXPECT_EQ(at(f, 639, 447), c.expected) << c.psm;
        EXPECT_EQ(f.displayBase, 20u);
        // With no override the source is the displayed buffer itself, so both bases are the DISPFB
        // page number.
        EXPECT_EQ(f.sourceBase, 20u);
    }
}

TEST(DisplayCompose, UnreadableFormatsGiveNoPictureOrFallBackToCircuitOne) {
    ComposeRig rig;
    rig.fill(kPsmCT32, 20, 10, 0, 0, 640, 448, 0x0000FF);
    // An 8-bit indexed buffer is not a display format, and with no second circuit to use the frame
    // is invalid.
    EXPECT_FALSE(
        rig.backend.present(snapshot(pmode(true, false), dispfb(20, 10, kPsmT8), display640x448())).valid());
    // The format is readable here, but neither circuit is enabled.
    EXPECT_FALSE(
        rig.backend.present(snapshot(pmode(false, false), dispfb(20, 10, kPsmCT32), display640x448()))
            .valid());
    // Circuit 2 unreadable: circuit 1 alone, as a single circuit.
    GSDisplaySnapshot s = snapshot(pmode(true, true, true, 0x80), dispfb(20, 10, kPsmCT32), display640x448());
    s.dispfb2 = dispfb(40, 10, kPsmZ32);
    s.display2 = display640x448();
    s.bgcolor = 0x00FF00;
    const GSFrame f = rig.backend.present(s);
    ASSERT_TRUE(f.valid());
    // Exact red proves that no merge took place. With ALP 0x80 over the green BGCOLOR the pixel
    // would have been 0xFF007F80: red 255 * 128 / 255 = 128 and green 255 - 128 = 127.
    EXPECT_EQ(at(f, 5, 5), 0xFF0000FFu);
    // Without local memory there is nothing to show.
    GSCpuBackend detached;
    EXPECT_FALSE(detached.present(s).valid());
}

TEST(DisplayCompose, ScanoutStartsAtTheBufferOffset) {
    ComposeRig rig;
    // One marked pixel at (100, 50), the same position as DBX and DBY below, has to arrive at the
    // picture's origin. Its right neighbour stays black, so an offset wrong by one column fails.
    rig.fill(kPsmCT32, 0, 10, 100, 50, 1, 1, 0xABCDEF);
    const GSFrame f =
        rig.backend.present(snapshot(pmode(true, false), dispfb(0, 10, kPsmCT32, 100, 50), display640x448()));
    EXPECT_EQ(rgb(at(f, 0, 0)), 0xABCDEFu);
    EXPECT_EQ(rgb(at(f, 1, 0)), 0u);
}

// Circuit 1 (pixel values p1) over circuit 2 (p2) over BGCOLOR; values worked by hand.
TEST(DisplayCompose, TwoCircuitMergeCases) {
    const struct {
        const char* what;
        bool mmod, slbg;
        // With mmod set, alp is the merge factor out of 255. With it clear, circuit 1's own alpha
        // byte is doubled and limited to 255: 0x40 gives 128, and 0x80 gives 255, a full
        // replacement. With slbg set the lower layer is bg and p2 is ignored.
        uint32_t alp, p1, p2, bg, expected;
    } cases[] = {
        // out = c2 + (c1 - c2) * 128 / 255, truncated toward zero: R 10 + 95, G 10, B 200 - 95
        {"ALP 0x80", true, false, 0x80, 0x0A0AC8, 0xC80A0A, 0, 0x690A69},
        {"ALP 0xFF replaces", true, false, 0xFF, 0x112233, 0x445566, 0, 0x112233},
        {"ALP 0 keeps circuit 2", true, false, 0, 0x112233, 0x445566, 0, 0x445566},
        {"circuit alpha 0x40 merges at 128", false, false, 0, 0x40C8C8C8, 0x0A0A0A, 0, 0x696969},
        {"circuit alpha 0x80 replaces", false, false, 0, 0x80102030, 0x445566, 0, 0x102030},
        {"circuit alpha 0 keeps circuit 2", false, false, 0, 0x00102030, 0x445566, 0, 0x445566},
        {"SLBG merges over BGCOLOR", true, true, 0xFF, 0x112233, 0x445566, 0x778899, 0x112233},
        {"SLBG with ALP 0 shows BGCOLOR", true, true, 0, 0x112233, 0x445566, 0x778899, 0x778899},
    };
    for (const auto& c : cases) {
        ComposeRig rig;
        rig.fill(kPsmCT32, 0, 10, 0, 0, 640, 448, c.p1);
        // A 640x448 buffer of 32-bit pixels takes 10 x 14 = 140 pages, so a second one at page 150
        // does not overlap the first at page 0.
        rig.fill(kPsmCT32, 150, 10, 0, 0, 640, 448, c.p2);
        GSDisplaySnapshot s =
            snapshot(pmode(true, true, c.mmod, c.alp, c.slbg), dispfb(0, 10, kPsmCT32), display640x448());
        s.dispfb2 = dispfb(150, 10, kPsmCT32);
        s.display2 = display640x448();
        s.bgcolor = c.bg;
        const GSFrame f = rig.backend.present(s);
        ASSERT_TRUE(f.valid()) << c.what;
        EXPECT_EQ(at(f, 320, 200), 0xFF000000u | c.expected) << c.what;
        // A merged picture reports circuit 1's buffer as its source.
        EXPECT_EQ(f.sourceBase, 0u);
        EXPECT_EQ(f.sourceOverride, 0u);
    }
}

TEST(DisplayCompose, AWiderCircuitOneShowsBackgroundBeyondCircuitTwo) {
    ComposeRig rig;
    rig.fill(kPsmCT32, 0, 10, 0, 0, 640, 448, 0x00FFFFFF); // alpha 0: circuit 1 adds nothing
    rig.fill(kPsmCT32, 150, 8, 0, 0, 512, 448, 0x0000FF);
    GSDisplaySnapshot s = snapshot(pmode(true, true), dispfb(0, 10, kPsmCT32), display640x448());
    s.dispfb2 = dispfb(150, 8, kPsmCT32);
    s.display2 = display(511, 447);
    s.bgcolor = 0x00FF00;
    const GSFrame f = rig.backend.present(s);
    EXPECT_EQ(f.width, 640u);
    EXPECT_EQ(f.height, 448u);
    // Column 511 is the last one circuit 2 covers and 512 the first one beyond it, so the pair
    // fixes the border exactly.
    EXPECT_EQ(rgb(at(f, 511, 100)), 0x0000FFu);
    EXPECT_EQ(rgb(at(f, 512, 100)), 0x00FF00u);
    EXPECT_EQ(alpha(at(f, 600, 447)), 0xFFu);
    // Circuit 2 the wider one: its own pixels beyond circuit 1 are opaque too.
    s.display1 = display(511, 447);
    s.display2 = display640x448();
    s.dispfb2 = dispfb(150, 10, kPsmCT32);
    // The buffer width went from 8 to 10, which moves pixels in memory, so the whole buffer is
    // written again. The stored alpha 0x10 must not appear in the result.
    rig.fill(kPsmCT32, 150, 10, 0, 0, 640, 448, 0x100000FF);
    const GSFrame wider = rig.backend.present(s);
    EXPECT_EQ(wider.width, 640u);
    EXPECT_EQ(at(wider, 600, 10), 0xFF0000FFu);
}

TEST(DisplayCompose, AFullScreenCopySourceStandsInForTheDisplayedBuffer) {
    ComposeRig rig;
    rig.fill(kPsmCT32, 0, 10, 0, 0, 640, 448, 0x000011);
    // The copied texture at block 0x2300 (not page-aligned: a texture base counts blocks).
    for (uint32_t y = 0; y < 448; ++y) {
        for (uint32_t x = 0; x < 640; ++x) {
            rig.writers[kPsmCT32](rig.vram.data(), 0x2300, 10, x, y, 0x00AA00);
        }
    }
    GSDisplaySnapshot s = snapshot(pmode(true, false), dispfb(0, 10, kPsmCT32), display640x448());
    // The source's base counts blocks, while displaySourceFbp is the page number of the displayed
    // buffer it replaces. The override applies only when that page matches DISPFB and the valid
    // flag is set.
    s.displaySource = {0x2300, 10, kPsmCT32, 0};
    s.displaySourceFbp = 0;
    s.displaySourceValid = 1;
    GSFrame f = rig.backend.present(s);
    EXPECT_EQ(rgb(at(f, 10, 10)), 0x00AA00u);
    EXPECT_EQ(f.sourceOverride, 1u);
    EXPECT_EQ(f.sourceBase, 0x2300u);
    // A source for another buffer, or one no longer valid, is not used.
    s.displaySourceFbp = 150;
    EXPECT_EQ(rgb(at(rig.backend.present(s), 10, 10)), 0x000011u);
    s.displaySourceFbp = 0;
    s.displaySourceValid = 0;
    EXPECT_EQ(rig.backend.present(s).sourceOverride, 0u);
}

// The backend remembers between present calls whether the display has shown a picture of its own,
// so the steps below depend on their order.
TEST(DisplayCompose, BlackPageZeroShowsAContextPictureOnlyUntilTheDisplayShowsOne) {
    ComposeRig rig;
    rig.fill(kPsmCT32, 200, 10, 0, 0, 640, 448, 0x302010);
    GSDisplaySnapshot s = snapshot(pmode(true, false), dispfb(0, 10, kPsmCT32, 8, 8), display640x448());
    // Context 1 draws to page 200, the only buffer with a picture so far.
    s.frame1 = {200, 10, kPsmCT32, 0};
    GSFrame f = rig.backend.present(s);
    EXPECT_EQ(rgb(at(f, 0, 0)), 0x302010u);
    EXPECT_EQ(f.sourceBase, 200u);
    // The display base still names the buffer the registers ask for; only the source base tells
    // that another one was read.
    EXPECT_EQ(f.displayBase, 0u);
    // Still black: the fallback goes on.
    EXPECT_EQ(rig.backend.present(s).sourceBase, 200u);
    // The display's own picture has come: a black page 0 from then on is shown black.
    rig.fill(kPsmCT32, 0, 10, 8, 8, 632, 440, 0x000001);
    EXPECT_EQ(rgb(at(rig.backend.present(s), 0, 0)), 1u);
    rig.fill(kPsmCT32, 0, 10, 8, 8, 632, 440, 0);
    f = rig.backend.present(s);
    EXPECT_EQ(rgb(at(f, 0, 0)), 0u);
    EXPECT_EQ(f.sourceBase, 0u);
    // Attaching memory starts over.
    rig.backend.attachVram(rig.vram.data(), kGsMemoryBytes);
    EXPECT_EQ(rig.backend.present(s).sourceBase, 200u);
}

TEST(DisplayCompose, AnInterlacedFieldShowsEachOfItsRowsTwice) {
    ComposeRig rig;
    for (uint32_t y = 0; y < 448; ++y) {
        // Each row stores its own number plus one, so a pixel read back names the row it came
        // from, and no row is black.
        rig.fill(kPsmCT32, 0, 10, 0, y, 640, 1, y + 1);
    }
    for (uint64_t tick : {uint64_t{7}, uint64_t{8}}) {
        GSDisplaySnapshot s = snapshot(pmode(true, false), dispfb(0, 10, kPsmCT32), display640x448());
        s.smode2 = 1; // INT, field mode
        s.vblankCount = tick;
        const GSFrame f = rig.backend.present(s);
        const uint32_t parity = tick & 1;
        for (uint32_t row : {0u, 1u, 2u, 3u, 446u, 447u}) {
            // The parity of the vertical blank count picks the field. At tick 7 picture rows 446
            // and 447 both show buffer row 447, value 448; at tick 8 both show row 446, value 447.
            EXPECT_EQ(rgb(at(f, 3, row)), (row & ~1u) + parity + 1) << tick << " " << row;
        }
        // Frame mode shows every row.
        s.smode2 = 3;
        EXPECT_EQ(rgb(at(rig.backend.present(s), 3, 446)), 447u);
    }
}

} // namespace
} // namespace nxr::test
