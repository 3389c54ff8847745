// A translated guest program drives the DMA controller through its registers in the real runtime
// and kernel: chain and normal transfers reach the GIF and VIF1, their completions run the guest's
// DMAC handlers, and a GS SIGNAL handler that starts DMA from inside a transfer gets its data
// delivered before its completion is raised.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/support/DmaChainBuilder.h"
#include "tests/support/FakeEeKernelHost.h"
#include "tests/support/GuestElfImage.h"
#include "tests/support/RecordingGifSink.h"

namespace nxr::translated::dma_guest {
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

using test::dmaPattern;

struct RecordingVif final : VifCodeConsumer {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> vif1;
    void processVif0Codes(const uint8_t*, uint32_t) override {}
    void processVif1Codes(const uint8_t* data, uint32_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        vif1.emplace_back(data, data + size);
    }
};

struct ExitSeen {
    static inline bool exited = false;
    static inline int32_t value = 0;
    static void exitStub(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
        exited = true;
        value = static_cast<int32_t>(ctx->gpr32(kRegV0)); // returned to exit by main
        runtime->eeKernel()->requestStop();
        ctx->pc = 0;
    }
};

class DmaGuestProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.memory.initialize(kRdramSize));
        ASSERT_TRUE(runtime.syncCoreSubsystems());
        rdram = runtime.memory.rdram;
        test::loadGuestSegments(image, rdram);
        ASSERT_EQ(translated::dma_guest::registerGuestFunctions(), 0u);
        ASSERT_TRUE(runtime.registerGuestFunction(symbol("exit"), &ExitSeen::exitStub));
        runtime.eeKernel()->setClock(&clock);
        runtime.gifQueue.bind(&gs);
        runtime.dma.attachVifConsumer(&vif);
        ExitSeen::exited = false;
    }
    void TearDown() override { runtime.dma.vif1Worker().shutdown(); }

    uint32_t symbol(const std::string& name) const { return test::guestSymbol(image, name); }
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
    fill("gif_chain_a", 16, dmaPattern(1, 2));
    fill("gif_chain_b", 16, dmaPattern(2, 1));
    fill("vif1_chain", 16, dmaPattern(3, 2));
    fill("vif1_data", 0, dmaPattern(4, 2));
    // Stands for a SIGNAL in every packet: the guest's GS handlers run while the GS takes it in.
    gs.onPacket = [&](const uint8_t*, uint32_t) {
        runtime.eeKernel()->runInterruptHandlersNow(0, 0);
        runtime.dma.applyGifPacketPatches();
    };

    R5900Context boot;
    boot.pc = symbol("main");
    boot.setGpr32(kRegGp, symbol("_gp"));
    boot.setGpr32(kRegSp, 0x1FFFF00);
    boot.setGpr32(kRegRa, symbol("exit"));
    testing::internal::CaptureStderr();
    runtime.eeKernel()->reset(rdram, boot);
    runtime.eeKernel()->runScheduler();
    const std::string log = testing::internal::GetCapturedStderr();
    runtime.dma.vif1Worker().waitForVif1Thread(Vif1WaitReason::GsAccess);

    ASSERT_TRUE(ExitSeen::exited) << log;
    ASSERT_EQ(gs.packets.size(), 2u) << log;
    EXPECT_EQ(gs.packets[0], dmaPattern(1, 2));
    EXPECT_EQ(gs.packets[1], dmaPattern(2, 1));
    ASSERT_EQ(vif.vif1.size(), 2u);
    EXPECT_EQ(vif.vif1[0], dmaPattern(3, 2));
    EXPECT_EQ(vif.vif1[1], dmaPattern(4, 2));
    EXPECT_EQ(word("gs_signals"), 2u);
    EXPECT_EQ(word("gif_chcr_in_signal") & 0x100u, 0x100u) << "busy until its own data is out";
    EXPECT_EQ(word("gif_done"), 2u);
    EXPECT_EQ(word("vif1_done"), 2u);
    EXPECT_EQ(word("dstat_at_end") & 0x3FF, 0x6u);
    EXPECT_EQ(ExitSeen::value & 0x3FF, 0) << "the guest cleared D_STAT by writing ones";
    EXPECT_EQ(log.find("[Syscall TODO]"), std::string::npos) << log;
}

} // namespace
} // namespace nxr
