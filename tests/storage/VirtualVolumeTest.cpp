// The disc folder as an ISO 9660 volume: names, descriptors, directory extents and path tables,
// file extents on the one disc map that sceCdSearchFile hands out, the bounded set of open files,
// clashing names, and an image that xorriso lists and extracts as the folder.

#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/storage/CdDiscMap.h"
#include "nxrRuntime/storage/CdVirtualVolume.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace ps2_storage::test {
namespace {
namespace fs = std::filesystem;

using Sector = std::vector<uint8_t>;

// Builds the value byte by byte, so the pointer needs no alignment and the host's byte order plays
// no part. Each byte is widened before its shift, which keeps a top byte of 0x80 or more out of an
// int's sign bit. Bytes 00 08 00 00 give 2048.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// ISO 9660 stores many numbers twice, little-endian first and then big-endian. The tests read the
// second copy with this and compare it with the first.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

// One directory record as decoded from its bytes. The offset counts from the start of the extent
// and the length includes padding, so offset + length - 1 is the record's last byte.
struct Record {
    uint32_t offset;
    uint32_t length;
    uint32_t lbn;
    uint32_t size;
    uint8_t flags;
    std::string name;
};

// The records of a directory extent as a reader walks them: a zero length byte ends a sector.
std::vector<Record> walkRecords(const Sector& extent) {
    std::vector<Record> records;
    for (uint32_t offset = 0; offset < extent.size();) {
        const uint8_t length = extent[offset];
        if (length == 0) {
            // Moves to the start of the next sector, for example from offset 1988 to 2048. Adding
            // the zero length instead would leave the loop on the same byte for ever.
            offset = (offset / 2048 + 1) * 2048;
            continue;
        }
        const uint8_t* p = extent.data() + offset;
        // The extent's LBN at byte 2 and its size at byte 10 are both stored in the two byte
        // orders, and the copies must agree.
        EXPECT_EQ(le32(p + 2), be32(p + 6));
        EXPECT_EQ(le32(p + 10), be32(p + 14));
        // The name is taken by its length byte at 32, not up to a NUL, because the record a folder
        // keeps for itself has a single zero byte as its name.
        records.push_back({offset, length, le32(p + 2), le32(p + 10), p[25],
                           std::string(reinterpret_cast<const char*>(p + 33), p[32])});
        offset += length;
    }
    return records;
}

// Gives each test an empty disc folder as the cdrom0 root and a fresh disc map. The path set and
// the CD state are shared by the process, so both are put back in order afterwards.
class VirtualVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        cdState() = CdState{};
        disc_ = temp_.makeFolder("disc");
        // Saved before the test's own root replaces it, so that TearDown can restore it.
        previous_ = nxr::hostPathSet();
        nxr::HostPathSet paths;
        paths.cdrom0Root = disc_;
        nxr::setHostPathSet(paths);
    }
    void TearDown() override {
        cdState() = CdState{};
        nxr::setHostPathSet(previous_);
    }

    void write(const std::string& relative, const std::string& bytes) {
        temp_.write("disc/" + relative, bytes);
    }
    CdVirtualVolume& volume() { return cdVirtualVolume(); }
    Sector read(uint32_t lbn, uint32_t count = 1) {
        // Filled with 0xEE so that bytes the volume fails to write can't pass for the zero padding
        // that tests expect.
        Sector out(size_t(count) * 2048, 0xEE);
        EXPECT_TRUE(volume().readSectors(lbn, count, out.data())) << "LBN " << lbn;
        return out;
    }
    const VirtualDiscEntry& entry(std::string_view path) {
        const VirtualDiscEntry* found = volume().findPath(path);
        EXPECT_NE(found, nullptr) << path;
        // A missing path is reported as a failure, yet the caller still gets a valid reference to
        // an empty entry, so the test can go on without a null access.
        static const VirtualDiscEntry none;
        return found ? *found : none;
    }

    nxr::test::TempFolder temp_;
    fs::path disc_;
    nxr::HostPathSet previous_;
};

