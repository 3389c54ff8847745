#pragma once

// The I/O processor's physical memory and bus: 2 MiB of RAM with a map of the bytes that have been
// written, the 1 KiB scratchpad, the SPU2 register window, a register space in which every other
// address is a stored 32-bit word, the interrupt controller's three words, the two SPU2 DMA
// channels, and the sysmem block allocator over the heap above the module arena.
//
// kuseg, kseg0 and kseg1 reach the same physical address (address & 0x1FFFFFFF); RAM is not
// mirrored above 2 MiB. The RAM paths of the accessors are inline: the interpreter's loads, stores
// and fetches take them on every step.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nxr::iop {

// ---- Address map ----------------------------------------------------------------------------------

constexpr uint32_t kIopRamSize = 0x200000;
constexpr uint32_t kIopScratchpadBase = 0x1F800000;
constexpr uint32_t kIopScratchpadSize = 0x400;
constexpr uint32_t kIopSpu2Base = 0x1F900000;
constexpr uint32_t kIopSpu2Size = 0x800;
constexpr uint32_t kIopSifRegisterBase = 0x1D000000;
constexpr uint32_t kIopSifRegisterSize = 0x1000;

constexpr uint32_t kIopInterruptStatus = 0x1F801070;  // I_STAT
constexpr uint32_t kIopInterruptMask = 0x1F801074;    // I_MASK
constexpr uint32_t kIopInterruptControl = 0x1F801078; // I_CTRL
constexpr uint32_t kIopSpu2Dma0Control = 0x1F8010C8;  // DMA channel 4, SPU2 core 0
constexpr uint32_t kIopSpu2Dma1Control = 0x1F801508;  // DMA channel 7, SPU2 core 1
constexpr int kIopSpu2Dma0Line = 36;
constexpr int kIopSpu2Dma1Line = 40;

// Sysmem: blocks lie between the module arena's end and the top 64 KiB of RAM.
constexpr uint32_t kSysMemoryStart = 0x120000;
constexpr uint32_t kSysMemoryEnd = 0x1F0000;

constexpr uint32_t iopPhysicalAddress(uint32_t address) {
    return address & 0x1FFFFFFF;
}

// Whether an address (in any segment) lies in the physical range [start, start + size).
constexpr bool iopAddressInRange(uint32_t address, uint32_t start, uint32_t size) {
    const uint32_t p = iopPhysicalAddress(address);
    return p >= start && uint64_t(p) < uint64_t(start) + size;
}

// ---- Devices on the bus -----------------------------------------------------------------------------

// The SPU2 as the bus sees it: its 16-bit registers in the 2 KiB window from 0x1F900000 and the two
// DMA channels. Width is 2 or 4 (two registers, the one at the address in the low half).
class IopSpu2Port {
public:
    virtual ~IopSpu2Port() = default;
    virtual uint32_t readRegister(uint32_t phys, int width) = 0;
    virtual void writeRegister(uint32_t phys, uint32_t value, int width) = 0;
    // `address` is a physical RAM address (& 0x1FFFFF); a negative line raises no completion.
    virtual void dma(int core, uint32_t address, uint32_t words, bool toSoundRam, int completionLine) = 0;
    virtual void clearAdmaQueue(int core) = 0;
};

// A block that serves a window of the register space itself (the SIF registers, the root
// counters). Its words no longer go to the stored-register table.
class IopRegisterDevice {
public:
    virtual ~IopRegisterDevice() = default;
    virtual uint32_t readRegister(uint32_t phys) = 0;
    virtual void writeRegister(uint32_t phys, uint32_t value) = 0;
};

// ---- Sysmem ---------------------------------------------------------------------------------------

struct SysMemoryBlock {
    uint32_t address = 0;
    uint32_t size = 0;
};

// ---- The bus ----------------------------------------------------------------------------------------

class IopMemory {
public:
    IopMemory();
    IopMemory(const IopMemory&) = delete;
    IopMemory& operator=(const IopMemory&) = delete;

    // Zeroes the memories, forgets the registers and every sysmem block; I_CTRL reads 1 again.
    // Attached devices stay attached.
    void reset();

    uint8_t* ram() { return ram_.get(); }
    const uint8_t* ram() const { return ram_.get(); }
    uint8_t* scratchpad() { return scratchpad_.get(); }

    // Devices (not owned). Without an SPU2, its window reads 0 and ignores writes and DMA starts.
    void attachSpu2(IopSpu2Port* spu2) { spu2_ = spu2; }
    // At most four windows; false when the window is empty, overlaps one already attached or no
    // slot is left. A null device detaches the window that starts at `base`.
    bool attachRegisterDevice(uint32_t base, uint32_t size, IopRegisterDevice* device);

