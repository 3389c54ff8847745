// The card library on host folders: sceMcSync's report, opens by flags, file data through the
// descriptors, folders, delete and rename (refused for open files), format, the snapshot and the
// game's own card routines.

#include "nxrRuntime/storage/McDirectory.h"
#include "nxrRuntime/storage/McSnapshot.h"
#include "tests/storage/McTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace ps2_storage::test {
namespace {

namespace fs = std::filesystem;
using namespace ps2_stubs;
using nxr::test::readWholeFile;

// Drives the card stubs as a guest would and checks their results, the guest memory they write and
// the files they leave on the host. A stub leaves its result pending and sceMcSync hands it over
// once; the helper mc does both steps, while call runs a stub alone. Descriptors come from one
// count for both ports, which sceMcInit starts again at 1. The tests therefore depend on the order
// of their opens and closes, and several compare exact descriptor numbers.
TEST_F(McTest, SyncReportsEachRecordedCallOnce) {
    call(sceMcSync, {0, kSyncCommand, kSyncResult});
    EXPECT_EQ(v0(), ~uint64_t{0}); // sceMcInit records nothing
    EXPECT_EQ(v0High(), 0u);
    EXPECT_EQ(mc(sceMcGetEntSpace, {}), 1024);
    uint32_t command;
    std::memcpy(&command, at(kSyncCommand), 4);
    EXPECT_EQ(command, 18u);
    // mc has already collected the result, so nothing is left to report; both output addresses are
    // 0 here.
    call(sceMcSync, {0, 0, 0});
    EXPECT_EQ(v0s(), -1);
    // Answers directly in v0, so it is called without a sync.
    call(sceMcGetSlotMax, {});
    EXPECT_EQ(v0(), 1u);
}

TEST_F(McTest, OpenFollowsItsFlags) {
    fs::create_directories(port0() / "DIR");
    tree.temp().write("disc/mc0/old.bin", "old");
    // Create makes a missing file when access is write, read-write or 0, but not for read-only
    // (0x201). It does not make a missing parent folder: "nodir/new.bin" gives -4. A folder opened
    // as a file gives -5.
    struct Case {
        const char* path;
        uint32_t flags;
        int32_t result; // 1: a descriptor
        bool createdAfter;
    } cases[] = {
        {"/", 0x203, -5, true},          {"DIR", 0x203, -5, true},
        {"missing.bin", 0x1, -4, false}, {"nodir/new.bin", 0x203, -4, false},
        {"rw.bin", 0x203, 1, true},      {"w.bin", 0x202, 1, true},
        {"r.bin", 0x201, -4, false},     {"none.bin", 0x200, 1, true},
        {"old.bin", 0x1, 1, true},
    };
    for (const Case& c : cases) {
        const int32_t result = open(c.path, c.flags);
        // Folds each descriptor into 1, since the numbers grow from case to case; error codes stay
        // as they are.
        EXPECT_EQ(result >= 1 ? 1 : result, c.result) << c.path;
        EXPECT_EQ(fs::exists(port0() / c.path), c.createdAfter) << c.path;
    }
    // Write-only cannot be read; access 0 with create opened the new file for update.
    const int32_t w = open("w.bin", 0x402);
    EXPECT_EQ(mc(sceMcRead, {static_cast<uint32_t>(w), kData, 4}), -5);
    const int32_t update = open("none2.bin", 0x200);
    putString(kData, "ab");
    EXPECT_EQ(mc(sceMcWrite, {static_cast<uint32_t>(update), kData, 2}), 2);
    EXPECT_EQ(mc(sceMcSeek, {static_cast<uint32_t>(update), 0, 0}), 0);
    EXPECT_EQ(mc(sceMcRead, {static_cast<uint32_t>(update), kData + 16, 8}), 2);
}

TEST_F(McTest, DataGoesThroughTheDescriptorsAndIsOnTheHostAtOnce) {
    const int32_t fd = open("save.dat", 0x203);
    ASSERT_EQ(fd, 1);
    const uint32_t d = static_cast<uint32_t>(fd);
    putString(kData, "hello card");
    EXPECT_EQ(mc(sceMcWrite, {d, kData, 10}), 10);
    EXPECT_EQ(readWholeFile(port0() / "save.dat"), "hello card");
    // Measured from the end: 10 - 4 = 6, which leaves "card" for the read.
    EXPECT_EQ(mc(sceMcSeek, {d, static_cast<uint32_t>(-4), 2}), 6);
    EXPECT_EQ(mc(sceMcRead, {d, kData + 64, 100}), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(kData + 64)), 4), "card");
    EXPECT_EQ(mc(sceMcRead, {d, kData + 64, 100}), 0); // at the end
    // The position is 10, and 10 - 20 would lie before the start.
    EXPECT_EQ(mc(sceMcSeek, {d, static_cast<uint32_t>(-20), 1}), -5);
    EXPECT_EQ(mc(sceMcSeek, {d, 12, 0}), 12);
    EXPECT_EQ(mc(sceMcWrite, {d, kData, 2}), 2); // past the end: a gap of zeros
    // Ten old bytes, two zeros for the gap and "he" make 14. The explicit length is needed because
    // the zeros would otherwise end the string.
    EXPECT_EQ(readWholeFile(port0() / "save.dat"), std::string("hello card\0\0he", 14));
    // Buffers must lie in guest memory whole.
    EXPECT_EQ(mc(sceMcWrite, {d, nxr::kRdramSize - 4, 16}), -5);
    EXPECT_EQ(mc(sceMcRead, {d, nxr::kRdramSize - 4, 16}), -5);
    EXPECT_EQ(mc(sceMcFlush, {d}), 0);
    EXPECT_EQ(mc(sceMcClose, {d}), 0);
    EXPECT_EQ(mc(sceMcClose, {d}), -4);
    EXPECT_EQ(mc(sceMcRead, {d, kData, 0}), 0); // no size: no descriptor needed
    EXPECT_EQ(mc(sceMcRead, {d, kData, 4}), -4);
    EXPECT_EQ(mc(sceMcFlush, {d}), -4);

    // A truncating open keeps what the file holds until something is stored.
    const int32_t again = open("save.dat", 0x402);
    EXPECT_EQ(again, 2); // descriptors are not reused
    EXPECT_EQ(readWholeFile(port0() / "save.dat").size(), 14u);
    // Nothing was written through this descriptor, so it is the close that stores the empty file.
    EXPECT_EQ(mc(sceMcClose, {static_cast<uint32_t>(again)}), 0);
    EXPECT_EQ(readWholeFile(port0() / "save.dat"), "");
    // Append writes go to the end.
    const int32_t log = open("save.dat", 0x102);
    putString(kData, "xy");
    EXPECT_EQ(mc(sceMcWrite, {static_cast<uint32_t>(log), kData, 2}), 2);
    // Adds the first letter of "xy" after the two bytes already there, which gives "xyx".
    EXPECT_EQ(mc(sceMcWrite, {static_cast<uint32_t>(log), kData, 1}), 1);
    EXPECT_EQ(readWholeFile(port0() / "save.dat"), "xyx");
}

