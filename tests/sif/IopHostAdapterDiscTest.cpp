// The runtime's disc for the IOP: the adapter's disc slots serve the virtual volume over the EE
// side's disc map, and a game module loaded from the disc folder through the runtime reads a disc
// file's bytes with cdvdman at the LBN the EE side's sceCdSearchFile hands out.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "nxrRuntime/iop/IopHost.h"
#include "nxrRuntime/runtime/PS2IopHostAdapter.h"
#include "tests/storage/DiscReaderReport.h"
#include "tests/storage/StorageTestSupport.h"

namespace nxr {
namespace {

using ps2_stubs::sceCdRead;
using ps2_stubs::sceCdSearchFile;

constexpr uint32_t kEeRecord = 0x00200000;
constexpr uint32_t kEePath = 0x00200100;
constexpr uint32_t kEeBuffer = 0x00300000;
constexpr uint32_t kSector = 2048;

class IopHostAdapterDiscTest : public ps2_storage::test::StorageTest {
protected:
    PS2IopHostAdapter& adapter() { return *runtime->iopHostAdapter; }

    // The LBN and size sceCdSearchFile reports on the EE side.
    std::pair<uint32_t, uint32_t> eeSearch(const std::string& path) {
        putString(kEePath, path);
        call(sceCdSearchFile, {kEeRecord, kEePath});
        EXPECT_EQ(v0(), 1u) << path;
        uint32_t lbn = 0;
        uint32_t size = 0;
        std::memcpy(&lbn, at(kEeRecord), 4);
        std::memcpy(&size, at(kEeRecord + 4), 4);
        return {lbn, size};
    }
    std::string iopBytes(uint32_t address, size_t n) {
        std::string bytes(n, '\0');
        EXPECT_TRUE(runtime->readIopMemory(address, bytes.data(), n));
        return bytes;
    }
};

TEST_F(IopHostAdapterDiscTest, DiscSlotsServeTheVolumeOnTheEeSidesLbns) {
    const auto [eeLbn, eeSize] = eeSearch("cdrom0:\\DATA\\SUB01\\FILE001.BIN;1");
    iop::IopDiscEntry entry;
    ASSERT_TRUE(adapter().findDiscEntry("data/sub01/file001.bin", entry));
    EXPECT_EQ(entry.lbn, eeLbn);
    EXPECT_EQ(entry.size, eeSize);
    EXPECT_FALSE(entry.isDirectory);
    EXPECT_EQ(entry.isoName, "FILE001.BIN");
    ASSERT_TRUE(adapter().findDiscEntry("DATA", entry));
    EXPECT_TRUE(entry.isDirectory);
    EXPECT_FALSE(adapter().findDiscEntry("DATA/NOSUCH.BIN", entry));

    std::string sectors(3 * kSector, '\x55');
    ASSERT_TRUE(adapter().readDiscSectors(eeLbn, 3, sectors.data()));
    EXPECT_EQ(sectors.substr(0, 5000), std::string(5000, 'A'));
    EXPECT_EQ(sectors.substr(5000), std::string(3 * kSector - 5000, '\0'));
    std::string descriptor(kSector, '\0');
    ASSERT_TRUE(adapter().readDiscSectors(16, 1, descriptor.data()));
    EXPECT_EQ(descriptor.substr(1, 5), "CD001");
    EXPECT_FALSE(adapter().readDiscSectors(0xFFFFFFF0u, 1, descriptor.data()));

    // A reset forgets the scan, not the LBNs the game already holds.
    adapter().resetDisc();
    ASSERT_TRUE(adapter().findDiscEntry("DATA/SUB01/FILE001.BIN", entry));
    EXPECT_EQ(entry.lbn, eeLbn);
}

TEST_F(IopHostAdapterDiscTest, AModuleFromTheDiscReadsAFileThroughTheRuntime) {
    std::filesystem::create_directories(tree.disc() / "MODULES");
    std::filesystem::copy_file(IOP_DISC_MODULE_IRX, tree.disc() / "MODULES" / "DISCREAD.IRX");
    const auto [eeLbn, eeSize] = eeSearch("cdrom0:\\DATA\\SUB01\\FILE001.BIN;1");
    call(sceCdRead, {eeLbn, 3, kEeBuffer});
    ASSERT_EQ(v0(), 1u);

    // The module writes its report here.
    const uint32_t report = runtime->allocIopHeap(64, 16);
    ASSERT_NE(report, 0u);
    ASSERT_TRUE(runtime->zeroIopMemory(report, 64));
    char address[16];
    std::snprintf(address, sizeof address, "%x", report);
    const std::string arguments = std::string("cdrom0:\\DATA\\SUB01\\FILE001.BIN;1") + '\0' + address + '\0';
    const iop::IopModuleLoadResult loaded =
        runtime->loadIopModule("cdrom0:\\MODULES\\DISCREAD.IRX;1",
                               reinterpret_cast<const uint8_t*>(arguments.data()), int32_t(arguments.size()));
    ASSERT_GT(loaded.moduleId, 0);
    EXPECT_EQ(loaded.startResult, 0);

    auto word = [&](ps2_storage::test::DiscReportWord index) {
        uint32_t value = 0;
        EXPECT_TRUE(runtime->readIopMemory(report + 4 * uint32_t(index), &value, 4));
        return value;
    };
    ps2_storage::test::expectCompletedRead(word, eeLbn, eeSize);
    const std::string eeBytes(reinterpret_cast<const char*>(at(kEeBuffer)), 3 * kSector);
    EXPECT_EQ(iopBytes(word(ps2_storage::test::kReportModuleBuffer), 3 * kSector), eeBytes);
    EXPECT_EQ(eeBytes.substr(0, 5000), std::string(5000, 'A'));
}

} // namespace
} // namespace nxr
