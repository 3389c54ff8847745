#include "nxrRuntime/dma/GifPacketQueue.h"

#include <cstring>

#include "nxrRuntime/common/ScopedFlag.h"

namespace nxr {

namespace {

bool firstTagIsImage(const uint8_t* bytes) {
    uint64_t tag;
    std::memcpy(&tag, bytes, 8);
    return ((tag >> 58) & 3) >= 2;
}

} // namespace

void GifPacketQueue::push(uint8_t path, const uint8_t* bytes, uint32_t size, bool directHighLow) {
    if (!bytes || size < 16 || !deliver) {
        return;
    }
    const uint32_t offset = static_cast<uint32_t>(arena.size());
    arena.insert(arena.end(), bytes, bytes + size);
    packets.push_back({path, path == 2 && directHighLow, path == 3 && firstTagIsImage(bytes), offset, size});
}

// Path order, except that DIRECTHL data, which writes the GS registers an IMAGE transfer uses, must
// not overtake a path-3 IMAGE of the same burst. A rule for pairs cannot say this consistently for
// three packets, so the whole order is built at once.
void GifPacketQueue::orderBurst(const std::vector<GifQueuedPacket>& burst) {
    order.clear();
    int lastImage = -1;
    for (size_t i = 0; i < burst.size(); ++i) {
        if (burst[i].path3Image) {
            lastImage = static_cast<int>(i);
        }
    }
    const auto take = [&](auto wanted) {
        for (size_t i = 0; i < burst.size(); ++i) {
            if (wanted(burst[i])) {
                order.push_back(static_cast<uint32_t>(i));
            }
        }
    };
    take([](const GifQueuedPacket& p) { return p.path < 2; });
    take([&](const GifQueuedPacket& p) { return p.path == 2 && !(p.directHl && lastImage >= 0); });
    for (size_t i = 0; i < burst.size(); ++i) {
        if (burst[i].path > 2) {
            order.push_back(static_cast<uint32_t>(i));
        }
        if (static_cast<int>(i) == lastImage) {
            take([](const GifQueuedPacket& p) { return p.directHl; });
        }
    }
}

void GifPacketQueue::flush() {
    if (!deliver || flushing) {
        return;
    }
    const ScopedFlag inFlush(flushing);
    while (!packets.empty()) {
        delivering.packets.swap(packets);
        delivering.bytes.swap(arena);
        packets.clear();
        arena.clear();
        orderBurst(delivering.packets);
        for (const uint32_t i : order) {
            const GifQueuedPacket& p = delivering.packets[i];
            deliver->deliverGifPacket(delivering.bytes.data() + p.offset, p.size);
        }
    }
}

} // namespace nxr
