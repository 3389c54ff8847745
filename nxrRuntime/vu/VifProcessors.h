#pragma once

// The two VIF command processors as the DMA controller's VIF consumer.

#include "nxrRuntime/dma/DmaConsumers.h"
#include "nxrRuntime/vu/Vif0Codes.h"
#include "nxrRuntime/vu/Vif1Codes.h"

namespace nxr {

class VifProcessors final : public VifCodeConsumer {
public:
    VifProcessors(PS2Memory& memory, GifPaths& gif) : vif0(memory), vif1(memory, gif) {}

    void processVif0Codes(const uint8_t* data, uint32_t size) override { vif0.processCodes(data, size); }
    void processVif1Codes(const uint8_t* data, uint32_t size) override { vif1.processCodes(data, size); }

    Vif0Codes vif0;
    Vif1Codes vif1;
};

} // namespace nxr