TEST(IsoNames, FromHostNamesAndTheirComparisonForm) {
    // Files gain ";1" and folders do not. A file name that already holds a semicolon is kept
    // without a version. The accented letter is two bytes in UTF-8 and so becomes two underscores.
    struct Case {
        const char* host;
        bool directory;
        const char* iso;
    } cases[] = {
        {"/x/readme.txt", false, "README.TXT;1"},
        {"/x/a;b", false, "A;B"},
        {"/x/data", true, "DATA"},
        {"/x/Caf\xC3\xA9.bin", false, "CAF__.BIN;1"},
        {"C:\\disc\\Movie.pss", false, "MOVIE.PSS;1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isoNameFromHost(c.host, c.directory), c.iso) << c.host;
    }
    // The cut to 200 characters comes before the version is added, so the whole name has 202.
    EXPECT_EQ(isoNameFromHost("/x/" + std::string(250, 'n'), false), std::string(200, 'N') + ";1");

    // Only one trailing semicolon followed by digits is dropped. "A;B" has no digits there, "X;"
    // has nothing after the semicolon, and "A;1;22" loses just ";22".
    EXPECT_EQ(normalizeIsoName("file.bin;1"), "FILE.BIN");
    EXPECT_EQ(normalizeIsoName("A;B"), "A;B");
    EXPECT_EQ(normalizeIsoName("X;"), "X;");
    EXPECT_EQ(normalizeIsoName("A;1;22"), "A;1");
}

TEST_F(VirtualVolumeTest, AnEmptyFolderIsAVolumeOf32SectorsWithOnlyItsRoot) {
    ASSERT_TRUE(volume().build());
    EXPECT_EQ(volume().totalSectors(), 32u);
    const Sector pvd = read(16);
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(std::memcmp(pvd.data() + 1, "CD001", 5), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd.data() + 8), 32),
              "NXRVANTREX" + std::string(22, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd.data() + 40), 32),
              "NXR VIRTUAL DISC" + std::string(16, ' '));
    // The volume size stands at byte 80 in little-endian and at 84 in big-endian order.
    EXPECT_EQ(le32(pvd.data() + 80), 32u);
    EXPECT_EQ(be32(pvd.data() + 84), 32u);
    // The root's own directory record is embedded at byte 156 and is 34 bytes long: 33 fixed bytes
    // and a one-byte name. Its LBN is therefore at 156 + 2 and its size at 156 + 10.
    EXPECT_EQ(pvd[156], 34);
    EXPECT_EQ(le32(pvd.data() + 158), 20u);
    EXPECT_EQ(le32(pvd.data() + 166), 2048u);
    EXPECT_EQ(pvd[881], 1);
    const Sector terminator = read(17);
    EXPECT_EQ(terminator[0], 255);
    EXPECT_EQ(std::memcmp(terminator.data() + 1, "CD001\1", 6), 0);

    const std::vector<Record> root = walkRecords(read(20));
    ASSERT_EQ(root.size(), 2u);
    // The explicit length is needed, since a string built from "\0" alone would stop at the NUL
    // and be empty.
    EXPECT_EQ(root[0].name, std::string("\0", 1));
    EXPECT_EQ(root[1].name, "\1");
    // The root has no parent, so its second record points back to the root as the first one does.
    // Flag value 2 marks a directory.
    for (const Record& r : root) {
        EXPECT_EQ(r.lbn, 20u);
        EXPECT_EQ(r.size, 2048u);
        EXPECT_EQ(r.flags, 2);
    }
    const Sector zero(2048, 0);
    for (uint32_t lbn : {0u, 15u, 18u, 19u, 31u}) {
        EXPECT_EQ(read(lbn), zero) << lbn;
    }
    Sector out(2048);
    // The last sector is 31, so a read at 32 starts past the end and must fail.
    EXPECT_FALSE(volume().readSectors(32, 1, out.data()));
}

