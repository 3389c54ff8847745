/*
 * Handles DMA status writes, channel starts and the queue of pending DMAC interrupt causes. The
 * queue is guarded by dmacCauseMutex, while transfers themselves are left to ports.dma.
 */
#include "nxrRuntime/memory/DmaRegisters.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

// Bits 0-9 clear when written with one, bits 16-25 toggle, and the rest keep their value except
// bit 31, which is left out of the word given to withDmaStatSummary. Old 0x00010003 with v
// 0x00010001 gives 0x00000002.
void PS2Memory::writeDmaStatus(uint32_t v) {
    uint32_t& stat = ioRegisters.ref(kDmaStat);
    const uint32_t old = stat;
    stat = withDmaStatSummary((old & ~v & 0x3FFu) | ((old ^ v) & 0x3FF0000u) | (old & 0x7C00FC00u));
}

void PS2Memory::startDmaChannel(uint32_t chcrAddress, uint32_t value) {
    // A D_CTRL never written counts as enabled; for a D_CTRL write the value just stored decides.
    const IoRegisterFile::Found dctrl = ioRegisters.find(kDmaCtrl);
    if (dctrl.value && (*dctrl.value & 1u) == 0) {
        return;
    }
    // Counts each start that D_CTRL lets through, even without a controller or a known channel.
    ++dmaStartCount;
    if (ports.dma && dmaChannelAt(chcrAddress) >= 0) {
        ports.dma->startChannel(chcrAddress, value);
    }
}

void PS2Memory::processPendingDma() {
    if (ports.dma) {
        ports.dma->processPendingDma();
    }
}

void PS2Memory::queueDmacInterrupt(uint32_t cause) {
    std::lock_guard<std::mutex> lock(dmacCauseMutex);
    pendingDmacCauses.push_back(cause);
}

std::vector<uint32_t> PS2Memory::takePendingDmaInterrupts() {
    std::vector<uint32_t> taken;
    std::lock_guard<std::mutex> lock(dmacCauseMutex);
    // Swapping under the lock empties the queue in one step, so no cause is taken twice or lost.
    taken.swap(pendingDmacCauses);
    return taken;
}

void PS2Memory::requeueDmacInterrupts(const uint32_t* causes, size_t count) {
    if (count == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(dmacCauseMutex);
    // Inserted at the front, so returned causes stay ahead of those queued since.
    pendingDmacCauses.insert(pendingDmacCauses.begin(), causes, causes + count);
}

} // namespace nxr
