#pragma once

// The GIF's front door: every GIF packet reaches the GS through here, on one of three paths (1 VU1
// XGKICK, 2 VIF1 DIRECT/DIRECTHL, 3 GIF-channel DMA). Path 3 continues an IMAGE transfer that a DMA
// packet cut short and is held back while VIF1 masks it; packets made on the VIF1 worker are
// recorded there and replayed here on the game thread. The path state itself (mask, continuations,
// held packets) lives in PS2Memory, whose registers show and reset it.

#include <cstdint>
#include <vector>

#include "nxrRuntime/dma/Vif1Worker.h"

namespace nxr {

class GifPacketQueue;
class GifPacketSink;
class PS2Memory;
struct GifImageContinuation;

// GIF tag fields used here: NLOOP 0-14, EOP 15, FLG 58-59 (0 PACKED, 1 REGLIST, 2-3 IMAGE), NREG
// 60-63 (0 means 16).
struct GifTagView {
    uint64_t low;
    uint32_t nloop() const { return static_cast<uint32_t>(low & 0x7FFF); }
    bool eop() const { return (low >> 15) & 1; }
    uint32_t flg() const { return static_cast<uint32_t>(low >> 58) & 3; }
    uint32_t nreg() const {
        const uint32_t n = static_cast<uint32_t>(low >> 60);
        return n ? n : 16;
    }
    bool image() const { return flg() >= 2; }
    // Quadwords of data after the tag. Branches rather than selects: predicted, they keep the
    // multiply out of the chain from one tag to the next.
    uint64_t dataQwords() const {
        switch (flg()) {
            case 0:
                return uint64_t{nloop()} * nreg();
            case 1:
                return (uint64_t{nloop()} * nreg() + 1) / 2;
            default:
                return nloop();
        }
    }
};

// How many IMAGE quadwords the buffer's last packet still expects beyond the buffer; 0 when it
// ends inside or after a packet of another kind, or exactly at a packet's end.
uint32_t pendingGifImageQwords(const uint8_t* bytes, uint32_t length);
// The same with the EOP of the IMAGE tag left open; {0, false} when none is.
GifImageContinuation openGifImageAtEnd(const uint8_t* bytes, uint32_t length);

class GifPaths final : public Vif1BatchReplayer {
public:
    GifPaths(PS2Memory& memory, Vif1Worker& worker);

    // Where packets go: the queue when one is attached, else the sink, else nowhere.
    void attachQueue(GifPacketQueue* queue) { gifPacketQueue = queue; }
    void setSink(GifPacketSink* sink) { gifPacketSink = sink; }
    bool hasReceiver() const { return gifPacketQueue || gifPacketSink; }
    // Hands the attached queue's packets to the GS.
    void flushQueue();

    // The entry of all three paths.
    void submitGifPacket(uint8_t path, const uint8_t* bytes, uint32_t length, bool flush,
                         bool directHighLow) {
        submit(path, bytes, length, flush, directHighLow, nullptr);
    }
    // A path-3 DMA transfer whose bytes were gathered by a chain walk, which also found the IMAGE
    // transfer they leave open at their end (so that they need not be walked again here).
    void submitPath3Dma(const uint8_t* bytes, uint32_t length, const GifImageContinuation& openAtEnd) {
        submit(3, bytes, length, false, false, &openAtEnd);
    }
    // Sends up to `qwords` quadwords as the continuation of an open IMAGE transfer; returns how
    // many it took.
    uint32_t submitGifImageData(uint8_t path, GifImageContinuation& continuation, const uint8_t* source,
                                uint32_t qwords, bool flush, bool directHighLow);
    // Statistics, masking, deferral and delivery of one packet.
    void dispatchGifPath(uint8_t path, const uint8_t* bytes, uint32_t length, bool flush, bool directHighLow);
    // Delivers the held path-3 packets once path 3 is unmasked.
    void releasePath3Queue(bool flush);
    // On the VIF1 worker, records a MSKPATH3 change for the game thread (true); anywhere else
    // answers false and the caller applies it with setPath3Masked.
    bool deferPath3Mask(uint8_t mask) { return worker.recordPath3Mask(mask); }
    // Applies a mask change; unmasking a masked path 3 releases what it held.
    void setPath3Masked(bool masked);

    void replayDeferredBatch(const Vif1DeferredBatch& batch) override;

    // A path-3 packet that arrives while masked is held; beyond this many held bytes the oldest
    // held packets are dropped.
    static constexpr uint64_t kMaxHeldPath3Bytes = 64ull << 20;

private:
    void submit(uint8_t path, const uint8_t* bytes, uint32_t length, bool flush, bool directHighLow,
                const GifImageContinuation* openAtEnd);
    void deliver(uint8_t path, const uint8_t* bytes, uint32_t length, bool directHighLow);
    void holdPath3Packet(const uint8_t* bytes, uint32_t length);
    void countPacket(uint8_t path, uint32_t length);

    PS2Memory& memory;
    Vif1Worker& worker;
    GifPacketQueue* gifPacketQueue = nullptr;
    GifPacketSink* gifPacketSink = nullptr;
    uint64_t heldPath3Bytes = 0;
    // The packets built for IMAGE continuations: path 2 (whichever thread runs VIF1) and path 3.
    std::vector<uint8_t> imagePacket[2];

    // NXR_GIF_PATH_LOG: packets and bytes of paths 1-3, path-3 packets while masked, all packets.
    struct GifPathStats {
        uint64_t packets[3] = {};
        uint64_t bytes[3] = {};
        uint64_t maskedPath3 = 0;
        uint64_t all = 0;
    } stats;
};

} // namespace nxr
