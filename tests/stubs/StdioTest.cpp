/*
 * Drives the guest stdio stubs against real host files: paths, modes and buffers are placed in
 * guest memory, a stub is called, and the outcome is read from v0, the captured output or the file
 * on disk. The fixture points the host0 root at a temporary folder and restarts the handle
 * counter, so tests can name handles by number. The handle table and the host path set are shared
 * beyond one test, so TearDown closes what is still open and puts the old paths back.
 */
#include "nxrRuntime/common/HostPathConfine.h"
#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/stubs/StdioStubs.h"
#include "tests/stubs/StubTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace ps2_stubs::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The path has 0x800 bytes, NUL included, before it meets the mode string; putString checks no
// length.
constexpr uint32_t kPath = 0x100000;
constexpr uint32_t kMode = 0x100800;
constexpr uint32_t kBuffer = 0x110000;

// Guest files below a fresh host0 root; every handle the test opened is closed afterwards.
class StdioStubs : public StubTest {
protected:
    void SetUp() override {
        StubTest::SetUp();
        // Starts from a copy of the current set, so the paths other than host0Root stay as they
        // were.
        nxr::HostPathSet paths = previousPaths;
        paths.host0Root = root.path();
        nxr::setHostPathSet(paths);
        StdioHandleTable& table = stdioHandleTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        // A file left open by earlier code fails the test here. GoogleTest then skips the test
        // body but still runs TearDown, which closes the leftovers.
        ASSERT_TRUE(table.files.empty());
        table.nextHandle = 1;
    }
    void TearDown() override {
        StdioHandleTable& table = stdioHandleTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        // Clearing the map alone would drop the FILE pointers without closing them. TearDown runs
        // before the members are destroyed, so the files are closed while root still exists.
        for (auto& [handle, file] : table.files) {
            std::fclose(file);
        }
        table.files.clear();
        nxr::setHostPathSet(previousPaths);
    }

    // Returns the guest handle, or 0 when the open fails. It overwrites kPath and kMode, so a test
    // that reuses these addresses for other text must do so after opening.
    uint32_t open(const std::string& path, const std::string& mode) {
        putString(kPath, path);
        putString(kMode, mode);
        call(ps2_stubs::fopen, {kPath, kMode});
        return v0u();
    }

    // A copy taken when the fixture is constructed, before SetUp changes the set. TearDown depends
    // on it, also after a test has edited the live set in place.
    const nxr::HostPathSet previousPaths = nxr::hostPathSet();
    nxr::test::TempFolder root;
};

TEST_F(StdioStubs, HandlesCountUpAndSkipZero) {
    root.write("data.bin", "x");
    EXPECT_EQ(open("data.bin", "rb"), 1u);
    EXPECT_EQ(open("data.bin", "rb"), 2u);
    call(fclose, {1});
    EXPECT_EQ(v0(), 0u);
    // Handle 1 is free again, but the counter moves on, so a closed handle is not handed out again
    // straight away.
    EXPECT_EQ(open("data.bin", "rb"), 3u);

    {
        // The inner block releases the mutex before the next stub call; a std::mutex must not be
        // locked twice by the same thread.
        StdioHandleTable& table = stdioHandleTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        table.nextHandle = 0xFFFFFFFFu;
    }
    EXPECT_EQ(open("data.bin", "r"), 0xFFFFFFFFu);
    EXPECT_EQ(v0High(), 0u);
    // After 0xFFFFFFFF the counter would reach 0, which means failure to the guest, so it is
    // passed over. Handle 1 was closed above and is free.
    EXPECT_EQ(open("data.bin", "r"), 1u) << "wraps past 0 to the first free handle";
    {
        StdioHandleTable& table = stdioHandleTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        // Handles 2 and 3 are still open, so the search that starts at 2 ends at 4.
        table.nextHandle = 2;
    }
    EXPECT_EQ(open("data.bin", "r"), 4u) << "handles in use are skipped";
}

