// Channel starts of VIF0, VIF1 and GIF: chain walks tag by tag, normal transfers, the queues'
// drain with its completions, and the starts that move nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/dma/DmaFixture.h"

namespace nxr::test {
namespace {

using ChainWalk = DmaTest;

// Chains start at kChain and ref data sits at kRefData, 0x30000 bytes higher. The short chains
// here stay well below it, so a chain's inline data never overwrites what its ref tags point to.
constexpr uint32_t kChain = 0x10000;
constexpr uint32_t kRefData = 0x40000;

// Joins the expected pieces end to end. A walk delivers all its data as one packet with no tag
// bytes between the pieces, so one flat buffer is what the recorders must hold.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& p : parts) {
        appendBytes(bytes, p);
    }
    return bytes;
}

TEST_F(ChainWalk, GifCntThenEndIsOnePacketAndCompletesTheChannel) {
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagCnt, 2, 0, 1);
    // tag() answers the address of the tag it wrote. An end tag leaves TADR on itself rather than
    // behind its data, so this address is the TADR expected after the walk.
    const uint32_t end = chain.tag(kTagEnd, 1, 0, 2);
    startChain(kDmaGif, kChain);

    // Two tags but one packet: the walk gathers every tag's data first and delivers once, so a
    // consumer never sees where one tag stopped and the next began.
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0], concat({dmaPattern(1, 2), dmaPattern(2, 1)}));
    EXPECT_EQ(read(kDmaGif, kDmaTadr), end);
    const uint32_t chcr = memory.readIORegister(base(kDmaGif));
    EXPECT_EQ(chcr >> 16, (kTagEnd << 12) | 0u) << std::hex << chcr; // the end tag's bits 16-31
    EXPECT_EQ(chcr & kChcrStr, 0u);
    EXPECT_EQ(read(kDmaGif, kDmaQwc), 0u);
    // The low ten bits of D_STAT are one completion bit per channel. Comparing all ten also shows
    // that no other channel was marked.
    EXPECT_EQ(dstat() & 0x3FF, 1u << kDmaGif);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaGif});
    EXPECT_EQ((memory.readIORegister(0x10003020) >> 24) & 0x1F, 3u); // FQC: the quadwords sent
    EXPECT_EQ(memory.gifTransferCount.load(), 1u);
}

// Each case checks two things a tag id decides: where its data comes from (behind the tag or at
// ADDR) and where TADR goes next. Only the final TADR can be seen, since the whole walk runs
// within the start.
TEST_F(ChainWalk, EachTagIdTakesItsDataAndItsNextTag) {
    struct Case {
        const char* name;
        // Builds the chain at kChain; returns the expected bytes and the TADR left behind.
        std::function<std::pair<std::vector<uint8_t>, uint32_t>(DmaChainBuilder&)> build;
    };
    const Case cases[] = {
        {"refe",
         [&](DmaChainBuilder& c) {
             // refe takes its data from ADDR and ends the chain, yet TADR still moves past the tag
             // to kChain + 16, unlike end, which stays on its own tag.
             c.tag(kTagRefe, 2, kRefData, 0);
             c.moveTo(kRefData);
             c.data(2, 7);
             return std::make_pair(dmaPattern(7, 2), kChain + 16);
         }},
        {"cnt cnt end",
         [&](DmaChainBuilder& c) {
             c.tag(kTagCnt, 1, 0, 1);
             c.tag(kTagCnt, 2, 0, 2);
             const uint32_t end = c.tag(kTagEnd, 0, 0, 0);
             return std::make_pair(concat({dmaPattern(1, 1), dmaPattern(2, 2)}), end);
         }},
        {"next",
         [&](DmaChainBuilder& c) {
             // next sends the quadword behind the tag and only then goes to ADDR, so the data
             // arrives as seed 3, then seed 4. TADR ends on the end tag at 0x20000.
             c.tag(kTagNext, 1, 0x20000, 3);
             c.moveTo(0x20000);
             c.tag(kTagEnd, 1, 0, 4);
             return std::make_pair(concat({dmaPattern(3, 1), dmaPattern(4, 1)}), 0x20000u);
         }},
        {"ref refs end",
         [&](DmaChainBuilder& c) {
             // Ref tags carry no inline data, so the three tags stand at kChain, kChain + 16 and
             // kChain + 32, while the data of the first two is read from kRefData and kRefData +
             // 0x100. refs gathers like ref here.
             c.tag(kTagRef, 1, kRefData, 0);
             c.tag(kTagRefs, 2, kRefData + 0x100, 0);
             const uint32_t end = c.tag(kTagEnd, 1, 0, 9);
             c.moveTo(kRefData);
             c.data(1, 5);
             c.moveTo(kRefData + 0x100);
             c.data(2, 6);
             return std::make_pair(concat({dmaPattern(5, 1), dmaPattern(6, 2), dmaPattern(9, 1)}), end);
         }},
        {"call and ret without data",
         [&](DmaChainBuilder& c) {
             // With a count of 0 the address pushed is the one right behind the call tag, kChain +
             // 16, which is where the end tag stands. The ret brings the walk back there.
             c.tag(kTagCall, 0, 0x20000, 0);
             const uint32_t end = c.tag(kTagEnd, 1, 0, 2);
             c.moveTo(0x20000);
             c.tag(kTagRet, 0, 0, 0);
             return std::make_pair(dmaPattern(2, 1), end);
         }},
        {"ret with an empty stack ends",
         [&](DmaChainBuilder& c) {
             // A ret with nothing pushed acts like end: its own data is still sent and TADR stays
             // on the ret tag.
             const uint32_t ret = c.tag(kTagRet, 1, 0, 8);
             return std::make_pair(dmaPattern(8, 1), ret);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder appends, so it is emptied before each case; otherwise the size check of 1
        // would fail from the second case on.
        vif.vif1.clear();
        DmaChainBuilder chain(rdram, kChain);
        const auto [expected, tadr] = c.build(chain);
        startChain(kDmaVif1, kChain);
        ASSERT_EQ(vif.vif1.size(), 1u);
        EXPECT_EQ(vif.vif1[0], expected);
        EXPECT_EQ(read(kDmaVif1, kDmaTadr), tadr);
        // causes() takes the pending completions away, so each round sees only its own. Leaving
        // them unread would make the next round's list longer.
        EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaVif1});
    }
}

