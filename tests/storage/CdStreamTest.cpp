// CD streaming on the vertical-blank fill model: the fill arithmetic, bank-sized and tail reads,
// pause and resume, and a blocking read that waits in the kernel across vertical blanks, driven by
// the kernel's fake clock.

#include "nxrRuntime/storage/CdStream.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/storage/StorageHost.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/FakeEeKernelHost.h"
#include "tests/support/ScopedGuestFunctionTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ps2_storage::test {
namespace {

using namespace ps2_stubs;

// Checks how many sectors each vertical blank brings into a CD stream, using a 200-sector movie
// file whose sectors are marked. SetUp locates the file and installs a recording host; start opens
// the stream, vblanks feeds blanks to the kernel, and a read or cdStreamAdvance turns the blanks
// that have passed into buffered sectors. Buffered count, read position and last error are looked
// up in cdState(), which the stubs share with the tests. In the last test the kernel's scheduler
// runs a guest thread instead, and the blanks pass while it waits.
constexpr uint32_t kStreamSectors = 200;
constexpr uint32_t kRecord = 0x00200000;
constexpr uint32_t kPath = 0x00200100;
constexpr uint32_t kMode = 0x00200200;
constexpr uint32_t kErrorWord = 0x00200300;
constexpr uint32_t kBuffer = 0x00400000;
constexpr uint32_t kCodeBase = 0x00100000;

// The runtime's storage host, with the movie player's calls recorded.
class RecordingStorageHost final : public StorageHost {
public:
    explicit RecordingStorageHost(nxr::PS2Runtime& runtime) : rt_(runtime) {}
    GuestFileTable& guestFiles() override { return rt_.guestFiles; }
    Rom0Device& rom0() override { return rt_.rom0; }
    bool hasGuestFunction(uint32_t address) override { return rt_.hasGuestFunction(address); }
    nxr::EeKernel* eeKernel() override { return rt_.eeKernel(); }
    const nxr::R5900Context& mainContext() override { return rt_.mainContext; }
    void registerSoundSample(const uint8_t*, uint32_t, uint32_t) override {}
    void restartMpegStreams() override { ++restarts; }
    void noteMpegStreamRead(uint32_t bytes, bool ended) override {
        // Keeps the size in sectors (65536 bytes become 32) with the blank count at the moment of
        // the report, so a test can tell in which blank a chunk was delivered.
        chunks.push_back({bytes / 2048, ended, rt_.eeKernel()->vblankCount()});
    }
    void serviceMpegStreams() override { ++services; }

    struct Chunk {
        uint32_t sectors;
        bool ended;
        uint64_t vblank;
    };
    std::vector<Chunk> chunks;
    int restarts = 0;
    int services = 0;

private:
    nxr::PS2Runtime& rt_;
};

class CdStreamTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        std::string bytes(kStreamSectors * 2048, '\0');
        for (uint32_t s = 0; s < kStreamSectors; ++s) {
            // The first byte of each sector is its own index. With 200 sectors the index fits in a
            // byte, so no two sectors carry the same mark and a misplaced read shows up.
            bytes[s * 2048] = static_cast<char>(s);
        }
        tree.temp().write("disc/MOVIE.PSS", bytes);
        host = new RecordingStorageHost(*runtime);
        // The runtime takes ownership here; the raw pointer stays only for looking at the records
        // and must not be deleted by the fixture.
        runtime->storageHost.reset(host);
        kernel = runtime->eeKernel();
        kernel->setClock(&clock);
        putString(kPath, "MOVIE.PSS");
        call(sceCdSearchFile, {kRecord, kPath});
        ASSERT_EQ(v0(), 1u);
        // The first word of the search record is the file's first LBN, the base for the positions
        // used in the tests.
        std::memcpy(&first, at(kRecord), 4);
    }

    // Hands the events straight to the kernel without touching the clock, so a test decides
    // exactly how many blanks have passed.
    void vblanks(int n) {
        for (int i = 0; i < n; ++i) {
            kernel->handleEvent({nxr::kEventVblankStart, 0, 0});
        }
    }
    // The spindle value travels in byte 1 of the four mode bytes. A failed assertion here ends
    // only this helper, not the test that called it.
    void start(uint32_t lbn, uint8_t spindle = 0) {
        const uint8_t mode[4] = {0, spindle, 0, 0};
        putBytes(kMode, mode, 4);
        call(sceCdStStart, {lbn, kMode});
        ASSERT_EQ(v0(), 1u);
    }
    int32_t errorWord() {
        int32_t e;
        std::memcpy(&e, at(kErrorWord), 4);
        return e;
    }

    nxr::test::FakeClock clock;
    RecordingStorageHost* host = nullptr;
    nxr::EeKernel* kernel = nullptr;
    uint32_t first = 0;
};

