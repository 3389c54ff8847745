// The channels carried out without queues: the scratchpad copies at the start, the IPU channels one
// quadword per hook call.

#include <gtest/gtest.h>

#include "tests/dma/DmaFixture.h"

namespace nxr::test {
namespace {

using ScratchpadDma = DmaTest;
using IpuDma = DmaTest;

uint8_t* qword(uint8_t* memory, uint32_t index) {
    return memory + index * 16;
}

TEST_F(ScratchpadDma, NormalCopiesWrapTheScratchpadSide) {
    std::memcpy(rdram + 0x5000, dmaPattern(1, 2).data(), 32);
    // SADR has to be written before the start, because the copy is carried out during the write
    // that starts the channel. 0x3FF0 is the last quadword of the 16 KiB scratchpad, so the second
    // quadword lands at offset 0.
    memory.writeIORegister(base(kDmaSprTo) + kDmaSadr, 0x3FF0);
    startNormal(kDmaSprTo, 0x5000, 2);
    EXPECT_EQ(std::memcmp(memory.scratchpad + 0x3FF0, dmaPattern(1, 2).data(), 16), 0);
    EXPECT_EQ(std::memcmp(memory.scratchpad, dmaPattern(1, 2).data() + 16, 16), 0);
    // The register wraps like the copy: 0x3FF0 + 0x20 is 0x4010, which becomes 0x10. MADR, on the
    // RDRAM side, simply advances by 32 bytes.
    EXPECT_EQ(read(kDmaSprTo, kDmaSadr), 0x10u);
    EXPECT_EQ(read(kDmaSprTo, kDmaMadr), 0x5020u);
    EXPECT_EQ(read(kDmaSprTo, kDmaQwc), 0u);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaSprTo});

    // Each direction has its own SADR, so this copy starts at 0 and not at the 0x10 left by the
    // other channel. It finds the quadword that wrapped there.
    startNormal(kDmaSprFrom, 0x6000, 1); // SADR 0: the first quadword of the scratchpad
    EXPECT_EQ(std::memcmp(rdram + 0x6000, dmaPattern(1, 2).data() + 16, 16), 0);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaSprFrom});
}

TEST_F(ScratchpadDma, InterleaveSkipsSqwcAfterEveryTqwc) {
    std::memcpy(memory.scratchpad, dmaPattern(2, 4).data(), 64);
    memory.writeIORegister(kDmaSqwc, (2u << 16) | 1u); // TQWC 2, SQWC 1
    startNormal(kDmaSprFrom, 0x8000, 4, kDmaModeInterleave << kChcrModShift);
    const std::vector<uint8_t> source = dmaPattern(2, 4);
    // Two quadwords are stored, one is skipped, and two more are stored, so RDRAM slots 2 and 5
    // are passed over. The scratchpad side is read without gaps.
    const uint32_t landed[] = {0, 1, 3, 4};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::memcmp(qword(rdram + 0x8000, landed[i]), source.data() + i * 16, 16), 0) << i;
    }
    // The skip after the last block counts too: 4 quadwords moved and 2 skipped make 6 * 16 = 96
    // bytes.
    EXPECT_EQ(read(kDmaSprFrom, kDmaMadr), 0x8000u + 96);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaSprFrom});
}

TEST_F(ScratchpadDma, InterleaveWithoutSqwcMovesNothingAndCompletes) {
    // A nonzero source byte makes an unwanted copy visible in RDRAM. Although nothing moves, the
    // channel ends as usual, with QWC at 0 and its cause raised.
    memory.scratchpad[0] = 0x77;
    startNormal(kDmaSprFrom, 0x8000, 4, kDmaModeInterleave << kChcrModShift);
    EXPECT_EQ(rdram[0x8000], 0);
    EXPECT_EQ(read(kDmaSprFrom, kDmaQwc), 0u);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaSprFrom});
}

TEST_F(ScratchpadDma, ChainModeRunsOnlyTowardsTheScratchpad) {
    startNormal(kDmaSprFrom, 0x8000, 1, kDmaModeChain << kChcrModShift);
    EXPECT_TRUE(causes().empty());
    EXPECT_NE(memory.readIORegister(base(kDmaSprFrom)) & kChcrStr, 0u); // declined: still started

    std::memcpy(rdram + 0x7000, dmaPattern(1, 1).data(), 16);
    DmaChainBuilder chain(rdram, 0x9000);
    chain.tag(kTagCnt, 1, 0, 2);
    chain.tag(kTagRef, 1, 0x7000, 0);
    const uint32_t end = chain.tag(kTagEnd, 1, 0, 3);
    memory.writeIORegister(base(kDmaSprTo) + kDmaTadr, 0x9000);
    // With QWC 1 at the start, the quadword at MADR is copied before the first tag is read. The
    // cnt tag then brings pattern 2, the ref tag the quadword at 0x7000 again, and the end tag
    // pattern 3.
    startNormal(kDmaSprTo, 0x7000, 1, kDmaModeChain << kChcrModShift); // MADR's quadword comes first
    const std::vector<uint8_t> expected[] = {dmaPattern(1, 1), dmaPattern(2, 1), dmaPattern(1, 1),
                                             dmaPattern(3, 1)};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::memcmp(qword(memory.scratchpad, i), expected[i].data(), 16), 0) << i;
    }
    // TADR stops at the end tag itself. SADR has moved by four quadwords, 0x40, which includes the
    // one copied ahead of the chain.
    EXPECT_EQ(read(kDmaSprTo, kDmaTadr), end);
    EXPECT_EQ(read(kDmaSprTo, kDmaSadr), 0x40u);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaSprTo});
}

