// The window's present loop captures on the main thread while the game thread sends packets and
// transfers to the same front end and its software backend.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nxrRuntime/gs/GSState.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "tests/support/GifPacketBuilder.h"

namespace nxr::test {
namespace {

TEST(GsThreads, PresentingRunsBesidePacketsAndTransfers) {
    std::vector<uint8_t> vram(kVramSize, 0);
    GsPrivilegedRegisters privileged;
    GSState gs;
    gs.attachMemory(vram.data(), kVramSize, &privileged);
    // Circuit 1 on, 640 x 448: every capture composes a picture out of the memory being drawn.
    privileged.pmode = 1;
    privileged.display1 = uint64_t{2559} << 32 | uint64_t{447} << 44 | uint64_t{3} << 23;

    std::atomic<bool> done{false};
    std::atomic<uint32_t> pictures{0};
    std::thread presenter([&] {
        std::vector<uint8_t> out;
        uint32_t width = 0, height = 0;
        do {
            gs.refreshDisplay();
            pictures += gs.copyDisplayFrame(out, width, height) ? 1 : 0;
        } while (!done.load());
    });
    GifPacketBuilder p;
    p.adTag({{kGsPrim, 6},
             {kGsXyz2, xyz(0, 0, 0)},
             {kGsXyz2, xyz(8, 8, 0)},
             {kGsDispFb1, 1},
             {kGsBitBltBuf, uint64_t{0x100} << 32 | uint64_t{1} << 48},
             {kGsTrxPos, 0},
             {kGsTrxReg, uint64_t{1} << 32 | 4},
             {kGsTrxDir, 0}});
    p.image(1).imageData(1);
    for (int i = 0; i < 2000; ++i) {
        gs.processGifPacket(p.bytes().data(), static_cast<uint32_t>(p.size()));
        gs.onVblank();
    }
    done.store(true);
    presenter.join();
    EXPECT_EQ(gs.registers().transfer.dbp, 0x100u);
    EXPECT_GT(pictures.load(), 0u);
}

} // namespace
} // namespace nxr::test
