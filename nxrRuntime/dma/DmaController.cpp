#include <cstdio>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/dma/DmaController.h"
#include "nxrRuntime/dma/DmaLog.h"
#include "nxrRuntime/memory/DmaRegisters.h"

namespace nxr {

namespace {

// NXR_DMA_START_LOG: starts from vertical blank 8100 on, apart from two chains the game restarts
// every frame.
void logStart(uint64_t vblank, uint32_t base, uint32_t chcr, uint32_t madr, uint32_t qwc, uint32_t tadr) {
    static const bool logOn = envFlag("NXR_DMA_START_LOG");
    static LogLineBudget lines(3000);
    const uint32_t mode = chcrMode(chcr);
    if (!logOn || vblank < 8100 || (mode == kDmaModeChain && (tadr == 0x0081F450 || tadr == 0x0081F660)) ||
        !lines.take()) {
        return;
    }
    std::fprintf(stderr, "[dma start] vb=%llu ch=%08x mode=%u madr=%08x qwc=%u tadr=%08x chcr=%08x\n",
                 static_cast<unsigned long long>(vblank), base, mode, madr, qwc, tadr, chcr);
}

} // namespace

DmaController::DmaController(PS2Memory& mem, Vif1ThreadMode vif1Mode)
    : memory(mem), gifPaths(mem, worker), worker(vif1Mode, gifPaths) {
    memory.ports.dma = this;
}

DmaController::~DmaController() {
    worker.shutdown();
    if (memory.ports.dma == this) {
        memory.ports.dma = nullptr;
    }
}

void DmaController::syncForAccess(uint32_t address, bool isWrite, uint32_t value) {
    worker.syncVif1ForAccess(address, isWrite, value);
}

// The reset clears path 2's IMAGE continuation, which VIF1 work on the worker may be using.
void DmaController::beforeGifReset() {
    worker.waitForVif1Thread(Vif1WaitReason::Gif);
}

void DmaController::releasePath3Queue(bool flush) {
    gifPaths.releasePath3Queue(flush);
}

// The memories are cleared in place: the worker stops first (it finishes what it was handed), and
// transfers started on the old contents are dropped.
void DmaController::beforeMemoryReset() {
    worker.shutdown();
    gifDmaQueue.clear();
    vif0DmaQueue.clear();
    vif1DmaQueue.clear();
    ipuInputChain.reset();
}

void DmaController::attachVifConsumer(VifCodeConsumer* consumer) {
    vif = consumer;
    worker.setConsumer(consumer);
}

std::vector<QueuedDmaPacket>& DmaController::queueOf(uint32_t channel) {
    return channel == kDmaGif ? gifDmaQueue : channel == kDmaVif0 ? vif0DmaQueue : vif1DmaQueue;
}

size_t DmaController::queuedTransfers(uint32_t channel) const {
    switch (channel) {
        case kDmaVif0:
            return vif0DmaQueue.size();
        case kDmaVif1:
            return vif1DmaQueue.size();
        case kDmaGif:
            return gifDmaQueue.size();
        default:
            return 0;
    }
}

void DmaController::startChannel(uint32_t base, uint32_t chcr) {
    const int number = dmaChannelAt(base);
    if (number < 0) {
        return;
    }
    const auto channel = static_cast<uint32_t>(number);
    switch (channel) {
        case kDmaSprFrom:
        case kDmaSprTo:
            runScratchpadDma(base, chcr); // a declined start keeps STR and completes nothing
            return;
        case kDmaIpuTo:
            ipuInputChain.reset();
            [[fallthrough]];
        case kDmaIpuFrom:
            if (ipu) {
                ipu->ipuUpdate();
            }
            return;
        case kDmaVif0:
        case kDmaVif1:
        case kDmaGif:
            break;
        default:
            return; // SIF: the SIF calls move that data
    }
    if (channel != kDmaVif0 && !memory.vram) {
        return;
    }
    logStart(memory.gsRegisters.vblankCount, base, chcr, stored(base + kDmaMadr), stored(base + kDmaQwc),
             stored(base + kDmaTadr));
    if (chcrMode(chcr) == kDmaModeChain) {
        walkChain(channel, base, chcr);
    } else {
        queueNormalTransfer(channel, base);
    }
    if (channel == kDmaGif && !gifPaths.hasReceiver()) {
        return; // waits in the queue for a drain that has somewhere to deliver it
    }
    processPendingDma();
}

void DmaController::queueNormalTransfer(uint32_t channel, uint32_t base) {
    QueuedDmaPacket entry = takeSpareEntry();
    entry.madr = stored(base + kDmaMadr);
    entry.qwc = stored(base + kDmaQwc) & 0xFFFF;
    entry.fromScratchpad = isScratchpadAddress(entry.madr);
    // A start with nothing to move is queued all the same, so that it completes in its turn.
    queueOf(channel).push_back(std::move(entry));
}

} // namespace nxr