    // --- Guest accesses (IopMemoryBus.cpp); addresses are virtual.
    uint8_t read8(uint32_t address) {
        const uint32_t p = iopPhysicalAddress(address);
        return p < kIopRamSize ? ram_[p] : read8Slow(p);
    }
    uint16_t read16(uint32_t address) {
        const uint32_t p = iopPhysicalAddress(address);
        if (p + 1 < kIopRamSize) {
            uint16_t v;
            std::memcpy(&v, &ram_[p], 2);
            return v;
        }
        return read16Slow(p);
    }
    uint32_t read32(uint32_t address) {
        const uint32_t p = iopPhysicalAddress(address);
        if (p < kIopRamSize && (p & 3) == 0) {
            uint32_t v;
            std::memcpy(&v, &ram_[p], 4);
            return v;
        }
        return read32Slow(p);
    }
    void write8(uint32_t address, uint8_t value) {
        const uint32_t p = iopPhysicalAddress(address);
        if (p < kIopRamSize) {
            ram_[p] = value;
            written_[p] = 1;
            return;
        }
        write8Slow(p, value);
    }
    void write16(uint32_t address, uint16_t value) {
        const uint32_t p = iopPhysicalAddress(address);
        if (p + 1 < kIopRamSize) {
            std::memcpy(&ram_[p], &value, 2);
            std::memset(&written_[p], 1, 2);
            return;
        }
        write16Slow(p, value);
    }
    void write32(uint32_t address, uint32_t value) {
        const uint32_t p = iopPhysicalAddress(address);
        if (p < kIopRamSize && (p & 3) == 0) {
            std::memcpy(&ram_[p], &value, 4);
            std::memset(&written_[p], 1, 4);
            return;
        }
        write32Slow(p, value);
    }

    // Register space, by word-aligned physical address.
    uint32_t readIoRegister(uint32_t phys);
    void writeIoRegister(uint32_t phys, uint32_t value);

    uint32_t interruptStatus() const { return interruptStatus_; }
    uint32_t interruptMask() const { return interruptMask_; }
    void setInterruptMask(uint32_t mask) { interruptMask_ = mask; }
    uint32_t interruptControl() const { return interruptControl_; }
    void setInterruptControl(uint32_t value) { interruptControl_ = value & 1; }

    // --- Host block accesses (IopMemoryBlocks.cpp): RAM only; false for a range that leaves RAM.
    bool readBlock(uint32_t address, void* destination, uint64_t length) const;
    bool writeBlock(uint32_t address, const void* source, uint64_t length);
    bool zeroBlock(uint32_t address, uint64_t length);
    // Bytes through read8 from address on, up to the first NUL or `maximum` bytes.
    std::string readString(uint32_t address, uint32_t maximum);
    bool isRangeWritten(uint32_t address, uint64_t length) const;

    // --- Sysmem (IopSysMemory.cpp).
    // First fit from the heap's start: space freed anywhere is found again. 0 when nothing fits.
    uint32_t allocSysMemory(uint32_t size, uint32_t alignment, std::optional<uint32_t> fixedAddress = {});
    bool freeSysMemory(uint32_t address);
    std::optional<SysMemoryBlock> findSysMemoryBlock(uint32_t address) const;
    // The largest free gap of the heap.
    uint32_t maxFreeSysMemory() const;
    // The end of the highest block ever handed out by a search (never lowered until reset).
    uint32_t heapBase() const { return heapBase_; }
    const std::vector<SysMemoryBlock>& sysMemoryBlocks() const { return sysMemoryBlocks_; }

private:
    uint8_t read8Slow(uint32_t phys);
    uint16_t read16Slow(uint32_t phys);
    uint32_t read32Slow(uint32_t phys);
    void write8Slow(uint32_t phys, uint8_t value);
    void write16Slow(uint32_t phys, uint16_t value);
    void write32Slow(uint32_t phys, uint32_t value);
    IopRegisterDevice* registerDeviceFor(uint32_t phys) const;
    void startSpu2Dma(uint32_t control, int core, int line, uint32_t value);
    void markSysMemory(uint32_t address, uint32_t size, uint8_t mark);

    struct RegisterWindow {
        uint32_t base = 0;
        uint32_t size = 0;
        IopRegisterDevice* device = nullptr;
    };

    std::unique_ptr<uint8_t[]> ram_;
    std::unique_ptr<uint8_t[]> written_; // one byte per RAM byte: 1 once written
    std::unique_ptr<uint8_t[]> scratchpad_;
    std::unordered_map<uint32_t, uint32_t> ioRegisters_;
    std::vector<SysMemoryBlock> sysMemoryBlocks_;     // in allocation order
    std::map<uint32_t, uint32_t> sysMemoryByAddress_; // the same blocks: address -> size
    uint32_t heapBase_ = kSysMemoryStart;
    uint32_t interruptStatus_ = 0;
    uint32_t interruptMask_ = 0;
    uint32_t interruptControl_ = 1;
    IopSpu2Port* spu2_ = nullptr;
    RegisterWindow windows_[4];
};

} // namespace nxr::iop
