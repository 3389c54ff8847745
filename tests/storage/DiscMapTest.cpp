// Disc paths to host files and pseudo LBNs: normal forms, keys, the case-insensitive walk, the
// fallbacks, and paths that would leave the disc folder.

#include "tests/storage/StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ps2_storage::test {
namespace {

// Checks how a guest's disc path becomes a host file and a range of LBNs. The first tests cover
// text alone: a path is normalised, then lowered to a cache key or a loose key. The DiscMapTest
// cases search a real folder tree, where a case-insensitive walk comes first and an index of the
// whole tree is built only when the walk fails. A successful search maps the file, and cdReadLbn
// then serves its sectors, or those of a disc image for LBNs that no file covers.
TEST(CdPathText, NormalFormsAndKeys) {
    // A version suffix goes only if it is one semicolon followed by digits alone. Leading slashes
    // are dropped before the blanks are trimmed and not again afterwards, which is why one slash
    // survives in "/X.BIN".
    struct Case {
        const char* path;
        const char* normal;
    } cases[] = {
        {"cdrom0:\\DATA\\FILE01.BIN;1", "DATA/FILE01.BIN"},
        {"CDROM:MOVIE/OPEN.PSS", "MOVIE/OPEN.PSS"},
        {"\\MOVIE\\OPEN.PSS", "MOVIE/OPEN.PSS"},
        {"//  /X.BIN  ", "/X.BIN"},
        {"X;", "X;"},
        {"X;1a", "X;1a"},
        {"X;1;2", "X;1;2"},
        {"cdrom0:\\", ""},
        {"   ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cdNormalizeDiscPath(c.path), c.normal) << c.path;
    }
    EXPECT_EQ(cdCacheKey("cdrom0:\\MOVIE\\OPEN.PSS;1"), "movie/open.pss");
    EXPECT_EQ(cdCacheKey("CDROM:MOVIE/OPEN.PSS"), cdCacheKey("\\movie\\open.pss"));
}

TEST(CdPathText, LooseKeysDropLeadingZerosOfDigitRunsInTheName) {
    // Folders keep their zeros, as Sub01 does. A run made of zeros alone keeps one, so A000
    // becomes a0, and the zero in F10 stays because it does not lead its run.
    struct Case {
        const char* relative;
        const char* key;
    } cases[] = {
        {"DATA/Sub01/FILE001.BIN", "data/sub01/file1.bin"},
        {"FILE007.BIN", "file7.bin"},
        {"A000", "a0"},
        {"X0", "x0"},
        {"T00A05", "t0a5"},
        {"F10.BIN;1", "f10.bin"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cdLoosePathKeyFromRelative(c.relative), c.key) << c.relative;
    }
    EXPECT_THROW(cdLoosePathKeyFromRelative(" "), std::runtime_error);
}

class DiscMapTest : public StorageTest {};

TEST_F(DiscMapTest, FilesGetLbnRangesInTheOrderTheyAreFirstLocated) {
    CdMappedFile first, second, again;
    ASSERT_TRUE(cdSearchMappedFile("cdrom0:\\DATA\\SUB01\\FILE001.BIN;1", first));
    // 5000 bytes take 3 sectors, 0x00100000 to 0x00100002. LBN 0x00100003 belongs to no file, so a
    // read that runs on cannot slip into the next file unnoticed.
    EXPECT_EQ(first.firstLbn, 0x00100000u);
    EXPECT_EQ(first.size, 5000u);
    EXPECT_EQ(first.sectorCount, 3u);
    ASSERT_TRUE(cdSearchMappedFile("data/empty.dat", second));
    EXPECT_EQ(second.firstLbn, 0x00100004u); // one free LBN between two files
    EXPECT_EQ(second.sectorCount, 1u);
    ASSERT_TRUE(cdSearchMappedFile("CDROM:Data/Sub01/file001.bin", again));
    // Another spelling of the same path finds the existing mapping instead of taking a new range.
    EXPECT_EQ(again.firstLbn, first.firstLbn);
    EXPECT_EQ(cdState().lastError, 0);
    EXPECT_FALSE(cdIsKnownLbn(0x00100003u));
    EXPECT_TRUE(cdIsKnownLbn(0x00100002u));
}

TEST_F(DiscMapTest, CaseIsIgnoredWithoutBuildingTheIndex) {
    CdMappedFile file;
    ASSERT_TRUE(cdSearchMappedFile("MOVIE\\INTRO\\OPEN.PSS", file));
    EXPECT_EQ(file.hostPath, tree.disc() / "Movie" / "Intro" / "Open.pss");
    EXPECT_FALSE(cdState().hostIndex.built);
}

TEST_F(DiscMapTest, FallbacksFindFilesByNameElsewhereAndByLooseName) {
    // The first path names a folder that does not hold the file, so the bare name decides. In the
    // second, FILE01.BIN and File001.BIN share the loose key file1.bin in the same folder.
    CdMappedFile byName, byLoose;
    ASSERT_TRUE(cdSearchMappedFile("OTHER/README.TXT", byName));
    EXPECT_EQ(byName.hostPath, tree.disc() / "Data" / "READme.txt");
    ASSERT_TRUE(cdSearchMappedFile("DATA/SUB01/FILE01.BIN", byLoose));
    EXPECT_EQ(byLoose.hostPath, tree.disc() / "Data" / "Sub01" / "File001.BIN");
}

TEST_F(DiscMapTest, PathsThatLeaveTheDiscOrNameNoFileAreRefused) {
    // Covers climbing out at the start or after a folder, links that lead outside, a folder
    // instead of a file, a path that normalises to nothing, and a missing file.
    const char* refused[] = {
        "cdrom0:\\..\\outside\\SECRET.TXT",
        "DATA/../../outside/SECRET.TXT",
        "DATA/OUTLINK/SECRET.TXT",
        "DATA/SECRET.LNK",
        "DATA",
        "cdrom0:\\",
        "NOSUCH.BIN",
    };
    for (const char* path : refused) {
        CdMappedFile file;
        // Cleared each time, so the -1 below comes from this path and not from the one before.
        cdState().lastError = 0;
        EXPECT_FALSE(cdSearchMappedFile(path, file)) << path;
        EXPECT_EQ(cdState().lastError, -1) << path;
    }
}

TEST_F(DiscMapTest, ReadsPastTheFileEndGiveZerosAndGapLbnsFail) {
    CdMappedFile file;
    ASSERT_TRUE(cdSearchMappedFile("DATA/SUB01/FILE001.BIN", file));
    std::vector<uint8_t> buffer(4 * kCdSectorBytes, 0xEE);
    // The third sector begins at byte 4096, so 904 file bytes are left: buffer[903] is the last
    // 'A' and buffer[904] the first zero. The second LBN is already the gap, which is allowed
    // because the read begins inside the file.
    ASSERT_TRUE(cdReadLbn(file.firstLbn + 2, 2, buffer.data(), buffer.size() / 2));
    EXPECT_EQ(buffer[5000 - 2 * kCdSectorBytes - 1], 'A');
    EXPECT_EQ(buffer[5000 - 2 * kCdSectorBytes], 0);
    EXPECT_EQ(buffer[2 * kCdSectorBytes - 1], 0);
    EXPECT_EQ(buffer[2 * kCdSectorBytes], 0xEE); // beyond the byte count nothing is written
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_FALSE(cdReadLbn(file.firstLbn + 3, 1, buffer.data(), kCdSectorBytes));
    EXPECT_EQ(cdState().lastError, -1);
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(DiscMapTest, DiscImageServesLbnsNoFileCoversWithinItsSectors) {
    std::string image(10 * kCdSectorBytes, 0);
    image[9 * kCdSectorBytes] = 'Z';
    // Starts from the current set and changes only the image path, so the disc folder stays in
    // use.
    nxr::HostPathSet paths = nxr::hostPathSet();
    paths.discImagePath = tree.temp().write("disc.img", image);
    nxr::setHostPathSet(paths);
    std::vector<uint8_t> buffer(2 * kCdSectorBytes, 0xEE);
    // Sector 9 is the last of the 10. A read of two would need sector 10, so it fails as a whole
    // instead of delivering the one sector that exists.
    EXPECT_FALSE(cdReadLbn(9, 2, buffer.data(), buffer.size()));
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_TRUE(cdReadLbn(9, 1, buffer.data(), kCdSectorBytes));
    EXPECT_EQ(buffer[0], 'Z');
    EXPECT_TRUE(cdIsKnownLbn(9));
    EXPECT_FALSE(cdIsKnownLbn(10));
}

TEST_F(DiscMapTest, AnUnreadableFolderDoesNotStopTheIndex) {
    CdMappedFile file;
    // The index walk meets LOCKED before any other folder of the tree.
    ASSERT_TRUE(cdSearchMappedFile("ELSEWHERE/OPEN.PSS", file));
    EXPECT_TRUE(cdState().hostIndex.built);
    // A user such as root reads folders whatever their permission bits, so the hidden file can be
    // expected to stay out of reach only where the bits take effect.
    if (nxr::test::StorageFolderTree::permissionsBind()) {
        EXPECT_FALSE(cdSearchMappedFile("ELSEWHERE/HIDDEN.BIN", file));
    }
}

} // namespace
} // namespace ps2_storage::test
