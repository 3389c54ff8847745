// A translated guest program drives the DMA controller through its registers in the real runtime
// and kernel: chain and normal transfers reach the GIF and VIF1, their completions run the guest's
// DMAC handlers, and a GS SIGNAL handler that starts DMA from inside a transfer gets its data
// delivered before its completion is raised.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/memory/DmaRegisters.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/support/DmaChainBuilder.h"
#include "tests/support/FakeEeKernelHost.h"
#include "tests/support/GuestElfImage.h"
#include "tests/support/GuestExitSeen.h"
#include "tests/support/GuestRunLoop.h"
#include "tests/support/RecordingGifSink.h"

namespace nxr::translated::dma_guest {
// Declared by hand, as no header included here offers it. SetUp passes it to startTranslatedGuest.
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

using test::appendBytes;
using test::DmaChainBuilder;
using test::dmaPattern;

// Keeps VIF1 packets and drops VIF0 codes, which no test here starts. The lock covers writes from
// the worker; the tests read vif1 without it, so they must wait for the worker first.
struct RecordingVif final : VifCodeConsumer {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> vif1;
    void processVif0Codes(const uint8_t*, uint32_t) override {}
    void processVif1Codes(const uint8_t* data, uint32_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        vif1.emplace_back(data, data + size);
    }
};

class DmaGuestProgram : public ::testing::Test {
protected:
    // Memory has to be initialized before its RDRAM pointer is taken. The GS recorder is bound to
    // the runtime's packet queue, so GIF packets take the queued route rather than going straight
    // to a sink.
    void SetUp() override {
        ASSERT_TRUE(runtime.memory.initialize(kRdramSize));
        ASSERT_TRUE(runtime.syncCoreSubsystems());
        rdram = runtime.memory.rdram;
        ASSERT_NO_FATAL_FAILURE(
            test::startTranslatedGuest(runtime, image, translated::dma_guest::registerGuestFunctions, clock));
        runtime.gifQueue.bind(&gs);
        runtime.dma.attachVifConsumer(&vif);
    }
    // Members are destroyed in reverse order, so vif goes before runtime. The worker has to be
    // stopped first, or it could still deliver into a recorder that is gone.
    void TearDown() override { runtime.dma.vif1Worker().shutdown(); }

    uint32_t symbol(const std::string& name) const { return test::guestSymbol(image, name); }
    // Uses the symbol's address directly as an offset into RDRAM, so it suits only symbols linked
    // at plain physical addresses, not at a mirror or kernel segment.
    uint32_t word(const std::string& name) const {
        uint32_t w;
        std::memcpy(&w, rdram + symbol(name), 4);
        return w;
    }
    void fill(const std::string& name, uint32_t offset, const std::vector<uint8_t>& bytes) {
        std::memcpy(rdram + symbol(name) + offset, bytes.data(), bytes.size());
    }

