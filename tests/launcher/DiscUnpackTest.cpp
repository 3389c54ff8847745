/*
 * Checks unpacking a disc image into a folder, and the directory walk beneath it, by comparing
 * what lands on disk with known input. Most images come from real mastering tools; damaged ones
 * are built block by block with RawIsoWriter. The unpack tests run unpackDisc to its end on
 * another thread, then read the UnpackJob for result and progress. The state that links one run to
 * the next is the marker file .extracted_from_iso in the disc folder: it holds the image's
 * fingerprint, with a prefix while an unpack is under way, and decides whether files already there
 * may be kept.
 */
#include "launcher/core/DiscUnpack.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <thread>

#include "launcher/core/IsoImage.h"
#include "tests/launcher/IsoFixtures.h"

namespace nxr::launcher {
namespace {

namespace fs = std::filesystem;
using test::RawIsoWriter;
using test::RawRecord;

// Repeatable filler: the same size and seed give the same bytes, so a test can recompute the
// expected content instead of storing it. Arithmetic wraps at 32 bits, and the top byte is taken
// because the low bits of such a generator repeat after very few steps.
std::string pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// A source tree with a deep chain, many files in one folder (its directory spans several blocks),
// an empty file, mixed case, and one file larger than the copy chunk.
void writeSourceTree(const nxr::test::TempFolder& folder) {
    folder.write("src/SLUS_990.17", pattern(5000, 1));
    folder.write("src/Empty.bin", "");
    folder.write("src/MixedCase/ReadMe.TXT", "hello\n");
    // One full chunk plus a remainder, so the copy loop has to go round more than once and end on
    // a partial chunk.
    folder.write("src/BIG/movie.pss", pattern(kUnpackChunkBytes + 12345, 2));
    std::string deep = "src";
    // The path grows by one folder per round, so file3.dat holds 300 bytes and sits in
    // src/level1/level2/level3.
    for (int level = 1; level <= 12; ++level) {
        deep += "/level" + std::to_string(level);
        folder.write(deep + "/file" + std::to_string(level) + ".dat", pattern(100u * level, level));
    }
    for (int i = 0; i < 120; ++i)
        folder.write("src/MANY/entry_long_name_" + std::to_string(i) + ".bin", pattern(i, 100u + i));
}

// Runs the worker on a thread of its own, as the launcher does, and waits for it.
void runUnpack(const fs::path& image, const fs::path& disc, UnpackJob& job) {
    // The thread copies both paths but gets a bare pointer to the job, which must outlive it.
    // Joining before the return ensures that, and makes the worker's writes to plain fields such
    // as message visible to the caller.
    std::thread worker(unpackDisc, image, disc, &job);
    worker.join();
}

class DiscUnpackTools : public ::testing::TestWithParam<std::string> {};

TEST_P(DiscUnpackTools, ImagesUnpackByteForByteAndOnlyOnce) {
    nxr::test::TempFolder folder;
    writeSourceTree(folder);
    const fs::path image = folder.path() / "Kestrune Disc 1.iso";
    ASSERT_TRUE(test::makeToolImage(GetParam(), folder.path() / "src", image));
    const fs::path disc = folder.path() / "launcher" / "disc1";
    fs::create_directories(disc.parent_path());

    EXPECT_FALSE(isDiscUnpacked(image, disc));
    // The lookup is case-sensitive and wants a file: the lower-case spelling fails, and so does
    // MixedCase, which is in the root but is a folder.
    EXPECT_TRUE(isoRootHasFile(image, "SLUS_990.17"));
    EXPECT_FALSE(isoRootHasFile(image, "slus_990.17"));
    EXPECT_FALSE(isoRootHasFile(image, "MixedCase"));

    UnpackJob first;
    runUnpack(image, disc, first);
    ASSERT_FALSE(first.failed) << first.message;
    EXPECT_TRUE(first.finished);
    EXPECT_GT(first.total.load(), kUnpackChunkBytes);
    EXPECT_EQ(first.done.load(), first.total.load());
    EXPECT_EQ(test::treeContents(disc), test::treeContents(folder.path() / "src"));
    EXPECT_TRUE(isDiscUnpacked(image, disc));
    // A completed unpack leaves the bare fingerprint in the marker, without the in-progress
    // prefix.
    EXPECT_EQ(nxr::test::readWholeFile(disc / ".extracted_from_iso"), isoFingerprint(image));

    // The second run finds every file in place and copies nothing, even when asked to cancel.
    fs::last_write_time(disc / "BIG/movie.pss", fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Read back rather than computed, since the filesystem may round the time it stores. A rewrite
    // would stamp the file with the present, an hour away from this value.
    const auto before = fs::last_write_time(disc / "BIG/movie.pss");
    UnpackJob again;
    again.cancel = true;
    runUnpack(image, disc, again);
    EXPECT_FALSE(again.failed) << again.message;
    // Skipped files count towards done, so progress reaches the total even though nothing is
    // copied.
    EXPECT_EQ(again.done.load(), again.total.load());
    EXPECT_EQ(fs::last_write_time(disc / "BIG/movie.pss"), before);
    EXPECT_TRUE(isDiscUnpacked(image, disc));

    // Touching the image makes it a new one.
    ASSERT_EQ(utime(image.c_str(), nullptr), 0);
    // The content and size stay the same and just the modification time moves. Five seconds ahead
    // makes it differ from the recorded time even when compared in whole seconds.
    struct utimbuf later {
        time(nullptr) + 5, time(nullptr) + 5
    };
    utime(image.c_str(), &later);
    EXPECT_FALSE(isDiscUnpacked(image, disc));
}

INSTANTIATE_TEST_SUITE_P(Tools, DiscUnpackTools, ::testing::Values("genisoimage", "xorriso"));

TEST(DiscUnpack, CancelStopsAtTheNextChunkAndResumingTrustsOnlyThisImagesFiles) {
    nxr::test::TempFolder folder;
    folder.write("src/SLUS_990.17", pattern(3000, 7));
    // Takes three chunks, the last of a single byte, so there are chunk boundaries at which a
    // cancel can be noticed.
    folder.write("src/Z_BIG.DAT", pattern(2 * kUnpackChunkBytes + 1, 8));
    const fs::path image = folder.path() / "disc.iso";
    ASSERT_TRUE(test::makeToolImage("xorriso", folder.path() / "src", image));
    const fs::path disc = folder.path() / "disc1";
    UnpackJob first;
    runUnpack(image, disc, first);
    ASSERT_FALSE(first.failed) << first.message;

    // As if the last unpack of this image was cut short in its second file.
    fs::resize_file(disc / "Z_BIG.DAT", 5);
    // The marker must carry this image's own fingerprint after the prefix; that is what lets the
    // next run keep SLUS_990.17, whose size is still right, and redo just the shortened file.
    folder.write("disc1/.extracted_from_iso", std::string(kUnpackInProgressPrefix) + isoFingerprint(image));
    UnpackJob cancelled;
    cancelled.cancel = true;
    runUnpack(image, disc, cancelled);
    EXPECT_TRUE(cancelled.failed);
    EXPECT_EQ(cancelled.message, kUnpackCancelledText);
    // The file already in place was skipped without looking at cancel; the copy stopped before its
    // first chunk.
    EXPECT_EQ(cancelled.done.load(), 3000u);
    EXPECT_FALSE(isDiscUnpacked(image, disc));

    UnpackJob resumed;
    runUnpack(image, disc, resumed);
    ASSERT_FALSE(resumed.failed) << resumed.message;
    // The 3000 bytes kept from before are counted again, because each run starts with a new job
    // and reports progress for the whole image.
    EXPECT_EQ(resumed.done.load(), resumed.total.load());
    EXPECT_EQ(test::treeContents(disc), test::treeContents(folder.path() / "src"));
    EXPECT_TRUE(isDiscUnpacked(image, disc));
}

// Both images hold one file with the same name and the same 4096 bytes of length, so size alone
// cannot tell them apart. The marker left by a.iso does not match b.iso, and that mismatch forces
// the rewrite.
TEST(DiscUnpack, SameSizeFilesOfAnotherImageAreRewritten) {
    nxr::test::TempFolder folder;
    folder.write("a/SLUS_990.17", pattern(4096, 1));
    folder.write("b/SLUS_990.17", pattern(4096, 2));
    ASSERT_TRUE(test::makeToolImage("genisoimage", folder.path() / "a", folder.path() / "a.iso"));
    ASSERT_TRUE(test::makeToolImage("genisoimage", folder.path() / "b", folder.path() / "b.iso"));
    const fs::path disc = folder.path() / "disc1";
    UnpackJob first;
    runUnpack(folder.path() / "a.iso", disc, first);
    ASSERT_FALSE(first.failed) << first.message;
    UnpackJob second;
    runUnpack(folder.path() / "b.iso", disc, second);
    ASSERT_FALSE(second.failed) << second.message;
    EXPECT_EQ(nxr::test::readWholeFile(disc / "SLUS_990.17"), pattern(4096, 2));
    // The folder stands for one image at a time: unpacking b.iso replaces the marker, so a.iso no
    // longer counts as unpacked.
    EXPECT_TRUE(isDiscUnpacked(folder.path() / "b.iso", disc));
    EXPECT_FALSE(isDiscUnpacked(folder.path() / "a.iso", disc));
}

TEST(DiscUnpack, FilesAreNeverWrittenThroughALinkInTheTree) {
    nxr::test::TempFolder folder;
    folder.write("src/SUB/DATA.BIN", "payload");
    const fs::path image = folder.path() / "disc.iso";
    ASSERT_TRUE(test::makeToolImage("genisoimage", folder.path() / "src", image));
    const fs::path disc = folder.makeFolder("disc1");
    const fs::path outside = folder.makeFolder("outside");
    // SUB exists before the unpack as a link to a folder elsewhere. Following it would put
    // DATA.BIN into outside, so the unpack has to fail and name the file it could not write.
    fs::create_directory_symlink(outside, disc / "SUB");
    UnpackJob job;
    runUnpack(image, disc, job);
    EXPECT_TRUE(job.failed);
    EXPECT_EQ(job.message, "Cannot write " + (disc / "SUB/DATA.BIN").string());
    EXPECT_TRUE(fs::is_empty(outside));
}

// Hostile and damaged images from the small writer: each is refused with its message, and nothing
// appears outside the disc folder.
struct HostileCase {
    const char* name;
    std::string image;
    std::string message;
    std::vector<std::string> written; // paths below the disc folder afterwards
};

// Builds an image of 2048-byte blocks with its root directory in block 18 and four bytes of file
// data in block 20. A record gives name, first block, size in bytes and, optionally, whether it is
// a folder; {"A.TXT;1", 20, 4} therefore reads back as GOOD.
std::string imageWithRoot(const std::vector<RawRecord>& records, uint32_t blocks = 24) {
    RawIsoWriter writer(blocks, 18, 2048);
    writer.put(18, RawIsoWriter::directory(18, 18, records));
    writer.put(20, "GOOD");
    return writer.bytes();
}

TEST(DiscUnpack, HostileImagesAreRefused) {
    const std::string damaged(kIsoDamagedText);
    const std::string tooShort(kIsoTooShortText);
    std::vector<HostileCase> cases;
    // The valid A.TXT comes first, yet nothing may be written: names are checked for the whole
    // listing before the first file is created.
    cases.push_back({"dot dot", imageWithRoot({{"A.TXT;1", 20, 4}, {"..", 20, 4}}), damaged, {}});
    cases.push_back({"slash", imageWithRoot({{"a/b", 20, 4}}), damaged, {}});
    cases.push_back({"backslash", imageWithRoot({{"..\\x", 20, 4}}), damaged, {}});
    cases.push_back({"control byte", imageWithRoot({{"A\nB", 20, 4}}), damaged, {}});
    cases.push_back({"single dot", imageWithRoot({{".", 20, 4}}), damaged, {}});
    // Here the listing is sound and the fault shows up while copying. A.TXT is complete by then
    // and B.TXT has been created, so both remain, along with the marker.
    cases.push_back({"extent past the end",
                     imageWithRoot({{"A.TXT;1", 20, 4}, {"B.TXT;1", 0xFFFFFF00u, 4}}),
                     tooShort,
                     {"A.TXT", "B.TXT"}});
    // B.TXT needs blocks 21 to 23, but an image of 22 blocks ends after block 21.
    cases.push_back({"truncated file",
                     imageWithRoot({{"A.TXT;1", 20, 4}, {"B.TXT;1", 21, 3 * 2048}}, 22),
                     tooShort,
                     {"A.TXT", "B.TXT"}});
    cases.push_back({"directory listing itself", imageWithRoot({{"LOOP", 18, 2048, true}}), damaged, {}});
    // A loop through two folders: SUB in block 19 lists block 18, the root, as its child.
    // Comparing a folder with itself would not catch this; its ancestors matter too.
    cases.push_back({"subfolder listing its parent",
                     [] {
                         RawIsoWriter writer(24, 18, 2048);
                         writer.put(18, RawIsoWriter::directory(18, 18, {{"SUB", 19, 2048, true}}));
                         writer.put(19, RawIsoWriter::directory(19, 18, {{"UP", 18, 2048, true}}));
                         return writer.bytes();
                     }(),
                     damaged,
                     {}});
    cases.push_back({"4 GiB directory", imageWithRoot({{"BIG", 19, 0xFFFFFFFFu, true}}), damaged, {}});
    // 0xFFFFF800 is the largest multiple of 2048 that fits in 32 bits, so the size looks well
    // formed and has to be refused for its magnitude.
    cases.push_back({"4 GiB root",
                     [] {
                         RawIsoWriter writer(20, 18, 0xFFFFF800u);
                         return writer.bytes();
                     }(),
                     damaged,
                     {}});
    // Block 0x10000000 times 2048 is 2 to the power 39, which would wrap to 0 in 32 bits and seem
    // to lie inside the image. The offset needs 64-bit arithmetic.
    cases.push_back({"root past the end",
                     [] {
                         RawIsoWriter writer(20, 0x10000000u, 2048);
                         return writer.bytes();
                     }(),
                     tooShort,
                     {}});
    // The volume descriptor occupies bytes 32768 to 34815, so 40000 zero bytes contain all of it
    // but no signature. The next case ends before it begins and gets the other message.
    cases.push_back({"no volume", std::string(40000, '\0'), std::string(kNotAnIsoText), {}});
    cases.push_back({"shorter than the descriptor", std::string(1000, '\0'), tooShort, {}});

    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        nxr::test::TempFolder folder;
        const fs::path image = folder.write("disc.iso", c.image);
        const fs::path disc = folder.path() / "launcher" / "disc1";
        fs::create_directories(disc);
        UnpackJob job;
        runUnpack(image, disc, job);
        // A refused image still sets finished, which a caller polling the job relies on.
        EXPECT_TRUE(job.finished);
        EXPECT_TRUE(job.failed);
        EXPECT_EQ(job.message, c.message);
        std::vector<std::string> expected = {"disc.iso", "launcher", "launcher/disc1"};
        for (const std::string& path : c.written)
            expected.push_back("launcher/disc1/" + path);
        // The marker goes in once writing begins, so an image refused during the listing leaves
        // the disc folder empty.
        if (!c.written.empty())
            expected.push_back("launcher/disc1/.extracted_from_iso");
        // The marker was added last but its leading dot sorts before the letters of A.TXT, so the
        // list needs sorting before the comparison.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(test::treePaths(folder.path()), expected);
        EXPECT_FALSE(isDiscUnpacked(image, disc));
    }
}

TEST(IsoImage, DirectoryWalkRules) {
    // Records continue in the next block after zero padding; ";1" goes; a record whose name runs past
    // its end ends the walk; folders deeper than 16 levels are left out.
    RawIsoWriter writer(80, 18, 4096);
    std::string root = RawIsoWriter::directory(18, 18, {{"First.Txt;1", 60, 1}});
    root.resize(2048, '\0');
    root += RawIsoWriter::record({"SECOND.TXT;1", 60, 1}) + RawIsoWriter::record({"D0", 21, 2048, true});
    std::string broken = RawIsoWriter::record({"NEVER.TXT", 60, 1});
    // Byte 32 of a directory record is the name length and the name starts at byte 33. A length of
    // 40 would end at byte 73, while this record with its nine-letter name takes 42. AFTER.TXT is
    // valid but follows it, so it must be missing from the result.
    broken[32] = 40; // name longer than the record
    root += broken + RawIsoWriter::record({"AFTER.TXT", 60, 1});
    writer.put(18, root);
    // Builds the chain D0 to D17 in blocks 21 to 38, one file per folder. Each folder points to
    // the next block; D17 has no child.
    for (uint32_t depth = 0; depth < 18; ++depth) {
        std::vector<RawRecord> records = {{"F" + std::to_string(depth), 60, 1}};
        if (depth + 1 < 18)
            records.push_back({"D" + std::to_string(depth + 1), 22 + depth, 2048, true});
        writer.put(21 + depth, RawIsoWriter::directory(21 + depth, 18, records));
    }
    writer.put(60, "x");
    nxr::test::TempFolder folder;
    const fs::path path = folder.write("walk.iso", writer.bytes());
    RegularFileError error{};
    const RegularFile image = RegularFile::open(path, error);
    const std::vector<IsoFile> files = collectIsoFiles(image, readIsoVolume(image));
    std::vector<std::string> names;
    for (const IsoFile& file : files)
        names.push_back(file.relativePath.string());
    // Two files from the root plus F0 to F15. Asserted, because the lines below index into the
    // list.
    ASSERT_EQ(names.size(), 2u + 16u);
    EXPECT_EQ(names[0], "First.Txt");
    EXPECT_EQ(names[1], "SECOND.TXT");
    EXPECT_EQ(names[2], "D0/F0");
    // The directory at depth 16 (D15) is read; D16 below it is not.
    EXPECT_TRUE(names.back().ends_with("/D15/F15")) << names.back();
}

} // namespace
} // namespace nxr::launcher
