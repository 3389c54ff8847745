#pragma once

// Sends a VIF1 stream to a runtime as one normal-mode DMA transfer from RDRAM 0x10000 and waits
// until the VIF1 worker has run it and its GIF packets are delivered.

#include <cstring>

#include "nxrRuntime/memory/DmaRegisters.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/support/VifStreamBuilder.h"

namespace nxr::test {

inline void sendVif1Dma(PS2Runtime& rt, const VifStreamBuilder& stream) {
    std::memcpy(rt.memory.rdram + 0x10000, stream.words.data(), stream.size());
    const uint32_t base = kDmaChannelBases[kDmaVif1];
    rt.memory.writeIORegister(base + kDmaMadr, 0x10000);
    rt.memory.writeIORegister(base + kDmaQwc, stream.size() / 16);
    rt.memory.writeIORegister(base + kDmaChcr, kChcrStr | kChcrDir);
    rt.memory.processPendingDma();
    rt.dma.vif1Worker().waitForVif1Thread(Vif1WaitReason::GsAccess);
    rt.gifQueue.flush();
}

} // namespace nxr::test