TEST_F(McTest, TheThirtyThirdOpenIsRefusedBeforeItCreatesAnything) {
    for (int i = 0; i < 32; ++i) {
        ASSERT_GE(open("f" + std::to_string(i), 0x203), 1) << i;
    }
    // The limit is 32 files open at once. The flags ask for create, yet the refusal must come
    // before a file is made.
    EXPECT_EQ(open("f32", 0x203), -7);
    EXPECT_FALSE(fs::exists(port0() / "f32"));
    EXPECT_EQ(mc(sceMcClose, {5}), 0);
    // Closing one file frees a place but not its number: the opens before used 1 to 32, and the
    // refused one used none.
    EXPECT_EQ(open("f32", 0x203), 33);
    // Starts the count again, so the next open gets 1 with none of the earlier files closed by
    // hand.
    call(sceMcInit, {});
    EXPECT_EQ(open("f32", 0x1), 1);
}

TEST_F(McTest, FoldersDeleteAndRename) {
    tree.temp().write("disc/mc0/A/inner.bin", "x");
    tree.temp().write("disc/mc0/file.bin", "f");
    tree.temp().write("disc/mc0/other.bin", "o");
    // Making a folder that exists succeeds; a file of that name gives -5, and a missing parent
    // gives -4.
    EXPECT_EQ(mc(sceMcMkdir, {0, 0, name("A")}), 0);
    EXPECT_EQ(mc(sceMcMkdir, {0, 0, name("file.bin")}), -5);
    EXPECT_EQ(mc(sceMcMkdir, {0, 0, name("no/such")}), -4);
    EXPECT_EQ(mc(sceMcMkdir, {0, 0, name("B")}), 0);
    EXPECT_TRUE(fs::is_directory(port0() / "B"));
    EXPECT_EQ(mc(sceMcMkdir, {2, 0, name("C")}), -4);

    // A folder with something in it stays and gives -6. The empty folder B is deleted further
    // down.
    EXPECT_EQ(mc(sceMcDelete, {0, 0, name("A")}), -6);
    EXPECT_TRUE(fs::exists(port0() / "A" / "inner.bin"));
    EXPECT_EQ(mc(sceMcDelete, {0, 0, name("/")}), -4);
    EXPECT_EQ(mc(sceMcDelete, {0, 0, name("gone")}), -4);
    EXPECT_EQ(mc(sceMcDelete, {0, 0, name("B")}), 0);

    // The target exists but is not open, so it is replaced and holds the source's "f" afterwards.
    EXPECT_EQ(mc(sceMcRename, {0, 0, name("file.bin"), name("other.bin", 1)}), 0);
    EXPECT_EQ(readWholeFile(port0() / "other.bin"), "f");
    EXPECT_EQ(mc(sceMcRename, {0, 0, name("gone"), name("x", 1)}), -4);
    EXPECT_EQ(mc(sceMcRename, {0, 0, name("other.bin"), name("nodir/x", 1)}), -4);

    // Open files cannot be removed, renamed or replaced, as on the console's host.
    const int32_t fd = open("other.bin", 0x1);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(mc(sceMcDelete, {0, 0, name("other.bin")}), -5);
    EXPECT_EQ(mc(sceMcRename, {0, 0, name("other.bin"), name("moved", 1)}), -5);
    // An open file is protected as the target too, not just as the source.
    EXPECT_EQ(mc(sceMcRename, {0, 0, name("A/inner.bin"), name("other.bin", 1)}), -5);
    EXPECT_EQ(mc(sceMcClose, {static_cast<uint32_t>(fd)}), 0);
    // The same delete failed above, so it was the open descriptor that stood in the way.
    EXPECT_EQ(mc(sceMcDelete, {0, 0, name("other.bin")}), 0);
    EXPECT_FALSE(fs::exists(port0() / "other.bin"));
}