TEST_F(StdioStubs, OnlyCModeStringsReachTheHost) {
    root.write("data.bin", "x");
    // The accepted form is r, w or a, followed by at most one b and one + in either order.
    for (const char* mode : {"r", "rb", "r+", "rb+", "r+b", "w", "wb", "w+", "a", "ab", "a+", "a+b"}) {
        const uint32_t handle = open("data.bin", mode);
        EXPECT_NE(handle, 0u) << mode;
        call(fclose, {handle});
    }
    ::testing::internal::CaptureStderr();
    // These break the form by a missing or wrong first letter, a repeated flag or an extra
    // character. The x and e flags are refused even though host C libraries may know them.
    for (const char* mode : {"", "x", "rw", "rbb", "r++", "wx", "R", "b", "+r", "r t", "we"}) {
        EXPECT_EQ(open("data.bin", mode), 0u) << '"' << mode << '"';
        EXPECT_EQ(v0High(), 0u);
    }
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("ps2_stub fopen error: Refused mode '' for 'data.bin'"));
    EXPECT_EQ(nxr::test::readWholeFile(root.path() / "data.bin"), "") << "the accepted w modes truncated it";
}

TEST_F(StdioStubs, PathsStayInsideTheRoot) {
    // A sibling of the root (a second TempFolder would be the same folder).
    const fs::path outside = root.path().string() + "-outside";
    fs::create_directories(outside);
    // Used as a scope guard: the deleter removes the folder, not the path object, also when an
    // ASSERT leaves the test early. The path is declared first and so is still alive when the
    // deleter runs.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removeOutside(
        &outside, [](const fs::path* p) { fs::remove_all(*p); });
    root.makeFolder("sub");
    fs::create_directory_symlink(outside, root.path() / "escape");
    // The target does not exist yet, so opening this link for writing would create made.txt
    // outside the root. A check limited to existing files would miss it.
    fs::create_symlink(outside / "made.txt", root.path() / "dangling");
    fs::create_symlink("sub", root.path() / "inner");

    ::testing::internal::CaptureStderr();
    // Mode w would create a file wherever a path slipped through. "escape/../x.txt" looks like
    // x.txt in the root by its text alone, but following the link first leads to the parent of the
    // outside folder. "C:..\\x.txt" still climbs once its drive is removed.
    for (const char* path : {"../x.txt", "sub/../../x.txt", "sub\\..\\x.txt", "..", "escape/x.txt",
                             "escape/../x.txt", "dangling", "C:..\\x.txt"}) {
        EXPECT_EQ(open(path, "w"), 0u) << path;
    }
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("ps2_stub fopen error: Refused path '../x.txt': it leaves the root folder"));
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing was created outside the root";

    // Absolute and drive-letter paths, backslashes and links inside the root stay below it.
    const std::pair<const char*, fs::path> inside[] = {
        {"/abs.txt", "abs.txt"},
        {"C:\\data.txt", "data.txt"},
        {"sub\\one.txt", "sub/one.txt"},
        {"./sub//two.txt", "sub/two.txt"},
        {"inner/three.txt", "sub/three.txt"},
    };
    for (const auto& [path, expected] : inside) {
        const uint32_t handle = open(path, "w");
        ASSERT_NE(handle, 0u) << path;
        call(fclose, {handle});
        EXPECT_TRUE(fs::exists(root.path() / expected)) << path;
    }

    // Leading slashes, the drive and "." parts are dropped, which leaves b/c. The next path is
    // refused although its ".." would stay inside the root, and an empty guest path names the root
    // itself.
    EXPECT_EQ(nxr::guestRelativePath("\\\\A:/b/./c"), fs::path("b/c"));
    EXPECT_EQ(nxr::guestRelativePath("a/b/.."), std::nullopt);
    EXPECT_EQ(nxr::confineGuestPath(root.path(), ""), fs::weakly_canonical(root.path()));
}

// An empty root is no root: "within" it would be every path, relative ones landing in the working
// folder.
TEST_F(StdioStubs, AnEmptyRootRefusesEveryPath) {
    nxr::hostPathSet().host0Root.clear();
    const fs::path previousFolder = fs::current_path();
    // With the root as working folder, a relative path that got through would leave its file where
    // the emptiness check below looks.
    fs::current_path(root.path());
    ::testing::internal::CaptureStderr();
    for (const char* path : {"x.txt", "/x.txt", "sub/x.txt", ""}) {
        // EXPECT rather than ASSERT matters here: a fatal failure would return before the working
        // folder is restored and affect later tests.
        EXPECT_EQ(open(path, "w"), 0u) << path;
    }
    ::testing::internal::GetCapturedStderr();
    fs::current_path(previousFolder);
    EXPECT_TRUE(fs::is_empty(root.path())) << "nothing was created in the working folder";
    EXPECT_EQ(nxr::confineGuestPath("", "x.txt"), std::nullopt);
}

