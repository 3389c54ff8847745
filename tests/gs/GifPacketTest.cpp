/*
 * Hand-built GIF packets go through a GSState, and the tests then compare its registers, the calls
 * and bytes that reached the recording backend, and a process-wide counter. Where two routes
 * should agree, each gets its own rig and the end states are compared. A default GSRegisterFile
 * stands for nothing having been written. The texture observer is a shared setting, so tests that
 * install a local one clear it before it goes out of scope.
 */
#include <bit>

#include "nxrRuntime/common/RuntimeCounters.h"
#include "tests/gs/GsFixture.h"

namespace nxr::test {
namespace {

// Packs the raw float bits with S in the low half and T in the high half, so stq(1, 2) is
// 0x40000000'3F800000. Q travels in the item's other word.
uint64_t stq(float s, float t) {
    return uint64_t{std::bit_cast<uint32_t>(t)} << 32 | std::bit_cast<uint32_t>(s);
}

TEST(GifPackets, TagsWithoutLoopsStillResetQAndApplyPre) {
    GsRig rig;
    GifPacketBuilder p;
    p.packed(1, {0x2}).item(stq(1, 2), std::bit_cast<uint32_t>(4.0f)); // Q = 4
    // NLOOP is 0, so no data follows the tag. PRIM 0x13 gives type 3 in the low three bits and TME
    // in bit 4. The earlier Q of 4 makes the reset to 1 visible.
    p.reglist(0, {0x1}, {.eop = true, .pre = true, .prim = 0x3 | 0x10});
    p.adTag({{kGsFog, uint64_t{9} << 56}}); // after an EOP, still taken as a tag
    rig.send(p);
    const GSRegisterFile r = rig.gs.registers();
    EXPECT_EQ(r.q, 1.0f);
    EXPECT_EQ(r.active.type, 3);
    EXPECT_EQ(r.active.tme, 1);
    EXPECT_EQ(r.fog, 9);
}

TEST(GifPackets, ReglistPadsOddWordCountsToAQuadword) {
    struct Case {
        uint32_t nloop;
        uint32_t pad; // bytes before the next tag
    };
    // One register per loop is 8 bytes: three loops make 24 and need 8 more to reach 32, while two
    // make 16 and need none.
    for (const Case c : {Case{3, 8}, Case{2, 0}}) {
        GsRig rig;
        GifPacketBuilder p;
        p.reglist(c.nloop, {kGsFog & 0xF});
        for (uint32_t i = 0; i < c.nloop; ++i) {
            p.word(uint64_t{i + 1} << 56);
        }
        for (uint32_t i = 0; i < c.pad / 8; ++i) {
            // All ones would show up as fog 255 if the padding were taken as data.
            p.word(~0ull);
        }
        p.adTag({{kGsDimX, 7}});
        rig.send(p);
        EXPECT_EQ(rig.gs.registers().fog, c.nloop) << c.nloop;
        EXPECT_EQ(rig.gs.registers().dimx, 7u) << c.nloop;
    }
}

TEST(GifPackets, ReglistDescriptorsAreRegisterNumbersAndPackedOnesAreNot) {
    GsRig rig;
    GifPacketBuilder p;
    // REGLIST 0xE and 0xF are the register numbers 0x0E and 0x0F, which change nothing.
    p.reglist(1, {0xE, 0xF}).word(~0ull).word(~0ull);
    rig.send(p);
    EXPECT_EQ(rig.gs.registers(), GSRegisterFile{});
    // PACKED 0xE is A+D and 0xF is NOP.
    GifPacketBuilder q;
    q.packed(1, {0xE, 0xF}).ad(kGsPabe, 1).item(~0ull, ~0ull);
    rig.send(q);
    GSRegisterFile expected;
    expected.pabe = 1;
    EXPECT_EQ(rig.gs.registers(), expected);
}

TEST(GifPackets, AnImageRunPastTheEndIsShortenedAndAShortItemEndsTheBuffer) {
    GsRig rig;
    GifPacketBuilder p;
    p.image(100).imageData(3);
    rig.send(p);
    EXPECT_EQ(rig.backend->transferData.size(), 48u);

    GsRig cut;
    GifPacketBuilder q;
    q.packed(2, {0xE}).ad(kGsDimX, 1).word(kGsDthe); // the second item lacks its high word
    cut.send(q);
    EXPECT_EQ(cut.gs.registers().dimx, 1u);
    EXPECT_EQ(cut.gs.registers().dthe, 0u);
}

TEST(GifPackets, PacketsBeforeMemoryIsAttachedStillReachTheRegistersButShortOnesDoNot) {
    GSState gs;
    // The counter is shared by the whole process, so only the difference counts: both calls add
    // one, the null one included.
    const uint64_t before = RuntimeCounters[kCounterGifPackets].load();
    GifPacketBuilder p;
    p.adTag({{kGsDimX, 1}});
    gs.processGifPacket(p.bytes().data(), static_cast<uint32_t>(p.size()));
    gs.processGifPacket(nullptr, 64);
    EXPECT_EQ(gs.registers().dimx, 1u);
    EXPECT_EQ(RuntimeCounters[kCounterGifPackets].load(), before + 2);

    GsRig rig;
    // One byte less than the 16-byte tag, so nothing in it is applied.
    rig.send(std::vector<uint8_t>(p.bytes().begin(), p.bytes().begin() + 15));
    EXPECT_EQ(rig.gs.registers().dimx, 0u);
}

// Builds an upload of 8 x 2 pixels, 64 bytes at 32 bits each, which is why callers pass 4
// quadwords. The two addresses must be BITBLTBUF and TRXPOS in either order; each value is picked
// by its address, so swapping them changes the order of the writes and nothing else. TRXDIR
// follows them because writing it starts the transfer.
GifPacketBuilder imageUpload(uint8_t firstAddress, uint8_t secondAddress, uint32_t qwords) {
    GifPacketBuilder p;
    p.packed(4, {0xE});
    p.ad(firstAddress, firstAddress == kGsBitBltBuf ? uint64_t{0x0A0200} << 32 : uint64_t{5} << 32 | 3);
    p.ad(secondAddress, secondAddress == kGsBitBltBuf ? uint64_t{0x0A0200} << 32 : uint64_t{5} << 32 | 3);
    p.ad(kGsTrxReg, uint64_t{2} << 32 | 8);
    p.ad(kGsTrxDir, 0);
    p.image(qwords).imageData(qwords, 1);
    return p;
}

TEST(GifPackets, TheUploadShortcutAndTheTagLoopGiveTheSameResult) {
    GsRig shortcut;
    shortcut.send(imageUpload(kGsBitBltBuf, kGsTrxPos, 4));
    GsRig loop;
    loop.send(imageUpload(kGsTrxPos, kGsBitBltBuf, 4));
    EXPECT_EQ(shortcut.gs.registers(), loop.gs.registers());
    EXPECT_EQ(shortcut.backend->calls, loop.backend->calls);
    EXPECT_EQ(shortcut.backend->transfers, loop.backend->transfers);
    EXPECT_EQ(shortcut.backend->transferData, loop.backend->transferData);
    // Equality alone would also hold if neither route had delivered anything.
    EXPECT_EQ(shortcut.backend->transferData.size(), 64u);
}

class CountingObserver final : public GsTextureObserver {
public:
    int packets = 0;
    int uploads = 0;
    void observeGifPacket(const uint8_t*, uint32_t) override { ++packets; }
    void recordUpload(uint64_t, uint64_t, uint64_t, const uint8_t*, uint32_t) override { ++uploads; }
};

TEST(GifPackets, PackedEntryTakesOnlyWholeBuffersOfPackedTags) {
    struct Case {
        const char* name;
        GifPacketBuilder packet;
        bool accepted;
    };
    GifPacketBuilder good;
    good.adTag({{kGsDimX, 1}}).packed(1, {0xE, 0xE}, {.pre = true, .prim = 4}).ad(kGsDthe, 1).ad(kGsPabe, 1);
    // The copies keep the acceptable tags in front, so a refusal that came after some writes would
    // show in the registers.
    GifPacketBuilder stray = good;
    stray.word(0);
    GifPacketBuilder withReglist = good;
    withReglist.reglist(1, {0x1}).word(0).word(0);
    GifPacketBuilder withImage = good;
    withImage.image(1).imageData(1);
    GifPacketBuilder shortBody;
    shortBody.packed(2, {0xE}).ad(kGsDimX, 1);
    const Case cases[] = {{"packed", good, true},
                          {"8 stray bytes", stray, false},
                          {"reglist", withReglist, false},
                          {"image", withImage, false},
                          {"short body", shortBody, false}};
    CountingObserver observer;
    setNativeTextureObserver(&observer);
    for (const Case& c : cases) {
        GsRig rig;
        observer.packets = 0;
        const bool taken =
            rig.gs.processPackedGifPacket(c.packet.bytes().data(), static_cast<uint32_t>(c.packet.size()));
        EXPECT_EQ(taken, c.accepted) << c.name;
        // The observer hears of the buffer once, whether it is taken or refused.
        EXPECT_EQ(observer.packets, 1) << c.name;
        if (c.accepted) {
            GsRig general;
            general.send(c.packet);
            EXPECT_EQ(rig.gs.registers(), general.gs.registers()) << c.name;
        } else {
            EXPECT_EQ(rig.gs.registers(), GSRegisterFile{}) << c.name;
        }
    }
    setNativeTextureObserver(nullptr);
}

TEST(GifPackets, UploadImageWritesTheTransferRegistersThenTheData) {
    CountingObserver observer;
    setNativeTextureObserver(&observer);
    GsRig rig;
    const std::vector<uint8_t> pixels(64, 0x5A);
    rig.gs.uploadImage(uint64_t{0x100} << 32, 0, uint64_t{2} << 32 | 8, 0, pixels.data(), 64);
    rig.gs.uploadImage(0, 0, 0, 1, pixels.data(), 64); // local to host: not an upload to record
    rig.gs.uploadImage(0, 0, 0, 0, pixels.data(), 0);  // nothing
    setNativeTextureObserver(nullptr);
    EXPECT_EQ(observer.uploads, 1);
    // Both directions reach the backend with their 64 bytes, 128 in total, while the empty upload
    // makes no call.
    EXPECT_EQ(rig.backend->calls,
              (std::vector<std::string>{"beginTransfer 0", "data", "beginTransfer 1", "data"}));
    EXPECT_EQ(rig.backend->transfers[0].dbp, 0x100u);
    EXPECT_EQ(rig.backend->transferData.size(), 128u);
}

} // namespace
} // namespace nxr::test