TEST_F(McTest, ChdirAndGetInfoWriteTheirOutputs) {
    tree.temp().write("disc/mc0/SAVE/file.bin", "x");
    constexpr uint32_t kOld = kData + 0x100;
    EXPECT_EQ(mc(sceMcChdir, {0, 0, name("SAVE"), kOld}), 0);
    EXPECT_EQ(stringAt(kOld), "/");
    // A name that is not a folder fails and leaves the current directory alone, but the old
    // directory is still written: kOld changes from "/" to "/SAVE". On the port that does not
    // exist below, it becomes "/".
    EXPECT_EQ(mc(sceMcChdir, {0, 0, name("file.bin"), kOld}), -4);
    EXPECT_EQ(stringAt(kOld), "/SAVE");
    EXPECT_EQ(mc(sceMcChdir, {3, 0, name("SAVE"), kOld}), -4);
    EXPECT_EQ(stringAt(kOld), "/");
    EXPECT_EQ(mc(sceMcChdir, {0, 0, 0, 0}), 0); // no name: the current directory stays

    // Three 32-bit words in a row, matching the addresses kData, kData + 4 and kData + 8 that the
    // call gets, so 12 bytes can be copied at once.
    struct Out {
        uint32_t type, free, format;
    };
    auto info = [&](uint32_t port) {
        // Fills the outputs with 0xEE first, so the zeros expected for port 2 must have been
        // written by the call.
        std::memset(at(kData), 0xEE, 12);
        const int32_t result = mc(sceMcGetInfo, {port, 0, kData, kData + 4, kData + 8});
        Out out;
        std::memcpy(&out, at(kData), 12);
        return std::make_pair(result, out);
    };
    auto [result, out] = info(0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.type, 2u);
    EXPECT_EQ(out.free, 8192u);
    EXPECT_EQ(out.format, 1u);
    std::tie(result, out) = info(2);
    EXPECT_EQ(result, -4);
    EXPECT_EQ(out.type + out.free + out.format, 0u);
    std::memset(at(0), 0xEE, 16);
    EXPECT_EQ(mc(sceMcGetInfo, {0, 0, 0, 0, 0}), 0);
    EXPECT_EQ(*at(0), 0xEE); // address 0 is no output
}