TEST_F(StdioStubs, WritesSeeksAndReadsBack) {
    const uint32_t handle = open("file.txt", "w+");
    ASSERT_NE(handle, 0u);
    putString(kBuffer, "hello stdio world");
    call(fwrite, {kBuffer, 1, 17, handle});
    EXPECT_EQ(v0(), 17u);
    // Two items of 4 bytes append "hello st", so the file grows from 17 to 25 bytes.
    call(fwrite, {kBuffer, 4, 2, handle});
    EXPECT_EQ(v0(), 2u) << "items, not bytes";

    // Besides moving to offset 6, this is the positioning call that C requires between writing and
    // reading on one stream.
    call(fseek, {handle, 6, 0});
    EXPECT_EQ(v0(), 0u);
    call(ftell, {handle});
    EXPECT_EQ(v0(), 6u);
    // Clears the written text, so the comparison below sees what fread stored.
    std::memset(at(kBuffer), 0, 32);
    call(fread, {kBuffer, 5, 2, handle});
    EXPECT_EQ(v0(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(kBuffer)), 10), "stdio worl");
    // The offset arrives as the pattern 0xFFFFFFFD and must be taken as signed. The read ended at
    // 6 + 10 = 16, and 16 - 3 gives 13.
    call(fseek, {handle, static_cast<uint32_t>(-3), 1});
    call(ftell, {handle});
    EXPECT_EQ(v0(), 13u);
    call(fseek, {handle, 0, 2});
    call(ftell, {handle});
    EXPECT_EQ(v0(), 25u);
    // This read meets the end of the file, which is why C allows the writes that follow without
    // another seek.
    call(fread, {kBuffer, 1, 10, handle});
    EXPECT_EQ(v0(), 0u) << "at the end";

    putString(kPath, "n=%d s=%s\n");
    putString(kMode, "abc");
    call(fprintf, {handle, kPath, 42, kMode});
    EXPECT_EQ(v0(), 11u);
    // vfprintf takes its values from guest memory at this address, whereas fprintf above found 42
    // and the string address in argument registers.
    const uint32_t vaList = 0x120000;
    putWord(vaList, 7);
    putString(kPath, "[%03d]");
    call(vfprintf, {handle, kPath, vaList});
    EXPECT_EQ(v0(), 5u);
    // The file is still open, so buffered text must be flushed before the host file is read back.
    call(fflush, {handle});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(nxr::test::readWholeFile(root.path() / "file.txt"),
              "hello stdio worldhello stn=42 s=abc\n[007]");
    // Handle 0 is no error for fflush, as in C, where a null stream means flushing the open output
    // streams.
    call(fflush, {0});
    EXPECT_EQ(v0(), 0u);
}

TEST_F(StdioStubs, TransfersStopAtTheEndOfTheBuffersMemory) {
    root.write("big.bin", std::string(64, 'z'));
    const uint32_t handle = open("big.bin", "rb");
    ASSERT_NE(handle, 0u);
    ::testing::internal::CaptureStderr();
    // 4 x 0x40000001 is 0x100000004, which would wrap to 4 bytes, a single item. The 16 bytes left
    // in RDRAM hold four items.
    call(fread, {nxr::kRdramSize - 16, 4, 0x40000001, handle}); // size x count overflows 32 bits
    EXPECT_EQ(v0(), 4u) << "whole items up to the end of RDRAM";
    // Two bytes cannot hold a whole 4-byte item, so nothing is transferred and the file position
    // stays at 16.
    call(fread, {nxr::kRdramSize - 2, 4, 1, handle});
    EXPECT_EQ(v0(), 0u);
    call(ftell, {handle});
    EXPECT_EQ(v0(), 16u);
    // The scratchpad has its own end, 8 bytes on. The file still has 48 bytes, so memory sets the
    // limit, not the file.
    call(fread, {nxr::kScratchpadBase + nxr::kScratchpadSize - 8, 1, 100, handle});
    EXPECT_EQ(v0(), 8u);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("holds 4 of 1073741825 items"));
}

