// The debug outputs, whose switches are read once per process: this binary runs with the GIF dump
// every 300 vertical blanks, the draw statistics and the transfer log on.

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/gs/GsFixture.h"
#include "tests/support/TempFolder.h"

namespace nxr::test {
namespace {

// Feeds GIF packets and register writes to a GsRig and checks the dump files or the text on
// stderr. The tests set the rig's vertical blank count by hand, since it decides when a dump
// starts and appears in the transfer log. Dump tests set NXR_DUMP_DIR before sending packets, and
// log tests start capturing stderr before the call that prints. Draw counts build up until
// GSState::printFrameStats reports them and starts again from nothing.
std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GifDump, EachDumpHoldsTwoVerticalBlanksAndANewOneStartsEveryPeriod) {
    TempFolder temp;
    const std::filesystem::path dumps = temp.path() / "dumps";
    ::setenv("NXR_DUMP_DIR", dumps.c_str(), 1);
    GsRig rig;
    GifPacketBuilder p;
    p.adTag({{kGsDimX, 1}, {kGsDthe, 1}, {kGsPabe, 1}, {kGsColClamp, 1}, {kGsScanMsk, 1}}); // 96 bytes
    ASSERT_EQ(p.size(), 96u);
    // Blanks 300 and 301 go to the first file, 600 and 601 to the second; 299, 302 and 599 fall
    // outside both. A dump stores each packet as a 4-byte little-endian length and its bytes, so
    // two packets of 96 take 200 bytes.
    for (uint64_t vblank : {299, 300, 301, 302, 599, 600, 601}) {
        rig.privileged.vblankCount = vblank;
        rig.send(p);
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dumps)) {
        files.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"gifdump_300.bin", "gifdump_600.bin"}));
    const std::vector<uint8_t> first = readFile(dumps / "gifdump_300.bin");
    ASSERT_EQ(first.size(), 200u);
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 4), (std::vector<uint8_t>{0x60, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 4, first.begin() + 100), p.bytes());
    EXPECT_EQ(std::filesystem::status(dumps).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    ::unsetenv("NXR_DUMP_DIR");
}

TEST(GifDump, APlantedLinkIsNotFollowedAndThatDumpIsSkipped) {
    TempFolder temp;
    const std::filesystem::path dumps = temp.path() / "dumps";
    std::filesystem::create_directory(dumps);
    std::filesystem::permissions(dumps, std::filesystem::perms::owner_all);
    const std::filesystem::path victim = temp.path() / "victim";
    // The temporary stream closes at the end of this statement, so the four bytes are on disk
    // before the link is made.
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, dumps / "gifdump_300.bin");
    ::setenv("NXR_DUMP_DIR", dumps.c_str(), 1);
    GsRig rig;
    GifPacketBuilder p;
    p.adTag({{kGsDimX, 1}});
    testing::internal::CaptureStderr();
    for (uint64_t vblank : {300, 301, 600}) {
        rig.privileged.vblankCount = vblank;
        rig.send(p);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Four bytes mean the target was neither truncated nor appended to.
    EXPECT_EQ(readFile(victim).size(), 4u);
    EXPECT_NE(err.find("[gs] GIF dump skipped"), std::string::npos) << err;
    // One tag and one register make 32 bytes, plus the 4-byte length. The skipped dump at 300 does
    // not prevent the next period's.
    EXPECT_EQ(readFile(dumps / "gifdump_600.bin").size(), 4u + 32u);
    ::unsetenv("NXR_DUMP_DIR");
}

// Primitive 0 is a point, which needs a single vertex, so one call counts as one draw.
void drawPoint(GsRig& rig, uint32_t frameBase) {
    rig.gs.writeRegister(kGsFrame1, frameBase);
    rig.gs.writeRegister(kGsPrim, 0);
    rig.gs.writeRegister(kGsXyz2, 0);
}

// An empty text gives no lines, and a final newline does not add an empty one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(DrawStats, IdenticalStatesCountAsOneLineAndTheTwelveCommonestArePrinted) {
    GsRig rig;
    drawPoint(rig, 0x10);
    drawPoint(rig, 0x10);
    testing::internal::CaptureStderr();
    GSState::printFrameStats(5);
    EXPECT_EQ(lines(testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{
                  "[gfx] tick=5 draws=2 prim=0 tme=0 fbp=0x10 fbw=0 psm=0 fbmsk=0x0 test=0x0 "
                  "zbp=0x0 zpsm=0 zmsk=0 scis=0,0-639,447"}));

    // State n is drawn n times, so all counts differ and the order is fixed: the twelve lines run
    // from 15 draws down to 4, leaving out 3, 2 and 1.
    for (uint32_t fbp = 1; fbp <= 15; ++fbp) {
        for (uint32_t n = 0; n < fbp; ++n) {
            drawPoint(rig, fbp);
        }
    }
    testing::internal::CaptureStderr();
    GSState::printFrameStats(6);
    const std::vector<std::string> printed = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(printed.size(), 12u);
    EXPECT_NE(printed[0].find("draws=15 prim=0 tme=0 fbp=0xf "), std::string::npos) << printed[0];
    EXPECT_NE(printed[11].find("draws=4 "), std::string::npos) << printed[11];
    testing::internal::CaptureStderr();
    GSState::printFrameStats(7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

void upload(GsRig& rig, uint32_t dbp, uint32_t xdir, uint8_t seed) {
    GifPacketBuilder p;
    p.adTag({{kGsBitBltBuf, uint64_t{dbp} << 32 | uint64_t{4} << 48},
             {kGsTrxPos, 0},
             {kGsTrxReg, uint64_t{2} << 32 | 8},
             {kGsTrxDir, xdir}});
    p.image(4).imageData(4, seed);
    rig.send(p);
}

TEST(TransferLog, EachDestinationInRangeIsLoggedOnceWithItsFirstImageBytes) {
    GsRig rig;
    rig.privileged.vblankCount = 12;
    testing::internal::CaptureStderr();
    upload(rig, 0x1C00, 0, 0);
    upload(rig, 0x1C00, 0, 1); // the same transfer again
    upload(rig, 0x1F00, 0, 2); // past the range
    upload(rig, 0x1C40, 1, 3); // local to host does not qualify
    const std::vector<std::string> printed = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0],
              "[gs trx] vb=12 dir=0 sbp=0 sbw=0 spsm=0 dbp=0x1c00 dbw=4 dpsm=0 pos=0,0->0,0 size=8x2");
    std::string hex;
    // Rebuilds the bytes of seed 0, multiples of 7 up to 217, or d9. The repeated upload uses seed
    // 1, so its data would not match.
    for (int i = 0; i < 32; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(i * 7));
        hex += b;
    }
    EXPECT_EQ(printed[1], "[gs trx] image data 64 bytes, first 32:" + hex);
}

} // namespace
} // namespace nxr::test
