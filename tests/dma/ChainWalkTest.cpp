// Channel starts of VIF0, VIF1 and GIF: chain walks tag by tag, normal transfers, the queues'
// drain with its completions, and the starts that move nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/dma/DmaFixture.h"

namespace nxr::test {
namespace {

using ChainWalk = DmaTest;

constexpr uint32_t kChain = 0x10000;
constexpr uint32_t kRefData = 0x40000;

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
    const uint32_t end = chain.tag(kTagEnd, 1, 0, 2);
    startChain(kDmaGif, kChain);

    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0], concat({dmaPattern(1, 2), dmaPattern(2, 1)}));
    EXPECT_EQ(read(kDmaGif, kDmaTadr), end);
    const uint32_t chcr = memory.readIORegister(base(kDmaGif));
    EXPECT_EQ(chcr >> 16, (kTagEnd << 12) | 0u) << std::hex << chcr; // the end tag's bits 16-31
    EXPECT_EQ(chcr & kChcrStr, 0u);
    EXPECT_EQ(read(kDmaGif, kDmaQwc), 0u);
    EXPECT_EQ(dstat() & 0x3FF, 1u << kDmaGif);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaGif});
    EXPECT_EQ((memory.readIORegister(0x10003020) >> 24) & 0x1F, 3u); // FQC: the quadwords sent
    EXPECT_EQ(memory.gifTransferCount.load(), 1u);
}

TEST_F(ChainWalk, EachTagIdTakesItsDataAndItsNextTag) {
    struct Case {
        const char* name;
        // Builds the chain at kChain; returns the expected bytes and the TADR left behind.
        std::function<std::pair<std::vector<uint8_t>, uint32_t>(DmaChainBuilder&)> build;
    };
    const Case cases[] = {
        {"refe",
         [&](DmaChainBuilder& c) {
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
             c.tag(kTagNext, 1, 0x20000, 3);
             c.moveTo(0x20000);
             c.tag(kTagEnd, 1, 0, 4);
             return std::make_pair(concat({dmaPattern(3, 1), dmaPattern(4, 1)}), 0x20000u);
         }},
        {"ref refs end",
         [&](DmaChainBuilder& c) {
             c.tag(kTagRef, 1, kRefData, 0);
             c.tag(kTagRefs, 2, kRefData + 0x100, 0);
             const uint32_t end = c.tag(kTagEnd, 1, 0, 9);
             c.moveTo(kRefData);
             c.data(1, 5);
             c.moveTo(kRefData + 0x100);
             c.data(2, 6);
             return std::make_pair(concat({dmaPattern(5, 1), dmaPattern(6, 2), dmaPattern(9, 1)}), end);
         }},
        {"ret with an empty stack ends",
         [&](DmaChainBuilder& c) {
             const uint32_t ret = c.tag(kTagRet, 1, 0, 8);
             return std::make_pair(dmaPattern(8, 1), ret);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vif.vif1.clear();
        DmaChainBuilder chain(rdram, kChain);
        const auto [expected, tadr] = c.build(chain);
        startChain(kDmaVif1, kChain);
        ASSERT_EQ(vif.vif1.size(), 1u);
        EXPECT_EQ(vif.vif1[0], expected);
        EXPECT_EQ(read(kDmaVif1, kDmaTadr), tadr);
        EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaVif1});
    }
}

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
    EXPECT_EQ(read(kDmaGif, kDmaAsr0), kChain + 32);
    EXPECT_EQ(read(kDmaGif, kDmaAsr1), kSub1 + 32);
    EXPECT_EQ(read(kDmaGif, kDmaTadr), kChain + 32);
    EXPECT_EQ(read(kDmaGif, kDmaChcr) & kChcrAspMask, 0u);
}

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

TEST_F(ChainWalk, AnIrqTagEndsTheWalkOnlyWithTie) {
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagCnt, 1, 0, 1, true);
    const uint32_t end = chain.tag(kTagEnd, 1, 0, 2);
    startChain(kDmaVif0, kChain);
    EXPECT_EQ(vif.vif0.back(), concat({dmaPattern(1, 1), dmaPattern(2, 1)}));
    startChain(kDmaVif0, kChain, kChcrTie);
    EXPECT_EQ(vif.vif0.back(), dmaPattern(1, 1));
    EXPECT_EQ(read(kDmaVif0, kDmaTadr), end);
    EXPECT_EQ(causes(), (std::vector<uint32_t>{kDmaVif0, kDmaVif0}));
}

TEST_F(ChainWalk, LoopingChainsStopAtTheTagCapAndAtTheByteCap) {
    // next to itself without data: 1,048,576 tags, nothing gathered, the start still completes.
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagNext, 0, kChain, 0);
    startChain(kDmaVif0, kChain);
    EXPECT_TRUE(vif.vif0.empty());
    EXPECT_EQ(read(kDmaVif0, kDmaTadr), kChain);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaVif0});

    // next to itself with 0xFFFF quadwords: the walk stops before the 33rd tag would pass 32 MiB
    // and delivers what it gathered.
    chain.moveTo(kChain);
    chain.tag(kTagNext, 0xFFFF, kChain, 1);
    testing::internal::CaptureStderr();
    startChain(kDmaVif0, kChain);
    startChain(kDmaVif0, kChain);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(vif.vif0.size(), 2u);
    EXPECT_EQ(vif.vif0[0].size(), 32u * 0xFFFF * 16);
    EXPECT_EQ(std::memcmp(vif.vif0[0].data() + 31u * 0xFFFF * 16, rdram + kChain + 16, 0xFFFF * 16), 0);
    EXPECT_EQ(read(kDmaVif0, kDmaTadr), kChain);
    const std::string line = "[dma] chain of channel 10008000 stopped at tag 00010000 after";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
}

