// The GS front end inside the runtime: it is the sink of the GIF paths, writes the privileged
// registers of memory, is the present loop's picture source, and a SIGNAL runs the guest's GS
// interrupt handlers through the kernel (here those of the DMA test program, whose first handler
// starts more DMA from inside the transfer).

#include <gtest/gtest.h>

#include <cstring>

#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/support/DmaChainBuilder.h"
#include "tests/support/FakeEeKernelHost.h"
#include "tests/support/GifPacketBuilder.h"
#include "tests/support/GuestElfImage.h"
#include "tests/support/GuestExitSeen.h"

namespace nxr::translated::dma_guest {
size_t registerGuestFunctions();
}

namespace nxr::test {
namespace {

class GsInRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.memory.initialize(kRdramSize));
        ASSERT_TRUE(runtime.syncCoreSubsystems());
        rdram = runtime.memory.rdram;
    }
    void TearDown() override { runtime.dma.vif1Worker().shutdown(); }

    PS2Runtime runtime;
    uint8_t* rdram = nullptr;
};

TEST_F(GsInRuntime, PathThreePacketsReachTheRegistersAndThePrivilegedRegistersOfMemory) {
    EXPECT_EQ(runtime.displayFrameSource.load(), &runtime.gsFrames);
    GifPacketBuilder p;
    p.adTag({{kGsFrame1, 0x21}, {kGsDispFb1, 0x1234}, {kGsFinish, 0}, {kGsLabel, 0xFFFFFFFF'0000ABCDull}});
    runtime.dma.gif().submitGifPacket(3, p.bytes().data(), static_cast<uint32_t>(p.size()), true, false);
    EXPECT_EQ(runtime.gs.registers().context[0].fbp, 0x21u);
    EXPECT_EQ(runtime.memory.gsRegisters.dispfb1, 0x1234u);
    EXPECT_EQ(runtime.memory.gsRegisters.csr.load() & kGsCsrFinish, kGsCsrFinish);
    EXPECT_EQ(runtime.memory.gsRegisters.siglblid >> 32, 0xABCDu);
    // A guest read of CSR sees the FINISH the packet raised.
    EXPECT_EQ(runtime.memory.read64(kGsPrivBase + 0x1000) & kGsCsrFinish, kGsCsrFinish);
}

#ifdef DMA_GUEST_ELF
TEST_F(GsInRuntime, ASignalInAGifChainRunsTheGuestsGsHandlerBeforeTheWriteReturns) {
    const gen::ElfImage image = gen::ElfImage::fromFile(DMA_GUEST_ELF);
    FakeClock clock;
    ASSERT_NO_FATAL_FAILURE(
        startTranslatedGuest(runtime, image, translated::dma_guest::registerGuestFunctions, clock));
    // The first chain carries a SIGNAL; the handler's own chain and VIF1 chain carry plain data.
    GifPacketBuilder signal;
    signal.adTag({{kGsSignal, 0x0000FFFF'00005A5Aull}});
    std::memcpy(rdram + guestSymbol(image, "gif_chain_a") + 16, signal.bytes().data(), 32);
    std::memcpy(rdram + guestSymbol(image, "gif_chain_b") + 16, dmaPattern(2, 1).data(), 16);

    const uint64_t served = RuntimeCounters[kCounterGsSignalsServed].load();
    const std::string log = runGuestMain(runtime, image);
    ASSERT_TRUE(GuestExitSeen::exited) << log;
    uint32_t signals;
    std::memcpy(&signals, rdram + guestSymbol(image, "gs_signals"), 4);
    EXPECT_EQ(signals, 1u) << log;
    EXPECT_EQ(RuntimeCounters[kCounterGsSignalsServed].load(), served + 1);
    EXPECT_EQ(runtime.memory.gsRegisters.siglblid & 0xFFFFFFFFu, 0x5A5Au);
    EXPECT_EQ(runtime.memory.gsRegisters.csr.load() & kGsCsrSignal, kGsCsrSignal);
}
#endif

} // namespace
} // namespace nxr::test