// The address stack holds two entries. The third call still jumps but saves nothing, so its ret
// goes back to the second call's caller and whatever would follow the third call at kSub2 + 32 is
// never reached. The seeds number the quadwords in the order they must arrive, 1 to 6.
TEST_F(ChainWalk, CallsNestTwoDeepAndReturnsUnwindThem) {
    constexpr uint32_t kSub1 = 0x20000, kSub2 = 0x21000, kSub3 = 0x22000;
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagCall, 1, kSub1, 1); // pushes kChain + 32 into ASR0
    chain.tag(kTagRet, 1, 0, 6);      // back at ASP 0: the chain ends here
    chain.moveTo(kSub1);
    chain.tag(kTagCall, 1, kSub2, 2); // pushes kSub1 + 32 into ASR1
    chain.tag(kTagRet, 1, 0, 5);
    chain.moveTo(kSub2);
    chain.tag(kTagCall, 1, kSub3, 3); // ASP 2: nothing is pushed
    chain.moveTo(kSub3);
    chain.tag(kTagRet, 1, 0, 4); // returns to ASR1

    startChain(kDmaGif, kChain);
    ASSERT_EQ(sink.packets.size(), 1u);
    std::vector<uint8_t> expected;
    for (uint8_t seed : {1, 2, 3, 4, 5, 6}) {
        appendBytes(expected, dmaPattern(seed, 1));
    }
    EXPECT_EQ(sink.packets[0], expected);
    // Returning lowers ASP but does not erase the saved addresses, so both registers still show
    // what the calls pushed. Had the third call pushed too, ASR1 would hold kSub2 + 32.
    EXPECT_EQ(read(kDmaGif, kDmaAsr0), kChain + 32);
    EXPECT_EQ(read(kDmaGif, kDmaAsr1), kSub1 + 32);
    EXPECT_EQ(read(kDmaGif, kDmaTadr), kChain + 32);
    // ASP went 0, 1, 2, stayed at 2 for the third call, then fell to 1 and 0 with the first two
    // returns. The last ret found 0 and ended the chain.
    EXPECT_EQ(read(kDmaGif, kDmaChcr) & kChcrAspMask, 0u);
}

