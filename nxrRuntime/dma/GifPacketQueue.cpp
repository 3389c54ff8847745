#include "nxrRuntime/dma/GifPacketQueue.h"

#include <cstring>

namespace nxr {

namespace {

bool firstTagIsImage(const uint8_t* bytes) {
    uint64_t tag;
    std::memcpy(&tag, bytes, 8);
    return ((tag >> 58) & 3) >= 2;
}

} // namespace

void GifPacketQueue::push(uint8_t path, const uint8_t* bytes, uint32_t size, bool directHighLow) {
    if (!bytes || size < 16 || !deliver_) {
        return;
    }
    const uint32_t offset = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    packets_.push_back({path, path == 2 && directHighLow, path == 3 && firstTagIsImage(bytes), offset, size});
}

// Path order, except that DIRECTHL data, which writes the GS registers an IMAGE transfer uses, must
// not overtake a path-3 IMAGE of the same burst. A rule for pairs cannot say this consistently for
// three packets, so the whole order is built at once.
void GifPacketQueue::orderBurst(const std::vector<GifQueuedPacket>& packets) {
    order_.clear();
    int lastImage = -1;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].path3Image) {
            lastImage = static_cast<int>(i);
        }
    }
    const auto take = [&](auto wanted) {
        for (size_t i = 0; i < packets.size(); ++i) {
            if (wanted(packets[i])) {
                order_.push_back(static_cast<uint32_t>(i));
            }
        }
    };
    take([](const GifQueuedPacket& p) { return p.path < 2; });
    take([&](const GifQueuedPacket& p) { return p.path == 2 && !(p.directHl && lastImage >= 0); });
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].path > 2) {
            order_.push_back(static_cast<uint32_t>(i));
        }
        if (static_cast<int>(i) == lastImage) {
            take([](const GifQueuedPacket& p) { return p.directHl; });
        }
    }
}

void GifPacketQueue::flush() {
    if (!deliver_ || flushing_) {
        return;
    }
    flushing_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{flushing_};
    while (!packets_.empty()) {
        delivering_.packets.swap(packets_);
        delivering_.bytes.swap(bytes_);
        packets_.clear();
        bytes_.clear();
        orderBurst(delivering_.packets);
        for (const uint32_t i : order_) {
            const GifQueuedPacket& p = delivering_.packets[i];
            deliver_->deliverGifPacket(delivering_.bytes.data() + p.offset, p.size);
        }
    }
}

} // namespace nxr
