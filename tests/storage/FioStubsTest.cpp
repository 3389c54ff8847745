// The fio stubs on guest memory: results, the stat record's encoding, removal that keeps to its
// kind of entry, buffers at the end of RDRAM, and the sound-file capture.

#include "nxrRuntime/storage/GuestFileTable.h"
#include "tests/storage/StorageTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>

namespace ps2_storage::test {
namespace {

namespace fs = std::filesystem;
using namespace ps2_syscalls;
using nxr::test::readWholeFile;

// Runs the fio stubs on guest paths and buffers and compares their results with the real files in
// a temporary folder tree. callPath writes a path to a fixed guest address, calls one stub and
// returns its signed result, where -1 means failure. Descriptors from open are then used with
// read, write, seek and close. Several tests also look at the host side afterwards, to make sure
// that a refused call changed nothing.
constexpr uint32_t kPath = 0x00200000;
constexpr uint32_t kBuffer = 0x00300000;

class FioStubsTest : public StorageTest {
protected:
    // The path is written to the same address on each call, so it replaces the one before. The
    // result is read as signed, since the failure value is -1.
    int32_t callPath(nxr::GuestFunction stub, const std::string& path, uint32_t a1 = 0, uint32_t a2 = 0) {
        putString(kPath, path);
        call(stub, {kPath, a1, a2});
        return v0s();
    }
    int32_t open(const std::string& path, uint32_t flags) { return callPath(fioOpen, path, flags); }
};

TEST_F(FioStubsTest, OpenReadWriteSeekClose) {
    const int32_t fd = open("host0:SAVE.DAT", kGuestOpenReadWrite | kGuestOpenCreate);
    // Descriptors 0 to 2 are not given out to opened files.
    ASSERT_GE(fd, 3);
    putString(kBuffer, "record");
    call(fioWrite, {static_cast<uint32_t>(fd), kBuffer, 6});
    EXPECT_EQ(v0s(), 6);
    call(fioLseek, {static_cast<uint32_t>(fd), 0, 0});
    EXPECT_EQ(v0s(), 0);
    // Clears what was written from this buffer, so that the text found afterwards can only come
    // from the file. The zeros also end the string after its 6 bytes.
    std::memset(at(kBuffer), 0, 16);
    call(fioRead, {static_cast<uint32_t>(fd), kBuffer, 16});
    EXPECT_EQ(v0s(), 6);
    EXPECT_EQ(stringAt(kBuffer), "record");
    // Only the origin is wrong here, as 3 is not a valid one. The next seek has a valid origin but
    // goes back 10 from position 6, which would land before the start.
    call(fioLseek, {static_cast<uint32_t>(fd), 0, 3});
    EXPECT_EQ(v0s(), -1);
    call(fioLseek, {static_cast<uint32_t>(fd), static_cast<uint32_t>(-10), 1});
    EXPECT_EQ(v0s(), -1);
    call(fioClose, {static_cast<uint32_t>(fd)});
    EXPECT_EQ(v0s(), 0);
    call(fioClose, {static_cast<uint32_t>(fd)});
    EXPECT_EQ(v0s(), -1);
    // Read only after the close, when the written bytes must have reached the host file.
    EXPECT_EQ(readWholeFile(tree.disc() / "SAVE.DAT"), "record");
    // Zero-length transfers succeed whatever the descriptor.
    call(fioRead, {99, kBuffer, 0});
    EXPECT_EQ(v0s(), 0);
    call(fioWrite, {99, kBuffer, 0});
    EXPECT_EQ(v0s(), 0);
}

TEST_F(FioStubsTest, DevicesAndBarePathsReachTheSameFile) {
    for (const char* path : {"cdrom0:\\DATA\\README.TXT;1", "DATA/readme.txt", "host0:Data/README.txt",
                             "cdrom:\\data\\readme.txt"}) {
        const int32_t fd = open(path, kGuestOpenReadOnly);
        ASSERT_GE(fd, 3) << path;
        // Each spelling opens a new descriptor with its own position, so each read begins at the
        // first byte.
        call(fioRead, {static_cast<uint32_t>(fd), kBuffer, 5});
        EXPECT_EQ(v0s(), 5) << path;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(at(kBuffer)), 5), "hello") << path;
        call(fioClose, {static_cast<uint32_t>(fd)});
    }
}

