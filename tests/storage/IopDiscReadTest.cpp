// One disc for both processors: a file that sceCdSearchFile locates on the EE side is read by an
// IOP module through the disc library (callback and event flag) at the same LBN, with the same bytes,
// and a file the IOP module finds first keeps its LBN when the EE side searches it later.

#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/iop/IopGuestExecutor.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/storage/CdVirtualVolume.h"
#include "tests/iop/IopTestRig.h"
#include "tests/storage/DiscReaderReport.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/storage/VolumeIopHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace ps2_storage::test {
namespace {

using ps2_stubs::sceCdRead;
using ps2_stubs::sceCdSearchFile;

// Reads the same disc files through the EE stubs and through guest code on the emulated IOP, then
// compares sector numbers and bytes. The fixture writes a patterned file to the disc folder and
// loads a reader program into IOP memory. eeSearch works in EE memory, while iopRead passes the
// reader a path, a report block and a buffer, so report and iopBytes mean something after iopRead
// has run. The last test loads an IRX module instead, which gets the address of its report block
// as a text argument.
constexpr uint32_t kIopPath = 0x30000;
constexpr uint32_t kIopReport = 0x30100;
constexpr uint32_t kIopBuffer = 0x40000;
constexpr uint32_t kEeRecord = 0x00200000;
constexpr uint32_t kEePath = 0x00200100;
constexpr uint32_t kEeBuffer = 0x00300000;

class IopDiscReadTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // 6000 bytes fill two sectors of 2048 and 1904 bytes of a third, so a read must also
        // handle a partly used last sector.
        pattern_.resize(6000);
        for (size_t i = 0; i < pattern_.size(); ++i) {
            // i * 13 alone would repeat every 256 bytes and make the sectors alike. The added i /
            // 256 shifts each block: sector 0 starts with 0 and sector 1 with 8, so a wrong sector
            // shows.
            pattern_[i] = char(i * 13 + i / 256);
        }
        // The temporary stream is closed at the end of this statement, so the whole file is on the
        // host before a search looks for it.
        std::ofstream(tree.disc() / "Data" / "Pattern.bin", std::ios::binary)
            .write(pattern_.data(), std::streamsize(pattern_.size()));
        image_ = std::make_unique<nxr::gen::ElfImage>(nxr::gen::ElfImage::fromFile(IOP_DISC_READER_ELF));
        nxr::test::loadIopProgram(*image_, iop_.memory());
        ASSERT_TRUE(iop_.memory().zeroBlock(kIopBuffer, 8 * 2048)); // the module's own buffer
        ASSERT_TRUE(iop_.memory().zeroBlock(kIopReport, 64));
    }

    // Returns the first four bytes of the record, which hold the LBN. A failed search is reported
    // but does not stop the test, so the value counts only when v0 was 1.
    uint32_t eeSearch(const std::string& path) {
        putString(kEePath, path);
        call(sceCdSearchFile, {kEeRecord, kEePath});
        EXPECT_EQ(v0(), 1u) << path;
        uint32_t lbn;
        std::memcpy(&lbn, at(kEeRecord), 4);
        return lbn;
    }
    uint32_t report(DiscReportWord word) { return iop_.memory().read32(kIopReport + 4 * word); }
    // The reader's answer: 0 once it has read the file, -1 when the search found nothing.
    int32_t iopRead(const std::string& path) {
        // Copies the terminator too. The path must fit in the 256 bytes between kIopPath and
        // kIopReport.
        iop_.memory().writeBlock(kIopPath, path.c_str(), path.size() + 1);
        // Clears the last run's words, so that an old LBN or found flag cannot pass for a new
        // answer.
        iop_.memory().zeroBlock(kIopReport, 64);
        const auto ran =
            iop_.executor().callGuestChecked(0x10000, kIopPath, kIopReport, kIopBuffer, 0, 0, 10'000'000);
        EXPECT_EQ(ran.status, nxr::iop::detail::IopGuestCallStatus::Returned) << path;
        return int32_t(ran.v0);
    }
    std::string iopBytes(size_t n) {
        std::string bytes(n, '\0');
        iop_.memory().readBlock(kIopBuffer, bytes.data(), n);
        return bytes;
    }

    std::string pattern_;
    VolumeIopHost host_;
    // Holds on to host_, so it must be declared after it: it is then built later and destroyed
    // earlier.
    nxr::iop::detail::IopEmulator iop_{host_};
    std::unique_ptr<nxr::gen::ElfImage> image_;
};