TEST_F(VirtualVolumeTest, PathTablesNameEveryFolderBreadthFirst) {
    write("B/Deep/x.bin", "x");
    write("A/y.bin", "y");
    ASSERT_TRUE(volume().build());
    const Sector pvd = read(16);
    // The primary descriptor holds the table size at byte 132, the little-endian table's LBN at
    // 140 and the big-endian table's LBN at 148. One sector of each is enough here, as the four
    // rows take 42 bytes.
    const uint32_t bytes = le32(pvd.data() + 132);
    const Sector little = read(le32(pvd.data() + 140));
    const Sector big = read(be32(pvd.data() + 148));
    struct Row {
        std::string name;
        uint32_t lbn;
        uint16_t parent;
    };
    std::vector<Row> rows;
    for (uint32_t at = 0; at < bytes;) {
        const uint8_t n = little[at];
        EXPECT_EQ(big[at], n);
        EXPECT_EQ(le32(&little[at + 2]), be32(&big[at + 2]));
        rows.push_back({std::string(reinterpret_cast<const char*>(&little[at + 8]), n), le32(&little[at + 2]),
                        uint16_t(little[at + 6] | little[at + 7] << 8)});
        // A row is 8 fixed bytes and the name, padded to an even length: "A" takes 8 + 1 + 1 = 10
        // bytes and "DEEP" takes 12.
        at += 8 + n + n % 2;
    }
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].parent, 1);
    EXPECT_EQ(rows[1].name, "A");
    EXPECT_EQ(rows[2].name, "B");
    EXPECT_EQ(rows[3].name, "DEEP");
    // Parents are numbered from 1 in table order, so 3 means rows[2], which is B. The root, row 1,
    // names itself as its parent.
    EXPECT_EQ(rows[3].parent, 3);
    EXPECT_EQ(rows[3].lbn, entry("B/DEEP").lbn);
}

TEST_F(VirtualVolumeTest, DirectoryRecordsArePaddedAndNeverCrossASector) {
    write("ABCDEFGH/f", "");
    write("ABCDEFGHI/f", "");
    // Each of these names has 30 characters in ISO form, so its record takes 33 + 30 bytes and one
    // of padding, 64 in all. With the two 34-byte records in front, 30 of them end at byte 1988,
    // and the next would reach 2052, so it has to start the second sector.
    for (int i = 0; i < 60; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "MANY/file_with_a_long_name_%02d.bin", i);
        write(name, "z");
    }
    ASSERT_TRUE(volume().build());
    const std::vector<Record> root = walkRecords(read(entry("").lbn));
    std::map<std::string, uint32_t> lengths;
    for (const Record& r : root) {
        lengths[r.name] = r.length;
    }
    // An eight-letter name gives 33 + 8 = 41 bytes, padded to 42; a nine-letter name gives 42 and
    // needs no padding.
    EXPECT_EQ(lengths["ABCDEFGH"], 42u);
    EXPECT_EQ(lengths["ABCDEFGHI"], 42u);

    const VirtualDiscEntry& many = entry("MANY");
    EXPECT_EQ(many.size, 4096u);
    const std::vector<Record> records = walkRecords(read(many.lbn, 2));
    ASSERT_EQ(records.size(), 62u);
    for (const Record& r : records) {
        // The first and the last byte of a record must lie in the same sector.
        EXPECT_EQ(r.offset / 2048, (r.offset + r.length - 1) / 2048) << r.name;
    }
    // Indexes 0 and 1 are the folder itself and its parent, so the files start at 2.
    EXPECT_EQ(records[2].name, "FILE_WITH_A_LONG_NAME_00.BIN;1");
    EXPECT_EQ(records.back().name, "FILE_WITH_A_LONG_NAME_59.BIN;1");
}

TEST_F(VirtualVolumeTest, FileExtentsAreTheDiscMapsRangesWhicheverSideLocatesAFileFirst) {
    write("Data/File.bin", std::string(5000, 'A'));
    write("Data/b.bin", "bb");
    write("Data/a.bin", "aa");
    write("Data/EMPTY.DAT", "");
    CdMappedFile searched;
    // This search runs before the build, so the build must take over the range the map has already
    // given to B.BIN. The search for FILE.BIN further down tests the opposite order.
    ASSERT_TRUE(cdSearchMappedFile("cdrom0:\\DATA\\B.BIN;1", searched));
    ASSERT_TRUE(volume().build());
    EXPECT_EQ(entry("DATA/B.BIN").lbn, searched.firstLbn);

    const VirtualDiscEntry& file = entry("DATA/FILE.BIN;1");
    EXPECT_EQ(file.size, 5000u);
    EXPECT_EQ(file.sectorCount, 3u);
    CdMappedFile later;
    ASSERT_TRUE(cdSearchMappedFile("\\data\\file.bin", later));
    EXPECT_EQ(later.firstLbn, file.lbn);
    // Sorted siblings take ranges in ISO name order.
    EXPECT_LT(entry("DATA/A.BIN").lbn, entry("DATA/FILE.BIN").lbn);
    EXPECT_EQ(entry("DATA/EMPTY.DAT").size, 0u);

    // 5000 bytes fill two sectors and 904 bytes of a third; the rest of that sector must read as
    // zeros.
    const Sector third = read(file.lbn + 2);
    EXPECT_EQ(std::string(third.begin(), third.begin() + 904), std::string(904, 'A'));
    EXPECT_EQ(Sector(third.begin() + 904, third.end()), Sector(2048 - 904, 0));
    const Sector all = read(file.lbn, 3);
    EXPECT_EQ(std::string(all.begin(), all.begin() + 5000), std::string(5000, 'A'));

    // The directory records carry the same ranges.
    for (const Record& r : walkRecords(read(entry("DATA").lbn))) {
        if (r.name == "FILE.BIN;1") {
            EXPECT_EQ(r.lbn, file.lbn);
            EXPECT_EQ(r.size, 5000u);
            EXPECT_EQ(r.flags, 0);
        }
    }
    // The volume must reach at least to the end of this file's extent, and the descriptor must
    // state the same total as the volume.
    EXPECT_GE(volume().totalSectors(), file.lbn + file.sectorCount);
    const Sector pvd = read(16);
    EXPECT_EQ(le32(pvd.data() + 80), volume().totalSectors());
}