TEST_F(FioStubsTest, EveryEscapeIsRefusedWithMinusOne) {
    const char* escapes[] = {"host0:../outside/SECRET.TXT",
                             "cdrom0:\\..\\outside\\SECRET.TXT",
                             "C:/etc/passwd",
                             "host0:DATA/OutLink/SECRET.TXT",
                             "host0:data/secret.lnk",
                             "/etc/passwd",
                             "mc0:../../x"};
    // The stat case passes a real buffer because a null one is refused by itself, which would hide
    // whether the path was refused. The second open asks to create and truncate, so a path that
    // got through would damage the target.
    struct StubCase {
        nxr::GuestFunction stub;
        uint32_t a1;
    } stubs[] = {
        {fioOpen, 1},          {fioOpen, kGuestOpenWriteOnly | kGuestOpenCreate | kGuestOpenTruncate},
        {fioGetstat, kBuffer}, {fioMkdir, 0},
        {fioRemove, 0},        {fioRmdir, 0},
        {fioChdir, 0}};
    for (const char* path : escapes) {
        for (const StubCase& s : stubs) {
            EXPECT_EQ(callPath(s.stub, path, s.a1), -1) << path;
        }
    }
    // The outside file still has its text after all the attempts to truncate or remove it.
    EXPECT_EQ(readWholeFile(tree.outside() / "SECRET.TXT"), "secret");
}

TEST_F(FioStubsTest, StatRecordEncodesModeSizeAndLocalTime) {
    std::memset(at(kBuffer), 0xEE, 48);
    ASSERT_EQ(callPath(fioGetstat, "host0:DATA/SUB01/FILE001.BIN", kBuffer), 0);
    // The record has the mode at 0, the low size word at 8, three 8-byte times at 12, 20 and 28,
    // and the high size word at 36, 40 bytes in all.
    uint32_t mode, sizeLow, sizeHigh;
    std::memcpy(&mode, at(kBuffer), 4);
    std::memcpy(&sizeLow, at(kBuffer + 8), 4);
    std::memcpy(&sizeHigh, at(kBuffer + 36), 4);
    EXPECT_EQ(mode, 0x17u);
    EXPECT_EQ(sizeLow, 5000u);
    EXPECT_EQ(sizeHigh, 0u);
    EXPECT_EQ(*at(kBuffer + 40), 0xEE); // nothing past the 40 bytes
    struct stat host {};
    ASSERT_EQ(::stat((tree.disc() / "Data/Sub01/File001.BIN").c_str(), &host), 0);
    std::tm local{};
    ASSERT_NE(::localtime_r(&host.st_mtime, &local), nullptr);
    // tm_mon counts from 0 and tm_year from 1900, so both are adjusted. The year is stored low
    // byte first: 2000 is 0x07D0, giving D0 and then 07.
    const uint8_t expected[8] = {0,
                                 static_cast<uint8_t>(local.tm_sec),
                                 static_cast<uint8_t>(local.tm_min),
                                 static_cast<uint8_t>(local.tm_hour),
                                 static_cast<uint8_t>(local.tm_mday),
                                 static_cast<uint8_t>(local.tm_mon + 1),
                                 static_cast<uint8_t>((local.tm_year + 1900) & 0xFF),
                                 static_cast<uint8_t>((local.tm_year + 1900) >> 8)};
    // All three times in the record are expected to equal the host file's modification time.
    for (uint32_t offset : {12u, 20u, 28u}) {
        EXPECT_EQ(std::memcmp(at(kBuffer + offset), expected, 8), 0) << offset;
    }
    ASSERT_EQ(callPath(fioGetstat, "host0:DATA", kBuffer), 0);
    std::memcpy(&mode, at(kBuffer), 4);
    // A folder has mode 0x27 where the file above had 0x17, and the rom0 file below has 0x15.
    EXPECT_EQ(mode, 0x27u);
    ASSERT_EQ(callPath(fioGetstat, "rom0:ROMVER", kBuffer), 0);
    std::memcpy(&mode, at(kBuffer), 4);
    std::memcpy(&sizeLow, at(kBuffer + 8), 4);
    EXPECT_EQ(mode, 0x15u);
    EXPECT_EQ(sizeLow, 14u);
    // A record that would run past the end of RDRAM is refused.
    EXPECT_EQ(callPath(fioGetstat, "host0:DATA", nxr::kRdramSize - 20), -1);
    EXPECT_EQ(callPath(fioGetstat, "host0:DATA", 0), -1);
}