// With TTE a VIF channel also gets the upper eight bytes of each tag, placed directly before that
// tag's data with no padding: 8 + 16 + 8 + 16 = 48 bytes here. The GIF channel, given the same
// chain and the same bit, gets only the 32 data bytes.
TEST_F(ChainWalk, TagTransferSendsTagCodesAheadOfTheDataOnVifOnly) {
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagCnt, 1, 0, 1, false, 0x1111111122222222ull);
    chain.tag(kTagEnd, 1, 0, 2, false, 0x3333333344444444ull);
    auto codes = [](uint64_t v) {
        std::vector<uint8_t> b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    };
    startChain(kDmaVif1, kChain, kChcrTte);
    ASSERT_EQ(vif.vif1.size(), 1u);
    EXPECT_EQ(vif.vif1[0], concat({codes(0x1111111122222222ull), dmaPattern(1, 1),
                                   codes(0x3333333344444444ull), dmaPattern(2, 1)}));
    startChain(kDmaGif, kChain, kChcrTte);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0], concat({dmaPattern(1, 1), dmaPattern(2, 1)}));
}

// The same chain is started twice. Without TIE the IRQ bit is ignored and both quadwords arrive.
// With TIE the walk ends at the marked tag, but that tag's data is still sent and TADR already
// points to the following tag.
TEST_F(ChainWalk, AnIrqTagEndsTheWalkOnlyWithTie) {
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagCnt, 1, 0, 1, true);
    const uint32_t end = chain.tag(kTagEnd, 1, 0, 2);
    startChain(kDmaVif0, kChain);
    EXPECT_EQ(vif.vif0.back(), concat({dmaPattern(1, 1), dmaPattern(2, 1)}));
    startChain(kDmaVif0, kChain, kChcrTie);
    EXPECT_EQ(vif.vif0.back(), dmaPattern(1, 1));
    EXPECT_EQ(read(kDmaVif0, kDmaTadr), end);
    // Both starts are read in one go: two completions of the same channel stay two entries and are
    // not merged.
    EXPECT_EQ(causes(), (std::vector<uint32_t>{kDmaVif0, kDmaVif0}));
}

TEST_F(ChainWalk, LoopingChainsStopAtTheTagCapAndAtTheByteCap) {
    // next to itself without data: 1,048,576 tags, nothing gathered, the start still completes.
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagNext, 0, kChain, 0);
    startChain(kDmaVif0, kChain);
    // The recorder would keep even a zero-length call as an empty entry, so an empty list means
    // the consumer was not called at all.
    EXPECT_TRUE(vif.vif0.empty());
    EXPECT_EQ(read(kDmaVif0, kDmaTadr), kChain);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaVif0});

    // next to itself with 0xFFFF quadwords: the walk stops before the 33rd tag would pass 32 MiB
    // and delivers what it gathered.
    chain.moveTo(kChain);
    // 0xFFFF quadwords are 1,048,560 bytes. Thirty-two of them make 33,553,920, which is 512 bytes
    // short of 32 MiB, so the 33rd does not fit and is left out whole rather than cut.
    chain.tag(kTagNext, 0xFFFF, kChain, 1);
    // Capturing begins after the loop of empty tags, so the log holds only what the two starts
    // below write.
    testing::internal::CaptureStderr();
    startChain(kDmaVif0, kChain);
    startChain(kDmaVif0, kChain);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(vif.vif0.size(), 2u);
    EXPECT_EQ(vif.vif0[0].size(), 32u * 0xFFFF * 16);
    // Checks the 32nd and last piece, which begins after 31 full ones, against the data behind the
    // tag. This shows the buffer is filled right up to its end.
    EXPECT_EQ(std::memcmp(vif.vif0[0].data() + 31u * 0xFFFF * 16, rdram + kChain + 16, 0xFFFF * 16), 0);
    EXPECT_EQ(read(kDmaVif0, kDmaTadr), kChain);
    const std::string line = "[dma] chain of channel 10008000 stopped at tag 00010000 after";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and the last match are at the same place, so the line occurs once although the
    // chain was stopped in both starts.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
}

TEST_F(ChainWalk, TheSprBitReadsDataFromTheScratchpad) {
    std::memcpy(memory.scratchpad + 0x100, dmaPattern(3, 2).data(), 32);
    DmaChainBuilder chain(rdram, kChain);
    // Masking 0x4100 with 0x3FFF leaves 0x100, the offset the pattern was copied to above. Without
    // bit 63 the same address would mean RDRAM.
    chain.rawTag(dmaTagWord(kTagRefe, 2, 0x4100) | (1ull << 63)); // ADDR & 0x3FFF is the offset
    startChain(kDmaVif1, kChain);
    ASSERT_EQ(vif.vif1.size(), 1u);
    EXPECT_EQ(vif.vif1[0], dmaPattern(3, 2));
}

