#include <algorithm>
#include <cstring>

#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/dma/DmaController.h"
#include "nxrRuntime/dma/DmaMemoryPlace.h"
#include "nxrRuntime/common/ScopedFlag.h"
#include "nxrRuntime/memory/DmaRegisters.h"

namespace nxr {

namespace {

constexpr uint32_t kGifStat = 0x10003020;
constexpr size_t kMaxSpareEntries = 8;
constexpr size_t kMaxKeptBufferBytes = 4u << 20;

enum DrainList { kDrainGif, kDrainVif0, kDrainVif1 };

uint64_t quadwordsOf(const QueuedDmaPacket& entry) {
    return entry.gathered ? entry.data.size() / 16 : entry.qwc;
}

// A normal-mode transfer is read from guest memory now, in place when it does not wrap around the
// end of its memory, else gathered into the entry's buffer. Null when nothing is to be read.
const uint8_t* normalTransferBytes(PS2Memory& memory, QueuedDmaPacket& entry, uint32_t& length) {
    length = entry.qwc * 16;
    const std::optional<DmaMemoryPlace> place = dmaPlaceOf(memory, entry.madr, entry.fromScratchpad);
    if (length == 0 || !place) {
        return nullptr;
    }
    const DmaMemoryPlace start = place->dataStart();
    if (start.holds(length)) {
        return start.base + start.offset;
    }
    entry.data.clear();
    forEachDmaPiece(start, length, [&](const uint8_t* piece, uint32_t pieceLength) {
        entry.data.append(piece, pieceLength);
    });
    return entry.data.data();
}

} // namespace

QueuedDmaPacket DmaController::takeSpareEntry() {
    if (spareEntries.empty()) {
        return {};
    }
    QueuedDmaPacket entry = std::move(spareEntries.back());
    spareEntries.pop_back();
    return entry;
}

void DmaController::recycle(std::vector<QueuedDmaPacket>& entries) {
    for (QueuedDmaPacket& entry : entries) {
        if (spareEntries.size() >= kMaxSpareEntries) {
            break;
        }
        if (entry.data.capacity() > kMaxKeptBufferBytes) {
            continue; // a huge walk's buffer is given back
        }
        entry.data.clear();
        entry.patches.clear();
        entry.gathered = false;
        entry.openImageKnown = false;
        entry.fromScratchpad = false;
        entry.madr = entry.qwc = 0;
        spareEntries.push_back(std::move(entry));
    }
    entries.clear();
}

void DmaController::processPendingDma() {
    // A start made while a drain runs (a guest handler run from inside it) is taken by that drain.
    if (draining) {
        return;
    }
    const ScopedFlag drain(draining);
    worker.startIfEnabled();
    while ((!gifDmaQueue.empty() && gifPaths.hasReceiver()) || !vif0DmaQueue.empty() ||
           !vif1DmaQueue.empty()) {
        drainOnce();
    }
}

// One pass over the three queues. Each queue is taken out before its entries are delivered, so that
// an entry queued meanwhile waits for the next pass; every entry completes after its data went out.
void DmaController::drainOnce() {
    for (std::vector<QueuedDmaPacket>& list : drainingEntries) {
        recycle(list); // left over when a delivery threw
    }
    std::vector<QueuedDmaPacket>& gif = drainingEntries[kDrainGif];
    std::vector<QueuedDmaPacket>& vif0 = drainingEntries[kDrainVif0];
    std::vector<QueuedDmaPacket>& vif1 = drainingEntries[kDrainVif1];
    const bool gifReady = !gifDmaQueue.empty() && gifPaths.hasReceiver();

    bool vif1HandedOff = false;
    if (worker.started()) {
        if (gifReady || !vif0DmaQueue.empty()) {
            worker.waitForVif1Thread(Vif1WaitReason::OtherDma); // then VIF1 runs here too
        } else {
            vif1.swap(vif1DmaQueue);
            handOffVif1(vif1);
            vif1HandedOff = true;
        }
    }

    if (gifReady) {
        gif.swap(gifDmaQueue);
        uint64_t quadwords = 0;
        for (const QueuedDmaPacket& entry : gif) {
            quadwords += quadwordsOf(entry);
        }
        uint32_t& gifStat = reg(kGifStat);
        gifStat = (gifStat & ~0x1F000000u) | static_cast<uint32_t>(std::min<uint64_t>(16, quadwords) << 24);
        for (QueuedDmaPacket& entry : gif) {
            RuntimeCounters[kCounterGifKicks].fetch_add(1, std::memory_order_relaxed);
            deliverGif(entry);
        }
    }
    vif0.swap(vif0DmaQueue);
    for (QueuedDmaPacket& entry : vif0) {
        deliverVif(kDmaVif0, entry);
    }
    if (!vif1HandedOff) {
        vif1.swap(vif1DmaQueue);
        for (QueuedDmaPacket& entry : vif1) {
            RuntimeCounters[kCounterVif1Kicks].fetch_add(1, std::memory_order_relaxed);
            deliverVif(kDmaVif1, entry);
        }
    }
    gifPaths.flushQueue();

    for (size_t i = 0; i < gif.size(); ++i) {
        completeDrained(kDmaGif);
    }
    for (size_t i = 0; i < vif0.size(); ++i) {
        completeDrained(kDmaVif0);
    }
    // VIF1 work handed to the worker completes at hand-off, before the worker has run it.
    for (size_t i = 0; i < vif1.size(); ++i) {
        completeDrained(kDmaVif1);
    }
    for (std::vector<QueuedDmaPacket>& list : drainingEntries) {
        recycle(list);
    }
}

const uint8_t* DmaController::entryBytes(QueuedDmaPacket& entry, uint32_t& length) {
    if (!entry.gathered) {
        return normalTransferBytes(memory, entry, length);
    }
    length = static_cast<uint32_t>(entry.data.size());
    return entry.data.data();
}

// A gathered buffer is refreshed from guest memory while it is being delivered (see
// applyGifPacketPatches).
template <typename Deliver>
void DmaController::withActivePatches(QueuedDmaPacket& entry, Deliver&& deliver) {
    activeGifPacketPatches.push_back({entry.data.data(), entry.data.size(), &entry.patches});
    struct Pop {
        std::vector<ActivePatches>& stack;
        ~Pop() { stack.pop_back(); }
    } pop{activeGifPacketPatches};
    deliver();
}

void DmaController::deliverGif(QueuedDmaPacket& entry) {
    uint32_t length = 0;
    const uint8_t* bytes = entryBytes(entry, length);
    if (!bytes || length == 0) {
        return;
    }
    memory.gifActive = true;
    memory.gifTransferCount.fetch_add(1, std::memory_order_relaxed);
    withActivePatches(entry, [&] {
        if (entry.openImageKnown) {
            gifPaths.submitPath3Dma(bytes, length, entry.openImage);
        } else {
            gifPaths.submitGifPacket(3, bytes, length, false, false);
        }
    });
}

void DmaController::deliverVif(uint32_t channel, QueuedDmaPacket& entry) {
    uint32_t length = 0;
    const uint8_t* bytes = entryBytes(entry, length);
    if (!bytes || length == 0 || !vif) {
        return;
    }
    if (channel == kDmaVif0) {
        vif->processVif0Codes(bytes, length);
    } else {
        withActivePatches(entry, [&] { vif->processVif1Codes(bytes, length); });
    }
}

void DmaController::handOffVif1(std::vector<QueuedDmaPacket>& entries) {
    const uint32_t fbrst = fbrstProvider ? fbrstProvider() : 0;
    std::vector<Vif1WorkItem> items;
    for (QueuedDmaPacket& entry : entries) {
        RuntimeCounters[kCounterVif1Kicks].fetch_add(1, std::memory_order_relaxed);
        Vif1WorkItem item;
        item.fbrst = fbrst;
        if (entry.gathered) {
            item.data = std::move(entry.data);
        } else {
            uint32_t length = 0;
            if (const uint8_t* bytes = entryBytes(entry, length)) {
                item.data.append(bytes, length);
            }
        }
        entry.patches.clear(); // the worker runs on its own copy
        if (!item.data.empty()) {
            items.push_back(std::move(item));
        }
    }
    worker.handOff(items);
}

void DmaController::completeDmaChannel(uint32_t base, uint32_t cause) {
    reg(base + kDmaChcr) &= ~kChcrStr;
    raiseCompletion(cause);
}

void DmaController::raiseCompletion(uint32_t cause) {
    uint32_t& stat = reg(kDmaStat);
    stat = withDmaStatSummary(stat | (1u << cause));
    memory.queueDmacInterrupt(cause);
}

void DmaController::completeDrained(uint32_t channel) {
    raiseCompletion(channel);
    // A start made meanwhile (by a handler run inside the drain) keeps the channel busy until its
    // own data is out.
    if (queueOf(channel).empty()) {
        const uint32_t base = kDmaChannelBases[channel];
        reg(base + kDmaChcr) &= ~kChcrStr;
        reg(base + kDmaQwc) = 0;
    }
}

void DmaController::applyGifPacketPatches() {
    for (const ActivePatches& active : activeGifPacketPatches) {
        for (const GifPacketPatch& patch : *active.patches) {
            if (uint64_t{patch.offset} + patch.length <= active.length) {
                std::memmove(active.buffer + patch.offset, patch.source, patch.length);
            }
        }
    }
}

} // namespace nxr