    PS2Runtime runtime;
    uint8_t* rdram = nullptr;
    gen::ElfImage image = gen::ElfImage::fromFile(DMA_GUEST_ELF);
    test::FakeClock clock;
    test::RecordingGifSink gs;
    RecordingVif vif;
};

TEST_F(DmaGuestProgram, TransfersStartedByStoresReachTheirSinksAndRunTheDmacHandlers) {
    // Offset 16 skips the chain's first tag and fills the data behind it. vif1_data is sent
    // without a tag, so it is filled from 0.
    fill("gif_chain_a", 16, dmaPattern(1, 2));
    fill("gif_chain_b", 16, dmaPattern(2, 1));
    fill("vif1_chain", 16, dmaPattern(3, 2));
    fill("vif1_data", 0, dmaPattern(4, 2));
    // Stands for a SIGNAL in every packet: the guest's GS handlers run while the GS takes it in.
    gs.onPacket = [&](const uint8_t*, uint32_t) {
        // Runs the guest's handlers while the packet is still being delivered, so any DMA they
        // start is nested in this transfer. The patches come after them, to carry their writes
        // into the packet.
        runtime.eeKernel()->runInterruptHandlersNow(0, 0);
        runtime.dma.applyGifPacketPatches();
    };

    const std::string log = test::runGuestMain(runtime, image);
    // VIF1 data may still be with the worker when the guest's main has ended; without this wait
    // the sizes checked below could be too small.
    runtime.dma.vif1Worker().waitForVif1Thread(Vif1WaitReason::GsAccess);

    ASSERT_TRUE(test::GuestExitSeen::exited) << log;
    ASSERT_EQ(gs.packets.size(), 2u) << log;
    EXPECT_EQ(gs.packets[0], dmaPattern(1, 2));
    EXPECT_EQ(gs.packets[1], dmaPattern(2, 1));
    ASSERT_EQ(vif.vif1.size(), 2u);
    EXPECT_EQ(vif.vif1[0], dmaPattern(3, 2));
    EXPECT_EQ(vif.vif1[1], dmaPattern(4, 2));
    EXPECT_EQ(word("gs_signals"), 2u);
    // Bit 0x100 of CHCR is STR. The guest stored the register's value from inside its handler,
    // which is the only moment the nested state can be seen.
    EXPECT_EQ(word("gif_chcr_in_signal") & 0x100u, 0x100u) << "busy until its own data is out";
    EXPECT_EQ(word("gif_done"), 2u);
    EXPECT_EQ(word("vif1_done"), 2u);
    // 0x6 is bits 1 and 2, the channels VIF1 and GIF. No other channel may have completed.
    EXPECT_EQ(word("dstat_at_end") & 0x3FF, 0x6u);
    EXPECT_EQ(test::GuestExitSeen::value & 0x3FF, 0) << "the guest cleared D_STAT by writing ones";
    EXPECT_EQ(log.find("[Syscall TODO]"), std::string::npos) << log;
}

// One start at a time, each made by the translated store of a guest function: every tag kind, the
// call stack, TTE, IRQ with TIE, the SPR bit, a looping chain and a normal transfer.
TEST_F(DmaGuestProgram, EveryKindOfStartWorksFromATranslatedStore) {
    constexpr uint32_t kChain = 0x300000, kSub = 0x310000, kRef = 0x320000;
    // 0x105 is STR (0x100), chain mode (1 in the mode field, 0x4) and the direction from memory
    // (0x1). 0x101 is the same in normal mode.
    constexpr uint32_t kChainChcr = 0x105, kNormalChcr = 0x101;
    auto concat = [](std::initializer_list<uint8_t> seeds) {
        std::vector<uint8_t> bytes;
        for (uint8_t seed : seeds) {
            appendBytes(bytes, dmaPattern(seed, 1));
        }
        return bytes;
    };
    // All eight bytes are equal, so they match the tag's upper half 0xC0C0C0C0C0C0C0C0 in any byte
    // order.
    std::vector<uint8_t> codes(8, 0xC0);
    struct Case {
        const char* name;
        uint32_t channel;
        uint32_t chcr;
        // Writes the chain (or the data) and answers the bytes that must arrive.
        std::function<std::vector<uint8_t>(DmaChainBuilder&)> build;
    };
    const Case cases[] = {
        {"cnt, end", kDmaGif, kChainChcr,
         [&](DmaChainBuilder& c) {
             c.tag(kTagCnt, 1, 0, 1);
             c.tag(kTagEnd, 1, 0, 2);
             return concat({1, 2});
         }},
        {"next, ref, refs, refe", kDmaVif1, kChainChcr,
         [&](DmaChainBuilder& c) {
             // The quadword behind next comes first, then the three ref kinds read kRef, kRef + 16
             // and kRef + 32 in turn. Only refe ends the chain.
             c.tag(kTagNext, 1, kSub, 3);
             c.moveTo(kSub);
             c.tag(kTagRef, 1, kRef, 0);
             c.tag(kTagRefs, 1, kRef + 16, 0);
             c.tag(kTagRefe, 1, kRef + 32, 0);
             c.moveTo(kRef);
             c.data(1, 5);
             c.data(1, 6);
             c.data(1, 7);
             return concat({3, 5, 6, 7});
         }},
        {"call x3, ret x3", kDmaGif, kChainChcr,
         [&](DmaChainBuilder& c) {
             c.tag(kTagCall, 1, kSub, 1);
             c.tag(kTagRet, 1, 0, 6);
             c.moveTo(kSub);
             c.tag(kTagCall, 1, kSub + 0x100, 2);
             c.tag(kTagRet, 1, 0, 5);
             c.moveTo(kSub + 0x100);
             // The third call finds both stack entries taken and pushes nothing, so the ret at
             // kSub + 0x200 goes to kSub + 32 (seed 5), and the next one to kChain + 32 (seed 6),
             // which ends the chain.
             c.tag(kTagCall, 1, kSub + 0x200, 3);
             c.moveTo(kSub + 0x200);
             c.tag(kTagRet, 1, 0, 4);
             return concat({1, 2, 3, 4, 5, 6});
         }},
        {"TTE on VIF1", kDmaVif1, kChainChcr | kChcrTte,
         [&](DmaChainBuilder& c) {
             c.tag(kTagEnd, 1, 0, 1, false, 0xC0C0C0C0C0C0C0C0ull);
             std::vector<uint8_t> bytes = codes;
             appendBytes(bytes, dmaPattern(1, 1));
             return bytes;
         }},
        {"TTE on GIF", kDmaGif, kChainChcr | kChcrTte,
         [&](DmaChainBuilder& c) {
             c.tag(kTagEnd, 1, 0, 1, false, 0xC0C0C0C0C0C0C0C0ull);
             return concat({1});
         }},
        {"IRQ without TIE", kDmaVif1, kChainChcr,
         [&](DmaChainBuilder& c) {
             c.tag(kTagCnt, 1, 0, 1, true);
             c.tag(kTagEnd, 1, 0, 2);
             return concat({1, 2});
         }},
        {"IRQ with TIE", kDmaVif1, kChainChcr | kChcrTie,
         [&](DmaChainBuilder& c) {
             c.tag(kTagCnt, 1, 0, 1, true);
             c.tag(kTagEnd, 1, 0, 2);
             return concat({1});
         }},
        {"SPR bit", kDmaGif, kChainChcr,
         [&](DmaChainBuilder& c) {
             std::memcpy(runtime.memory.scratchpad + 0x40, dmaPattern(9, 1).data(), 16);
             c.rawTag(dmaTagWord(kTagRefe, 1, 0x40) | (1ull << 63));
             return concat({9});
         }},
        {"a loop of empty tags", kDmaVif1, kChainChcr,
         [&](DmaChainBuilder& c) {
             // The tag points to itself and has no data, so the walk stops only at its limit on
             // tags. The empty answer tells the loop below to expect no packet but still a
             // completion.
             c.tag(kTagNext, 0, kChain, 0);
             return std::vector<uint8_t>{};
         }},
        {"normal", kDmaVif1, kNormalChcr,
         [&](DmaChainBuilder& c) {
             c.data(2, 8);
             return dmaPattern(8, 2);
         }},
    };
    R5900Context ctx;
    // The stack starts 256 bytes below the 32 MiB mark, far above the chains, so guest stores to
    // it cannot touch them.
    ctx.setGpr32(kRegSp, 0x1FFFF00);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gs.packets.clear();
        vif.vif1.clear();
        DmaChainBuilder chain(rdram, kChain);
        const std::vector<uint8_t> expected = c.build(chain);
        const uint32_t base = kDmaChannelBases[c.channel];
        const bool normal = c.chcr == kNormalChcr;
        ctx.setGpr32(kRegA0, base);
        ctx.setGpr32(kRegA1, kChain);
        // The two guest functions differ in their third argument: start_normal takes the count
        // there, 2 to match the data of the normal case, while start_chain takes CHCR. The fourth
        // holds CHCR in both cases.
        ctx.setGpr32(kRegA2, normal ? 2 : c.chcr);
        ctx.setGpr32(kRegA3, c.chcr);
        ctx.setGpr32(kRegRa, 0);
        ctx.pc = symbol(normal ? "start_normal" : "start_chain");
        ASSERT_EQ(test::runGuestUntilReturn(runtime, rdram, ctx).outcome, test::GuestRunOutcome::Returned);
        // Needed before vif.vif1 is read, since VIF1 data may be handed over on the worker after
        // the guest function has returned.
        runtime.dma.vif1Worker().waitForVif1Thread(Vif1WaitReason::GsAccess);
        const std::vector<std::vector<uint8_t>>& got = c.channel == kDmaGif ? gs.packets : vif.vif1;
        if (expected.empty()) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], expected);
        }
        // Taking the completions also empties the list, so each case must find exactly its own
        // channel. This holds for the loop of empty tags too.
        EXPECT_EQ(runtime.memory.takePendingDmaInterrupts(), std::vector<uint32_t>{c.channel});
        // Reads CHCR at its guest address through the memory map, as a guest load would, to see
        // that the channel is idle again.
        EXPECT_EQ(runtime.memory.read32(base) & kChcrStr, 0u);
    }
}

} // namespace
} // namespace nxr