TEST_F(ChainWalk, NormalTransfersReadMadrAndSixteenBitsOfQwc) {
    DmaChainBuilder data(rdram, 0x2000);
    data.data(3, 1);
    std::memcpy(memory.scratchpad + 0x200, dmaPattern(2, 1).data(), 16);
    const std::vector<uint8_t> tail = dmaPattern(4, 2);
    // The two quadwords of tail are laid out as the wrapped transfer reads them: the first in
    // RDRAM's last 16 bytes, the second at offset 0.
    std::memcpy(rdram + kRdramSize - 16, tail.data(), 16);
    std::memcpy(rdram, tail.data() + 16, 16);
    // The addresses reach the same memory in different ways: 0x2000 directly, 0x20002000 through
    // the uncached mirror, 0x70000200 as offset 0x200 of the scratchpad. A QWC of 0x10002 counts
    // as 2, so only the first two of the three quadwords written arrive.
    const struct {
        uint32_t channel, madr, qwc;
        std::vector<uint8_t> expected;
    } cases[] = {
        {kDmaVif1, 0x2000, 3, dmaPattern(1, 3)},
        {kDmaVif1, 0x20002000, 0x10002, dmaPattern(1, 2)}, // the upper half of QWC is no count
        {kDmaVif1, 0x70000200, 1, dmaPattern(2, 1)},
        {kDmaGif, kRdramSize - 16, 2, tail}, // runs past the end of RDRAM into offset 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.madr);
        vif.vif1.clear();
        sink.packets.clear();
        startNormal(c.channel, c.madr, c.qwc);
        const auto& got = c.channel == kDmaGif ? sink.packets : vif.vif1;
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.expected);
        // QWC reads 0 as a whole afterwards, also for the case that wrote 0x10002, so the upper
        // half does not linger.
        EXPECT_EQ(read(c.channel, kDmaQwc), 0u);
        EXPECT_EQ(causes(), std::vector<uint32_t>{c.channel});
    }
}

// A start with nothing to send must still clear STR, set its D_STAT bit and raise its completion,
// or a guest waiting on the channel would hang. Three ways of gathering nothing are tried: a count
// of 0, a tag outside RDRAM and an unmapped address.
TEST_F(ChainWalk, StartsThatGatherNothingStillComplete) {
    startNormal(kDmaVif0, 0x2000, 0);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaVif0});
    EXPECT_EQ(memory.readIORegister(base(kDmaVif0)) & kChcrStr, 0u);
    EXPECT_EQ(dstat() & 1u, 1u);

    startChain(kDmaGif, kRdramSize); // the first tag lies outside RDRAM
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaGif});
    // A tag that cannot be fetched does not move TADR; it keeps the address the guest wrote.
    EXPECT_EQ(read(kDmaGif, kDmaTadr), kRdramSize);

    startChain(kDmaVif1, 0xC0000000); // no TLB entry maps it
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaVif1});
    EXPECT_TRUE(sink.packets.empty());
    EXPECT_TRUE(vif.vif0.empty() && vif.vif1.empty());
}

TEST_F(ChainWalk, RefusedAndUnmovedStartsKeepStr) {
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagEnd, 1, 0, 1);
    // With D_CTRL at 0 the controller is disabled. The start is neither counted nor carried out,
    // and STR stays as the guest set it.
    memory.writeIORegister(kDmaCtrl, 0);
    startChain(kDmaVif1, kChain);
    EXPECT_TRUE(vif.vif1.empty());
    EXPECT_NE(memory.readIORegister(base(kDmaVif1)) & kChcrStr, 0u);
    EXPECT_EQ(memory.dmaStartCount.load(), 0u);

    memory.writeIORegister(kDmaCtrl, 1);
    memory.writeIORegister(base(kDmaSif1), kChcrStr | kChcrDir);
    // The count covers the SIF1 start alone: enabling the controller again does not make up for
    // the VIF1 start refused before.
    EXPECT_EQ(memory.dmaStartCount.load(), 1u);
    EXPECT_EQ(memory.readIORegister(base(kDmaSif1)) & kChcrStr, 0u); // SIF moves through the SIF calls
    // The SIF1 start is counted and its STR reads 0, but it moves nothing here and so leaves
    // neither a completion nor a D_STAT bit.
    EXPECT_TRUE(causes().empty());
    EXPECT_EQ(dstat() & 0x3FF, 0u);
}

