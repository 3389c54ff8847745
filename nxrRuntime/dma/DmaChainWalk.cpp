#include <algorithm>
#include <cstdio>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/dma/DmaController.h"
#include "nxrRuntime/dma/DmaLog.h"
#include "nxrRuntime/dma/DmaMemoryPlace.h"
#include "nxrRuntime/dma/DmaTag.h"
#include "nxrRuntime/memory/DmaRegisters.h"

namespace nxr {

namespace {

void logVif1Tadr(uint64_t vblank, uint32_t tadr, uint32_t chcr) {
    static const bool logOn = envFlag("NXR_VIF1_TADR_LOG");
    static LogLineBudget lines(20000);
    if (logOn && vblank >= 9000 && lines.take()) {
        std::fprintf(stderr, "[vif1 tadr] vb=%llu tadr=%08x chcr=%08x\n",
                     static_cast<unsigned long long>(vblank), tadr, chcr);
    }
}

void logSprTag(uint32_t tagAddress, const DmaTag& tag, uint32_t base) {
    static const bool logOn = envFlag("NXR_DMA_SPR_LOG");
    static LogLineBudget lines(50);
    if (logOn && lines.take()) {
        std::fprintf(stderr, "[dma] chain tag %08x id=%u qwc=%u addr=%08x has SPR set (channel %08x)\n",
                     tagAddress, tag.id(), tag.qwc(), tag.addr(), base);
    }
}

void logByteCap(uint32_t base, uint32_t tadr, uint64_t gathered) {
    static LogLineBudget lines(1);
    if (lines.take()) {
        std::fprintf(
            stderr,
            "[dma] chain of channel %08x stopped at tag %08x after %llu bytes: a walk gathers at most "
            "%llu MiB\n",
            base, tadr, static_cast<unsigned long long>(gathered),
            static_cast<unsigned long long>(DmaController::kMaxGatheredBytes >> 20));
    }
}

} // namespace

void DmaController::walkChain(uint32_t channel, uint32_t base, uint32_t chcr) {
    const uint64_t vblank = memory.gsRegisters.vblankCount;
    uint32_t tadr = stored(base + kDmaTadr);
    if (channel == kDmaVif1) {
        logVif1Tadr(vblank, tadr, chcr);
    }
    uint32_t asr[2] = {stored(base + kDmaAsr0), stored(base + kDmaAsr1)};
    uint32_t asp = std::min((chcr & kChcrAspMask) >> kChcrAspShift, 2u); // the stack holds two
    uint32_t tagBits = chcr >> kChcrTagShift;
    const bool tie = (chcr & kChcrTie) != 0;
    const bool tte = channel != kDmaGif && (chcr & kChcrTte) != 0;
    const bool patched = channel != kDmaVif0;

    QueuedDmaPacket entry = takeSpareEntry();
    entry.gathered = true;
    std::vector<uint8_t>& data = entry.data;
    uint32_t tags = 0;
    while (tags < kMaxChainTags) {
        const std::optional<DmaMemoryPlace> tagPlace = dmaPlaceOf(memory, tadr);
        if (!tagPlace || !tagPlace->holds(16)) {
            break;
        }
        const uint8_t* tagBytes = tagPlace->base + tagPlace->offset;
        const DmaTag tag = DmaTag::read(tagBytes);
        const uint32_t qwc = tag.qwc();
        if (data.size() + (tte ? 8 : 0) + uint64_t{qwc} * 16 > kMaxGatheredBytes) {
            logByteCap(base, tadr, data.size());
            break; // TADR stays on the tag that did not fit
        }
        uint32_t addr = tag.addr();
        if (tag.spr()) {
            logSprTag(tadr, tag, base);
            addr = (addr & 0x3FFF) | kScratchpadBase;
        }
        ++tags;
        tagBits = tag.tagBits();

        const DmaTagStep step = stepDmaTag(tag.id(), tadr, qwc, addr, asr, asp);

        if (tte) {
            data.insert(data.end(), tagBytes + 8, tagBytes + 16);
        }
        if (qwc != 0) {
            // Data that follows its tag lies in the tag's memory, right after it.
            const std::optional<DmaMemoryPlace> place =
                step.data == tadr + 16 ? DmaMemoryPlace{tagPlace->base, tagPlace->size, tagPlace->offset + 16}
                                       : dmaPlaceOf(memory, step.data);
            if (!place) {
                tadr = step.next;
                break;
            }
            forEachDmaPiece(
                place->dataStart(), uint64_t{qwc} * 16, [&](const uint8_t* piece, uint32_t length) {
                    if (patched) {
                        entry.patches.push_back({static_cast<uint32_t>(data.size()), piece, length});
                    }
                    data.insert(data.end(), piece, piece + length);
                });
        }
        tadr = step.next;
        if (step.ends || (tag.irq() && tie)) {
            break;
        }
    }

    static const bool chainLogOn = envFlag("NXR_DMA_CHAIN_LOG");
    static LogLineBudget chainLines(3000);
    if (chainLogOn && vblank >= 8100 && chainLines.take()) {
        std::fprintf(
            stderr,
            "[dma chain] vb=%llu ch=%08x tags=%d bytes=%zu last tag id=%u irq=%d tie=%d next tadr=%08x "
            "asp=%u\n",
            static_cast<unsigned long long>(vblank), base, static_cast<int>(tags), data.size(),
            (tagBits >> 12) & 7, static_cast<int>(tagBits >> 15), static_cast<int>(tie), tadr, asp);
    }
    reg(base + kDmaTadr) = tadr;
    reg(base + kDmaAsr0) = asr[0];
    reg(base + kDmaAsr1) = asr[1];
    reg(base + kDmaChcr) = (chcr & 0xFFCFu) | (asp << kChcrAspShift) | (tagBits << kChcrTagShift);
    // A walk that gathered nothing is queued all the same, so that it completes in its turn.
    queueOf(channel).push_back(std::move(entry));
}

} // namespace nxr