TEST_F(VirtualVolumeTest, LookUpsCompareNormalNamesAndRefuseParentSteps) {
    write("Data/File.bin", "f");
    // No build() comes first, so the look-up has to build the volume itself. Comparing pointers
    // below shows that the other spellings reach this very entry.
    const VirtualDiscEntry* want = volume().findPath("DATA/FILE.BIN;1");
    ASSERT_NE(want, nullptr);
    for (const char* path : {"data/file.bin", "/DATA/./FILE.BIN", "DATA//File.Bin;1"}) {
        EXPECT_EQ(volume().findPath(path), want) << path;
    }
    EXPECT_EQ(volume().findPath("DATA/../FILE.BIN"), nullptr);
    // A file can't be walked through as if it were a folder.
    EXPECT_EQ(volume().findPath("DATA/FILE.BIN/X"), nullptr);
    EXPECT_EQ(volume().findPath("DATA/NONE.BIN"), nullptr);
    EXPECT_EQ(volume().findPath(""), &volume().entries()[0]);
}

TEST_F(VirtualVolumeTest, NamesThatClashOnceUpperCasedKeepOneFileAndAreReported) {
    write("dup.bin", "lower");
    write("DUP.BIN", "upper");
    write("Folder/x", "1");
    write("FOLDER/y", "2");
    ASSERT_TRUE(volume().build());
    // One clash comes from the two files and one from the two folders. This relies on a host file
    // system that tells names apart by case.
    ASSERT_EQ(volume().clashes().size(), 2u);
    const VirtualDiscEntry& dup = entry("DUP.BIN");
    EXPECT_EQ(dup.hostPath, disc_ / "DUP.BIN"); // the first in byte order
    EXPECT_EQ(volume().clashes()[0].dropped, disc_ / "dup.bin");
    const std::vector<Record> root = walkRecords(read(entry("").lbn));
    EXPECT_EQ(root.size(), 4u); // ".", "..", DUP.BIN;1, FOLDER
    const Sector data = read(dup.lbn);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 5), "upper");
}

TEST_F(VirtualVolumeTest, AClashKeepsTheFileTheDiscMapAlreadyHandedOut) {
    write("dup.bin", "lower");
    write("DUP.BIN", "upper");
    CdMappedFile searched;
    ASSERT_TRUE(cdSearchMappedFile("dup.bin", searched));
    ASSERT_TRUE(volume().build());
    // Which of the two files the search picks is left open. The volume must agree with it in path
    // and LBN, even where byte order would choose the other.
    EXPECT_EQ(entry("DUP.BIN").hostPath, searched.hostPath);
    EXPECT_EQ(entry("DUP.BIN").lbn, searched.firstLbn);
}