TEST_F(ChainWalk, AGifStartWaitsForSomewhereToDeliver) {
    // With no sink the GIF channel has nowhere to deliver. Its transfer must stay queued with STR
    // set and no completion, since completing it would tell the guest that data had gone out.
    dma.gif().setSink(nullptr);
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagEnd, 1, 0, 1);
    startChain(kDmaGif, kChain);
    startNormal(kDmaVif0, 0x2000, 1); // a drain for other channels leaves it queued
    EXPECT_EQ(dma.queuedTransfers(kDmaGif), 1u);
    EXPECT_NE(memory.readIORegister(base(kDmaGif)) & kChcrStr, 0u);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaVif0});

    dma.gif().setSink(&sink);
    // Setting a sink is followed by an explicit drain here; that drain delivers the waiting
    // transfer and raises the completion held back until now.
    memory.processPendingDma();
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaGif});
}

// A guest handler that the GS runs while a packet is delivered (SIGNAL) may start DMA again: the new
// transfers go out after the packet, and the channel reads as busy until they have.
TEST_F(ChainWalk, StartsFromInsideADrainAreDeliveredBeforeTheyComplete) {
    GifPacketQueue queue;
    queue.bind(&sink);
    // Both routes to the sink must keep the same order, so the whole scenario runs once without
    // the packet queue and once through it.
    for (const bool throughQueue : {false, true}) {
        SCOPED_TRACE(throughQueue ? "through the packet queue" : "straight to the sink");
        sink.packets.clear();
        vif.vif1.clear();
        dma.gif().attachQueue(throughQueue ? &queue : nullptr);
        DmaChainBuilder chain(rdram, kChain);
        chain.tag(kTagEnd, 1, 0, 1);
        chain.moveTo(0x20000);
        chain.tag(kTagEnd, 1, 0, 2);
        chain.moveTo(0x30000);
        chain.tag(kTagEnd, 2, 0, 3);
        bool strWhileDelivered = false;
        sink.onPacket = [&](const uint8_t*, uint32_t) {
            // The sink has already recorded the packet when it calls back, so a size of 1 means
            // the first packet is being delivered. Only then are new transfers started, otherwise
            // every GIF packet would start another.
            if (sink.packets.size() == 1) {
                startChain(kDmaGif, 0x20000);
                startChain(kDmaVif1, 0x30000);
            } else {
                // During the second packet the channel must still read as busy. If the first
                // transfer's completion cleared STR for good, the guest would take its second
                // transfer as finished before the data was out.
                strWhileDelivered = (memory.ioRegisters.stored(base(kDmaGif)) & kChcrStr) != 0;
            }
        };
        startChain(kDmaGif, kChain);
        // The callback refers to variables of this loop round, so it is removed before they go out
        // of scope.
        sink.onPacket = nullptr;
        ASSERT_EQ(sink.packets.size(), 2u);
        EXPECT_EQ(sink.packets[1], dmaPattern(2, 1));
        ASSERT_EQ(vif.vif1.size(), 1u);
        EXPECT_EQ(vif.vif1[0], dmaPattern(3, 2));
        EXPECT_TRUE(strWhileDelivered);
        EXPECT_EQ(memory.readIORegister(base(kDmaGif)) & kChcrStr, 0u);
        const std::vector<uint32_t> got = causes();
        EXPECT_EQ(std::count(got.begin(), got.end(), kDmaGif), 2);
        EXPECT_EQ(std::count(got.begin(), got.end(), kDmaVif1), 1);
        // Only the first completion's place is fixed: the outer GIF transfer. The order of the two
        // started from inside is left open.
        EXPECT_EQ(got.front(), kDmaGif);
    }
}