TEST_F(StdioStubs, FailuresAnswerTheCErrorResults) {
    root.write("data.bin", "abc");
    const uint32_t handle = open("data.bin", "r");
    ASSERT_NE(handle, 0u);
    const uint32_t guestStdout = 0x1F0010; // the guest library's own FILE, not one of ours

    ::testing::internal::CaptureStderr();
    call(fclose, {0});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "fclose(NULL) is quiet";

    struct Case {
        GuestFunction stub;
        // Refers to an array that lives as long as cases does; a copy of a Case kept longer would
        // point at a dead array.
        std::initializer_list<uint32_t> args;
        int32_t result;
        const char* line;
    };
    // The expected text contains handle 0x1, which relies on SetUp restarting the counter. The
    // block transfers and fopen answer failure with 0, the other stubs here with -1.
    const Case cases[] = {
        {fclose, {guestStdout}, -1, "ps2_stub fclose error: Invalid file handle 0x1f0010\n"},
        {fflush, {guestStdout}, -1, "fflush error: Invalid file handle 0x1f0010\n"},
        {fseek, {guestStdout, 0, 0}, -1, "fseek error: Invalid file handle 0x1f0010\n"},
        {fseek, {handle, 0, 3}, -1, "fseek error: Invalid whence value: 3\n"},
        {ftell, {guestStdout}, -1, "ftell error: Invalid file handle 0x1f0010\n"},
        {fread,
         {kBuffer, 1, 0, handle},
         0,
         "fread error: Invalid arguments. Ptr: 0x110000 (host ptr valid: 1), Handle: 0x1 (file valid: 1), "
         "Size: 1, "
         "Count: 0\n"},
        {fwrite,
         {0x10000000, 1, 4, guestStdout},
         0,
         "fwrite error: Invalid arguments. Ptr: 0x10000000 (host ptr valid: 0), Handle: 0x1f0010 (file "
         "valid: 0), "
         "Size: 1, Count: 4\n"},
        {fprintf,
         {guestStdout, kPath},
         -1,
         "fprintf error: Invalid file handle or format address. Handle: 0x1f0010 (file valid: 0), Format: "
         "0x100000\n"},
        {vfprintf,
         {handle, 0, 0},
         -1,
         "vfprintf error: Invalid file handle or format address. Handle: 0x1 (file valid: 1), Format: 0x0\n"},
        {fopen,
         {0x10000000, kMode},
         0,
         "fopen error: Invalid address provided for path or mode. Path: 0x10000000 (host ptr valid: 0), "
         "Mode: "
         "0x100800 (host ptr valid: 1)\n"},
        {puts, {0x10000000}, -1, "puts error: Invalid address provided: 0x10000000\n"},
    };
    for (const Case& c : cases) {
        // A leftover value that is neither 0 nor -1, so a stub that forgets to set its result
        // fails the check.
        ctx.setGpr32(nxr::kRegV0, 0x77);
        ::testing::internal::CaptureStderr();
        call(c.stub, c.args);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(v0s(), c.result) << c.line;
        EXPECT_EQ(v0High(), 0u);
    }

    // The handle and whence are valid here, but a position before the start of the file is not,
    // and the failed seek is reported as -1.
    call(fseek, {handle, 0, static_cast<uint32_t>(-1)});
    EXPECT_EQ(v0s(), -1);
    call(fclose, {handle});
    EXPECT_EQ(v0(), 0u);
    ::testing::internal::CaptureStderr();
    // The first close removed the handle, so the second is treated as an unknown handle instead of
    // closing the host file again.
    call(fclose, {handle});
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(v0s(), -1) << "closed twice";

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open("missing.bin", "r"), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ps2_stub fopen error: Failed to open 'missing.bin' "
                                                        "with mode 'r'. Error: No such file or directory\n");
}

TEST_F(StdioStubs, PutsWritesOneLineOnStandardOutput) {
    ::testing::internal::CaptureStdout();
    putString(kBuffer, "");
    call(puts, {kBuffer});
    EXPECT_EQ(v0(), 0u);
    putString(kBuffer, "line");
    call(puts, {kBuffer});
    // No NUL follows within RDRAM, so the text has to end after the three remaining bytes; the
    // newline is still added.
    std::memset(at(nxr::kRdramSize - 3), 'q', 3);
    call(puts, {nxr::kRdramSize - 3});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nline\nqqq\n")
        << "unterminated text stops at the end";
}

} // namespace
} // namespace ps2_stubs::test