TEST_F(McTest, FormatEmptiesThePortFolderAndUnformatRefusesTheCard) {
    tree.temp().write("disc/mc0/A/inner.bin", "x");
    tree.temp().write("disc/mc1/keep.bin", "k");
    // A link to a folder outside the card: a format that followed it would delete foreign files.
    fs::create_directory_symlink(tree.outside(), port0() / "out");
    const int32_t fd0 = open("A/inner.bin", 0x1);
    const int32_t fd1 = open("keep.bin", 0x1, 1);
    // Formatting port 0 ends its descriptors and leaves those of port 1 alone, as the two reads
    // below show.
    EXPECT_EQ(mc(sceMcFormat, {0, 0}), 0);
    EXPECT_TRUE(fs::is_directory(port0()));
    EXPECT_TRUE(fs::is_empty(port0()));
    EXPECT_EQ(readWholeFile(tree.outside() / "SECRET.TXT"), "secret"); // links go, not their targets
    EXPECT_EQ(mc(sceMcRead, {static_cast<uint32_t>(fd0), kData, 1}), -4);
    EXPECT_EQ(mc(sceMcRead, {static_cast<uint32_t>(fd1), kData, 1}), 1);

    // Unformat also removes the files, but afterwards the card answers -2 until it is formatted
    // again.
    EXPECT_EQ(mc(sceMcUnformat, {1, 0}), 0);
    EXPECT_TRUE(fs::is_empty(port1()));
    EXPECT_EQ(open("x", 0x203, 1), -2);
    EXPECT_EQ(mc(sceMcGetInfo, {1, 0, kData, kData + 4, kData + 8}), -2);
    // The second argument must be 0 here; with 1 the call is refused and does not format the card.
    EXPECT_EQ(mc(sceMcFormat, {1, 1}), -4);
    EXPECT_EQ(mc(sceMcFormat, {1, 0}), 0);
    EXPECT_GE(open("x", 0x203, 1), 1);
}

TEST_F(McTest, FormatRefusesTheHomeFolderAndFileSystemRoots) {
    const char* savedHome = std::getenv("HOME");
    // Copied before HOME is changed, because setenv may invalidate the pointer that getenv
    // returned.
    const std::string previousHome = savedHome ? savedHome : "";
    const fs::path home = tree.temp().makeFolder("home");
    tree.temp().write("home/precious.txt", "p");
    ::setenv("HOME", home.c_str(), 1);
    // The card root is set by configuration and format empties it, so these two roots must be
    // refused before anything is deleted.
    for (const fs::path& root : {home, fs::path("/")}) {
        nxr::HostPathSet paths = nxr::hostPathSet();
        paths.mc0Root = root;
        nxr::setHostPathSet(paths);
        EXPECT_EQ(mc(sceMcFormat, {0, 0}), -5) << root;
    }
    ::setenv("HOME", previousHome.c_str(), 1);
    EXPECT_EQ(readWholeFile(home / "precious.txt"), "p");
}

