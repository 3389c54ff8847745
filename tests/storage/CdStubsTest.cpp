// The CD library stubs on guest memory: located files, sector reads into RDRAM with the callback,
// the position and clock records, and requests that must leave memory alone.

#include "nxrRuntime/kernel/EeKernel.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/ScopedGuestFunctionTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace ps2_storage::test {
namespace {

using ps2_stubs::sceCdCallback;
using ps2_stubs::sceCdRead;
using ps2_stubs::sceCdSearchFile;

// Calls the CD stubs as a guest would, with arguments in registers and paths, records and buffers
// at fixed RDRAM addresses, then checks v0, the memory and cdState(). Most read tests first go
// through locate, because a file has an LBN range only after a search has mapped it. Buffers are
// filled with 0xEE beforehand, so bytes that a stub must leave alone can be told from zeros that
// it wrote. A last test looks the stubs up by name in the catalogue.
constexpr uint32_t kRecord = 0x00200000;
constexpr uint32_t kPath = 0x00200100;
constexpr uint32_t kBuffer = 0x00300000;
constexpr uint32_t kCallback = 0x00100040;

void callbackBody(uint8_t*, nxr::R5900Context*, nxr::PS2Runtime*) {}

class CdStubsTest : public StorageTest {
protected:
    // The file's first LBN, after a search through the stub.
    uint32_t locate(const std::string& path) {
        putString(kPath, path);
        call(sceCdSearchFile, {kRecord, kPath});
        EXPECT_EQ(v0(), 1u) << path;
        uint32_t lbn;
        std::memcpy(&lbn, at(kRecord), 4);
        return lbn;
    }