TEST_F(ChainWalk, PatchesRefreshAGatheredPacketFromGuestMemory) {
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagCnt, 1, 0, 1);
    const uint32_t second = chain.tag(kTagEnd, 1, 0, 2);
    const uint8_t* delivered = nullptr;
    sink.onPacket = [&](const uint8_t* data, uint32_t) {
        // The packet was gathered before this write, so it holds the old byte until the patches
        // are applied. The second tag's data begins at second + 16 in guest memory and at offset
        // 16 in the packet, so byte 9 of it is packet byte 25.
        rdram[second + 16 + 9] = 0xEE; // a SIGNAL handler rewrites the packet in guest memory
        dma.applyGifPacketPatches();
        delivered = data;
        EXPECT_EQ(data[16 + 9], 0xEE);
    };
    startChain(kDmaGif, kChain);
    // Makes sure the callback ran, since its own checks would otherwise be skipped without a
    // failure.
    EXPECT_NE(delivered, nullptr);
    sink.onPacket = nullptr;
    dma.applyGifPacketPatches(); // nothing is being delivered: nothing to refresh
}

// Where tags and their data meet the end of RDRAM or of the scratchpad, or are reached through a
// mirror or a kernel segment: the same bytes and the same TADR on every channel that gathers.
TEST_F(ChainWalk, TagsAndDataAtTheEdgesOfTheirMemory) {
    constexpr uint32_t kEnd = kRdramSize;
    constexpr uint32_t kMirror = 0x20000000, kKseg = 0x80000000;
    uint8_t* const spr = memory.scratchpad;
    // Writes a bare tag at any host address, also where the builder's layout does not fit, such as
    // 40 bytes before the end of RDRAM. The upper eight bytes are cleared.
    const auto rawTag = [](uint8_t* at, uint32_t id, uint32_t qwc, uint32_t addr, bool sprBit = false) {
        const uint64_t low = dmaTagWord(id, qwc, addr) | (uint64_t{sprBit} << 63);
        std::memcpy(at, &low, 8);
        std::memset(at + 8, 0, 8);
    };
    const auto put = [](uint8_t* at, const std::vector<uint8_t>& bytes) {
        std::memcpy(at, bytes.data(), bytes.size());
    };
    struct Case {
        const char* name;
        // Writes the chain; returns the start TADR, the bytes gathered and the TADR left behind.
        std::function<std::tuple<uint32_t, std::vector<uint8_t>, uint32_t>()> build;
    };
    const Case cases[] = {
        {"cnt in RDRAM's last quadword: its data wraps to offset 0, the next tag lies beyond",
         [&] {
             // Data addresses wrap at the end of RDRAM but TADR does not: kEnd - 16 plus the tag
             // and two quadwords gives kEnd + 32. No tag can be read there, so the walk ends and
             // delivers what it has.
             rawTag(rdram + kEnd - 16, kTagCnt, 2, 0);
             put(rdram, dmaPattern(1, 2));
             return std::make_tuple(kEnd - 16, dmaPattern(1, 2), kEnd + 32);
         }},
        {"data that ends exactly at the end of RDRAM, then a tag there",
         [&] {
             rawTag(rdram + kEnd - 48, kTagCnt, 2, 0);
             put(rdram + kEnd - 32, dmaPattern(2, 2));
             return std::make_tuple(kEnd - 48, dmaPattern(2, 2), kEnd);
         }},
        {"the next tag half outside RDRAM",
         [&] {
             // The tag fills kEnd - 40 to kEnd - 24 and its data ends at kEnd - 8. Only eight
             // bytes are left for the next tag, so it is not read, neither in part nor wrapped to
             // offset 0.
             rawTag(rdram + kEnd - 40, kTagCnt, 1, 0);
             put(rdram + kEnd - 24, dmaPattern(3, 1));
             return std::make_tuple(kEnd - 40, dmaPattern(3, 1), kEnd - 8);
         }},
        {"ref into RDRAM's last quadword wraps to offset 0",
         [&] {
             DmaChainBuilder c(rdram, kChain);
             c.tag(kTagRef, 3, kEnd - 16, 0);
             const uint32_t end = c.tag(kTagEnd, 1, 0, 5);
             const std::vector<uint8_t> data = dmaPattern(4, 3);
             std::memcpy(rdram + kEnd - 16, data.data(), 16);
             std::memcpy(rdram, data.data() + 16, 32);
             return std::make_tuple(kChain, concat({data, dmaPattern(5, 1)}), end);
         }},
        {"ref at an unaligned address whose quadwords straddle the end of RDRAM",
         [&] {
             DmaChainBuilder c(rdram, kChain);
             // The low bits of ADDR are kept. The first quadword is split 8 and 8 around the end
             // of RDRAM and the second follows at offset 8, hence the copies of 8 and 24 bytes.
             const uint32_t refe = c.tag(kTagRefe, 2, kEnd - 8, 0);
             const std::vector<uint8_t> data = dmaPattern(6, 2);
             std::memcpy(rdram + kEnd - 8, data.data(), 8);
             std::memcpy(rdram, data.data() + 8, 24);
             return std::make_tuple(kChain, data, refe + 16);
         }},
        {"ref beyond the end of RDRAM starts over from offset 0",
         [&] {
             DmaChainBuilder c(rdram, kChain);
             c.tag(kTagRef, 1, kEnd + 0x100, 0);
             const uint32_t end = c.tag(kTagEnd, 0, 0, 0);
             put(rdram + 0x100, dmaPattern(7, 1));
             return std::make_tuple(kChain, dmaPattern(7, 1), end);
         }},
        {"ref with no data reads nothing at its address",
         [&] {
             DmaChainBuilder c(rdram, kChain);
             // A count of 0 must not look the address up at all: 0x7FFFFFF0 need not be readable,
             // and the walk goes on to the end tag.
             c.tag(kTagRef, 0, 0x7FFFFFF0, 0);
             const uint32_t end = c.tag(kTagEnd, 1, 0, 8);
             return std::make_tuple(kChain, dmaPattern(8, 1), end);
         }},
        {"a chain in the scratchpad",
         [&] {
             // The builder works with offsets into the memory it was given, here the scratchpad,
             // so kScratchpadBase is added to turn them into the addresses TADR holds.
             DmaChainBuilder c(spr, 0x100);
             c.tag(kTagCnt, 1, 0, 9);
             const uint32_t end = c.tag(kTagEnd, 2, 0, 10);
             return std::make_tuple(kScratchpadBase + 0x100, concat({dmaPattern(9, 1), dmaPattern(10, 2)}),
                                    kScratchpadBase + end);
         }},
        {"end in the scratchpad's last quadword: its data wraps to the scratchpad's start",
         [&] {
             rawTag(spr + kScratchpadSize - 16, kTagEnd, 1, 0);
             put(spr, dmaPattern(11, 1));
             return std::make_tuple(kScratchpadBase + kScratchpadSize - 16, dmaPattern(11, 1),
                                    kScratchpadBase + kScratchpadSize - 16);
         }},
        {"next with the SPR bit goes on in the scratchpad",
         [&] {
             DmaChainBuilder c(rdram, kChain);
             // The SPR bit also applies to where the next tag is: 0x4200 masks to offset 0x200,
             // and TADR is left as the full scratchpad address. The tag's own quadword still comes
             // from RDRAM, behind the tag.
             c.rawTag(dmaTagWord(kTagNext, 1, 0x4200) | (1ull << 63));
             c.data(1, 12);
             DmaChainBuilder s(spr, 0x200);
             s.tag(kTagEnd, 1, 0, 13);
             return std::make_tuple(kChain, concat({dmaPattern(12, 1), dmaPattern(13, 1)}),
                                    kScratchpadBase + 0x200);
         }},
        {"a chain through the uncached mirror",
         [&] {
             DmaChainBuilder c(rdram, kChain);
             // The mirror bits stay in TADR: the walk reads the same RDRAM but reports the address
             // as the tag gave it, not a reduced one.
             c.tag(kTagNext, 1, kMirror | 0x30000, 14);
             c.moveTo(0x30000);
             c.tag(kTagEnd, 1, 0, 15);
             return std::make_tuple(kMirror | kChain, concat({dmaPattern(14, 1), dmaPattern(15, 1)}),
                                    kMirror | 0x30000);
         }},
        {"a chain from a kernel-segment TADR",
         [&] {
             DmaChainBuilder c(rdram, kChain);
             c.tag(kTagCnt, 2, 0, 16);
             const uint32_t end = c.tag(kTagEnd, 1, 0, 17);
             return std::make_tuple(kKseg | kChain, concat({dmaPattern(16, 2), dmaPattern(17, 1)}),
                                    kKseg | end);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share both ends of RDRAM and the scratchpad, so these are wiped first. Bytes
        // left by an earlier case could otherwise pass for a tag or for the expected data.
        std::memset(rdram, 0, 0x1000);
        std::memset(rdram + kEnd - 0x1000, 0, 0x1000);
        std::memset(spr, 0, kScratchpadSize);
        const auto [tadr, expected, tadrAfter] = c.build();
        // One build serves all three channels, because a walk only reads its chain and leaves it
        // ready for the next start.
        for (const uint32_t channel : {kDmaVif0, kDmaVif1, kDmaGif}) {
            SCOPED_TRACE(channel);
            vif.vif0.clear();
            vif.vif1.clear();
            sink.packets.clear();
            startChain(channel, tadr);
            const auto& got = channel == kDmaGif ? sink.packets : channel == kDmaVif1 ? vif.vif1 : vif.vif0;
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], expected);
            EXPECT_EQ(read(channel, kDmaTadr), tadrAfter);
            EXPECT_EQ(causes(), std::vector<uint32_t>{channel});
        }
    }
}

