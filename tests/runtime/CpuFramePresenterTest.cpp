/*
 * Checks how a displayed frame becomes a fixed 640 x 512 RGBA texture, along with the size
 * reported to the caller and the optional snapshots. The presenter asks a frame source for pixels
 * once per vertical blank, passes the texture to an upload callback and whole frames to a snapshot
 * callback; the tests record both instead of drawing or writing files. Most cases use a fake
 * source whose pixels encode their position, and the last one runs a real GS state through its
 * registers and video memory. Vertical blank numbers drive both caching and snapshot timing, so a
 * test must advance them to see a new frame.
 */
#include "nxrRuntime/runtime/CpuFramePresenter.h"
#include "nxrRuntime/runtime/GsFrameSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {
namespace {

// A display of w x h pixels whose bytes encode their position.
class FakeDisplay final : public DisplayFrameSource {
public:
    void refreshDisplay() override { ++refreshes; }
    // A width of 0 stands for "no frame": the call returns false and leaves the outputs untouched.
    bool copyDisplayFrame(std::vector<uint8_t>& pixels, int32_t& w, int32_t& h) override {
        if (width == 0) {
            return false;
        }
        pixels.resize(static_cast<size_t>(width) * height * 4);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
                // Coordinates are stored modulo 256, so column 511 reads 255 and expected values
                // need the same & 0xFF.
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = 7;
                p[3] = 255;
            }
        }
        w = width;
        h = height;
        return true;
    }
    int32_t width = 0;
    int32_t height = 0;
    int refreshes = 0;
};

struct Shot {
    std::string name;
    int32_t width;
    int32_t height;
};

class CpuFramePresenterTest : public ::testing::Test {
protected:
    // Variables set in the developer's shell or by an earlier test would change which snapshots
    // are taken.
    void SetUp() override {
        unsetenv("NXR_SCANOUT_SHOTS");
        unsetenv("NXR_SCANOUT_SHOTS_EVERY");
        unsetenv("NXR_SCANOUT_SHOTS_MAX");
    }
    void TearDown() override { SetUp(); }

    // Rows are 640 texels apart whatever the width of the frame shown.
    const uint8_t* texel(int32_t x, int32_t y) const {
        return &texture[(static_cast<size_t>(y) * 640 + x) * 4];
    }
    void present(uint64_t vblank) { presenter.present(&display, vblank, width, height); }

    FakeDisplay display;
    std::vector<uint8_t> texture;
    int uploads = 0;
    std::vector<Shot> shots;
    int32_t width = 0;
    int32_t height = 0;
    // Declared last because its callbacks write to the members above, which must be built before
    // it and destroyed after it.
    CpuFramePresenter presenter{
        [this](const uint8_t* rgba) {
            texture.assign(rgba, rgba + 640 * 512 * 4);
            ++uploads;
        },
        [this](const std::filesystem::path& path, const uint8_t*, int32_t w, int32_t h) {
            shots.push_back({path.filename().string(), w, h});
        }};
};

TEST_F(CpuFramePresenterTest, WithoutAFrameTheTextureIsMagentaAt640x448) {
    present(0);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 448);
    ASSERT_EQ(uploads, 1);
    // (639, 511) lies below the reported 448 rows, which shows that the placeholder fills the
    // whole texture.
    for (const auto& [x, y] : {std::pair{0, 0}, {639, 511}, {320, 300}}) {
        const uint8_t* p = texel(x, y);
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{255, 0, 255, 255}));
    }
    present(0); // same vertical blank: no new upload, the cached size
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(display.refreshes, 1);
    EXPECT_EQ(width, 640);
}

TEST_F(CpuFramePresenterTest, SmallFrameFillsTheTopLeftAndLeavesTheRestTransparent) {
    display.width = 512;
    display.height = 448;
    present(1);
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 448);
    EXPECT_EQ(texel(511, 447)[0], 511 & 0xFF);
    EXPECT_EQ(texel(511, 447)[1], 447 & 0xFF);
    // Source pixels have alpha 255, so 0 just past the right and bottom edges proves that nothing
    // was copied or stretched there.
    EXPECT_EQ(texel(512, 0)[3], 0);
    EXPECT_EQ(texel(0, 448)[3], 0);
}