TEST_F(VirtualVolumeTest, OpenFilesStayWithinTheLimitAcrossManyFiles) {
    // More than twice the limit, so the files can't all stay open at once. The second round
    // returns to files that had to be closed in between.
    const int files = int(kVolumeOpenFileLimit) * 2 + 3;
    for (int i = 0; i < files; ++i) {
        write("F" + std::to_string(i), std::string(3000, char('a' + i % 26)));
    }
    ASSERT_TRUE(volume().build());
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < files; ++i) {
            const Sector second = read(entry("F" + std::to_string(i)).lbn + 1);
            // Of 3000 bytes, 952 fall in the second sector: index 951 is the last data byte and
            // 952 the first of the padding.
            EXPECT_EQ(second[951], char('a' + i % 26));
            EXPECT_EQ(second[952], 0);
            EXPECT_LE(volume().openFileCount(), kVolumeOpenFileLimit);
        }
    }
    volume().reset();
    EXPECT_EQ(volume().openFileCount(), 0u);
}

TEST_F(VirtualVolumeTest, ReadsFailForFilesGoneOrShortAndWithoutAFolder) {
    write("gone.bin", "1234");
    write("short.bin", std::string(4096, 's'));
    ASSERT_TRUE(volume().build());
    const uint32_t gone = entry("GONE.BIN").lbn;
    const uint32_t shortFile = entry("SHORT.BIN").lbn;
    // The volume keeps the ranges found at build time, so a file removed or cut short afterwards
    // must make the read fail. Zeros in place of the lost bytes would hide the change.
    fs::remove(disc_ / "gone.bin");
    fs::resize_file(disc_ / "short.bin", 100);
    Sector out(2048);
    EXPECT_FALSE(volume().readSectors(gone, 1, out.data()));
    EXPECT_FALSE(volume().readSectors(shortFile, 1, out.data()));

    cdState() = CdState{};
    nxr::HostPathSet paths;
    paths.cdrom0Root = disc_ / "missing";
    nxr::setHostPathSet(paths);
    // Without the disc folder nothing is served, not even the generated descriptor at LBN 16 or
    // the root entry.
    EXPECT_FALSE(volume().build());
    EXPECT_FALSE(volume().readSectors(16, 1, out.data()));
    EXPECT_EQ(volume().findPath(""), nullptr);
}

TEST_F(VirtualVolumeTest, FileRangesThatWouldPassTheLastLbnAreRefused) {
    // Leaves 256 LBNs before the 32-bit limit. One MiB needs 512 sectors and is refused, while a
    // single sector fits. That one starts at the same LBN, so the refused call used up none of the
    // range.
    cdState().nextLbn = 0xFFFFFF00u;
    CdMappedFile range;
    EXPECT_FALSE(cdMapVolumeFile("big", disc_ / "big", uint64_t(1) << 20, range));
    EXPECT_TRUE(cdMapVolumeFile("small", disc_ / "small", 2048, range));
    EXPECT_EQ(range.firstLbn, 0xFFFFFF00u);
    // Four GiB or more is recorded as the largest size.
    cdState().nextLbn = kCdFirstMappedLbn;
    ASSERT_TRUE(cdMapVolumeFile("huge", disc_ / "huge", uint64_t(5) << 30, range));
    EXPECT_EQ(range.size, 0xFFFFFFFFu);
    // The sector count follows the capped size: 0xFFFFFFFF bytes round up to 0x200000 sectors,
    // where the full 5 GiB would take 0x280000.
    EXPECT_EQ(range.sectorCount, 0x200000u);
}

// ---- An independent reader ----

int run(const std::string& command, std::string* output = nullptr) {
    // Error output is merged into the pipe, so a failing tool's messages appear in the text the
    // tests print.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char buffer[4096];
    // Reads to the end before closing, so the command can finish writing however long its output
    // is.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        text.append(buffer, n);
    }
    // This is a wait status and not the plain exit code, so callers only compare it with 0.
    const int status = ::pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return status;
}

std::string upper(std::string text) {
    for (char& c : text) {
        // Changes ASCII letters only, whatever the locale, which is enough for the names in the
        // test tree.
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return text;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every file of a tree by its path relative to the tree, upper-cased when asked.
std::map<std::string, std::string> treeFiles(const fs::path& root, bool upperCase) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            const std::string relative = e.path().lexically_relative(root).generic_string();
            // The disc folder is listed in upper case to match the names in the image. An
            // extracted tree is listed as it stands, so its case is tested too.
            files[upperCase ? upper(relative) : relative] = contents(e.path());
        }
    }
    return files;
}

