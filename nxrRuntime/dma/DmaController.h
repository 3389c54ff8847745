#pragma once

// The EE's DMA controller. A CHCR write with STR (decoded by PS2Memory, which holds the register
// file) starts a channel here: VIF0, VIF1 and GIF transfers are gathered, in normal mode from
// MADR/QWC and in chain mode by walking DMA tags from TADR, queued, and drained into the VIF
// command processors (VIF1 on its worker thread) and GIF path 3; the scratchpad channels copy at
// once; the IPU channels move a quadword whenever the IPU asks. A finished transfer clears STR, sets
// its D_STAT bit and queues its DMAC interrupt cause in PS2Memory, which the runtime raises through
// the EE kernel. There is no DMA timing: a start is carried out before its register write returns.
//
// Everything here runs on the game thread, except the VIF1 work handed to the worker.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "nxrRuntime/dma/DmaBuffer.h"
#include "nxrRuntime/dma/DmaConsumers.h"
#include "nxrRuntime/dma/GifPaths.h"
#include "nxrRuntime/dma/Vif1Worker.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

// One guest piece copied into a gathered buffer, so that the buffer can be refreshed from guest
// memory while it is being delivered (the guest's GS SIGNAL handlers may rewrite the packet).
struct GifPacketPatch {
    uint32_t offset;       // in the gathered buffer
    const uint8_t* source; // the guest bytes that were copied there
    uint32_t length;
};
using GifPacketPatches = UninitialisedBuffer<GifPacketPatch>;

// One started VIF0, VIF1 or GIF transfer.
struct QueuedDmaPacket {
    bool fromScratchpad = false; // normal mode: MADR lay in a scratchpad window
    uint32_t madr = 0;           // normal mode
    uint32_t qwc = 0;            // normal mode, 16 bits
    bool gathered = false;       // chain mode: the bytes are in data (possibly none)
    DmaBytes data;
    GifPacketPatches patches; // VIF1 and GIF chains
    // GIF chains: the IMAGE transfer that the gathered bytes leave open at their end, found while
    // they were gathered.
    bool openImageKnown = false;
    GifImageContinuation openImage;
};

// The IPU_TO chain's walk state between pulls.
struct IpuInputChainState {
    std::atomic<bool> ended{false};
    uint32_t returnAddress[2] = {};
    std::atomic<uint32_t> depth{0};
    void reset() {
        ended = false;
        returnAddress[0] = returnAddress[1] = 0;
        depth = 0;
    }
};

class DmaController final : private DmaControllerPort {
public:
    // Binds itself to the memory's register paths; the memory must outlive it.
    explicit DmaController(PS2Memory& memory, Vif1ThreadMode vif1Mode = Vif1ThreadMode::FromEnvironment);
    // Stops the VIF1 worker, then unbinds.
    ~DmaController();
    DmaController(const DmaController&) = delete;
    DmaController& operator=(const DmaController&) = delete;

    GifPaths& gif() { return gifPaths; }
    Vif1Worker& vif1Worker() { return worker; }
    void attachVifConsumer(VifCodeConsumer* consumer);
    void attachIpu(IpuDmaTarget* target) { ipu = target; }
    // The VU FBRST word of the running guest thread, sampled when VIF1 work is handed over.
    void setFbrstProvider(std::function<uint32_t()> provider) { fbrstProvider = std::move(provider); }

    // DmaDrain.cpp
    void processPendingDma() override;
    // Clears STR, sets the channel's D_STAT bit and queues its DMAC interrupt cause.
    void completeDmaChannel(uint32_t channelBase, uint32_t cause);
    // Re-copies the guest bytes of every gathered buffer being delivered right now.
    void applyGifPacketPatches();

    // ScratchpadDma.cpp: false when the start is declined (or not a scratchpad channel).
    bool runScratchpadDma(uint32_t channelBase, uint32_t chcr);

    // IpuDma.cpp: the IPU's hooks; true when a quadword moved.
    bool ipuInputPull(uint8_t destination[16]);
    bool ipuOutputPush(const uint8_t source[16]);

    // Started transfers not yet drained (a GIF transfer waits while nothing receives GIF packets).
    size_t queuedTransfers(uint32_t channel) const;

    // A chain walk reads at most this many tags and gathers at most this many bytes.
    static constexpr uint32_t kMaxChainTags = 0x100000;
    static constexpr uint64_t kMaxGatheredBytes = 32ull << 20;

private:
    // DmaControllerPort
    void startChannel(uint32_t channelBase, uint32_t chcr) override;
    void syncForAccess(uint32_t address, bool isWrite, uint32_t value) override;
    void beforeGifReset() override;
    void releasePath3Queue(bool flush) override;
    void beforeMemoryReset() override;

    uint32_t& reg(uint32_t address) { return memory.ioRegisters.ref(address); }
    uint32_t stored(uint32_t address) { return memory.ioRegisters.stored(address); }

    // DmaController.cpp
    void queueNormalTransfer(uint32_t channel, uint32_t base);
    std::vector<QueuedDmaPacket>& queueOf(uint32_t channel);
    // DmaChainWalk.cpp
    void walkChain(uint32_t channel, uint32_t base, uint32_t chcr);
    // DmaDrain.cpp
    void drainOnce();
    void handOffVif1(std::vector<QueuedDmaPacket>& entries);
    // The bytes of an entry: its gathered buffer, or guest memory read now for a normal transfer.
    const uint8_t* entryBytes(QueuedDmaPacket& entry, uint32_t& length);
    template <typename Deliver>
    void withActivePatches(QueuedDmaPacket& entry, Deliver&& deliver);
    void deliverGif(QueuedDmaPacket& entry);
    void deliverVif(uint32_t channel, QueuedDmaPacket& entry);
    void completeDrained(uint32_t channel);
    // D_STAT bit and DMAC interrupt cause of a finished transfer.
    void raiseCompletion(uint32_t cause);
    QueuedDmaPacket takeSpareEntry();
    void recycle(std::vector<QueuedDmaPacket>& entries);

    PS2Memory& memory;
    GifPaths gifPaths;
    Vif1Worker worker;
    VifCodeConsumer* vif = nullptr;
    IpuDmaTarget* ipu = nullptr;
    std::function<uint32_t()> fbrstProvider;

    std::vector<QueuedDmaPacket> gifDmaQueue;
    std::vector<QueuedDmaPacket> vif0DmaQueue;
    std::vector<QueuedDmaPacket> vif1DmaQueue;
    bool draining = false;
    // Entries being drained, one list per channel (kept for their capacity), and emptied entries
    // whose buffers the next starts reuse.
    std::vector<QueuedDmaPacket> drainingEntries[3];
    std::vector<QueuedDmaPacket> spareEntries;

    struct ActivePatches {
        uint8_t* buffer;
        size_t length;
        const GifPacketPatches* patches;
    };
    std::vector<ActivePatches> activeGifPacketPatches;

    IpuInputChainState ipuInputChain;
};

} // namespace nxr