TEST_F(CpuFramePresenterTest, LargeFrameIsCroppedButReportedAndSnapshottedWhole) {
    // Set after the presenter was built, so the test relies on the variable being read later than
    // construction.
    setenv("NXR_SCANOUT_SHOTS", "/nonexistent-folder", 1);
    display.width = 720;
    display.height = 576;
    present(5);
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 576);
    // Cropping keeps the top-left part unscaled: the last texel holds source pixel (639, 511),
    // which reads 127 and 255.
    EXPECT_EQ(texel(639, 511)[0], 639 & 0xFF);
    EXPECT_EQ(texel(639, 511)[1], 511 & 0xFF);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].name, "tick-5.png");
    EXPECT_EQ(shots[0].width, 720);
    EXPECT_EQ(shots[0].height, 576);
}

TEST_F(CpuFramePresenterTest, SnapshotsComeOncePerPeriodUpToTheLimit) {
    setenv("NXR_SCANOUT_SHOTS", "shots", 1);
    display.width = 16;
    display.height = 8;
    // With the default period of 120, blanks 5, 6 and 119 share index 0 and the first one wins;
    // 120 is index 1 and 7199 is index 59. 7200 and 7300 are index 60, which is past the limit.
    for (uint64_t v : {5u, 6u, 119u, 120u, 7199u, 7200u, 7300u}) {
        present(v);
    }
    std::vector<std::string> names;
    for (const Shot& s : shots) {
        names.push_back(s.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"tick-5.png", "tick-120.png", "tick-7199.png"}));
}

TEST_F(CpuFramePresenterTest, PeriodZeroActsAsOneAndNoFrameTakesNoSnapshot) {
    setenv("NXR_SCANOUT_SHOTS", "shots", 1);
    setenv("NXR_SCANOUT_SHOTS_EVERY", "0", 1);
    setenv("NXR_SCANOUT_SHOTS_MAX", "3", 1);
    // Index 0 is used up without a picture, and the limit applies to the index, not to the number
    // of pictures: a maximum of 3 yields two.
    present(0); // no frame yet: placeholder, no snapshot
    display.width = 4;
    display.height = 4;
    for (uint64_t v = 1; v <= 4; ++v) {
        present(v);
    }
    ASSERT_EQ(shots.size(), 2u); // indices 1 and 2; 3 reaches the limit
    EXPECT_EQ(shots[1].name, "tick-2.png");
}

} // namespace
} // namespace nxr

namespace nxr {
namespace {

// The GS front end as the source: what the display circuit shows reaches the texture.
TEST(CpuFramePresenterGs, TheDisplayedBufferReachesTheTextureAtItsSize) {
    // The video memory and registers are declared before the GS state that is attached to them, so
    // they outlive it.
    std::vector<uint8_t> vram(kVramSize, 0);
    GsPrivilegedRegisters privileged;
    GSState gs;
    gs.attachMemory(vram.data(), kVramSize, &privileged);
    GsFrameSource source(gs);
    std::vector<uint8_t> texture;
    CpuFramePresenter presenter([&](const uint8_t* rgba) { texture.assign(rgba, rgba + 640 * 512 * 4); },
                                [](const std::filesystem::path&, const uint8_t*, int32_t, int32_t) {});
    int32_t width = 0, height = 0;
    presenter.present(&source, 1, width, height); // display off: the placeholder
    EXPECT_EQ(texture[1], 0);
    EXPECT_EQ(texture[2], 255);

    ASSERT_TRUE(gs.clearFrame(0, 0xFF102030)); // context 1: page 0, 640 wide
    privileged.pmode = 1;                      // circuit 1
    privileged.dispfb1 = uint64_t{10} << 9;    // page 0, FBW 10, PSMCT32
    // The fields hold values less one: (2559 + 1) / (7 + 1) = 320 pixels across and 223 + 1 = 224
    // lines.
    privileged.display1 = uint64_t{2559} << 32 | uint64_t{223} << 44 | uint64_t{7} << 23; // 320 x 224
    // The blank number must differ from the first call's, or the cached placeholder would stay.
    presenter.present(&source, 2, width, height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 224);
    const auto texel = [&](int x, int y) {
        const uint8_t* p = &texture[(static_cast<size_t>(y) * 640 + x) * 4];
        return std::vector<uint8_t>(p, p + 4);
    };
    // Red is the lowest byte of the colour, so 0xFF102030 comes out as 0x30, 0x20, 0x10.
    EXPECT_EQ(texel(0, 0), (std::vector<uint8_t>{0x30, 0x20, 0x10, 255}));
    EXPECT_EQ(texel(319, 223), (std::vector<uint8_t>{0x30, 0x20, 0x10, 255}));
    // The cleared buffer is 640 wide, so a transparent texel here shows that the display size, not
    // the buffer's, sets the edge.
    EXPECT_EQ(texel(320, 0)[3], 0);
}

} // namespace
} // namespace nxr
