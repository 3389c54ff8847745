// The VIF1 worker: the same transfers give the same GIF output with the worker on and off; the
// game thread waits only where it must; hand-off, back-pressure, errors and shutdown.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/dma/DmaFixture.h"

namespace nxr::test {
namespace {

// The switch is read once per process: every test here names its mode, except the one that asks
// the environment.
const bool kThreadSwitchOff = setenv("NXR_VIF1_THREAD", "0", 1) == 0;

// Script commands of ScriptedVif, one quadword each: word 0 the command, word 1 its operand.
enum ScriptOp : uint32_t {
    kOpDirect = 1,    // the next N quadwords are a GIF packet for path 2 (DIRECTHL when word 2 is 1)
    kOpMaskPath3 = 2, // MSKPATH3 with the operand
    kOpThrow = 3,
    kOpBlock = 4, // waits until the test opens the gate
    kOpFbrst = 5, // records the FBRST word its item was handed over with
};

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool reached = false;
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void waitReached() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Opens the gate from another thread after `ms`, for a game thread that is about to wait.
    std::thread releaseLater(int ms) {
        return std::thread([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            release();
        });
    }
};

// Stands for VIF1 command processing: DIRECT and MSKPATH3 as the real one sends them.
struct ScriptedVif final : VifCodeConsumer {
    DmaController* dma = nullptr;
    Gate gate;
    std::atomic<int> items{0};
    std::atomic<uint32_t> fbrstSeen{0};

    void processVif0Codes(const uint8_t*, uint32_t) override {}
    void processVif1Codes(const uint8_t* data, uint32_t size) override {
        for (uint32_t pos = 0; pos + 16 <= size;) {
            uint32_t w[4];
            std::memcpy(w, data + pos, 16);
            pos += 16;
            switch (w[0]) {
                case kOpDirect:
                    dma->gif().submitGifPacket(2, data + pos, w[1] * 16, true, w[2] == 1);
                    pos += w[1] * 16;
                    break;
                case kOpMaskPath3:
                    if (!dma->gif().deferPath3Mask(static_cast<uint8_t>(w[1]))) {
                        dma->gif().setPath3Masked(w[1] != 0);
                    }
                    break;
                case kOpThrow:
                    throw std::runtime_error("VIF1 code fault");
                case kOpBlock:
                    gate.pass();
                    break;
                case kOpFbrst:
                    fbrstSeen = isVif1WorkerThread() ? dma->vif1Worker().currentFbrst() : 0;
                    break;
                default:
                    break;
            }
        }
        ++items;
    }
};

std::vector<uint8_t> op(uint32_t command, uint32_t operand = 0, uint32_t extra = 0) {
    const uint32_t w[4] = {command, operand, extra, 0};
    std::vector<uint8_t> bytes(16);
    std::memcpy(bytes.data(), w, 16);
    return bytes;
}
// A GIF packet of one PACKED tag with `qwc` data quadwords, told apart by `id`.
std::vector<uint8_t> gifPacket(uint8_t id, uint32_t qwc = 1, uint32_t flg = 0) {
    std::vector<uint8_t> bytes((size_t{qwc} + 1) * 16, id);
    const uint64_t tag = qwc | (uint64_t{flg} << 58) | (uint64_t{1} << 60) | (1u << 15);
    std::memcpy(bytes.data(), &tag, 8);
    return bytes;
}
std::vector<uint8_t> direct(const std::vector<uint8_t>& packet, bool hl = false) {
    std::vector<uint8_t> bytes = op(kOpDirect, static_cast<uint32_t>(packet.size() / 16), hl ? 1 : 0);
    appendBytes(bytes, packet);
    return bytes;
}

class WorkerHarness : public DmaFixture {
public:
    explicit WorkerHarness(Vif1ThreadMode mode) : DmaFixture(mode) {
        script.dma = &dma;
        dma.attachVifConsumer(&script);
        queue.bind(&sink);
        dma.gif().attachQueue(&queue);
    }
    ~WorkerHarness() { dma.vif1Worker().shutdown(); }

