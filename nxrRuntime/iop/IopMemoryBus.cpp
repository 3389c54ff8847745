// The bus outside RAM: the scratchpad, the SPU2 window, the register space with the interrupt
// controller and the SPU2 DMA channels, and the devices that serve register windows of their own.

#include "nxrRuntime/iop/IopMemory.h"

#include <algorithm>

namespace nxr::iop {

namespace {

constexpr bool inSpu2Window(uint32_t phys) {
    // The subtraction is unsigned: an address below the base wraps to a huge value, so one
    // comparison checks both ends of the window.
    return phys - kIopSpu2Base < kIopSpu2Size;
}
constexpr bool inScratchpad(uint32_t phys) {
    return phys - kIopScratchpadBase < kIopScratchpadSize;
}

} // namespace

IopMemory::IopMemory()
    : ram_(std::make_unique<uint8_t[]>(kIopRamSize)), written_(std::make_unique<uint8_t[]>(kIopRamSize)),
      scratchpad_(std::make_unique<uint8_t[]>(kIopScratchpadSize)) {
    // The new arrays are zero already; this call is needed for heapBase_ and the interrupt
    // registers.
    reset();
}

// Returns memory, stored registers and the system memory bookkeeping to their start state. The
// attached register windows and spu2_ are left alone, so devices need not be attached again.
void IopMemory::reset() {
    std::memset(ram_.get(), 0, kIopRamSize);
    std::memset(written_.get(), 0, kIopRamSize);
    std::memset(scratchpad_.get(), 0, kIopScratchpadSize);
    ioRegisters_.clear();
    sysMemoryBlocks_.clear();
    sysMemoryByAddress_.clear();
    heapBase_ = kSysMemoryStart;
    interruptStatus_ = 0;
    interruptMask_ = 0;
    interruptControl_ = 1;
}

bool IopMemory::attachRegisterDevice(uint32_t base, uint32_t size, IopRegisterDevice* device) {
    // A null device detaches the window that starts exactly at base; size is ignored, and false
    // means no window starts there.
    if (device == nullptr) {
        for (RegisterWindow& w : windows_) {
            if (w.device != nullptr && w.base == base) {
                w = RegisterWindow{};
                return true;
            }
        }
        return false;
    }
    // Computed in 64 bits so that base + size cannot wrap. The end is exclusive and may equal
    // 0x20000000.
    const uint64_t end = uint64_t(base) + size;
    if (size == 0 || end > 0x20000000) {
        return false;
    }
    RegisterWindow* freeSlot = nullptr;
    for (RegisterWindow& w : windows_) {
        if (w.device == nullptr) {
            // The first free slot is remembered, but the scan goes on, since a later slot may
            // still hold an overlapping window. Ranges are half open: windows at 0x100 and 0x110,
            // each 0x10 long, touch without overlapping.
            freeSlot = freeSlot ? freeSlot : &w;
        } else if (base < uint64_t(w.base) + w.size && w.base < end) {
            return false;
        }
    }
    if (freeSlot == nullptr) {
        return false;
    }
    *freeSlot = RegisterWindow{base, size, device};
    return true;
}

IopRegisterDevice* IopMemory::registerDeviceFor(uint32_t phys) const {
    for (const RegisterWindow& w : windows_) {
        // The unsigned difference wraps for addresses below w.base, so this checks both ends.
        // attachRegisterDevice() refuses overlaps, so at most one window matches.
        if (w.device != nullptr && phys - w.base < w.size) {
            return w.device;
        }
    }
    return nullptr;
}

uint8_t IopMemory::read8Slow(uint32_t phys) {
    if (inSpu2Window(phys)) {
        // The SPU2 is read in 16-bit units: the even address below phys is fetched, and an odd
        // phys takes its upper byte.
        const uint32_t reg = spu2_ ? spu2_->readRegister(phys & ~1u, 2) : 0;
        return uint8_t(reg >> (8 * (phys & 1)));
    }
    if (inScratchpad(phys)) {
        return scratchpad_[phys - kIopScratchpadBase];
    }
    // Reads the whole aligned word and picks one byte: an address ending in 2 shifts by 16. A
    // device behind the address therefore sees a full register read for each byte.
    return uint8_t(readIoRegister(phys & ~3u) >> (8 * (phys & 3)));
}

uint16_t IopMemory::read16Slow(uint32_t phys) {
    if (inSpu2Window(phys)) {
        return uint16_t(spu2_ ? spu2_->readRegister(phys, 2) : 0);
    }
    // Built from two byte reads, so a register behind a halfword is read twice, and any side
    // effect of reading it happens twice.
    return uint16_t(read8(phys) | (read8(phys + 1) << 8));
}

uint32_t IopMemory::read32Slow(uint32_t phys) {
    if (inSpu2Window(phys)) {
        return spu2_ ? spu2_->readRegister(phys, 4) : 0;
    }
    if ((phys & 3) != 0) {
        return uint32_t(read8(phys)) | uint32_t(read8(phys + 1)) << 8 | uint32_t(read8(phys + 2)) << 16 |
               uint32_t(read8(phys + 3)) << 24;
    }
    if (inScratchpad(phys)) {
        uint32_t v;
        // The word is copied in host byte order, which agrees with the byte accesses on a
        // little-endian host.
        std::memcpy(&v, &scratchpad_[phys - kIopScratchpadBase], 4);
        return v;
    }
    // Every other aligned word is one register, whichever block it lies in.
    return readIoRegister(phys);
}

void IopMemory::write8Slow(uint32_t phys, uint8_t value) {
    if (inScratchpad(phys)) {
        scratchpad_[phys - kIopScratchpadBase] = value;
        return;
    }
    // The SPU2 window included: its registers are 16 bits wide and take no byte writes.
    const uint32_t word = phys & ~3u;
    const unsigned shift = 8 * (phys & 3);
    // Registers are written as whole words, so the other three bytes are filled in from the
    // current value. For the interrupt status this keeps them intact: with 0x109 pending, writing
    // 0xFE to byte 0 merges to 0x1FE, and the AND in writeIoRegister() leaves 0x108.
    const uint32_t merged = (readIoRegister(word) & ~(0xFFu << shift)) | (uint32_t(value) << shift);
    writeIoRegister(word, merged);
}

void IopMemory::write16Slow(uint32_t phys, uint16_t value) {
    if (inSpu2Window(phys)) {
        if (spu2_) {
            spu2_->writeRegister(phys, value, 2);
        }
        return;
    }
    // The low byte goes first, so a write to the upper half of a DMA control register has its
    // other byte merged in before the byte with start bit 24 arrives.
    write8(phys, uint8_t(value));
    write8(phys + 1, uint8_t(value >> 8));
}

void IopMemory::write32Slow(uint32_t phys, uint32_t value) {
    if (inSpu2Window(phys)) {
        if (spu2_) {
            spu2_->writeRegister(phys, value, 4);
        }
        return;
    }
    if ((phys & 3) != 0) {
        for (unsigned i = 0; i < 4; ++i) {
            write8(phys + i, uint8_t(value >> (8 * i)));
        }
        return;
    }
    if (inScratchpad(phys)) {
        std::memcpy(&scratchpad_[phys - kIopScratchpadBase], &value, 4);
        return;
    }
    writeIoRegister(phys, value);
}

uint32_t IopMemory::readIoRegister(uint32_t phys) {
    // An attached device takes precedence over both stored values and the built-in registers at
    // the same address.
    if (IopRegisterDevice* device = registerDeviceFor(phys)) {
        return device->readRegister(phys);
    }
    // writeIoRegister() keeps the interrupt registers out of this map, so the lookup misses for
    // them and the switch answers. A register that was never written reads as 0.
    if (auto it = ioRegisters_.find(phys); it != ioRegisters_.end()) {
        return it->second;
    }
    switch (phys) {
        case kIopInterruptStatus:
            return interruptStatus_;
        case kIopInterruptMask:
            return interruptMask_;
        case kIopInterruptControl:
            return interruptControl_;
        default:
            return 0;
    }
}

void IopMemory::writeIoRegister(uint32_t phys, uint32_t value) {
    if (IopRegisterDevice* device = registerDeviceFor(phys)) {
        device->writeRegister(phys, value);
        return;
    }
    switch (phys) {
        case kIopInterruptStatus:
            interruptStatus_ &= value; // a 0 bit acknowledges
            return;
        case kIopInterruptMask:
            interruptMask_ = value;
            return;
        case kIopInterruptControl:
            interruptControl_ = value & 1;
            return;
        case kIopSpu2Dma0Control:
            // Stored before the start so that a value without the start bit reads back unchanged;
            // with the bit set, startSpu2Dma() overwrites it with the bit cleared.
            ioRegisters_[phys] = value;
            startSpu2Dma(phys, 0, kIopSpu2Dma0Line, value);
            return;
        case kIopSpu2Dma1Control:
            ioRegisters_[phys] = value;
            startSpu2Dma(phys, 1, kIopSpu2Dma1Line, value);
            return;
        default:
            ioRegisters_[phys] = value;
            return;
    }
}

// Handles a write to a channel's control register. The address register lies 8 bytes below control
// and the block register 4 bytes below, so both must be written before the start bit is set.
void IopMemory::startSpu2Dma(uint32_t control, int core, int line, uint32_t value) {
    constexpr uint32_t kStart = 1u << 24;
    if ((value & kStart) == 0) {
        // Without start bit 24 nothing is transferred; the write drops what is queued for the core
        // instead.
        if (spu2_) {
            spu2_->clearAdmaQueue(core);
        }
        return;
    }
    // The channel reads as idle at once: the SPU2 completes the transfer on its own clock.
    ioRegisters_[control] = value & ~kStart;
    // Uses find() rather than operator[], so that looking up an unwritten register gives 0 without
    // adding an entry.
    const auto stored = [this](uint32_t phys) {
        const auto it = ioRegisters_.find(phys);
        return it == ioRegisters_.end() ? 0u : it->second;
    };
    const uint32_t address = stored(control - 8);
    const uint32_t block = stored(control - 4);
    // The low half is the block size in words and the high half the block count, with 0 in either
    // taken as 1. 0x00040010 gives 16 * 4 = 64 words. The largest product, 0xFFFF * 0xFFFF, still
    // fits in 32 bits.
    const uint32_t words = std::max(block & 0xFFFFu, 1u) * std::max(block >> 16, 1u);
    if (spu2_) {
        // The mask keeps the address within 2 MB, whatever upper bits the program left in the
        // register.
        spu2_->dma(core, address & 0x1FFFFF, words, (value & 1) != 0, line);
    }
}

} // namespace nxr::iop
