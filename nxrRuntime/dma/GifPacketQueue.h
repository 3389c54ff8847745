#pragma once

// The GIF packets of one burst of work, handed to the GS in path order when flushed: path 1, then
// path 2, then path 3, each in arrival order; a DIRECTHL packet goes right after the burst's last
// path-3 IMAGE packet (and with the other path-2 packets when the burst has none).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nxrRuntime/dma/DmaConsumers.h"

namespace nxr {

class GifPacketQueue {
public:
    // Packets go to `deliver`; while it is null the queue is off and takes nothing.
    void bind(GifPacketSink* sink) { deliver = sink; }
    bool bound() const { return deliver != nullptr; }

    // Keeps a copy. Ignored for a null or short (under 16 bytes) packet and while unbound.
    void push(uint8_t path, const uint8_t* bytes, uint32_t size, bool directHighLow);
    // Delivers and empties. A flush that runs while one is delivering (a handler the GS ran) leaves
    // the packets to the running one, which goes on until the queue is empty.
    void flush();
    size_t size() const { return packets.size(); }

private:
    struct GifQueuedPacket {
        uint8_t path;
        bool directHl;   // path 2 with DIRECTHL
        bool path3Image; // path 3 whose first GIF tag is IMAGE
        uint32_t offset; // in arena
        uint32_t size;
    };
    struct Burst {
        std::vector<GifQueuedPacket> packets;
        std::vector<uint8_t> bytes;
    };
    void orderBurst(const std::vector<GifQueuedPacket>& burst);

    GifPacketSink* deliver = nullptr;
    std::vector<GifQueuedPacket> packets;
    std::vector<uint8_t> arena; // the queued packets' bytes, back to back
    Burst delivering;           // the burst being delivered; kept for its capacity
    std::vector<uint32_t> order;
    bool flushing = false;
};

} // namespace nxr