// A folder with nested folders, mixed-case names, empty files and a file of many sectors, written
// out as the image a reader sees: generated sectors and file extents, the rest sparse.
class IndependentReaderTest : public VirtualVolumeTest {
protected:
    void SetUp() override {
        // Must run first, as it creates the disc folder and sets it as the root that the writes
        // and the build below use.
        VirtualVolumeTest::SetUp();
        write("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_990.17;1\n");
        write("Data/Sub01/File001.BIN", std::string(5000, 'A'));
        write("Data/READme.txt", "hello");
        write("Data/EMPTY.DAT", "");
        write("Movie/Intro/Open.pss", "PSS0");
        std::string big(70000, '\0');
        for (size_t i = 0; i < big.size(); ++i) {
            // The i * 7 part repeats every 256 bytes and would make all full sectors alike. The
            // slower i / 251 part makes neighbouring sectors differ, so a sector read from the
            // wrong place shows up.
            big[i] = char(i * 7 + i / 251);
        }
        write("Movie/big.bin", big);
        fs::create_directories(disc_ / "EmptyFolder");
        ASSERT_TRUE(volume().build());

        image_ = temp_.path() / "disc.iso";
        const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        auto put = [&](uint32_t lbn, uint32_t count) {
            const Sector bytes = read(lbn, count);
            // The offset is computed in off_t, because a 32-bit product would wrap from LBN
            // 0x200000 on.
            ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(lbn) * 2048), ssize_t(bytes.size()));
        };
        put(0, volume().metadataEnd());
        for (const VirtualDiscEntry& e : volume().entries()) {
            if (!e.isDirectory) {
                put(e.lbn, e.sectorCount);
            }
        }
        // Sets the image to the full volume length. Any sector not written above is a hole that
        // reads as zeros.
        ASSERT_EQ(::ftruncate(fd, off_t(volume().totalSectors()) * 2048), 0);
        ::close(fd);
    }
    static bool installed(const char* tool) { return run(std::string("command -v ") + tool) == 0; }
    // Every file of the folder must be named in the listing, as the reader quotes it.
    void expectListed(const std::string& listing, const char* before, const char* after) {
        // The text before and after each path keeps it from matching inside a longer one.
        for (const auto& [path, bytes] : treeFiles(disc_, true)) {
            EXPECT_NE(listing.find(before + path + after), std::string::npos) << path << "\n" << listing;
        }
    }
    void expectExtracted(const fs::path& out) {
        EXPECT_EQ(treeFiles(out, false), treeFiles(disc_, true));
        // Checked on its own, since treeFiles collects regular files and would not notice a lost
        // empty folder.
        EXPECT_TRUE(fs::is_directory(out / "EMPTYFOLDER"));
    }

    fs::path image_;
};

TEST_F(IndependentReaderTest, XorrisoListsAndExtractsTheFolderByteForByte) {
    // A machine without the tool skips the test, so its absence does not count as a failure.
    if (!installed("xorriso")) {
        GTEST_SKIP() << "xorriso is not installed (scripts/setup installs it)";
    }
    std::string listing;
    ASSERT_EQ(run("xorriso -indev '" + image_.string() + "' -find / -type f", &listing), 0) << listing;
    expectListed(listing, "'/", "'");
    const fs::path out = temp_.path() / "extracted";
    std::string log;
    ASSERT_EQ(
        run("xorriso -osirrox on -indev '" + image_.string() + "' -extract / '" + out.string() + "'", &log),
        0)
        << log;
    expectExtracted(out);
}

// libarchive takes a volume only with a type L path table inside it.
TEST_F(IndependentReaderTest, BsdtarListsAndExtractsTheFolderByteForByte) {
    if (!installed("bsdtar")) {
        GTEST_SKIP() << "bsdtar is not installed (scripts/setup installs libarchive-tools)";
    }
    std::string listing;
    ASSERT_EQ(run("bsdtar -tf '" + image_.string() + "'", &listing), 0) << listing;
    // The added newline lets the first line of the listing match the same pattern as the rest.
    expectListed("\n" + listing, "\n", "\n");
    const fs::path out = temp_.path() / "extracted";
    // The folder must exist before the run, as bsdtar changes into it through -C.
    fs::create_directories(out);
    std::string log;
    ASSERT_EQ(run("bsdtar -xf '" + image_.string() + "' -C '" + out.string() + "'", &log), 0) << log;
    expectExtracted(out);
}

} // namespace
} // namespace ps2_storage::test
