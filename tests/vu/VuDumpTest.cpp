// The VU1 dump capture, with NXR_VU1_DUMP_IMAGE and NXR_DUMP_DIR pointing into the test's build
// folder (the switches are read once per process, so this binary has them set throughout).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "tests/vu/VuTestRig.h"

namespace nxr::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(VuDump, CaptureFollowsTheImageTheVblankAndTheLimit) {
    const fs::path folder = std::getenv("NXR_DUMP_DIR");
    const fs::path imagePath = std::getenv("NXR_VU1_DUMP_IMAGE");
    fs::remove_all(folder);

    VuTestRig rig;
    rig.usePs2Memory();
    rig.load("nop | iaddiu vi1, vi0, 1 [e]\nnop | nop\n");
    {
        std::ofstream image(imagePath, std::ios::binary | std::ios::trunc);
        image.write(reinterpret_cast<const char*>(rig.micro), 1056);
    }
    rig.top = 0x12;
    rig.itop = 0x34;
    rig.storeQuad(0x40, {0xD1, 0xD2, 0xD3, 0xD4});
    auto dumpFile = [&](int n) { return folder / ("vu1dump_" + std::to_string(n) + ".bin"); };

    rig.memory->gsRegisters.vblankCount = 9000;
    rig.resume(8);
    EXPECT_FALSE(fs::exists(dumpFile(0))) << "before vertical blank 9,001";

    rig.memory->gsRegisters.vblankCount = 9001;
    rig.core->regs.vi[5] = 0x55;
    rig.setVfBits(7, 1, 2, 3, 4);
    const uint32_t pcBefore = rig.core->regs.pc;
    rig.resume(8);
    const std::vector<uint8_t> dump = readFile(dumpFile(0));
    ASSERT_EQ(dump.size(), 16972u);
    EXPECT_EQ(0, std::memcmp(dump.data() + 0x40, rig.data + 0x40, 16));
    auto word = [&](size_t offset) {
        uint32_t w;
        std::memcpy(&w, dump.data() + offset, 4);
        return w;
    };
    EXPECT_EQ(word(16384 + 5 * 4), 0x55u);
    EXPECT_EQ(word(16448), 0x12u);
    EXPECT_EQ(word(16452), 0x34u);
    EXPECT_EQ(word(16456), pcBefore);
    EXPECT_EQ(word(16460 + 7 * 16 + 12), 4u);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A program that does not begin with the image is not dumped and takes no number.
    rig.micro[0] ^= 1;
    rig.resume(8);
    rig.micro[0] ^= 1;
    EXPECT_FALSE(fs::exists(dumpFile(1)));

    // A name already taken is not written over; its number is used up and the next one follows.
    { std::ofstream(dumpFile(1)) << "someone else's"; }
    testing::internal::CaptureStderr();
    rig.resume(8);
    rig.resume(8);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(dumpFile(1)).size(), 14u);
    EXPECT_TRUE(fs::exists(dumpFile(2)));
    EXPECT_NE(err.find("[vu1] dump skipped"), std::string::npos) << err;

    for (int k = 0; k < 45; ++k) {
        rig.resume(8);
    }
    EXPECT_TRUE(fs::exists(dumpFile(39)));
    EXPECT_FALSE(fs::exists(dumpFile(40))) << "at most forty dumps";
}

} // namespace
} // namespace nxr::test