TEST_F(ChainWalk, PatchesRefreshEveryPieceOfDataThatWrapsAroundRdram) {
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagCnt, 1, 0, 1);
    // This one tag gathers two pieces, the last quadword of RDRAM and the one at offset 0. Each
    // needs its own patch, as a single range from the start address would miss the wrapped part.
    chain.tag(kTagRefe, 2, kRdramSize - 16, 0);
    std::memcpy(rdram + kRdramSize - 16, dmaPattern(2, 1).data(), 16);
    std::memcpy(rdram, dmaPattern(3, 1).data(), 16);
    std::vector<uint8_t> delivered;
    sink.onPacket = [&](const uint8_t* data, uint32_t size) {
        rdram[kChain + 16 + 9] = 0xE1; // the guest's handlers rewrite all three pieces
        rdram[kRdramSize - 16 + 9] = 0xE2;
        rdram[9] = 0xE3;
        dma.applyGifPacketPatches();
        // The bytes are copied inside the callback, after the patches, because the buffer belongs
        // to the walk and is used again by later ones.
        delivered.assign(data, data + size);
    };
    startChain(kDmaGif, kChain);
    sink.onPacket = nullptr;
    ASSERT_EQ(delivered.size(), 48u);
    EXPECT_EQ(delivered[9], 0xE1);
    EXPECT_EQ(delivered[16 + 9], 0xE2);
    EXPECT_EQ(delivered[32 + 9], 0xE3);
}

