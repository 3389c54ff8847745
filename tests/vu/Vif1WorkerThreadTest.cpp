// VIF1 streams on the VIF1 worker thread, started by DMA: their GIF packets and path-3 mask changes
// reach the game thread in order, and VU1 memory holds their data once the worker is idle.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nxrRuntime/memory/DmaRegisters.h"
#include "tests/support/GifPacketBuilder.h"
#include "tests/vu/VifTestRig.h"

namespace nxr::test {
namespace {

// Runs the same two DMA transfers with the worker off and on and expects identical results. The
// first stream masks path 3, writes VU1 data, starts twice and draws; the second only lifts the
// mask. Between them a path 3 packet is submitted, so it must wait and come out behind the drawn
// one. Each transfer is followed by a wait, because mask, packets and memory are read only once
// the worker has caught up.
TEST(Vif1OnTheWorker, DmaStreamsLandInOrderOnTheGameThread) {
    for (const Vif1ThreadMode mode : {Vif1ThreadMode::Off, Vif1ThreadMode::On}) {
        SCOPED_TRACE(mode == Vif1ThreadMode::On ? "worker" : "game thread");
        VifTestRig rig(mode);
        const std::vector<uint8_t> drawn = GifPacketBuilder().adTag({{0x00, 5}}, {.eop = true}).bytes();
        const std::vector<uint8_t> held = GifPacketBuilder().adTag({{0x00, 6}}, {.eop = true}).bytes();
        std::vector<uint32_t> tops;
        rig.vif.vif1.setStartHooks({[&](uint32_t, uint32_t top, uint32_t) { tops.push_back(top); }, nullptr});

        VifStreamBuilder s;
        // BASE is 0, so the two starts take TOP 0 and then 0x80.
        s.code(0x06, 0, 0x8000) // path 3 masked
            .code(VifStreamBuilder::unpackCommand(4, 32), 1, 0x20)
            .raw({1, 2, 3, 4})
            .code(0x02, 0, 0x80)
            .code(0x14)
            .code(0x14)
            .alignForData()
            .code(0x50, 0, static_cast<uint32_t>(drawn.size() / 16))
            .data(drawn)
            .padToQuadword();
        VifStreamBuilder unmask;
        unmask.code(0x06, 0, 0).padToQuadword();

        uint8_t* rdram = rig.memory.rdram;
        std::memcpy(rdram + 0x1000, s.words.data(), s.size());
        std::memcpy(rdram + 0x2000, unmask.words.data(), unmask.size());
        const auto startVif1 = [&](uint32_t madr, uint32_t bytes) {
            const uint32_t base = kDmaChannelBases[kDmaVif1];
            rig.memory.writeIORegister(base + kDmaMadr, madr);
            // The length is given in whole quadwords, so both streams are padded; a remainder
            // would be cut off.
            rig.memory.writeIORegister(base + kDmaQwc, bytes / 16);
            // CHCR goes last: its start bit sets the transfer going, with the address and count
            // already in place.
            rig.memory.writeIORegister(base + kDmaChcr, kChcrStr | kChcrDir);
        };
        startVif1(0x1000, s.size());
        // Without this wait the packet below could be submitted before the mask is in force.
        rig.dma.vif1Worker().waitForVif1Thread(Vif1WaitReason::GsAccess);
        EXPECT_TRUE(rig.memory.path3Masked);
        rig.dma.gif().submitGifPacket(3, held.data(), static_cast<uint32_t>(held.size()), true, false);
        startVif1(0x2000, unmask.size());
        rig.dma.vif1Worker().waitForVif1Thread(Vif1WaitReason::GsAccess);

        EXPECT_FALSE(rig.memory.path3Masked);
        EXPECT_EQ(rig.sink.packets, (std::vector<std::vector<uint8_t>>{drawn, held}));
        EXPECT_EQ(rig.vu1Quad(0x20), (Quad{1, 2, 3, 4}));
        EXPECT_EQ(tops, (std::vector<uint32_t>{0, 0x80}));
        // The worker is stopped while tops, which the hook refers to, still exists.
        rig.dma.vif1Worker().shutdown();
    }
}

} // namespace
} // namespace nxr::test
