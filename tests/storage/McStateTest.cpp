// Card paths: the port folders, normalisation against the current directory, names matched
// whatever their case, and card paths that would leave the port folder.

#include "tests/storage/McTestSupport.h"

#include <gtest/gtest.h>

namespace ps2_storage::test {
namespace {

namespace fs = std::filesystem;
using namespace ps2_stubs;

// Checks how a card path becomes a host path: the folder of each port, normalisation, matching of
// names without regard to case, and refusal of paths that lead out of the card. The tests change
// the host path set or the current directory and then look at the normalised path, the stub's
// result or the folder itself.
TEST_F(McTest, PortFoldersAreTheRootAndItsSibling) {
    // Port 1 lies beside port 0. A leaf "mc0" in either case gives "mc1"; another name gets
    // "_slot1" added.
    struct Case {
        const char* leaf;
        const char* port1;
    } cases[] = {{"mc0", "mc1"}, {"MC0", "mc1"}, {"cards", "cards_slot1"}};
    for (const Case& c : cases) {
        nxr::HostPathSet paths = nxr::hostPathSet();
        paths.mc0Root = tree.disc() / "saves" / c.leaf;
        nxr::setHostPathSet(paths);
        EXPECT_EQ(memoryCardPortFolder(0), tree.disc() / "saves" / c.leaf);
        EXPECT_EQ(memoryCardPortFolder(1), tree.disc() / "saves" / c.port1) << c.leaf;
    }
}

TEST_F(McTest, PathsNormaliseAgainstTheCurrentDirectory) {
    fs::create_directories(port0() / "SAVE");
    ASSERT_EQ(mc(sceMcChdir, {0, 0, name("/SAVE"), 0}), 0);
    // The port argument decides, not the prefix: "MC1:icon.sys" on port 0 still starts from port
    // 0's "/SAVE". Port 1 has had no change of directory and starts at "/", as does port 2.
    // Surplus ".." parts stop at the root, so "../../x" is "/x".
    struct Case {
        int port;
        const char* path;
        const char* normal;
    } cases[] = {
        {0, "data.bin", "/SAVE/data.bin"},
        {0, "../x", "/x"},
        {0, "../../x", "/x"},
        {0, "mc0:/A\\B", "/A/B"},
        {0, "MC1:icon.sys", "/SAVE/icon.sys"},
        {0, "", "/SAVE"},
        {0, "/", "/"},
        {0, "./a/./b/..", "/SAVE/a"},
        {1, "x", "/x"},
        {2, "rel", "/rel"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeMcPath(c.port, c.path), c.normal) << c.port << " " << c.path;
    }
}

TEST_F(McTest, NamesMatchWhateverTheirCaseAndNewNamesKeepTheGuestsSpelling) {
    tree.temp().write("disc/mc0/SaveData/File.bin", "old");
    const int32_t fd = open("/savedata/FILE.BIN", 1);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(mc(sceMcRead, {static_cast<uint32_t>(fd), kData, 16}), 3);
    EXPECT_GE(open("/SAVEDATA/New.Bin", 0x202), 1);
    EXPECT_TRUE(fs::exists(port0() / "SaveData" / "New.Bin"));
    // A folder matched in another case must be used as it is, not made a second time.
    EXPECT_FALSE(fs::exists(port0() / "SAVEDATA"));
}

TEST_F(McTest, CardPathsNeverLeaveThePortFolder) {
    fs::create_directories(port0());
    fs::create_directory_symlink(tree.outside(), port0() / "out");
    fs::create_symlink(tree.outside() / "SECRET.TXT", port0() / "secret.lnk");
    // The target does not exist, so a simple existence test would take the name for free, and
    // creating it would write through the link to the outside folder.
    fs::create_symlink(tree.outside() / "NEW.TXT", port0() / "dangling");
    const char* escapes[] = {"C:/x.bin", "c:", "out/SECRET.TXT", "secret.lnk", "dangling", "out/NEW.TXT"};
    for (const char* path : escapes) {
        // The flags include create, so an accepted path would leave a file that the checks below
        // find.
        EXPECT_EQ(open(path, 0x203), -4) << path;
        EXPECT_EQ(mc(sceMcMkdir, {0, 0, name(std::string(path) + "/d")}), -4) << path;
        EXPECT_EQ(mc(sceMcDelete, {0, 0, name(path)}), -4) << path;
        EXPECT_EQ(mc(sceMcRename, {0, 0, name(path), name("moved", 1)}), -4) << path;
    }
    EXPECT_EQ(mc(sceMcGetDir, {0, 0, name("out/*"), 0, 8, kData}), -4);
    EXPECT_EQ(nxr::test::readWholeFile(tree.outside() / "SECRET.TXT"), "secret");
    EXPECT_FALSE(fs::exists(tree.outside() / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(tree.disc() / "x.bin"));
    // ".." stops at the card root.
    EXPECT_GE(open("../../escape.bin", 0x202), 1);
    // Both ".." parts were dropped at the root, so the file lands directly in the port folder.
    EXPECT_TRUE(fs::exists(port0() / "escape.bin"));
}

} // namespace
} // namespace ps2_storage::test