TEST_F(CdStreamTest, FillFollowsTheVerticalBlanksAndTheBuffer) {
    start(first);
    EXPECT_EQ(host->restarts, 1);
    CdState& cd = cdState();
    vblanks(1);
    cdStreamAdvance(runtime.get());
    EXPECT_EQ(cd.filledSectors, 45u);
    EXPECT_EQ(cd.fillRemainder, 2700u);
    call(sceCdStStat, {});
    EXPECT_EQ(v0(), 32u); // whole banks of 16
    // Another 45 sectors would make 90, but the buffer holds 64, so the fill is cut there.
    vblanks(1);
    cdStreamAdvance(runtime.get());
    EXPECT_EQ(cd.filledSectors, 64u); // the buffer is full: no fraction kept
    EXPECT_EQ(cd.fillRemainder, 0u);

    // The rows fit sectors * 60000 + remainder = rate * 1001: for spindle 3, 22 * 60000 + 31350 =
    // 1351350 = 1350 * 1001. Spindle 2 gives exactly half of that, 11 and 15675.
    struct Rate {
        uint8_t spindle;
        uint64_t sectors, remainder;
    } rates[] = {{3, 22, 31350}, {2, 11, 15675}, {11, 18, 1080}, {0, 45, 2700}};
    for (const Rate& r : rates) {
        // Starting again must clear both the count and the remainder, or each row would add to the
        // one before it.
        start(first, r.spindle);
        vblanks(1);
        cdStreamAdvance(runtime.get());
        EXPECT_EQ(cd.filledSectors, r.sectors) << int(r.spindle);
        EXPECT_EQ(cd.fillRemainder, r.remainder) << int(r.spindle);
    }
}

TEST_F(CdStreamTest, NonBlockingReadsTakeWholeBanksAndTheFilesTail) {
    start(first);
    vblanks(1);
    std::memset(at(kBuffer), 0xEE, 40 * 2048);
    // 45 sectors are buffered and 100 are wanted, but only two whole banks of 16 are handed over.
    // The 0xEE at sector 32 shows that nothing was written behind them.
    call(sceCdStRead, {100, kBuffer, 0, kErrorWord});
    EXPECT_EQ(v0(), 32u);
    EXPECT_EQ(errorWord(), 0);
    EXPECT_EQ(*at(kBuffer), 0);
    EXPECT_EQ(*at(kBuffer + 31 * 2048), 31);
    EXPECT_EQ(*at(kBuffer + 32 * 2048), 0xEE);
    EXPECT_EQ(cdState().readPosition, first + 32);

    // The last 5 sectors all buffered: a read of 16 takes those 5 and reports the end.
    call(sceCdStSeek, {first + kStreamSectors - 5});
    vblanks(1);
    call(sceCdStRead, {16, kBuffer, 0, kErrorWord});
    EXPECT_EQ(v0(), 5u);
    EXPECT_EQ(*at(kBuffer + 4 * 2048), static_cast<uint8_t>(kStreamSectors - 1));
    ASSERT_FALSE(host->chunks.empty());
    EXPECT_TRUE(host->chunks.back().ended);
    const int services = host->services;
    // At the end of the file there is nothing left to take, yet the empty read still gives the
    // movie player one service call.
    call(sceCdStRead, {16, kBuffer, 0, kErrorWord});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(host->services, services + 1);
}

TEST_F(CdStreamTest, PauseStopsTheFillAndResumeStartsFromNow) {
    start(first);
    call(sceCdStPause, {});
    vblanks(10);
    call(sceCdStStat, {});
    EXPECT_EQ(v0(), 0u);
    call(sceCdStResume, {});
    // The ten blanks that passed during the pause must not be credited on resume; the next blank
    // brings the usual 45 sectors, not a full buffer.
    call(sceCdStStat, {});
    EXPECT_EQ(v0(), 0u);
    vblanks(1);
    cdStreamAdvance(runtime.get());
    EXPECT_EQ(cdState().filledSectors, 45u);

    call(sceCdStStop, {});
    // Reading a stopped stream gives no sectors, but it is not reported as an error.
    call(sceCdStRead, {16, kBuffer, 0, kErrorWord});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(errorWord(), 0);
}

