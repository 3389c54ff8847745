// The scanout traces: NXR_TRACE_SCANOUT and NXR_TRACE_LOGO are on for this binary
// (tests/gs/CMakeLists.txt).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxrRuntime/gs/GSCpuBackend.h"
#include "tests/gs/DisplayRegisters.h"

namespace nxr::test {
namespace {

// Feeds a CPU backend a fixed display snapshot at chosen vblank ticks and checks the trace lines
// it prints to stderr. The snapshot's registers come back in the scanout line, and pixels planted
// in video memory come back as counts in the banks line. The tick alone decides whether a present
// is traced, so the test covers ticks that print, ticks that stay silent and one tick presented
// twice.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(ScanoutTraces, OneLinePerEarlyOrPeriodicTickWithThePathAndBases) {
    std::vector<uint8_t> vram(kGsMemoryBytes);
    GSCpuBackend backend;
    backend.attachVram(vram.data(), kGsMemoryBytes);
    // In circuit 2's area, 4 coloured pixels at block 0 and 2 at block 2048 (page 64).
    for (uint32_t x = 2; x < 6; ++x) {
        writePixelCT32(vram.data(), 0, 10, x, 1, 0x000100);
    }
    writePixelCT32(vram.data(), 2048, 10, 3, 2, 0x010000);
    writePixelCT32(vram.data(), 2048, 10, 4, 2, 0xFF000000); // alpha only: not counted
    writePixelCT32(vram.data(), 2048, 10, 5, 2, 0x000001);
    GSDisplaySnapshot s = snapshot(pmode(true, true), dispfb(20, 10, kPsmCT32), display640x448());
    // Page 40 is block 1280, where no pixel was planted, so the counts expected below can only
    // come from bases 0 and 2048.
    s.dispfb2 = dispfb(40, 10, kPsmCT32, 0, 0);
    s.display2 = display(255, 63, 3); // 64 x 64
    // These two frame pages reappear as draw=20/7 in the trace. Page 7 matches neither display
    // base, so a mix-up of fields would show.
    s.frame1 = {20, 10, kPsmCT32, 0};
    s.frame2 = {7, 10, kPsmCT32, 0};

    testing::internal::CaptureStderr();
    // Tick 5 comes twice, yet one line is expected: presenting the same vblank again must not
    // repeat the trace.
    for (uint64_t tick : {5, 5, 13, 30, 31, 32, 60}) {
        s.vblankCount = tick;
        backend.present(s);
    }
    // With PMODE zero neither circuit is enabled, but a periodic tick still prints, now with
    // path=off.
    s.pmode = 0;
    s.vblankCount = 90;
    backend.present(s);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("[scanout] tick=5 path=blend pmode=0x3 dispfb1=0x1414 display1=0x1bf9ff01800000 "
                         "dispfb2=0x1428 display2=0x3f0ff01800000 valid=1/1 src1=20 src2=40 draw=20/7\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(count(lines, "[scanout] tick=5 "), 1u) << lines;
    EXPECT_EQ(count(lines, "[scanout] tick=13 "), 0u) << lines;
    EXPECT_EQ(count(lines, "[scanout] tick=32 "), 0u) << lines;
    for (const char* tick : {"30", "31", "60"}) {
        EXPECT_EQ(count(lines, std::string("[scanout] tick=") + tick + " path=blend"), 1u) << tick << lines;
    }
    EXPECT_NE(lines.find("[scanout] tick=90 path=off pmode=0 "), std::string::npos) << lines;
    // Circuit 2's area at block bases 0 and 2048 is read with DISPFB2's width and format.
    EXPECT_EQ(count(lines, "[banks] "), 3u) << lines;
    EXPECT_NE(lines.find("[banks] tick=30 rgbPixels=4/2 size=64x64 psm=0\n"), std::string::npos) << lines;
}

} // namespace
} // namespace nxr::test
