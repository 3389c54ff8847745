#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

namespace {

constexpr uint32_t kDmaCtrl = 0x1000E000;
constexpr uint32_t kDmaStat = 0x1000E010;

} // namespace

void PS2Memory::writeDmaStatus(uint32_t v) {
    uint32_t& stat = ioRegisters.ref(kDmaStat);
    const uint32_t old = stat;
    uint32_t next = (old & ~v & 0x3FFu) | ((old ^ v) & 0x3FF0000u) | (old & 0x7C00FC00u);
    if (next & (next >> 16) & 0x3FFu) {
        next |= 0x80000000u;
    }
    stat = next;
}

void PS2Memory::startDmaChannel(uint32_t chcrAddress, uint32_t value) {
    (void)chcrAddress;
    (void)value;
    // A D_CTRL never written counts as enabled; for a D_CTRL write the value just stored decides.
    const IoRegisterFile::Found dctrl = ioRegisters.find(kDmaCtrl);
    if (dctrl.value && (*dctrl.value & 1u) == 0) {
        return;
    }
    ++dmaStartCount;
    // The channel transfers attach here. Until they do, a started channel keeps STR in its stored
    // word (a CHCR read still reports it finished) and completes nothing.
}

void PS2Memory::queueDmacInterrupt(uint32_t cause) {
    std::lock_guard<std::mutex> lock(dmacCauseMutex);
    pendingDmacCauses.push_back(cause);
}

std::vector<uint32_t> PS2Memory::takePendingDmaInterrupts() {
    std::vector<uint32_t> taken;
    std::lock_guard<std::mutex> lock(dmacCauseMutex);
    taken.swap(pendingDmacCauses);
    return taken;
}

void PS2Memory::requeueDmacInterrupts(const uint32_t* causes, size_t count) {
    if (count == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(dmacCauseMutex);
    pendingDmacCauses.insert(pendingDmacCauses.begin(), causes, causes + count);
}

} // namespace nxr
