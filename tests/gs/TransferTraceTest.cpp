// The transfer traces, whose switches are read once per process: all three are on for this binary
// (tests/gs/CMakeLists.txt), NXR_TRACE_UPLOADS at 2 and NXR_TRACE_ROWS naming a file in the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nxrRuntime/gs/GSCpuBackend.h"

namespace nxr::test {
namespace {

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST(TransferTraces, StartsAreLoggedAndSingleRowUploadsDumped) {
    std::vector<uint8_t> vram(kGsMemoryBytes);
    GSCpuBackend backend;
    backend.attachVram(vram.data(), kGsMemoryBytes);
    GSTransferRegs regs;
    regs.dbp = 7;
    regs.dpsm = kPsmCT32;
    regs.dsax = 0;
    regs.dsay = 0;
    regs.rrw = 512;
    regs.rrh = 1;
    regs.xdir = 0;

    testing::internal::CaptureStderr();
    std::vector<uint8_t> row(2048);
    for (size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<uint8_t>(i);
    }
    backend.beginTransfer(regs);
    backend.writeTransferData(row.data(), 1000);
    backend.writeTransferData(row.data() + 1000, 1048);
    regs.xdir = 1;
    regs.ssax = 3;
    backend.beginTransfer(regs);
    backend.beginTransfer(regs);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("[transfer] n=1 dir=0 dbp=7 size=512x1\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[transfer] n=3 dir=1 dbp=7 size=512x1\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[upload] n=1 dir=0 sbp=0 sbw=0 spsm=0x0 dbp=7 dbw=0 dpsm=0x0 ssa=(0,0) dsa=(0,0) "
                         "size=512x1\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("[upload] n=2 dir=1 sbp=0 sbw=0 spsm=0x0 dbp=7 dbw=0 dpsm=0x0 ssa=(3,0)"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("[upload] n=3"), std::string::npos) << lines;

    // One record per piece: DBP, DBW (0 counts as 1), DPSM, DSAX, DSAY, pixels done, byte count,
    // then the bytes as they came. A record with DSAY 0 is flushed at once.
    std::ifstream in(std::getenv("NXR_TRACE_ROWS"), std::ios::binary);
    const std::vector<uint8_t> dump{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(dump.size(), 2 * 28 + row.size());
    const uint32_t first[7] = {7, 1, 0, 0, 0, 0, 1000}, second[7] = {7, 1, 0, 0, 0, 250, 1048};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(wordAt(dump, i * 4), first[i]) << i;
        EXPECT_EQ(wordAt(dump, 28 + 1000 + i * 4), second[i]) << i;
    }
    EXPECT_TRUE(std::equal(row.begin(), row.begin() + 1000, dump.begin() + 28));
    EXPECT_TRUE(std::equal(row.begin() + 1000, row.end(), dump.begin() + 56 + 1000));
}

} // namespace
} // namespace nxr::test
