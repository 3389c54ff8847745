// Speed of the DMA chain walk: a long chained GIF transfer, started by its CHCR store, walked,
// gathered and delivered into a sink that keeps nothing, against memcpy of the same bytes. The two
// take turns, best of 51 rounds each, and one line per chain shape gives both rates and their ratio
// (goal: walk/memcpy at most 2).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/TranslatedBenchSupport.h"
#include "nxrRuntime/dma/DmaController.h"
#include "nxrRuntime/dma/DmaTag.h"
#include "nxrRuntime/memory/DmaRegisters.h"

namespace {

using namespace nxr;

constexpr uint32_t kChain = 0x100000;

struct NullSink final : GifPacketSink {
    uint64_t bytes = 0;
    void deliverGifPacket(const uint8_t*, uint32_t size) override { bytes += size; }
};

// `tags` tags (the last an end tag, the others cnt), each carrying an IMAGE packet of `qwc`
// quadwords, as texture uploads send them. Returns the data bytes.
uint64_t writeChain(uint8_t* rdram, uint32_t tags, uint32_t qwc) {
    uint32_t at = kChain;
    for (uint32_t i = 0; i < tags; ++i) {
        const uint64_t tag = dmaTagWord(i + 1 == tags ? kTagEnd : kTagCnt, qwc, 0);
        std::memcpy(rdram + at, &tag, 8);
        std::memset(rdram + at + 8, 0, 8);
        const uint64_t gifTag = (qwc - 1) | (uint64_t{2} << 58);
        std::memcpy(rdram + at + 16, &gifTag, 8);
        std::memset(rdram + at + 24, static_cast<int>(i), size_t{qwc} * 16 - 8);
        at += 16 + qwc * 16;
    }
    return uint64_t{tags} * qwc * 16;
}

} // namespace

int main() {
    PS2Memory memory;
    DmaController dma(memory, Vif1ThreadMode::Off);
    NullSink sink;
    memory.initialize(kRdramSize);
    dma.gif().setSink(&sink);
    const uint32_t gif = kDmaChannelBases[kDmaGif];

    struct Shape {
        uint32_t tags, qwc;
    };
    // 2 MiB as 32 tags of 64 KiB and as 512 tags of 4 KiB; 1 MiB as 4096 tags of 256 bytes;
    // 256 KiB as 4096 tags of 64 bytes, where the work per tag outweighs the copy.
    const Shape shapes[] = {{32, 4096}, {512, 256}, {4096, 16}, {4096, 4}};
    std::printf("%-28s %14s %14s %12s\n", "chain", "walk GB/s", "memcpy GB/s", "walk/memcpy");
    for (const Shape& s : shapes) {
        const uint64_t bytes = writeChain(memory.rdram, s.tags, s.qwc);
        std::vector<uint8_t> copy(bytes);
        const std::vector<double> best = bench::bestNanoseconds({
            [&] {
                memory.writeIORegister(gif + kDmaTadr, kChain);
                memory.writeIORegister(gif + kDmaChcr,
                                       kChcrStr | kChcrDir | (kDmaModeChain << kChcrModShift));
                memory.takePendingDmaInterrupts();
            },
            [&] { std::memcpy(copy.data(), memory.rdram + kChain, bytes); },
        });
        char name[64];
        std::snprintf(name, sizeof name, "%u tags of %u bytes", s.tags, s.qwc * 16);
        std::printf("%-28s %14.1f %14.1f %12.2f\n", name, static_cast<double>(bytes) / best[0],
                    static_cast<double>(bytes) / best[1], best[0] / best[1]);
    }
    return sink.bytes == 0 ? 1 : 0;
}