TEST_F(ChainWalk, TheSprBitReadsDataFromTheScratchpad) {
    std::memcpy(memory.scratchpad + 0x100, dmaPattern(3, 2).data(), 32);
    DmaChainBuilder chain(rdram, kChain);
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
    std::memcpy(rdram + kRdramSize - 16, tail.data(), 16);
    std::memcpy(rdram, tail.data() + 16, 16);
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
        EXPECT_EQ(read(c.channel, kDmaQwc), 0u);
        EXPECT_EQ(causes(), std::vector<uint32_t>{c.channel});
    }
}

TEST_F(ChainWalk, StartsThatGatherNothingStillComplete) {
    startNormal(kDmaVif0, 0x2000, 0);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaVif0});
    EXPECT_EQ(memory.readIORegister(base(kDmaVif0)) & kChcrStr, 0u);
    EXPECT_EQ(dstat() & 1u, 1u);

    startChain(kDmaGif, kRdramSize); // the first tag lies outside RDRAM
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaGif});
    EXPECT_EQ(read(kDmaGif, kDmaTadr), kRdramSize);

    startChain(kDmaVif1, 0xC0000000); // no TLB entry maps it
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaVif1});
    EXPECT_TRUE(sink.packets.empty());
    EXPECT_TRUE(vif.vif0.empty() && vif.vif1.empty());
}

TEST_F(ChainWalk, RefusedAndUnmovedStartsKeepStr) {
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagEnd, 1, 0, 1);
    memory.writeIORegister(kDmaCtrl, 0);
    startChain(kDmaVif1, kChain);
    EXPECT_TRUE(vif.vif1.empty());
    EXPECT_NE(memory.readIORegister(base(kDmaVif1)) & kChcrStr, 0u);
    EXPECT_EQ(memory.dmaStartCount.load(), 0u);

    memory.writeIORegister(kDmaCtrl, 1);
    memory.writeIORegister(base(kDmaSif1), kChcrStr | kChcrDir);
    EXPECT_EQ(memory.dmaStartCount.load(), 1u);
    EXPECT_EQ(memory.readIORegister(base(kDmaSif1)) & kChcrStr, 0u); // SIF moves through the SIF calls
    EXPECT_TRUE(causes().empty());
    EXPECT_EQ(dstat() & 0x3FF, 0u);
}

TEST_F(ChainWalk, AGifStartWaitsForSomewhereToDeliver) {
    dma.gif().setSink(nullptr);
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagEnd, 1, 0, 1);
    startChain(kDmaGif, kChain);
    startNormal(kDmaVif0, 0x2000, 1); // a drain for other channels leaves it queued
    EXPECT_EQ(dma.queuedTransfers(kDmaGif), 1u);
    EXPECT_NE(memory.readIORegister(base(kDmaGif)) & kChcrStr, 0u);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaVif0});

    dma.gif().setSink(&sink);
    memory.processPendingDma();
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaGif});
}

// A guest handler that the GS runs while a packet is delivered (SIGNAL) may start DMA again: the new
// transfers go out after the packet, and the channel reads as busy until they have.
TEST_F(ChainWalk, StartsFromInsideADrainAreDeliveredBeforeTheyComplete) {
    GifPacketQueue queue;
    queue.bind(&sink);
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
            if (sink.packets.size() == 1) {
                startChain(kDmaGif, 0x20000);
                startChain(kDmaVif1, 0x30000);
            } else {
                strWhileDelivered = (memory.ioRegisters.stored(base(kDmaGif)) & kChcrStr) != 0;
            }
        };
        startChain(kDmaGif, kChain);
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
        EXPECT_EQ(got.front(), kDmaGif);
    }
}

TEST_F(ChainWalk, PatchesRefreshAGatheredPacketFromGuestMemory) {
    DmaChainBuilder chain(rdram, kChain);
    chain.tag(kTagCnt, 1, 0, 1);
    const uint32_t second = chain.tag(kTagEnd, 1, 0, 2);
    const uint8_t* delivered = nullptr;
    sink.onPacket = [&](const uint8_t* data, uint32_t) {
        rdram[second + 16 + 9] = 0xEE; // a SIGNAL handler rewrites the packet in guest memory
        dma.applyGifPacketPatches();
        delivered = data;
        EXPECT_EQ(data[16 + 9], 0xEE);
    };
    startChain(kDmaGif, kChain);
    EXPECT_NE(delivered, nullptr);
    sink.onPacket = nullptr;
    dma.applyGifPacketPatches(); // nothing is being delivered: nothing to refresh
}

} // namespace
} // namespace nxr::test