// The buffers a walk gathers into are kept for the next walks: one of many small tags after a large
// one, and a large one after it, get the same bytes and a patch for every piece.
TEST_F(ChainWalk, WalksOfEveryLengthReuseTheBuffersOfThoseBefore) {
    // Builds, starts and checks one chain of equal tags. Seeds are cut to eight bits, so the
    // patterns repeat every 256 tags.
    const auto walk = [&](uint32_t tags, uint32_t qwc) {
        DmaChainBuilder chain(rdram, kChain);
        std::vector<uint8_t> expected;
        uint32_t lastData = 0;
        for (uint32_t i = 0; i < tags; ++i) {
            chain.tag(i + 1 == tags ? kTagEnd : kTagCnt, qwc, 0, static_cast<uint8_t>(i));
            lastData = chain.here() - qwc * 16;
            appendBytes(expected, dmaPattern(static_cast<uint8_t>(i), qwc));
        }
        // The expected bytes take the same change the callback makes below: byte 9 of the last
        // quadword. It is the last piece that would be missed if the patch list were cut short or
        // left over from another walk.
        expected[expected.size() - 16 + 9] = 0xEE;
        std::vector<std::vector<uint8_t>> delivered;
        sink.onPacket = [&](const uint8_t* data, uint32_t size) {
            rdram[lastData + (qwc - 1) * 16 + 9] = 0xEE; // the last piece is refreshed too
            dma.applyGifPacketPatches();
            delivered.emplace_back(data, data + size);
        };
        startChain(kDmaGif, kChain);
        sink.onPacket = nullptr;
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0], expected);
    };
    // The order makes bytes and pieces grow in turn: 512 KiB in one piece, 48,000 bytes in 3000,
    // 2,097,120 bytes in two, then 240,000 bytes in 5000. Leftovers of a longer walk would show in
    // the shorter one after it.
    for (const auto& [tags, qwc] : {std::pair{1u, 0x8000u}, {3000u, 1u}, {2u, 0x10000u - 1}, {5000u, 3u}}) {
        SCOPED_TRACE(testing::Message() << tags << " tags of " << qwc << " quadwords");
        walk(tags, qwc);
    }
}

} // namespace
} // namespace nxr::test
