#pragma once

// PS2Memory with the DMA controller (for its GIF paths), a recording GIF sink and the two VIF
// command processors, with helpers that run a stream and read VU memory.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "nxrRuntime/dma/DmaController.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/VifProcessors.h"
#include "tests/support/RecordingGifSink.h"
#include "tests/support/VifStreamBuilder.h"

namespace nxr::test {

using Quad = std::array<uint32_t, 4>;

struct VifTestRig {
    PS2Memory memory;
    DmaController dma;
    RecordingGifSink sink;
    VifProcessors vif;

    explicit VifTestRig(Vif1ThreadMode mode = Vif1ThreadMode::Off)
        : dma(memory, mode), vif(memory, dma.gif()) {
        EXPECT_TRUE(memory.initialize(kRdramSize));
        dma.gif().setSink(&sink);
        dma.attachVifConsumer(&vif);
    }

    void run1(const std::vector<uint8_t>& bytes) {
        vif.vif1.processCodes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    void run1(const VifStreamBuilder& stream) { run1(stream.bytes()); }
    void run0(const VifStreamBuilder& stream) {
        const std::vector<uint8_t> bytes = stream.bytes();
        vif.vif0.processCodes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    static Quad quadAt(const uint8_t* memoryBase, uint32_t qword) {
        Quad q;
        std::memcpy(q.data(), memoryBase + qword * 16, 16);
        return q;
    }
    Quad vu1Quad(uint32_t qword) const { return quadAt(memory.vu1DataMemory, qword); }
    Quad vu0Quad(uint32_t qword) const { return quadAt(memory.vu0DataMemory, qword); }

    // Every quadword of data memory set to a recognisable pattern: word k of quadword q is
    // 0xA0000000 | q << 4 | k.
    static void fillPattern(uint8_t* base, uint32_t qwords) {
        for (uint32_t q = 0; q < qwords; ++q) {
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t w = 0xA0000000u | q << 4 | k;
                std::memcpy(base + q * 16 + k * 4, &w, 4);
            }
        }
    }
    static constexpr uint32_t pattern(uint32_t qword, uint32_t k) { return 0xA0000000u | qword << 4 | k; }

    // A VIF's registers as words in hardware order, to compare whole.
    static std::vector<uint32_t> registerWords(const VifRegisters& regs) {
        std::vector<uint32_t> words(sizeof(VifRegisters) / 4);
        std::memcpy(words.data(), &regs, sizeof(VifRegisters));
        return words;
    }

    // The GIF bytes that reached the sink, concatenated.
    std::vector<uint8_t> gifBytes() const {
        std::vector<uint8_t> out;
        for (const auto& p : sink.packets) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    }
};

} // namespace nxr::test