    // Transfers as normal-mode DMA from a fresh place in RDRAM.
    void vif1(const std::vector<uint8_t>& codes) { startNormal(kDmaVif1, place(codes), size(codes)); }
    void gifDma(const std::vector<uint8_t>& packet) { startNormal(kDmaGif, place(packet), size(packet)); }
    // The GS touches its state: everything the worker made is delivered.
    void sync() {
        dma.vif1Worker().waitForVif1Thread(Vif1WaitReason::GsAccess);
        queue.flush();
    }
    uint32_t place(const std::vector<uint8_t>& bytes) {
        const uint32_t at = next;
        std::memcpy(rdram + at, bytes.data(), bytes.size());
        next += (static_cast<uint32_t>(bytes.size()) + 0xFF) & ~0xFFu;
        return at;
    }
    static uint32_t size(const std::vector<uint8_t>& bytes) {
        return static_cast<uint32_t>(bytes.size() / 16);
    }

    ScriptedVif script;
    GifPacketQueue queue;
    uint32_t next = 0x100000;
};

std::vector<uint8_t> script(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& p : parts) {
        appendBytes(bytes, p);
    }
    return bytes;
}

uint64_t waits(Vif1WaitReason reason) {
    return vif1WaitStats.waitCount[static_cast<size_t>(reason)].load();
}

TEST(Vif1Worker, OnAndOffGiveTheSameGifOutput) {
    const struct Scenario {
        const char* name;
        std::function<void(WorkerHarness&)> run;
    } scenarios[] = {
        {"path 2 around path 3",
         [](WorkerHarness& h) {
             h.vif1(script({direct(gifPacket(1)), direct(gifPacket(2, 3))}));
             h.gifDma(gifPacket(3));
             h.vif1(script({direct(gifPacket(4))}));
             h.gifDma(gifPacket(5, 2));
         }},
        {"MSKPATH3 holds path 3",
         [](WorkerHarness& h) {
             h.vif1(script({op(kOpMaskPath3, 1), direct(gifPacket(1))}));
             h.gifDma(gifPacket(2));
             h.gifDma(gifPacket(3));
             h.vif1(script({direct(gifPacket(4)), op(kOpMaskPath3, 0), direct(gifPacket(5))}));
             h.gifDma(gifPacket(6));
         }},
        {"transfers in quick succession",
         [](WorkerHarness& h) {
             for (uint8_t i = 1; i <= 5; ++i) {
                 h.vif1(script({direct(gifPacket(i, i))}));
             }
             h.gifDma(gifPacket(9));
             h.vif1(script({direct(gifPacket(10), true)}));
         }},
        {"a VIF1 chain",
         [](WorkerHarness& h) {
             const std::vector<uint8_t> a = direct(gifPacket(1, 2)), b = direct(gifPacket(2));
             DmaChainBuilder chain(h.rdram, 0x200000);
             chain.tag(kTagCnt, WorkerHarness::size(a), 0, 0);
             std::memcpy(h.rdram + chain.here() - a.size(), a.data(), a.size());
             chain.tag(kTagEnd, WorkerHarness::size(b), 0, 0);
             std::memcpy(h.rdram + chain.here() - b.size(), b.data(), b.size());
             h.startChain(kDmaVif1, 0x200000);
             h.gifDma(gifPacket(3));
         }},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        std::vector<std::vector<uint8_t>> output[2];
        std::vector<uint32_t> causes[2];
        for (int on = 0; on < 2; ++on) {
            WorkerHarness h(on ? Vif1ThreadMode::On : Vif1ThreadMode::Off);
            s.run(h);
            h.sync();
            output[on] = h.sink.packets;
            causes[on] = h.causes();
            EXPECT_EQ(h.dma.vif1Worker().started(), on == 1);
        }
        EXPECT_FALSE(output[0].empty());
        EXPECT_EQ(output[0], output[1]);
        EXPECT_EQ(causes[0], causes[1]);
    }
}

TEST(Vif1Worker, TheGameThreadWaitsOnlyForWhatTheWorkerOwns) {
    WorkerHarness h(Vif1ThreadMode::On);
    h.vif1(script({direct(gifPacket(1))}));
    h.vif1(script({op(kOpBlock), direct(gifPacket(2))}));
    h.script.gate.waitReached(); // the first item is done, the second is running
    EXPECT_TRUE(h.sink.packets.empty()) << "nothing reaches the GS before the game thread takes it";
    EXPECT_EQ(h.causes(), (std::vector<uint32_t>{kDmaVif1, kDmaVif1})) << "VIF1 completes at hand-off";

    const uint64_t vifWaits = waits(Vif1WaitReason::VifRegisters);
    h.memory.read32(0x00001000); // RDRAM: no wait
    h.memory.read32(0x12001000); // CSR: replays what is finished, does not wait
    h.queue.flush();
    ASSERT_EQ(h.sink.packets.size(), 1u);
    EXPECT_EQ(h.sink.packets[0], gifPacket(1));
    EXPECT_EQ(h.script.items.load(), 1);

    std::thread opener = h.script.gate.releaseLater(20);
    h.memory.read32(0x10003C00); // VIF1 STAT: waits for the worker
    EXPECT_EQ(h.script.items.load(), 2);
    opener.join();
    EXPECT_EQ(waits(Vif1WaitReason::VifRegisters), vifWaits + 1);
    h.queue.flush();
    EXPECT_EQ(h.sink.packets.size(), 2u);
}

