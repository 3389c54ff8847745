// Guest paths to host paths under their device roots, and the open-file table's modes.

#include "nxrRuntime/storage/GuestFileTable.h"
#include "nxrRuntime/storage/Rom0Device.h"
#include "tests/support/StorageFolderTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

namespace ps2_storage::test {
namespace {

namespace fs = std::filesystem;
using nxr::test::readWholeFile;

// Checks how a guest path is split into a device and a relative part, and how GuestFileTable turns
// such paths into host files and serves descriptors for them. The first test calls parseIopPath
// directly; the others share a fixture with a folder tree, the device roots, one table and a rom0
// device. GoogleTest builds that fixture afresh for each test, so descriptor numbers begin at 3
// again each time. Host files are checked on disk as well as through the table, so that a wrong
// effect shows even when the returned value is right.
TEST(GuestDevicePath, DevicesAndRelativeParts) {
    // Device names come back in lower case, backslashes become slashes, and a slash right after
    // the colon is dropped. A path without a device belongs to cdrom0, while a drive letter makes
    // the path Native and keeps it whole. The version suffix goes when digits alone follow the
    // semicolon: "FILE.BIN;1" loses it, "name;" and "name;1A" do not. An unknown device such as
    // pfs0 gives None with both strings empty.
    struct Case {
        const char* path;
        GuestDeviceKind kind;
        const char* device;
        const char* relative;
    } cases[] = {
        {"cdrom0:\\DATA\\FILE.BIN;1", GuestDeviceKind::Cdrom, "cdrom0", "DATA/FILE.BIN"},
        {"CDROM:DATA/FILE.BIN", GuestDeviceKind::Cdrom, "cdrom", "DATA/FILE.BIN"},
        {"DATA\\FILE.BIN", GuestDeviceKind::Cdrom, "cdrom0", "DATA/FILE.BIN"},
        {"Host0:/a/b", GuestDeviceKind::Host, "host0", "a/b"},
        {"host:x", GuestDeviceKind::Host, "host", "x"},
        {"mc0:SAVE/x", GuestDeviceKind::MemoryCard, "mc0", "SAVE/x"},
        {"rom0:ROMVER", GuestDeviceKind::Rom0, "rom0", "ROMVER"},
        {"C:/data/x.bin", GuestDeviceKind::Native, "native", "C:/data/x.bin"},
        {"name;", GuestDeviceKind::Cdrom, "cdrom0", "name;"},
        {"name;1A", GuestDeviceKind::Cdrom, "cdrom0", "name;1A"},
        {"pfs0:/x", GuestDeviceKind::None, "", ""},
        {"", GuestDeviceKind::None, "", ""},
    };
    for (const Case& c : cases) {
        const IopPath parsed = parseIopPath(c.path);
        EXPECT_EQ(parsed.kind, c.kind) << c.path;
        EXPECT_EQ(parsed.device, c.device) << c.path;
        EXPECT_EQ(parsed.relative, c.relative) << c.path;
    }
}

class GuestFileTest : public ::testing::Test {
protected:
    // Must stay ahead of roots: members are initialised in the order of declaration, and
    // makeGuestPathRoots takes no argument although the tests expect its roots to lie inside this
    // tree.
    nxr::test::StorageFolderTree tree;
    GuestPathRoots roots = makeGuestPathRoots();
    GuestFileTable table;
    Rom0Device rom0;

