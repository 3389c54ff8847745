// Speed of the DMA chain walk: a long chained GIF transfer, started by its CHCR store, walked,
// gathered and delivered into a sink that keeps nothing, against a plain memcpy of the same bytes
// measured in the same run (goal: walk/memcpy at most 2).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/RatioReporter.h"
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

struct Bench {
    PS2Memory memory;
    DmaController dma{memory, Vif1ThreadMode::Off};
    NullSink sink;
    Bench() {
        memory.initialize(kRdramSize);
        dma.gif().setSink(&sink);
    }
};

Bench& bench() {
    static Bench* b = new Bench;
    return *b;
}

// `tags` cnt tags (the last one an end tag), each carrying an IMAGE packet of `qwc` quadwords, as
// texture uploads send them. Returns the data bytes.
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

void BM_Chain(benchmark::State& state, bool walk) {
    Bench& b = bench();
    const auto tags = static_cast<uint32_t>(state.range(0));
    const auto qwc = static_cast<uint32_t>(state.range(1));
    const uint64_t bytes = writeChain(b.memory.rdram, tags, qwc);
    std::vector<uint8_t> copy(bytes);
    const uint8_t* source = b.memory.rdram + kChain;
    const uint32_t gif = kDmaChannelBases[kDmaGif];
    for (auto _ : state) {
        if (walk) {
            b.memory.writeIORegister(gif + kDmaTadr, kChain);
            b.memory.writeIORegister(gif + kDmaChcr, kChcrStr | kChcrDir | (kDmaModeChain << kChcrModShift));
            benchmark::DoNotOptimize(b.memory.takePendingDmaInterrupts());
        } else {
            std::memcpy(copy.data(), source, bytes);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ChainMemcpy(benchmark::State& state) {
    BM_Chain(state, false);
}
void BM_ChainWalk(benchmark::State& state) {
    BM_Chain(state, true);
}

// 2 MiB as 32 tags of 64 KiB and as 512 tags of 4 KiB; 1 MiB as 4096 tags of 256 bytes; 256 KiB as
// 4096 tags of 64 bytes, where the work per tag outweighs the copy.
#define NXR_CHAIN_SHAPES Args({32, 4096})->Args({512, 256})->Args({4096, 16})->Args({4096, 4})
BENCHMARK(BM_ChainMemcpy)->NXR_CHAIN_SHAPES->Name("chain/memcpy");
BENCHMARK(BM_ChainWalk)->NXR_CHAIN_SHAPES->Name("chain/walk");

} // namespace

int main(int argc, char** argv) {
    return nxr::bench::RatioReporter::runAll(argc, argv, "memcpy", "walk");
}
