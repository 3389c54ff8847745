/*
 * Checks how the host folders behind the emulated devices are derived from the ELF's path, and
 * where the memory card folder goes when the settings name a saves folder. Both the path set and
 * the settings are process-wide, so the fixture puts them back after each test.
 */
#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/common/RuntimeSettings.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace nxr {
namespace {

namespace fs = std::filesystem;

class HostPathSetTest : public ::testing::Test {
protected:
    void SetUp() override { savedSettings = RuntimeSettings::instance(); }
    void TearDown() override {
        RuntimeSettings::instance() = savedSettings;
        hostPathSet() = HostPathSet{};
    }

    RuntimeSettings savedSettings;
    test::TempFolder folder;
};

TEST_F(HostPathSetTest, OnlyTheElfPathGivenRootsEveryDeviceBesideIt) {
    HostPathSet set;
    // The dot parts are there to be normalised away: disc/./sub/../SLUS_990.17 must come out as
    // disc/SLUS_990.17, or the derived roots would not compare equal to disc.
    set.elfPath = folder.path() / "disc" / "." / "sub" / ".." / "SLUS_990.17";
    setHostPathSet(set);
    const fs::path disc = folder.path() / "disc";
    EXPECT_EQ(hostPathSet().elfPath, disc / "SLUS_990.17");
    EXPECT_EQ(hostPathSet().elfDirectory, disc);
    EXPECT_EQ(hostPathSet().host0Root, disc);
    EXPECT_EQ(hostPathSet().cdrom0Root, disc);
    EXPECT_EQ(hostPathSet().mc0Root, disc / "mc0");
    EXPECT_TRUE(hostPathSet().discImagePath.empty());
}

TEST_F(HostPathSetTest, LoadedElfRootsTheDevicesAndTheSavesFolderTakesTheCards) {
    hostPathSet().discImagePath = "/images/disc1.iso";
    RuntimeSettings::instance().savesDirectory = folder.path() / "saves";
    const fs::path elf = folder.write("disc1/SLUS_990.17", "x");
    configureHostPathsForElf(elf.string());
    EXPECT_EQ(hostPathSet().elfDirectory, folder.path() / "disc1");
    EXPECT_EQ(hostPathSet().cdrom0Root, folder.path() / "disc1");
    EXPECT_EQ(hostPathSet().mc0Root, folder.path() / "saves" / "mc0");
    EXPECT_TRUE(fs::is_directory(folder.path() / "saves" / "mc0"));
    EXPECT_EQ(hostPathSet().discImagePath, fs::path("/images/disc1.iso"));

    // A saves folder that cannot be made leaves the cards beside the ELF.
    RuntimeSettings::instance().savesDirectory = elf / "saves";
    // The saves path now lies beneath a regular file, so creating the folder must fail and mc0
    // falls back to the ELF's folder.
    configureHostPathsForElf(elf.string());
    EXPECT_EQ(hostPathSet().mc0Root, folder.path() / "disc1" / "mc0");
}

} // namespace
} // namespace nxr