    // Turns a refusal into a plain string, so that accepted and refused paths can be compared in
    // the same way; host is read after success alone.
    std::string translated(const char* guest) {
        fs::path host;
        return table.translateGuestPath(guest, roots, host) ? host.string() : std::string("<refused>");
    }
};

TEST_F(GuestFileTest, PathsResolveUnderTheirRootIgnoringCase) {
    // Components found on the disc come back in the disc's own spelling, so "DATA" becomes "Data".
    // Empty and "." components vanish: "a/./b//c" gives "a/b/c". An empty relative part gives the
    // root itself, without a trailing slash.
    const std::string disc = tree.disc().string();
    struct Case {
        const char* guest;
        std::string host;
    } cases[] = {
        {"cdrom0:\\DATA\\README.TXT;1", disc + "/Data/READme.txt"},
        {"cdrom:data/readme.txt", disc + "/Data/READme.txt"},
        {"DATA\\Sub01\\FILE001.bin", disc + "/Data/Sub01/File001.BIN"},
        {"host0:a/./b//c", disc + "/a/b/c"},
        {"host0:DATA/NewFile.Sav", disc + "/Data/NewFile.Sav"}, // a new name keeps the guest's spelling
        {"host0:", disc},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translated(c.guest), c.host) << c.guest;
    }
}

TEST_F(GuestFileTest, EscapesAreRefused) {
    // A ".." is refused even where the path would end up inside the root again, as in
    // "DATA/../DATA/README.TXT". Links that lead out are refused in whatever letter case the guest
    // names them, and so is a drive letter after the device. "rom0:ROMVER" is here because it has
    // no host path to translate to.
    const char* refused[] = {
        "host0:../x",
        "host0:a/../../x",
        "mc0:/../x",
        "host0:DATA/../DATA/README.TXT",
        "cdrom0:\\..\\outside\\SECRET.TXT",
        "C:/data/x.bin",
        "host0:DATA/OutLink/SECRET.TXT",
        "host0:data/secret.lnk",
        "host0:DATA/OUTLINK/new.txt",
        "pfs0:/x",
        "",
        "rom0:ROMVER",
        "host0:C:x",
    };
    for (const char* guest : refused) {
        EXPECT_EQ(translated(guest), "<refused>") << guest;
        // Opening with create makes a late check visible: a path refused after the host open would
        // already have left a file behind.
        EXPECT_EQ(table.openGuestFile(guest, kGuestOpenReadWrite | kGuestOpenCreate, roots, rom0), -1)
            << guest;
    }
    // "host0:DATA/OUTLINK/new.txt" would have created this file through the link.
    EXPECT_FALSE(fs::exists(tree.outside() / "new.txt"));
}

TEST_F(GuestFileTest, DescriptorsCountUpAndAreNeverReused) {
    const int a = table.openGuestFile("DATA/README.TXT", kGuestOpenReadOnly, roots, rom0);
    const int b = table.openGuestFile("DATA/README.TXT", kGuestOpenReadOnly, roots, rom0);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(table.closeGuestFile(a), 0);
    EXPECT_EQ(table.closeGuestFile(a), -1);
    // The closed number 3 is not handed out again, so a guest that kept a stale descriptor cannot
    // reach a file opened later.
    EXPECT_EQ(table.openGuestFile("DATA/README.TXT", kGuestOpenReadOnly, roots, rom0), 5);
    // The descriptor is judged before the size: even a read of zero bytes fails on a closed one,
    // while the same read on an open one returns 0.
    EXPECT_EQ(table.readGuestFile(a, nullptr, 0), -1);
}

TEST_F(GuestFileTest, OpenModesKeepOrCreateAsTheFlagsSay) {
    tree.temp().write("disc/keep.bin", "0123456789");
    // Create alone keeps an existing file's bytes, exclusive refuses a file that exists, and
    // create with read-only access makes nothing. The cases run in order on one folder, so
    // keep.bin must still hold its ten digits in the second case.
    struct Case {
        const char* path;
        uint32_t flags;
        bool opens;
        const char* contentAfter; // null: the file does not exist afterwards
    } cases[] = {
        {"host0:keep.bin", kGuestOpenWriteOnly | kGuestOpenCreate, true, "0123456789"},
        {"host0:keep.bin", kGuestOpenWriteOnly | kGuestOpenCreate | kGuestOpenExclusive, false, "0123456789"},
        {"host0:rw-new.bin", kGuestOpenReadWrite | kGuestOpenCreate, true, ""},
        {"host0:rw-absent.bin", kGuestOpenReadWrite, false, nullptr},
        {"host0:ro-absent.bin", kGuestOpenReadOnly | kGuestOpenCreate, false, nullptr},
        {"host0:excl-new.bin", kGuestOpenWriteOnly | kGuestOpenCreate | kGuestOpenExclusive, true, ""},
        {"host0:DATA", kGuestOpenReadOnly, false, nullptr},
    };
    for (const Case& c : cases) {
        const int fd = table.openGuestFile(c.path, c.flags, roots, rom0);
        EXPECT_EQ(fd >= 3, c.opens) << c.path;
        // Also called with -1 after a refused open; the result is ignored. Closing comes before
        // the content check.
        table.closeGuestFile(fd);
        // Cuts off "host0:", which is six characters, to get the path below the disc folder.
        const fs::path host = tree.disc() / std::string(c.path).substr(6);
        if (c.contentAfter != nullptr) {
            EXPECT_EQ(readWholeFile(host), c.contentAfter) << c.path;
        } else if (std::string(c.path) != "host0:DATA") {
            EXPECT_FALSE(fs::exists(host)) << c.path;
        }
    }
    // Comes after the table of cases because it empties keep.bin, whose old content they compare.
    const int trunc =
        table.openGuestFile("host0:keep.bin", kGuestOpenWriteOnly | kGuestOpenTruncate, roots, rom0);
    table.closeGuestFile(trunc);
    EXPECT_EQ(readWholeFile(tree.disc() / "keep.bin"), "");
}

TEST_F(GuestFileTest, ReadWriteSeekOnAnUpdateStream) {
    const int fd = table.openGuestFile("host0:io.bin", kGuestOpenReadWrite | kGuestOpenCreate, roots, rom0);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(table.writeGuestFile(fd, "abcdef", 6), 6);
    // Written data is on the host before any close.
    EXPECT_EQ(readWholeFile(tree.disc() / "io.bin"), "abcdef");
    EXPECT_EQ(table.seekGuestFile(fd, 2, 0), 2);
    // Eight zeroed bytes, so the two that are read form a terminated string.
    char got[8] = {};
    EXPECT_EQ(table.readGuestFile(fd, got, 2), 2);
    EXPECT_STREQ(got, "cd");
    // The read left the position at 4, so "XY" replaces "ef". C stdio asks for a positioning call
    // between a read and a write on an update stream; the guest makes none here, and the write
    // must still land in the right place.
    EXPECT_EQ(table.writeGuestFile(fd, "XY", 2), 2); // a write straight after a read
    EXPECT_EQ(table.seekGuestFile(fd, 0, 2), 6);
    // The position is 6, and 6 - 7 = -1 lies before the start.
    EXPECT_EQ(table.seekGuestFile(fd, -7, 1), -1);
    EXPECT_EQ(table.seekGuestFile(fd, int64_t{1} << 31, 0), -1);
    // The largest offset a signed 32-bit result can hold. Going there is allowed although the file
    // has six bytes, and it does not lengthen the file, as the last check shows.
    EXPECT_EQ(table.seekGuestFile(fd, 0x7FFFFFFF, 0), 0x7FFFFFFF);
    EXPECT_EQ(table.seekGuestFile(fd, 1, 1), -1); // past 2^31 - 1: refused before moving
    EXPECT_EQ(table.seekGuestFile(fd, 0, 1), 0x7FFFFFFF);
    EXPECT_EQ(table.readGuestFile(fd, nullptr, 0), 0);
    EXPECT_EQ(table.readGuestFile(fd, nullptr, 1), -1);
    table.closeGuestFile(fd);
    EXPECT_EQ(readWholeFile(tree.disc() / "io.bin"), "abcdXY");
}

TEST_F(GuestFileTest, Rom0FilesAreReadOnlyAndSeekableWithinTheirSize) {
    // Even flags of 0 are refused: the plain read-only open below is what rom0 accepts, and adding
    // create or truncate to 1 fails too.
    for (uint32_t flags : {0u, 2u, 3u, 1u | kGuestOpenCreate, 1u | kGuestOpenTruncate}) {
        EXPECT_EQ(table.openGuestFile("rom0:ROMVER", flags, roots, rom0), -1) << flags;
    }
    const int fd = table.openGuestFile("rom0:ROMVER", kGuestOpenReadOnly, roots, rom0);
    ASSERT_GE(fd, 3);
    char got[16] = {};
    // Sixteen bytes are asked for and the file has 14. The two zero bytes left in the buffer end
    // the string compared next.
    EXPECT_EQ(table.readGuestFile(fd, got, 16), 14);
    EXPECT_EQ(std::string(got), "0200AC20040614");
    EXPECT_EQ(table.readGuestFile(fd, got, 16), 0);
    EXPECT_EQ(table.writeGuestFile(fd, "x", 1), -1);
    EXPECT_EQ(table.seekGuestFile(fd, 0, 2), 14);
    // Unlike a host file, a rom0 file cannot be positioned past its end: 14 + 1 = 15 is refused.
    EXPECT_EQ(table.seekGuestFile(fd, 1, 1), -1);
    EXPECT_EQ(table.seekGuestFile(fd, 3, 0), 3);
}

TEST_F(GuestFileTest, StatReportsFoldersFilesAndRom0) {
    // Reused for each call, so a successful stat has to overwrite what the previous one stored,
    // such as the folder flag.
    GuestStatInfo info;
    ASSERT_TRUE(table.statGuestPath("host0:", roots, rom0, info));
    EXPECT_TRUE(info.isDirectory);
    EXPECT_EQ(info.size, 0u);
    ASSERT_TRUE(table.statGuestPath("DATA/SUB01/FILE001.BIN", roots, rom0, info));
    EXPECT_FALSE(info.isDirectory);
    EXPECT_EQ(info.size, 5000u);
    struct stat host {};
    ASSERT_EQ(::stat((tree.disc() / "Data/Sub01/File001.BIN").c_str(), &host), 0);
    EXPECT_EQ(info.modifyTime, static_cast<int64_t>(host.st_mtime));
    // The creation time repeats the host's modification time.
    EXPECT_EQ(info.createTime, info.modifyTime);
    ASSERT_TRUE(table.statGuestPath("rom0:ROMVER", roots, rom0, info));
    EXPECT_EQ(info.size, 14u);
    EXPECT_TRUE(info.readOnly);
    EXPECT_FALSE(table.statGuestPath("host0:missing", roots, rom0, info));
    EXPECT_FALSE(table.statGuestPath("host0:../outside", roots, rom0, info));
}

} // namespace
} // namespace ps2_storage::test
