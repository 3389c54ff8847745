#pragma once

// A memory with the DMA controller bound to it, a recording GIF sink and a recording VIF consumer,
// and helpers that program and start a channel through the register file, as the guest does.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "nxrRuntime/dma/DmaConsumers.h"
#include "nxrRuntime/dma/DmaController.h"
#include "nxrRuntime/dma/GifPacketQueue.h"
#include "nxrRuntime/memory/DmaRegisters.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "tests/support/DmaChainBuilder.h"
#include "tests/support/RecordingGifSink.h"

namespace nxr::test {

// VIF1 codes may arrive on the worker thread.
struct RecordingVifConsumer : VifCodeConsumer {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> vif0;
    std::vector<std::vector<uint8_t>> vif1;

    void processVif0Codes(const uint8_t* data, uint32_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        vif0.emplace_back(data, data + size);
    }
    void processVif1Codes(const uint8_t* data, uint32_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        vif1.emplace_back(data, data + size);
    }
};

class DmaFixture {
public:
    explicit DmaFixture(Vif1ThreadMode mode = Vif1ThreadMode::Off) : dma(memory, mode) {
        EXPECT_TRUE(memory.initialize(kRdramSize));
        rdram = memory.rdram;
        dma.gif().setSink(&sink);
        dma.attachVifConsumer(&vif);
    }

    uint32_t base(uint32_t channel) const { return kDmaChannelBases[channel]; }
    uint32_t read(uint32_t channel, uint32_t offset) {
        return memory.ioRegisters.stored(base(channel) + offset);
    }

    // A chain transfer from `tadr`.
    void startChain(uint32_t channel, uint32_t tadr, uint32_t extraChcr = 0) {
        memory.writeIORegister(base(channel) + kDmaTadr, tadr);
        memory.writeIORegister(base(channel) + kDmaChcr,
                               kChcrStr | kChcrDir | (1u << kChcrModShift) | extraChcr);
    }
    // A normal transfer of `qwc` quadwords from `madr`.
    void startNormal(uint32_t channel, uint32_t madr, uint32_t qwc, uint32_t extraChcr = 0) {
        memory.writeIORegister(base(channel) + kDmaMadr, madr);
        memory.writeIORegister(base(channel) + kDmaQwc, qwc);
        memory.writeIORegister(base(channel) + kDmaChcr, kChcrStr | kChcrDir | extraChcr);
    }
    std::vector<uint32_t> causes() { return memory.takePendingDmaInterrupts(); }
    uint32_t dstat() { return memory.readIORegister(kDmaStat); }

    PS2Memory memory;
    DmaController dma;
    RecordingGifSink sink;
    RecordingVifConsumer vif;
    uint8_t* rdram = nullptr;
};

class DmaTest : public ::testing::Test, public DmaFixture {};

} // namespace nxr::test