TEST_F(McTest, SetFileInfoChangesWhatTheHostKeepsAndRefusesTheRest) {
    tree.temp().write("disc/mc0/SAVE/data.bin", "d");
    // Zeroed, then given a time and a name. The last argument of each call selects what is
    // applied, so one record serves them all.
    McDirEntry record{};
    const std::time_t expected = localTime(2020, 5, 17, 10, 20, 30);
    toMcDateTime(expected, record.modified);
    // Eleven characters and the terminator.
    std::memcpy(record.name, "renamed.bin", 12);
    putBytes(kData, &record, sizeof record);
    // With 0x02 just the modification time is applied; the name in the record is ignored, as the
    // later calls still find data.bin.
    EXPECT_EQ(mc(sceMcSetFileInfo, {0, 0, name("SAVE/data.bin"), kData, 0x02}), 0);
    struct stat info {};
    ASSERT_EQ(::stat((port0() / "SAVE" / "data.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, expected);
    // These bits are accepted with 0, whereas 0x80 below is refused with -5.
    EXPECT_EQ(mc(sceMcSetFileInfo, {0, 0, name("SAVE/data.bin"), kData, 0x05}), 0);
    EXPECT_EQ(mc(sceMcSetFileInfo, {0, 0, name("SAVE/data.bin"), kData, 0x80}), -5);
    EXPECT_EQ(mc(sceMcSetFileInfo, {0, 0, name("SAVE/none.bin"), kData, 0x02}), -4);
    // 0x10 renames the file within its folder. It comes last because the calls above use the old
    // name.
    EXPECT_EQ(mc(sceMcSetFileInfo, {0, 0, name("SAVE/data.bin"), kData, 0x10}), 0);
    EXPECT_TRUE(fs::exists(port0() / "SAVE" / "renamed.bin"));
}

TEST_F(McTest, SnapshotCopiesTheStateAndLeavesTheResultPending) {
    // Gives the descriptors 1 to 7.
    for (int i = 0; i < 7; ++i) {
        open("f" + std::to_string(i), 0x203);
    }
    // Leaves 2, 5 and 7 open. Opening f0 again then gets 8, not the freed 1, so the snapshot must
    // list 2, 5, 7 and 8 in rising order.
    for (uint32_t fd : {1u, 3u, 4u, 6u}) {
        mc(sceMcClose, {fd});
    }
    call(sceMcOpen, {0, 0, name("f0"), 0x1}); // as the IOP side's card service calls it
    const McStateSnapshot snapshot = snapshotMemoryCardState();
    ASSERT_EQ(snapshot.openFiles.size(), 4u);
    const int expected[] = {2, 5, 7, 8};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(snapshot.openFiles[i].descriptor, expected[i]);
    }
    EXPECT_EQ(snapshot.command, 2);
    EXPECT_EQ(snapshot.result, 8);
    EXPECT_EQ(snapshot.nextDescriptor, 9);
    EXPECT_EQ(snapshot.ports[1].hostFolder, port1());
    EXPECT_EQ(snapshot.openFiles[3].hostPath, port0() / "f0");
    // The snapshot only copied the pending result: the sync still finds it and reports descriptor
    // 8.
    call(sceMcSync, {0, kSyncCommand, kSyncResult});
    EXPECT_EQ(v0(), 1u);
    uint32_t result;
    std::memcpy(&result, at(kSyncResult), 4);
    EXPECT_EQ(result, 8u);
}

TEST_F(McTest, TheGamesCardRoutinesAnswerFixedValuesAndKeepTheCursor) {
    // The cursor is kept between -1 and 15: 13 + 5 = 18 becomes 15, 0 - 20 becomes -1, and setting
    // 99 gives 15. The two init routines put it back to 0, and the size routines leave it as it
    // was.
    struct Case {
        nxr::GuestFunction routine;
        uint32_t a1;
        int32_t cursorBefore;
        int32_t v0, cursorAfter;
    } cases[] = {
        {mcMoveFileSelectWindowCursor, 5, 13, 0, 15},
        {mcMoveFileSelectWindowCursor, static_cast<uint32_t>(-20), 0, 0, -1},
        {mcSetFileSelectWindowCursol, 99, 0, 0, 15},
        {mcGetFileSelectWindowCursol, 0, -1, -1, -1},
        {mcSelectFileInfoInit, 0, 7, 1, 0},
        {mcSetFileSelectWindowCursolInit, 0, 7, 0, 0},
        {mcGetIconFileCapacitySize, 0, 3, 46072, 3},
        {mcGetSaveFileCapacitySize, 0, 3, 2104, 3},
    };
    for (const Case& c : cases) {
        mcFileSelectCursor() = c.cursorBefore;
        call(c.routine, {0, c.a1});
        // Compared with sign over 64 bits, so a cursor of -1 must come back sign-extended in v0.
        EXPECT_EQ(static_cast<int64_t>(v0()), c.v0);
        EXPECT_EQ(mcFileSelectCursor(), c.cursorAfter);
    }
    putString(kData, "abc");
    // Returns the address of the terminator, three bytes on for "abc"; address 0 gives 0.
    call(mcGetStringEnd, {kData});
    EXPECT_EQ(v0(), kData + 3);
    call(mcGetStringEnd, {0});
    EXPECT_EQ(v0(), 0u);
}

} // namespace
} // namespace ps2_storage::test
