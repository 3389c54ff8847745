/*
 * Checks the sceGifPk and sceVif1Pk stubs, which build DMA chains in guest memory, by comparing
 * the record and the buffer word by word with expected values. What links the calls is a four-word
 * record at kPacket: the write position, the buffer's start, the open DMA tag and the open GIF
 * tag, where 0 means no tag is open. Init comes first because it fills that record, and the counts
 * in the tags come from what is appended after them. The last test feeds a finished chain to the
 * GIF channel and reads the pixels back from VRAM.
 */
#include "nxrRuntime/memory/DmaRegisters.h"
#include "nxrRuntime/stubs/GsPacketStubs.h"
#include "tests/stubs/StubTestSupport.h"

#include <cstring>
#include <vector>

namespace ps2_stubs::test {
namespace {

constexpr uint32_t kPacket = 0x00180000; // the record
constexpr uint32_t kBuffer = 0x00100000; // where the chain is built

class GsPacketTest : public StubTest {
protected:
    void SetUp() override {
        StubTest::SetUp();
        // The fill lets a test tell zeros written as padding from memory nobody touched, and shows
        // a write past the chain's end.
        std::memset(at(kBuffer), 0xCC, 0x1000);
    }
    uint32_t word(uint32_t address) {
        uint32_t w;
        std::memcpy(&w, at(address), 4);
        return w;
    }
    std::vector<uint32_t> words(uint32_t address, int n) {
        std::vector<uint32_t> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(word(address + 4 * i));
        }
        return out;
    }
    uint32_t current() { return word(kPacket); }
    // A GIF tag is 128 bits wide and travels in one register, so both halves of a1 are set.
    void setA1Quad(uint64_t low, uint64_t high) {
        ctx.r[nxr::kRegA1].u64[0] = low;
        ctx.r[nxr::kRegA1].u64[1] = high;
    }
    // Calls the stub directly because call() passes 32-bit arguments, which cannot carry the tag.
    // addAd and addData do the same for their 64-bit values.
    void openGifTag(GuestFunction stub, uint64_t low, uint64_t high = 0) {
        setA1Quad(low, high);
        ctx.setGpr32(nxr::kRegA0, kPacket);
        stub(rdram, &ctx, runtime.get());
    }
    void addAd(GuestFunction stub, uint32_t reg, uint64_t value) {
        ctx.setGpr32(nxr::kRegA0, kPacket);
        ctx.setGpr32(nxr::kRegA1, reg);
        ctx.r[nxr::kRegA2].u64[0] = value;
        stub(rdram, &ctx, runtime.get());
    }
    void addData(uint64_t value) {
        ctx.setGpr32(nxr::kRegA0, kPacket);
        ctx.r[nxr::kRegA1].u64[0] = value;
        sceGifPkAddGsData(rdram, &ctx, runtime.get());
    }
};

TEST_F(GsPacketTest, GifChainWithAPackedTag) {
    call(sceGifPkInit, {kPacket, kBuffer});
    EXPECT_EQ(words(kPacket, 4), (std::vector<uint32_t>{kBuffer, kBuffer, 0, 0}));
    // The last argument has bit 31 clear, so nothing of 0x1234 shows up in the tag checked below.
    call(sceGifPkCnt, {kPacket, 0xAAAA, 0xBBBB, 0x1234});
    openGifTag(sceGifPkOpenGifTag, 0x1000000000000000ull, 0xE); // NREG 1, PACKED, NLOOP 0
    for (uint32_t reg : {0x00u, 0x01u, 0x05u}) {
        addAd(sceGifPkAddGsAD, reg, 0x1111222233334444ull + reg);
    }
    call(sceGifPkCloseGifTag, {kPacket});
    call(sceGifPkTerminate, {kPacket});
    // The CNT tag takes 16 bytes, the GIF tag 16 and the three A+D quadwords 48, so the chain ends
    // at 0x50. QWC leaves out the CNT tag itself: (0x50 - 0x10) / 16 = 4.
    EXPECT_EQ(v0u(), kBuffer + 0x50);
    EXPECT_EQ(words(kBuffer, 4), (std::vector<uint32_t>{0x10000004, 0, 0xAAAA, 0xBBBB})) << "CNT, QWC 4";
    EXPECT_EQ(words(kBuffer + 0x10, 4), (std::vector<uint32_t>{3, 0x10000000, 0xE, 0})) << "NLOOP 3";
    EXPECT_EQ(words(kBuffer + 0x40, 4), (std::vector<uint32_t>{0x33334449, 0x11112222, 5, 0}));
    EXPECT_EQ(word(kPacket + 12), 0u) << "the GIF tag is closed";
    EXPECT_EQ(word(kBuffer + 0x50), 0xCCCCCCCCu) << "nothing past the end";

    // Reset takes no buffer address: it rewinds to the start kept in the record's second word.
    call(sceGifPkReset, {kPacket});
    EXPECT_EQ(v0u(), kBuffer);
    EXPECT_EQ(words(kPacket, 4), (std::vector<uint32_t>{kBuffer, kBuffer, 0, 0}));
}

// NLOOP from what was appended after the tag: quadwords (or 64-bit words for REGLIST) over NREG.
TEST_F(GsPacketTest, CloseGifTagCountsLoops) {
    // nloop is the tag's expected low word, and paddedBytes is the distance from the tag's end to
    // current once the tag is closed.
    struct Case {
        const char* what;
        uint64_t tag;
        int adQuads, dataWords;
        uint32_t nloop, paddedBytes;
    };
    // A part loop counts as a whole one: 3 quadwords at NREG 2 give 2 loops, yet no quadword is
    // added to fill the second. An NREG field of 0 means 16, so 17 quadwords also give 2. In the
    // REGLIST case 5 words are 40 bytes, padded to 48, and make 2 loops of 4. IMAGE counts
    // quadwords whatever NREG holds. The last case adds to the NLOOP the tag came with: 5 + 2 = 7.
    const Case cases[] = {
        {"PACKED, NREG 2", 0x2000000000000000ull, 3, 0, 2, 48},
        {"PACKED, NREG 16", 0x0000000000000000ull, 17, 0, 2, 17 * 16},
        {"REGLIST, NREG 4", 0x4400000000000000ull, 0, 5, 2, 48},
        {"IMAGE", 0x0800000000000000ull, 3, 0, 3, 48},
        {"PACKED, NLOOP already 5", 0x1000000000000005ull, 2, 0, 7, 32},
    };
    for (const Case& c : cases) {
        call(sceGifPkInit, {kPacket, kBuffer});
        openGifTag(sceGifPkOpenGifTag, c.tag);
        for (int i = 0; i < c.adQuads; ++i) {
            addAd(sceGifPkAddGsAD, 0x0F, i);
        }
        for (int i = 0; i < c.dataWords; ++i) {
            addData(0x100 + i);
        }
        call(sceGifPkCloseGifTag, {kPacket});
        EXPECT_EQ(word(kBuffer), c.nloop) << c.what;
        EXPECT_EQ(word(kBuffer + 4), static_cast<uint32_t>(c.tag >> 32)) << c.what;
        EXPECT_EQ(current(), kBuffer + 16 + c.paddedBytes) << c.what;
        if (c.dataWords == 5) {
            EXPECT_EQ(words(kBuffer + 16 + 40, 2), (std::vector<uint32_t>{0, 0})) << "two padding words";
        }
    }
}

// A count past NLOOP's 15 bits stays out of EOP, and a position before the tag's end counts none.
TEST_F(GsPacketTest, CloseGifTagKeepsCountsInNloop) {
    call(sceGifPkInit, {kPacket, kBuffer});
    // 0x7FFF is the largest NLOOP, and one more loop would carry into 0x8000, the EOP bit. Only
    // that bit and the upper word are checked, not what the low 15 bits become.
    openGifTag(sceGifPkOpenGifTag, 0x1000000000007FFFull);
    addAd(sceGifPkAddGsAD, 0, 0);
    call(sceGifPkCloseGifTag, {kPacket});
    EXPECT_EQ(word(kBuffer) & 0x8000, 0u) << "EOP untouched";
    EXPECT_EQ(word(kBuffer + 4), 0x10000000u);

    call(sceGifPkInit, {kPacket, kBuffer});
    openGifTag(sceGifPkOpenGifTag, 0x1000000000000000ull);
    // Current is now 8 bytes before the tag's end, a distance of -8 that would be a huge count if
    // taken as unsigned. Closing must give NLOOP 0 and still pad current up to offset 16.
    putWord(kPacket, kBuffer + 8); // the game moved current back into the tag
    call(sceGifPkCloseGifTag, {kPacket});
    EXPECT_EQ(word(kBuffer), 0u);
    EXPECT_EQ(word(kBuffer + 4), 0x10000000u);
    EXPECT_EQ(current(), kBuffer + 16);

    // No open tag: nothing, not even padding.
    call(sceGifPkInit, {kPacket, kBuffer + 4});
    // The start is 4 bytes off a quadword boundary so that any padding would move current.
    call(sceGifPkCloseGifTag, {kPacket});
    EXPECT_EQ(current(), kBuffer + 4);
}

TEST_F(GsPacketTest, GifTagsAndReservations) {
    call(sceGifPkInit, {kPacket, kBuffer});
    // Bit 31 of the last argument goes into the tag: 0x70000000 | 0x80000000 = 0xF0000000. The two
    // data words land in words 1 and 2 here, while CNT puts its own in words 2 and 3.
    call(sceGifPkEnd, {kPacket, 0xAAAA, 0xBBBB, 0x80000000});
    EXPECT_EQ(words(kBuffer, 4), (std::vector<uint32_t>{0xF0000000, 0xAAAA, 0xBBBB, 0}));
    addData(0x0123456789ABCDEFull);
    EXPECT_EQ(current(), kBuffer + 24);
    // No closing call has run yet, so the count in the tag has to keep up with the appends: 8
    // bytes give 0, 16 bytes give 1.
    EXPECT_EQ(word(kBuffer) & 0xFFFF, 0u) << "half a quadword is no quadword";
    addData(1);
    EXPECT_EQ(word(kBuffer) & 0xFFFF, 1u);
    // Reserve counts in 32-bit words and returns the position before the move, so 5 words from 32
    // end at 52. Terminate then pads to 64, and (64 - 16) / 16 = 3.
    call(sceGifPkReserve, {kPacket, 5});
    EXPECT_EQ(v0u(), kBuffer + 32);
    EXPECT_EQ(current(), kBuffer + 52);
    call(sceGifPkTerminate, {kPacket});
    EXPECT_EQ(v0u(), kBuffer + 64);
    EXPECT_EQ(word(kBuffer + 60), 0u) << "padding";
    EXPECT_EQ(word(kBuffer) & 0xFFFF, 3u);
    EXPECT_EQ(word(kPacket + 8), 0u) << "Terminate closed the tag";

    struct RefCase {
        uint32_t address, expected;
    };
    // Bit 31 of the address, which marks the scratchpad in a DMA tag, is kept, and bit 29 is
    // dropped. The first word is REF (0x30000000), the interrupt bit and QWC 7.
    for (const RefCase& c : {RefCase{0xA0001000, 0x80001000}, RefCase{0x20001000, 0x00001000}}) {
        call(sceGifPkInit, {kPacket, kBuffer});
        call(sceGifPkRef, {kPacket, c.address, 7, 0xAA, 0xBB, 0x80000000});
        EXPECT_EQ(words(kBuffer, 4), (std::vector<uint32_t>{0xB0000007, c.expected, 0xAA, 0xBB}));
        EXPECT_EQ(word(kPacket + 8), 0u) << "a REF tag stays closed";
        // A REF's QWC describes data stored elsewhere, so a quadword appended behind the tag must
        // not change the 7.
        addAd(sceGifPkAddGsAD, 0, 0);
        EXPECT_EQ(word(kBuffer), 0xB0000007u);
    }
}

TEST_F(GsPacketTest, Vif1DirectCode) {
    call(sceVif1PkInit, {kPacket, kBuffer});
    call(sceVif1PkCnt, {kPacket, 0});
    // The DMA tag fills only the first 8 bytes of its quadword. DIRECT data has to start on a
    // quadword boundary, so a zero word pads offset 8 and the code goes to offset 12.
    call(sceVif1PkOpenDirectCode, {kPacket, 0});
    EXPECT_EQ(words(kBuffer + 8, 2), (std::vector<uint32_t>{0, 0x50000000}));
    EXPECT_EQ(current(), kBuffer + 16);
    openGifTag(sceVif1PkOpenGifTag, 0x1000000000000000ull, 0xE);
    for (int i = 0; i < 3; ++i) {
        addAd(sceVif1PkAddGsAD, 0x0F, i);
    }
    call(sceVif1PkCloseGifTag, {kPacket});
    call(sceVif1PkCloseDirectCode, {kPacket});
    // DIRECT counts the GIF tag as data, so it gets 1 + 3 = 4 quadwords, while NLOOP counts the 3
    // behind the tag.
    EXPECT_EQ(word(kBuffer + 12), 0x50000004u);
    EXPECT_EQ(word(kBuffer + 16), 3u) << "NLOOP";
    call(sceVif1PkEnd, {kPacket, 0});
    EXPECT_EQ(word(kBuffer) & 0xFFFF, 4u) << "CNT QWC";
    EXPECT_EQ(words(kBuffer + 0x50, 2), (std::vector<uint32_t>{0x70000000, 0}));
    call(sceVif1PkTerminate, {kPacket});
    EXPECT_EQ(v0u(), kBuffer + 0x60);

    call(sceVif1PkReset, {kPacket});
    EXPECT_EQ(v0u(), kBuffer);
    call(sceVif1PkCall, {kPacket, 0xA0002000, 0x3});
    EXPECT_EQ(words(kBuffer, 2), (std::vector<uint32_t>{0x50000000, 0x80002000})) << "QWC follows the data";
    // The argument 1 sets the code's interrupt bit: 0x50000000 | 0x80000000.
    call(sceVif1PkOpenDirectCode, {kPacket, 1});
    EXPECT_EQ(word(kBuffer + 12), 0xD0000000u);
}

TEST_F(GsPacketTest, AlignPadsToTheWordAfterABoundary) {
    // The boundary is 2^n words and k is the word wanted after it. With n 2 and k 3, padding stops
    // at offset 0xC of a 16-byte block. With n 4 and k 1, a start at 0x14 is already past 0x04, so
    // it runs on to 0x40 + 4 = 0x44. A start that already fits writes nothing.
    struct Case {
        uint32_t start;
        int32_t n;
        uint32_t k, end;
    };
    const Case cases[] = {
        {kBuffer + 0xC, 2, 3, kBuffer + 0xC},   {kBuffer + 0x0, 2, 3, kBuffer + 0xC},
        {kBuffer + 0x4, 2, 3, kBuffer + 0xC},   {kBuffer + 0x40, 4, 0, kBuffer + 0x40},
        {kBuffer + 0x14, 4, 1, kBuffer + 0x44}, // past the word: the next 64-byte boundary
    };
    for (const Case& c : cases) {
        // Zeros left by an earlier case would hide missing padding, so the fill is renewed each
        // time.
        std::memset(at(kBuffer), 0xCC, 0x100);
        call(sceVif1PkInit, {kPacket, c.start});
        call(sceVif1PkAlign, {kPacket, static_cast<uint32_t>(c.n), c.k});
        EXPECT_EQ(current(), c.end) << std::hex << c.start;
        for (uint32_t a = c.start; a < c.end; a += 4) {
            EXPECT_EQ(word(a), 0u) << std::hex << a;
        }
        EXPECT_EQ(word(c.end), 0xCCCCCCCCu) << std::hex << c.start;
    }
}

TEST_F(GsPacketTest, RefLoadImageInChunks) {
    constexpr uint32_t kImage = 0x00400000;
    // The eight argument registers are taken, so width and height go on the stack, 8 bytes apart.
    // The chunks below follow the size argument, 0x10000 quadwords, and not 64 x 32.
    putWord(kStackTop, 64);     // width
    putWord(kStackTop + 8, 32); // height
    call(sceGifPkInit, {kPacket, kBuffer});
    call(sceGifPkRefLoadImage, {kPacket, 0x1A0, 0x13, 2, kImage, 0x10000, 5, 6});
    EXPECT_EQ(words(kBuffer, 4), (std::vector<uint32_t>{0x10000005, 0, 0, 0})) << "CNT QWC 5";
    EXPECT_EQ(words(kBuffer + 0x10, 4), (std::vector<uint32_t>{4, 0x10000000, 0xE, 0})) << "NLOOP 4";
    EXPECT_EQ(words(kBuffer + 0x20, 4), (std::vector<uint32_t>{0, 0x130201A0, 0x50, 0})) << "BITBLTBUF";
    EXPECT_EQ(words(kBuffer + 0x30, 4), (std::vector<uint32_t>{0, 0x00060005, 0x51, 0})) << "TRXPOS";
    EXPECT_EQ(words(kBuffer + 0x40, 4), (std::vector<uint32_t>{64, 32, 0x52, 0})) << "TRXREG";
    EXPECT_EQ(words(kBuffer + 0x50, 4), (std::vector<uint32_t>{0, 0, 0x53, 0})) << "TRXDIR";
    struct Chunk {
        uint32_t quadwords, eop, address;
    };
    // NLOOP's 15 bits limit a chunk to 0x7FFF quadwords, and 0x10000 is 2 x 0x7FFF + 2. Each full
    // chunk moves the address by 0x7FFF x 16 = 0x7FFF0 bytes. EOP belongs to the last chunk alone,
    // since it ends the GIF packet.
    const Chunk chunks[] = {
        {0x7FFF, 0, kImage}, {0x7FFF, 0, kImage + 0x7FFF0}, {2, 0x8000, kImage + 0xFFFE0}};
    uint32_t at = kBuffer + 0x60;
    for (const Chunk& c : chunks) {
        // A chunk is a CNT tag carrying one quadword, the IMAGE GIF tag itself, and then a REF tag
        // that points at the pixels instead of copying them.
        EXPECT_EQ(words(at, 4), (std::vector<uint32_t>{0x10000001, 0, 0, 0}));
        EXPECT_EQ(words(at + 16, 4), (std::vector<uint32_t>{c.quadwords | c.eop, 0x08000000, 0, 0}));
        EXPECT_EQ(words(at + 32, 4), (std::vector<uint32_t>{0x30000000 | c.quadwords, c.address, 0, 0}));
        at += 48;
    }
    EXPECT_EQ(current(), at) << "6 + 3 x 3 quadwords";
    EXPECT_EQ(word(kPacket + 8), 0u);
}

// Packets work in the scratchpad too, and a record that cannot be read answers 0.
TEST_F(GsPacketTest, ScratchpadAndUnreadableRecords) {
    constexpr uint32_t kSprPacket = 0x70000000, kSprBuffer = 0x70000100;
    call(sceGifPkInit, {kSprPacket, kSprBuffer});
    call(sceGifPkCnt, {kSprPacket, 0, 0, 0});
    // The registers are set by hand because addAd puts kPacket in a0.
    ctx.setGpr32(nxr::kRegA0, kSprPacket);
    ctx.setGpr32(nxr::kRegA1, 0x50);
    ctx.r[nxr::kRegA2].u64[0] = 7;
    sceGifPkAddGsAD(rdram, &ctx, runtime.get());
    call(sceGifPkTerminate, {kSprPacket});
    EXPECT_EQ(v0u(), kSprBuffer + 32);
    EXPECT_EQ(word(kSprBuffer), 0x10000001u);

    for (GuestFunction stub : {sceGifPkReset, sceGifPkReserve, sceGifPkTerminate, sceVif1PkReset,
                               sceVif1PkReserve, sceVif1PkTerminate}) {
        // A stub that leaves v0 alone would keep 0x1234 and fail the check.
        ctx.setGpr32(nxr::kRegV0, 0x1234);
        ctx.setGpr32(nxr::kRegA0, kPacket);
        stub(nullptr, &ctx, nullptr); // no memory at all
        EXPECT_EQ(v0(), 0u);
    }
    // These only have to return without touching the null memory; v0 is not checked.
    for (GuestFunction stub : {sceGifPkCnt, sceGifPkAddGsData, sceVif1PkOpenDirectCode, sceGifPkRefLoadImage,
                               sceGifPkCloseGifTag, sceVif1PkAlign}) {
        stub(nullptr, &ctx, nullptr);
    }
}

// A chain built by the stubs draws through the GIF channel: a sprite of one colour.
TEST_F(GsPacketTest, BuiltChainDrawsThroughTheGs) {
    call(sceGifPkInit, {kPacket, kBuffer});
    call(sceGifPkCnt, {kPacket, 0, 0, 0});
    openGifTag(sceGifPkOpenGifTag, 0x1000000000008000ull, 0xE); // EOP
    addAd(sceGifPkAddGsAD, 0x4C, 0x000A0000);                   // FRAME: page 0, 640 wide
    addAd(sceGifPkAddGsAD, 0x40, 0x000F0000000F0000ull);        // SCISSOR 0-15
    addAd(sceGifPkAddGsAD, 0x47, 0x30000);                      // TEST: Z always
    addAd(sceGifPkAddGsAD, 0x4E, 0x1'00000100ull);              // ZBUF masked
    addAd(sceGifPkAddGsAD, 0x00, 6);                            // PRIM sprite
    addAd(sceGifPkAddGsAD, 0x01, 0x80FF4020);                   // RGBAQ
    // Writing XYZ2 the second time completes the sprite, so the state registers had to come before
    // it. Coordinates have 4 fraction bits, which makes 16 << 4 pixel 16, with x in the low 16
    // bits and y above it.
    addAd(sceGifPkAddGsAD, 0x05, 0);
    addAd(sceGifPkAddGsAD, 0x05, 16 << 4 | uint64_t{16 << 4} << 16);
    call(sceGifPkCloseGifTag, {kPacket});
    call(sceGifPkEnd, {kPacket, 0, 0, 0});
    call(sceGifPkTerminate, {kPacket});

    std::memset(runtime->memory.vram, 0, 0x10000);
    ASSERT_TRUE(runtime->syncCoreSubsystems());
    constexpr uint32_t kGif = nxr::kDmaChannelBases[nxr::kDmaGif];
    // CHCR is written last because its start bit sets the channel going. With QWC 0 the channel
    // begins by fetching the tag at TADR: a CNT of 9 quadwords, then the END right behind them.
    runtime->memory.writeIORegister(kGif + nxr::kDmaQwc, 0);
    runtime->memory.writeIORegister(kGif + nxr::kDmaTadr, kBuffer);
    runtime->memory.writeIORegister(kGif + nxr::kDmaChcr,
                                    nxr::kChcrStr | nxr::kChcrDir | nxr::kDmaModeChain << nxr::kChcrModShift);
    runtime->memory.processPendingDma();
    uint32_t pixel;
    std::memcpy(&pixel, runtime->memory.vram, 4);
    EXPECT_EQ(pixel, 0x80FF4020u);
    // This offset, 24576, lies within the 0x10000 bytes cleared above.
    std::memcpy(&pixel, runtime->memory.vram + 4 * 2048 * 3, 4); // far outside the sprite
    EXPECT_EQ(pixel, 0u);
}

} // namespace
} // namespace ps2_stubs::test