TEST_F(IopDiscReadTest, AnLbnTheEeSideFoundReadsTheSameBytesThroughTheIopDiscLibrary) {
    const uint32_t lbn = eeSearch("cdrom0:\\DATA\\PATTERN.BIN;1");
    // Three sectors are 6000 / 2048 rounded up.
    call(sceCdRead, {lbn, 3, kEeBuffer});
    ASSERT_EQ(v0(), 1u);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(at(kEeBuffer)), pattern_.size()), pattern_);

    ASSERT_EQ(iopRead("cdrom0:\\DATA\\PATTERN.BIN;1"), 0);
    expectCompletedRead([&](DiscReportWord w) { return report(w); }, lbn, uint32_t(pattern_.size()));
    EXPECT_EQ(iopBytes(pattern_.size()), pattern_);
    // The 6144 - 6000 = 144 bytes behind the file's end must be zeros.
    EXPECT_EQ(iopBytes(3 * 2048).substr(pattern_.size()), std::string(3 * 2048 - pattern_.size(), '\0'));
}

TEST_F(IopDiscReadTest, AFileTheIopModuleFindsFirstKeepsItsLbnForTheEeSide) {
    // Without device and version here, with both in the EE search below: the two spellings must
    // name one file with one LBN.
    ASSERT_EQ(iopRead("\\DATA\\SUB01\\FILE001.BIN"), 0);
    EXPECT_EQ(report(kReportFound), 1u);
    EXPECT_EQ(iopBytes(5000), std::string(5000, 'A'));
    EXPECT_EQ(eeSearch("cdrom0:\\DATA\\SUB01\\FILE001.BIN;1"), report(kReportLbn));

    EXPECT_EQ(iopRead("cdrom0:\\DATA\\NOSUCH.BIN;1"), -1);
    EXPECT_EQ(report(kReportFound), 0u);
}

TEST_F(IopDiscReadTest, AnIrxModuleReadsTheFileTheEeSideLocatedAtItsStart) {
    const uint32_t lbn = eeSearch("cdrom0:\\DATA\\PATTERN.BIN;1");
    // Allocated before the module is loaded, because the address has to be part of its start
    // arguments.
    const uint32_t reportBlock = iop_.allocSysMemory(64, 16);
    ASSERT_NE(reportBlock, 0u);
    char address[16];
    std::snprintf(address, sizeof address, "%x", reportBlock);
    // Two strings, each with its own terminator, back to back. Adding the zeros as characters
    // keeps them in the std::string, so size() counts both.
    const std::string arguments = std::string("cdrom0:\\DATA\\PATTERN.BIN;1") + '\0' + address + '\0';
    const nxr::iop::IopModuleLoadResult loaded =
        iop_.loadModule(IOP_DISC_MODULE_IRX, arguments.data(), int32_t(arguments.size()));
    ASSERT_GE(loaded.moduleId, 0);
    EXPECT_EQ(loaded.startResult, 0);
    auto word = [&](DiscReportWord w) { return iop_.memory().read32(reportBlock + 4 * w); };
    expectCompletedRead(word, lbn, uint32_t(pattern_.size()));
    // The module reads into a buffer of its own and reports where that is.
    const uint32_t buffer = word(kReportModuleBuffer);
    std::string bytes(pattern_.size(), '\0');
    ASSERT_TRUE(iop_.memory().readBlock(buffer, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, pattern_);
}

} // namespace
} // namespace ps2_storage::test