    // 64 slots of 4 bytes cover the table's range of 0x100 bytes. The array is declared before the
    // table, so it is built first and outlives the table that refers to it.
    nxr::GuestFunction slots[64] = {};
    nxr::test::ScopedGuestFunctionTable table{nxr::GuestFunctionTable(0x00100000, 0x00100100, 64, slots)};
};

TEST_F(CdStubsTest, SearchWritesTheFileRecordWithTheGuestsSpelling) {
    std::memset(at(kRecord), 0xEE, 32);
    const uint32_t lbn = locate("cdrom0:\\DATA\\SUB01\\file001.bin;1");
    uint32_t size;
    std::memcpy(&size, at(kRecord + 4), 4);
    EXPECT_EQ(lbn, 0x00100000u);
    EXPECT_EQ(size, 5000u);
    // The name keeps the guest's lower case, though the host file is spelled differently, and
    // loses its folders and the version suffix.
    EXPECT_STREQ(reinterpret_cast<const char*>(at(kRecord + 8)), "file001.bin");
    for (int i = 24; i < 32; ++i) {
        EXPECT_EQ(*at(kRecord + i), 0) << i;
    }
    EXPECT_EQ(cdState().readPosition, lbn);
    // 5000 bytes need 3 sectors of 2048, and the end is exclusive: the first LBN after the file.
    EXPECT_EQ(cdState().streamEndLbn, lbn + 3);

    putString(kPath, "NOSUCH.BIN");
    std::memset(at(kRecord), 0xEE, 32);
    call(sceCdSearchFile, {kRecord, kPath});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(*at(kRecord), 0xEE);
    EXPECT_EQ(cdState().lastError, -1);
}

TEST_F(CdStubsTest, OverlongAndEmptyPathsFail) {
    putString(kPath, std::string(300, 'A'));
    call(sceCdSearchFile, {kRecord, kPath});
    EXPECT_EQ(v0(), 0u);
    putString(kPath, "");
    call(sceCdSearchFile, {kRecord, kPath});
    EXPECT_EQ(v0(), 0u);
    // Only the empty path is counted; the overlong one before it fails without touching this
    // counter.
    EXPECT_EQ(cdState().emptyPathCalls, 1u);
}

TEST_F(CdStubsTest, ReadFillsRdramAndQueuesTheCallback) {
    // The callback lies 0x40 bytes into the table, which is slot 16. It is filled in before the
    // address is registered, so that the address has a function behind it.
    slots[(kCallback - 0x00100000) / 4] = callbackBody;
    call(sceCdCallback, {kCallback});
    EXPECT_EQ(v0(), 0u);
    const uint32_t lbn = locate("DATA/SUB01/FILE001.BIN");
    std::memset(at(kBuffer), 0xEE, 4 * 2048);
    nxr::EeKernel* kernel = runtime->eeKernel();
    ASSERT_NE(kernel, nullptr);
    const size_t queued = kernel->pendingInvocationCount();
    call(sceCdRead, {lbn, 3, kBuffer});
    EXPECT_EQ(v0(), 1u);
    EXPECT_EQ(*at(kBuffer), 'A');
    EXPECT_EQ(*at(kBuffer + 4999), 'A');
    // The file ends at byte 5000 but 3 sectors are 6144 bytes, so the rest of the last sector is
    // zeroed. The byte after the third sector stays untouched.
    EXPECT_EQ(*at(kBuffer + 5000), 0);
    EXPECT_EQ(*at(kBuffer + 3 * 2048), 0xEE);
    EXPECT_EQ(cdState().readPosition, lbn + 3);
    // The callback is only queued with the kernel; it does not run within the read.
    EXPECT_EQ(kernel->pendingInvocationCount(), queued + 1);

    call(sceCdRead, {lbn + 1, 0, kBuffer}); // no sectors: nothing read, the callback still comes
    EXPECT_EQ(v0(), 1u);
    EXPECT_EQ(cdState().readPosition, lbn + 1);
    EXPECT_EQ(kernel->pendingInvocationCount(), queued + 2);
}

TEST_F(CdStubsTest, ReadStopsAtTheEndOfRdram) {
    const uint32_t lbn = locate("DATA/SUB01/FILE001.BIN");
    // Only 3000 of the 6144 requested bytes fit. The read still succeeds, and offset 2999 is the
    // very last byte of RDRAM.
    const uint32_t nearEnd = nxr::kRdramSize - 3000;
    call(sceCdRead, {lbn, 3, nearEnd});
    EXPECT_EQ(v0(), 1u);
    EXPECT_EQ(*at(nearEnd + 2999), 'A');
}

TEST_F(CdStubsTest, ArgumentsInAnotherOrderAreFoundWithoutWritingElsewhere) {
    const uint32_t lbn = locate("DATA/SUB01/FILE001.BIN");
    std::memset(at(kBuffer), 0xEE, 2048);
    // The first LBN, 0x00100000, would also pass as an RDRAM address, so the order has to be
    // recognised by which argument is a known LBN.
    call(sceCdRead, {kBuffer, 1, lbn}); // destination, count, LBN
    EXPECT_EQ(v0(), 1u);
    EXPECT_EQ(*at(kBuffer), 'A');

    // The gap LBN after the file is no request of any order: nothing at all is written.
    std::memset(at(kBuffer), 0xEE, 2048);
    call(sceCdRead, {lbn + 3, 1, kBuffer});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(*at(kBuffer), 0xEE);
    EXPECT_EQ(cdState().lastError, -1);
}

TEST_F(CdStubsTest, RepeatedFailingReadsWriteFewLines) {
    locate("DATA/SUB01/FILE001.BIN");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i) {
        // This LBN belongs to no located file, so each of the 1000 reads fails; their log must
        // stay below 60 lines rather than grow with the number of calls.
        call(sceCdRead, {0x00050000, 1, kBuffer});
        ASSERT_EQ(v0(), 0u);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 60) << log;
}

TEST_F(CdStubsTest, PositionsConvertBetweenLbnAndBcd) {
    // Positions are minute, second and frame in BCD, 75 frames to the second, with LBN 0 at two
    // seconds. LBN 16 is frame 166 = 2 * 75 + 16, hence 00:02:16; 330000 frames are 4400 seconds,
    // hence 73:20:00.
    struct Case {
        uint32_t lbn;
        uint8_t pos[3];
    } cases[] = {
        {0, {0x00, 0x02, 0x00}},
        {16, {0x00, 0x02, 0x16}},
        {4350, {0x01, 0x00, 0x00}},
        {330000 - 150, {0x73, 0x20, 0x00}},
    };
    for (const Case& c : cases) {
        std::memset(at(kRecord), 0xEE, 4);
        call(ps2_stubs::sceCdIntToPos, {c.lbn, kRecord});
        EXPECT_EQ(v0(), 1u);
        EXPECT_EQ(std::memcmp(at(kRecord), c.pos, 3), 0) << c.lbn;
        EXPECT_EQ(*at(kRecord + 3), 0);
        call(ps2_stubs::sceCdPosToInt, {kRecord});
        EXPECT_EQ(v0s(), static_cast<int32_t>(c.lbn));
    }
    std::memset(at(kRecord), 0, 3);
    call(ps2_stubs::sceCdPosToInt, {kRecord});
    // Position 00:00:00 lies 150 frames before LBN 0, so the result has to be read as signed.
    EXPECT_EQ(v0s(), -150);
}

