// The DMA trace lines (start, chain, SPR tag, VIF1 TADR), with all four switches set for this whole
// process by the test's environment: their text, the starts they leave out and their line budgets.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "tests/dma/DmaFixture.h"

namespace nxr::test {
namespace {

// Two chains that the start line leaves out (the game restarts them every frame).
constexpr uint32_t kQuietChainA = 0x0081F450;
constexpr uint32_t kQuietChainB = 0x0081F660;

class DmaTraceLines : public DmaTest {
protected:
    DmaTraceLines() {
        DmaChainBuilder a(rdram, kQuietChainA);
        a.tag(kTagCnt, 2, 0, 1);
        a.tag(kTagEnd, 1, 0, 2);
        DmaChainBuilder b(rdram, kQuietChainB);
        b.tag(kTagEnd, 1, 0, 3);
        DmaChainBuilder spr(rdram, 0x10000);
        spr.rawTag(dmaTagWord(kTagRefe, 2, 0x4100) | (1ull << 63));
        dma.attachVifConsumer(nullptr); // thousands of transfers: nothing needs to keep them
    }
    void at(uint64_t vblank) { memory.gsRegisters.vblankCount = vblank; }
};

std::vector<std::string> linesStartingWith(const std::string& log, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The rows run in this order, each in full: a row's starts may also reach the lines of the rows
// before it, whose budgets are spent by then, but never those of the rows after it.
TEST_F(DmaTraceLines, EachLineHasItsTextItsGateAndItsBudget) {
    for (const char* name :
         {"NXR_DMA_START_LOG", "NXR_DMA_CHAIN_LOG", "NXR_DMA_SPR_LOG", "NXR_VIF1_TADR_LOG"}) {
        ASSERT_NE(std::getenv(name), nullptr) << name << " is set by the test's environment";
    }
    struct Row {
        const char* prefix;
        uint32_t budget;               // lines per process
        std::function<void()> leftOut; // starts that must print none of the row's lines
        std::function<void()> logged;  // a start that prints one
        const char* first;             // the line the first `logged` prints
    };
    const Row rows[] = {
        {"[dma chain]", 3000,
         [&] {
             at(8099);
             startChain(kDmaGif, kQuietChainA);
         },
         [&] {
             at(8100);
             startChain(kDmaGif, kQuietChainA);
         },
         "[dma chain] vb=8100 ch=1000a000 tags=2 bytes=48 last tag id=7 irq=0 tie=0 next tadr=0081f480 "
         "asp=0"},
        {"[dma start]", 3000,
         [&] {
             at(8099);
             startNormal(kDmaVif0, 0x2000, 1);
             at(8100);
             startChain(kDmaVif0, kQuietChainA);
             startChain(kDmaGif, kQuietChainB);
         },
         [&] {
             at(8100);
             memory.writeIORegister(base(kDmaVif0) + kDmaTadr, 0x1230);
             startNormal(kDmaVif0, 0x2000, 3, kChcrTie);
         },
         "[dma start] vb=8100 ch=10008000 mode=0 madr=00002000 qwc=3 tadr=00001230 chcr=00000181"},
        {"[dma] chain tag", 50, [] {},
         [&] {
             at(0);
             startChain(kDmaGif, 0x10000);
         },
         "[dma] chain tag 00010000 id=0 qwc=2 addr=00004100 has SPR set (channel 1000a000)"},
        {"[vif1 tadr]", 20000,
         [&] {
             at(8999);
             startChain(kDmaVif1, kQuietChainB);
             at(9000);
             startChain(kDmaVif0, kQuietChainB);
         },
         [&] {
             at(9000);
             startChain(kDmaVif1, kQuietChainB);
         },
         "[vif1 tadr] vb=9000 tadr=0081f660 chcr=00000105"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prefix);
        testing::internal::CaptureStderr();
        row.leftOut();
        const std::string quiet = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(linesStartingWith(quiet, row.prefix).empty()) << quiet;

        testing::internal::CaptureStderr();
        for (uint32_t i = 0; i <= row.budget; ++i) {
            row.logged();
        }
        const std::vector<std::string> lines =
            linesStartingWith(testing::internal::GetCapturedStderr(), row.prefix);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), row.first);
        EXPECT_EQ(lines.size(), row.budget) << "one start more than the budget";
        causes();
    }
}

} // namespace
} // namespace nxr::test
