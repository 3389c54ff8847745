#pragma once

// Stands for the GS where GIF packets end up: keeps a copy of each packet, and can act on one as it
// arrives (as the GS runs the guest's SIGNAL handlers in the middle of a packet).

#include <cstdint>
#include <functional>
#include <vector>

#include "nxrRuntime/dma/DmaConsumers.h"

namespace nxr::test {

struct RecordingGifSink final : GifPacketSink {
    std::vector<std::vector<uint8_t>> packets;
    std::function<void(const uint8_t*, uint32_t)> onPacket;

    void deliverGifPacket(const uint8_t* data, uint32_t size) override {
        packets.emplace_back(data, data + size);
        if (onPacket) {
            onPacket(data, size);
        }
    }
};

} // namespace nxr::test