TEST_F(CdStubsTest, NullAddressesMeanNoOutput) {
    // Address 0 is real guest RDRAM, so a stub that took it for an output address would overwrite
    // these bytes. The table of contents and tray calls still succeed, while the clock and
    // position calls report failure.
    std::memset(at(0), 0xEE, 1024);
    call(ps2_stubs::sceCdGetToc, {0});
    EXPECT_EQ(v0(), 1u);
    call(ps2_stubs::sceCdTrayReq, {0, 0});
    EXPECT_EQ(v0(), 1u);
    call(ps2_stubs::sceCdReadClock, {0});
    EXPECT_EQ(v0(), 0u);
    call(ps2_stubs::sceCdIntToPos, {0, 0});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(*at(0), 0xEE);
    EXPECT_EQ(*at(1023), 0xEE);
}

TEST_F(CdStubsTest, ClockIsLocalTimeInBcd) {
    call(ps2_stubs::sceCdReadClock, {kRecord});
    ASSERT_EQ(v0(), 1u);
    const uint8_t* clock = at(kRecord);
    const int month = (clock[6] >> 4) * 10 + (clock[6] & 15);
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
    // In BCD the low digit cannot exceed 9. Bytes 0 and 4 are left out because they hold no part
    // of the date or time.
    for (int i : {1, 2, 3, 5, 6, 7}) {
        EXPECT_LE(clock[i] & 15, 9) << i;
    }
}

TEST_F(CdStubsTest, StatusAndSeek) {
    call(ps2_stubs::sceCdStatus, {});
    EXPECT_EQ(v0(), 0u);
    call(ps2_stubs::sceCdInit, {0});
    call(ps2_stubs::sceCdStatus, {});
    EXPECT_EQ(v0(), 6u);
    const uint32_t lbn = locate("DATA/SUB01/FILE001.BIN");
    // Planted so that the seek can be seen to drop buffered stream data. The stream's end stays
    // where it was, since the new position is still in the same file.
    cdState().filledSectors = 5;
    call(ps2_stubs::sceCdSeek, {lbn + 1});
    EXPECT_EQ(cdState().readPosition, lbn + 1);
    EXPECT_EQ(cdState().streamEndLbn, lbn + 3);
    EXPECT_EQ(cdState().filledSectors, 0u);
    call(ps2_stubs::sceCdGetReadPos, {});
    EXPECT_EQ(v0u(), lbn + 1);
}

} // namespace
} // namespace ps2_storage::test

namespace ps2_storage::test {
namespace {

// A runtime puts the storage stubs into the catalogue, so that names reach them.
TEST_F(CdStubsTest, CatalogueNamesReachTheStorageStubs) {
    // Names from both stub namespaces must resolve, and the spelling with a leading underscore
    // leads to the same handler as the plain stub.
    struct Case {
        const char* name;
        nxr::GuestFunction handler;
    } cases[] = {
        {"sceCdRead", ps2_stubs::sceCdRead},          {"_sceCdSearchFile", ps2_stubs::sceCdSearchFile},
        {"fioOpen", ps2_syscalls::fioOpen},           {"fioRmdir", ps2_syscalls::fioRmdir},
        {"sceCdStRead", ps2_stubs::sceCdStRead},      {"sceMcGetDir", ps2_stubs::sceMcGetDir},
        {"mcGetStringEnd", ps2_stubs::mcGetStringEnd}};
    for (const Case& c : cases) {
        const ps2_stubs::SdkNameQuery q = ps2_stubs::querySdkName(c.name);
        EXPECT_EQ(q.kind, ps2_stubs::SdkNameKind::Implemented) << c.name;
        EXPECT_EQ(q.handler, c.handler) << c.name;
    }
}

} // namespace
} // namespace ps2_storage::test