TEST_F(ScratchpadDma, AnUnreachableNormalTransferIsDeclined) {
    // The first quadword would still fit, but the transfer is refused as a whole: no cause is
    // raised and STR stays set.
    startNormal(kDmaSprTo, kRdramSize - 16, 2); // would run past the end of RDRAM
    EXPECT_TRUE(causes().empty());
    EXPECT_NE(memory.readIORegister(base(kDmaSprTo)) & kChcrStr, 0u);
}

// Stands for the IPU: on every start it pulls as much as it is given.
struct PullingIpu final : IpuDmaTarget {
    // Must be set before a channel is started, since the hook pulls through it.
    DmaController* dma = nullptr;
    std::vector<uint8_t> pulled;
    int updates = 0;
    void ipuUpdate() override {
        ++updates;
        uint8_t q[16];
        // Pulls until the channel has nothing more to give, so one hook call can drain a whole
        // transfer.
        while (dma->ipuInputPull(q)) {
            pulled.insert(pulled.end(), q, q + 16);
        }
    }
};

TEST_F(IpuDma, InputChainCntThenEndGivesTwoQuadwordsThenCompletes) {
    DmaChainBuilder chain(rdram, 0xA000);
    chain.tag(kTagCnt, 1, 0, 1);
    chain.tag(kTagEnd, 1, 0, 2);
    memory.writeIORegister(base(kDmaIpuTo) + kDmaTadr, 0xA000);
    memory.writeIORegister(base(kDmaIpuTo), kChcrStr | (kDmaModeChain << kChcrModShift));
    uint8_t q[16];
    ASSERT_TRUE(dma.ipuInputPull(q));
    EXPECT_EQ(std::memcmp(q, dmaPattern(1, 1).data(), 16), 0);
    // One quadword has been taken and the end tag is still to come, so the channel must not report
    // completion yet. It does so with the pull that takes the last quadword, not with the failing
    // pull after it.
    EXPECT_TRUE(causes().empty());
    ASSERT_TRUE(dma.ipuInputPull(q));
    EXPECT_EQ(std::memcmp(q, dmaPattern(2, 1).data(), 16), 0);
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaIpuTo});
    EXPECT_FALSE(dma.ipuInputPull(q));
    // The upper half of CHCR holds bits 16-31 of the last tag read. The tag's id starts at bit 28,
    // which is bit 12 after the shift.
    EXPECT_EQ(memory.readIORegister(base(kDmaIpuTo)) >> 16, kTagEnd << 12);
}

TEST_F(IpuDma, AStartRunsTheIpuWhichPullsNormalModeData) {
    PullingIpu ipu;
    ipu.dma = &dma;
    dma.attachIpu(&ipu);
    std::memcpy(memory.scratchpad + 0x30, dmaPattern(5, 2).data(), 32);
    startNormal(kDmaIpuTo, 0x80000030, 0x20002); // bit 31: the scratchpad; QWC's upper half ignored
    // The start itself calls the hook, once, and by the time the write returns all the data has
    // been pulled and the cause raised.
    EXPECT_EQ(ipu.updates, 1);
    EXPECT_EQ(ipu.pulled, dmaPattern(5, 2));
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaIpuTo});
}

TEST_F(IpuDma, AChainOfEmptyTagsThatLoopsGivesUp) {
    DmaChainBuilder chain(rdram, 0xA000);
    // The tag carries no data and points to itself, so a pull that searched on for a quadword
    // would not return. It has to give up, report no data and end the channel, after which further
    // pulls fail too.
    chain.tag(kTagNext, 0, 0xA000, 0);
    memory.writeIORegister(base(kDmaIpuTo) + kDmaTadr, 0xA000);
    memory.writeIORegister(base(kDmaIpuTo), kChcrStr | (kDmaModeChain << kChcrModShift));
    uint8_t q[16];
    EXPECT_FALSE(dma.ipuInputPull(q));
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaIpuTo});
    EXPECT_FALSE(dma.ipuInputPull(q));
}

TEST_F(IpuDma, OutputStoresUntilQwcRunsOut) {
    const std::vector<uint8_t> q = dmaPattern(6, 2);
    memory.writeIORegister(base(kDmaIpuFrom), kChcrStr); // QWC 0: the first push completes
    EXPECT_FALSE(dma.ipuOutputPush(q.data()));
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaIpuFrom});
    // The push before ended the channel, so this one finds it stopped.
    EXPECT_FALSE(dma.ipuOutputPush(q.data()));

    memory.writeIORegister(base(kDmaIpuFrom) + kDmaMadr, 0xB000);
    memory.writeIORegister(base(kDmaIpuFrom) + kDmaQwc, 2);
    memory.writeIORegister(base(kDmaIpuFrom), kChcrStr);
    EXPECT_TRUE(dma.ipuOutputPush(q.data()));
    EXPECT_TRUE(causes().empty());
    // The push that brings QWC to 0 still stores its quadword and returns true, and it raises the
    // cause in the same call.
    EXPECT_TRUE(dma.ipuOutputPush(q.data() + 16));
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaIpuFrom});
    EXPECT_EQ(std::memcmp(rdram + 0xB000, q.data(), 32), 0);
    EXPECT_EQ(read(kDmaIpuFrom, kDmaMadr), 0xB020u);

    memory.writeIORegister(base(kDmaIpuFrom) + kDmaMadr, 0x1FFFFFF0); // past the last quadword
    memory.writeIORegister(base(kDmaIpuFrom) + kDmaQwc, 1);
    memory.writeIORegister(base(kDmaIpuFrom), kChcrStr);
    // The quadword has nowhere to go, so the push reports failure, but the channel still completes
    // and raises its cause.
    EXPECT_FALSE(dma.ipuOutputPush(q.data()));
    EXPECT_EQ(causes(), std::vector<uint32_t>{kDmaIpuFrom});
}

} // namespace
} // namespace nxr::test