TEST(Vif1Worker, OtherDmaWaitsAndAThirdHandOffWaitsForRoom) {
    WorkerHarness h(Vif1ThreadMode::On);
    const uint64_t before = waits(Vif1WaitReason::OtherDma);
    h.vif1(script({op(kOpBlock), direct(gifPacket(1))}));
    h.script.gate.waitReached();
    h.vif1(script({direct(gifPacket(2))}));
    std::thread opener = h.script.gate.releaseLater(20);
    h.vif1(script({direct(gifPacket(3))})); // two pending: waits until one is done
    EXPECT_GE(h.script.items.load(), 1);
    opener.join();
    EXPECT_EQ(waits(Vif1WaitReason::OtherDma), before + 1);
    h.gifDma(gifPacket(4)); // waits for the worker, whose packets go first
    h.queue.flush();
    ASSERT_EQ(h.sink.packets.size(), 4u);
    EXPECT_EQ(h.sink.packets[3], gifPacket(4));
}

TEST(Vif1Worker, AWorkerErrorReachesTheGameThread) {
    WorkerHarness h(Vif1ThreadMode::On);
    h.vif1(script({direct(gifPacket(1)), op(kOpThrow), direct(gifPacket(2))}));
    try {
        h.sync();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "VIF1 code fault");
    }
    h.queue.flush();
    ASSERT_EQ(h.sink.packets.size(), 1u) << "what the item made before it failed is delivered";
    EXPECT_NO_THROW(h.sync());
    EXPECT_THROW(h.vif1(script({direct(gifPacket(3))})), std::runtime_error) << "the worker takes no more";
}

TEST(Vif1Worker, AGifResetWaitsForTheWorker) {
    WorkerHarness h(Vif1ThreadMode::On);
    h.vif1(script({op(kOpBlock)}));
    h.script.gate.waitReached();
    std::thread opener = h.script.gate.releaseLater(20);
    h.memory.write32(0x10003000, 1); // GIF_CTRL.RST clears path 2's IMAGE state the worker uses
    EXPECT_EQ(h.script.items.load(), 1);
    opener.join();
}

TEST(Vif1Worker, ItemsCarryTheFbrstOfTheirHandOff) {
    WorkerHarness h(Vif1ThreadMode::On);
    h.dma.setFbrstProvider([] { return 0x0C00u; });
    h.vif1(script({op(kOpFbrst)}));
    h.sync();
    EXPECT_EQ(h.script.fbrstSeen.load(), 0x0C00u);
}

TEST(Vif1Worker, AMemoryResetStopsTheWorkerFirstAndTheNextDrainStartsIt) {
    WorkerHarness h(Vif1ThreadMode::On);
    for (uint8_t i = 1; i <= 3; ++i) {
        h.vif1(script({direct(gifPacket(i))}));
    }
    ASSERT_TRUE(h.memory.initialize(kRdramSize));
    EXPECT_FALSE(h.dma.vif1Worker().started());
    EXPECT_EQ(h.script.items.load(), 3) << "what was handed over ran before the memories were cleared";
    h.next = 0x100000;
    h.vif1(script({direct(gifPacket(7))}));
    EXPECT_TRUE(h.dma.vif1Worker().started());
    h.sync();
    ASSERT_EQ(h.sink.packets.size(), 1u);
    EXPECT_EQ(h.sink.packets[0], gifPacket(7));
}

TEST(Vif1Worker, TheSwitchAtZeroKeepsVif1OnTheGameThread) {
    ASSERT_TRUE(kThreadSwitchOff);
    WorkerHarness h(Vif1ThreadMode::FromEnvironment);
    h.vif1(script({op(kOpFbrst), direct(gifPacket(1))}));
    EXPECT_FALSE(h.dma.vif1Worker().started());
    EXPECT_EQ(h.script.items.load(), 1) << "ran inside the drain";
    h.queue.flush();
    EXPECT_EQ(h.sink.packets.size(), 1u);
}

} // namespace
} // namespace nxr::test