TEST_F(FioStubsTest, FoldersAndRemovalKeepToTheirKindOfEntry) {
    EXPECT_EQ(callPath(fioMkdir, "host0:NEWDIR"), 0);
    EXPECT_EQ(callPath(fioMkdir, "host0:newdir"), 0); // exists already, matched case-insensitively
    // Only the last part of a path is created; a missing parent makes the call fail.
    EXPECT_EQ(callPath(fioMkdir, "host0:missing/child"), -1);
    EXPECT_EQ(callPath(fioChdir, "host0:NewDir"), 0);
    EXPECT_EQ(callPath(fioChdir, "host0:DATA/README.TXT"), -1);
    EXPECT_EQ(callPath(fioChdir, "host0:nothing"), -1);
    // The steps build on each other: the folder made above must survive fioRemove, and the file
    // must survive fioRmdir, before each is removed by the call meant for its kind.
    EXPECT_EQ(callPath(fioRemove, "host0:NEWDIR"), -1);
    EXPECT_TRUE(fs::is_directory(tree.disc() / "NEWDIR"));
    EXPECT_EQ(callPath(fioRmdir, "host0:DATA/README.TXT"), -1);
    EXPECT_TRUE(fs::exists(tree.disc() / "Data/READme.txt"));
    EXPECT_EQ(callPath(fioRmdir, "host0:newdir"), 0);
    EXPECT_FALSE(fs::exists(tree.disc() / "NEWDIR"));
    EXPECT_EQ(callPath(fioRemove, "host0:data/readme.txt"), 0);
    EXPECT_FALSE(fs::exists(tree.disc() / "Data/READme.txt"));
    // The file is already gone, so a second removal has to fail rather than report success.
    EXPECT_EQ(callPath(fioRemove, "host0:data/readme.txt"), -1);
}

TEST_F(FioStubsTest, BuffersStopAtTheEndOfTheirMemory) {
    const int32_t fd = open("DATA/SUB01/FILE001.BIN", kGuestOpenReadOnly);
    ASSERT_GE(fd, 3);
    const uint32_t nearEnd = nxr::kRdramSize - 100;
    // Only 100 bytes lie between the address and the end of RDRAM, so the read is shortened to 100
    // and returns that count instead of failing.
    call(fioRead, {static_cast<uint32_t>(fd), nearEnd, 5000});
    EXPECT_EQ(v0s(), 100);
    call(fioRead, {static_cast<uint32_t>(fd), 0x10000000, 16}); // a register address, no buffer
    EXPECT_EQ(v0s(), -1);
    call(fioClose, {static_cast<uint32_t>(fd)});
}

TEST_F(FioStubsTest, NullRuntimeAndNullPathFail) {
    putString(kPath, "host0:x");
    // The register is set by hand because call would pass the fixture's runtime, and this case
    // needs a null one.
    ctx.setGpr32(nxr::kRegA0, kPath);
    fioOpen(rdram, &ctx, nullptr);
    EXPECT_EQ(v0s(), -1);
    // Guest address 0 as a path counts as no path at all, even with a valid runtime.
    call(fioOpen, {0, 1});
    EXPECT_EQ(v0s(), -1);
}

} // namespace
} // namespace ps2_storage::test
