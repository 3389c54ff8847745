#pragma once

// The blocks that DMA feeds, as the DMA block sees them. The GS, the VIF/VU block and the IPU
// implement these; the runtime binds them once they exist, and until then nothing is delivered.

#include <cstdint>

namespace nxr {

// Where GIF packets end up: the GS front end.
class GifPacketSink {
public:
    virtual ~GifPacketSink() = default;
    virtual void deliverGifPacket(const uint8_t* data, uint32_t size) = 0;
};

// The VIF command processors. processVif1Codes runs on the VIF1 worker thread when it is on.
class VifCodeConsumer {
public:
    virtual ~VifCodeConsumer() = default;
    virtual void processVif0Codes(const uint8_t* data, uint32_t size) = 0;
    virtual void processVif1Codes(const uint8_t* data, uint32_t size) = 0;
};

// The IPU, run when one of its channels starts; it pulls and pushes its quadwords through
// DmaController::ipuInputPull and DmaController::ipuOutputPush.
class IpuDmaTarget {
public:
    virtual ~IpuDmaTarget() = default;
    virtual void ipuUpdate() = 0;
};

} // namespace nxr
