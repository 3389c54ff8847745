// The runtime's binding of the vector units: VIF streams from the FIFOs and from DMA (on the VIF1
// worker) load VU memory, and MSCAL runs VU1, whose XGKICK packet reaches the GIF packet queue.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/support/GifPacketBuilder.h"
#include "tests/support/RecordingGifSink.h"
#include "tests/support/RuntimeVif1Dma.h"
#include "tests/support/VifStreamBuilder.h"
#include "tests/support/VuAssembler.h"

namespace nxr::test {
namespace {

// The stream that loads a VU1 program and, when given, a packet at data quadword 0, then starts
// the program.
VifStreamBuilder programStream(const char* source, const std::vector<uint8_t>& packet = {}) {
    std::vector<uint32_t> program;
    for (const VuAsmPair& p : assembleVu(source)) {
        program.insert(program.end(), {p.lower, p.upper});
    }
    VifStreamBuilder s;
    s.code(0x4A, static_cast<uint32_t>(program.size() / 2), 0).raw(program);
    if (!packet.empty()) {
        s.code(VifStreamBuilder::unpackCommand(4, 32), static_cast<uint32_t>(packet.size() / 16), 0)
            .data(packet);
    }
    s.code(0x14, 0, 0).padToQuadword();
    return s;
}

// A VU1 program that kicks the packet at data quadword 0, with the packet.
VifStreamBuilder kickStream(const std::vector<uint8_t>& packet) {
    return programStream("nop | xgkick vi0\nnop | nop [e]\nnop | nop\n", packet);
}

class VectorUnitBinding : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rt.memory.initialize(kRdramSize));
        ASSERT_TRUE(rt.syncCoreSubsystems());
        rt.gifQueue.bind(&sink);
    }
    void TearDown() override { rt.dma.vif1Worker().shutdown(); }

    PS2Runtime rt;
    RecordingGifSink sink;
    const std::vector<uint8_t> packet = GifPacketBuilder().adTag({{0x00, 0x1234}}, {.eop = true}).bytes();
};

// One store to each FIFO: the program and the packet are put in place directly, and the VIF1 store
// carries only the start.
TEST_F(VectorUnitBinding, FifoStoresRunVifCodesAndStartVu1) {
    const uint64_t calls = RuntimeCounters[kCounterVu1Calls].load();
    storeVuProgram(assembleVu("nop | xgkick vi0\nnop | nop [e]\nnop | nop\n"), rt.memory.vu1MicroMemory);
    std::memcpy(rt.memory.vu1DataMemory, packet.data(), packet.size());
    VifStreamBuilder vif1;
    vif1.code(0x14, 0, 0).padToQuadword();
    rt.memory.write128(0x10005000, reinterpret_cast<const uint8_t*>(vif1.words.data()));
    rt.gifQueue.flush();
    EXPECT_EQ(RuntimeCounters[kCounterVu1Calls].load() - calls, 1u);
    EXPECT_EQ(sink.packets, (std::vector<std::vector<uint8_t>>{packet}));

    VifStreamBuilder vif0;
    vif0.code(VifStreamBuilder::unpackCommand(1, 32), 1, 0x10).raw({0x77}).padToQuadword();
    rt.memory.write128(0x10004000, reinterpret_cast<const uint8_t*>(vif0.words.data()));
    uint32_t word;
    std::memcpy(&word, rt.memory.vu0DataMemory + 0x10 * 16 + 12, 4);
    EXPECT_EQ(word, 0x77u);
}

// The VIF1 FIFO is a stream: an MPG and an UNPACK stored 16 bytes at a time wait for the stores
// that bring the rest of their data, and the program they load then kicks the packet they unpack.
TEST_F(VectorUnitBinding, Vif1FifoStoresCarryACodeIntoTheNextStores) {
    const std::vector<uint8_t> bytes = kickStream(packet).bytes();
    for (size_t at = 0; at < bytes.size(); at += 16) {
        rt.memory.write128(0x10005000, bytes.data() + at);
    }
    rt.gifQueue.flush();
    EXPECT_EQ(sink.packets, (std::vector<std::vector<uint8_t>>{packet}));
}

// The VIF0 FIFO is a stream too: an UNPACK stored a quadword at a time lands once its data is in.
TEST_F(VectorUnitBinding, Vif0FifoStoresCarryAnUnpackIntoTheNextStores) {
    VifStreamBuilder vif0;
    vif0.code(VifStreamBuilder::unpackCommand(4, 32), 3, 0x20)
        .raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        .padToQuadword();
    for (size_t at = 0; at < vif0.words.size(); at += 4) {
        rt.memory.write128(0x10004000, reinterpret_cast<const uint8_t*>(vif0.words.data() + at));
    }
    uint32_t words[12];
    std::memcpy(words, rt.memory.vu0DataMemory + 0x20 * 16, sizeof(words));
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(words[i], i + 1) << i;
    }
}

TEST_F(VectorUnitBinding, DmaStreamsRunOnTheVif1Worker) {
    const VifStreamBuilder vif1 = kickStream(packet);
    sendVif1Dma(rt, vif1);
    EXPECT_EQ(sink.packets, (std::vector<std::vector<uint8_t>>{packet}));
    EXPECT_EQ(std::memcmp(rt.memory.vu1DataMemory, packet.data(), packet.size()), 0);
}

// VPU-STAT's VU1 stop bits (9 D, 10 T) follow each VU1 run, whether VIF1 ran it on the worker (the
// bits come back with the item's results) or on the game thread from a FIFO store.
TEST_F(VectorUnitBinding, Vu1StopBitsReachVpuStatFromEitherThread) {
    rt.mainContext.fbrst = 1u << 10 | 1u << 11; // VU1's D and T bits enabled
    struct Run {
        const char* program;
        uint32_t stopBits;
    };
    const Run runs[] = {
        {"nop | nop [d]\nnop | nop [e]\nnop | nop\n", 1u << 9},
        {"nop | nop [e]\nnop | nop\n", 0},
        {"nop | nop [t]\nnop | nop [e]\nnop | nop\n", 1u << 10},
    };
    rt.mainContext.vpuStat = 0x1;
    for (const bool worker : {true, false}) {
        for (const Run& run : runs) {
            SCOPED_TRACE(std::string(worker ? "worker: " : "FIFO: ") + run.program);
            if (worker) {
                ASSERT_TRUE(rt.dma.vif1Worker().enabled());
                sendVif1Dma(rt, programStream(run.program));
            } else {
                storeVuProgram(assembleVu(run.program), rt.memory.vu1MicroMemory);
                VifStreamBuilder start;
                start.code(0x14, 0, 0).padToQuadword();
                rt.memory.write128(0x10005000, reinterpret_cast<const uint8_t*>(start.words.data()));
            }
            EXPECT_EQ(rt.mainContext.vpuStat, 0x1 | run.stopBits);
        }
    }
}

} // namespace
} // namespace nxr::test