TEST_F(CdStreamTest, InitChecksItsArguments) {
    // A bank is sectors / banks rounded down: 30 / 4 gives 7, while 10 / 16 gives 0 and is
    // refused, as are zero banks and a null buffer.
    struct Case {
        uint32_t sectors, banks, buffer;
        uint32_t v0, bank;
    } cases[] = {{64, 4, kBuffer, 1, 16}, {10, 16, kBuffer, 0, 16}, {64, 0, kBuffer, 0, 16},
                 {64, 4, 0, 0, 16},       {48, 3, kBuffer, 1, 16},  {30, 4, kBuffer, 1, 7}};
    for (const Case& c : cases) {
        // Seeded before each case so that a refused call can be seen to leave the old bank size in
        // place.
        cdState().bankSectors = 16;
        call(sceCdStInit, {c.sectors, c.banks, c.buffer});
        EXPECT_EQ(v0(), c.v0) << c.sectors << "/" << c.banks;
        EXPECT_EQ(cdState().bankSectors, c.bank) << c.sectors << "/" << c.banks;
    }
}

TEST_F(CdStreamTest, ReadsStopAtTheFilesEndAndBeforeTheEndOfRdram) {
    start(first + kStreamSectors - 10);
    vblanks(1);
    // One blank could bring 45 sectors, but only 10 remain before the end of the file, so a
    // request for 30 comes back short.
    call(sceCdStRead, {30, kBuffer, 0, kErrorWord});
    EXPECT_EQ(v0(), 10u);

    start(first);
    vblanks(1);
    // A value the stub does not produce here, so the -1 read below must have been written by the
    // read.
    putWord(kErrorWord, 0x1234);
    call(sceCdStRead, {16, nxr::kRdramSize - 1000, 0, kErrorWord}); // not one sector fits
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(errorWord(), -1);
    EXPECT_EQ(cdState().lastError, -1);
}

// A guest thread's blocking read of 100 sectors on an empty buffer.
struct BlockingReader {
    // Guest functions are plain function pointers, so the outcome is passed to the test through
    // statics. The -99 remains if the exit function is never reached.
    static inline int32_t result = -99;
    static inline uint64_t vblankAtEnd = 0;
    static void entry(uint8_t* rdram, nxr::R5900Context* ctx, nxr::PS2Runtime* runtime) {
        ctx->pc = kCodeBase + 4; // the return address, as translated code sets it before a stub
        ctx->setGpr32(nxr::kRegA0, 100);
        ctx->setGpr32(nxr::kRegA1, kBuffer);
        ctx->setGpr32(nxr::kRegA2, 1);
        ctx->setGpr32(nxr::kRegA3, kErrorWord);
        sceCdStRead(rdram, ctx, runtime);
    }
    // Runs as the guest code at the return address, once the read has completed, and asks the
    // scheduler to stop so that runScheduler can return to the test.
    static void exit(uint8_t*, nxr::R5900Context* ctx, nxr::PS2Runtime* runtime) {
        result = static_cast<int32_t>(ctx->r[nxr::kRegV0].u32[0]);
        vblankAtEnd = runtime->eeKernel()->vblankCount();
        runtime->eeKernel()->requestStop();
        ctx->pc = 0;
    }
};

TEST_F(CdStreamTest, ABlockingReadWaitsInTheKernelUntilEverySectorArrived) {
    // One slot for every 4 bytes from kCodeBase: entry at the base and exit at base + 4, the
    // address that entry leaves in pc.
    nxr::GuestFunction slots[4] = {BlockingReader::entry, BlockingReader::exit};
    nxr::test::ScopedGuestFunctionTable table{nxr::GuestFunctionTable(kCodeBase, kCodeBase + 16, 4, slots)};
    nxr::R5900Context boot;
    boot.pc = kCodeBase;
    boot.setGpr32(nxr::kRegSp, 0x1FFFF00);
    kernel->reset(rdram, boot);
    start(first);
    // One sector more than the request, so the last one serves as a guard against writing too far.
    std::memset(at(kBuffer), 0xEE, 101 * 2048);
    testing::internal::CaptureStderr();
    kernel->runScheduler();
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(BlockingReader::result, 100);
    EXPECT_EQ(errorWord(), 0);
    for (uint32_t s : {0u, 31u, 32u, 99u}) {
        EXPECT_EQ(*at(kBuffer + s * 2048), s) << s;
    }
    EXPECT_EQ(*at(kBuffer + 100 * 2048), 0xEE);
    // Whole banks at each vertical blank (45 sectors arrive per blank), the rest of the request last.
    ASSERT_EQ(host->chunks.size(), 3u);
    // Blank 1 buffers 45 and gives 32, leaving 13; blank 2 makes 58 and gives 48, leaving 10;
    // blank 3 makes 55, which covers the missing 20 without rounding to banks.
    const uint32_t sectors[] = {32, 48, 20};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(host->chunks[i].sectors, sectors[i]) << i;
        EXPECT_EQ(host->chunks[i].vblank, i + 1) << i;
    }
    EXPECT_EQ(BlockingReader::vblankAtEnd, 3u);
}

} // namespace
} // namespace ps2_storage::test
