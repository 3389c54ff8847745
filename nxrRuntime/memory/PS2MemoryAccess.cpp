/*
 * Serves guest loads and stores of 8 to 128 bits. The usual path is syncForAccess, the alignment
 * check, the GS privileged registers (32 and 64 bits only), locate for scratchpad, RDRAM and VU
 * memory, and last the I/O registers. Once an address has been translated, a read that matches
 * nothing gives zero and a write that matches nothing is dropped, while misaligned or
 * out-of-bounds accesses throw std::runtime_error. The 64-bit and 128-bit paths fall back on the
 * narrower ones for plain registers, so register side effects stay in one place. The list of code
 * regions at the end is separate from this path.
 */
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

namespace {

// The values index the last dimension of kLabels, so their order must match the order of the
// strings in each row.
enum Place { kPlaceScratchpad, kPlaceRdram, kPlaceVu };

// Bounds labels by direction, width (16, 32, 64, 128) and memory.
constexpr const char* kLabels[2][4][3] = {
    {{"read16 scratchpad", "read16 rdram", "read16 vu"},
     {"read32 scratchpad", "read32 rdram", "read32 vu"},
     {"read64 scratchpad", "read64 rdram", "read64 vu"},
     {"read128 scratchpad", "read128 rdram", "read128 vu"}},
    {{"write16 scratchpad", "write16 rdram", "write16 vu"},
     {"write32 scratchpad", "write32 rdram", "write32 vu"},
     {"write64 scratchpad", "write64 rdram", "write64 vu"},
     {"write128 scratchpad", "write128 rdram", "write128 vu"}},
};

// Maps a width in bytes to the second index of kLabels and kMessages. A width of 1 also falls
// through to 3, which is why callers use the result only when n > 1.
constexpr int widthIndex(uint32_t n) {
    return n == 2 ? 0 : n == 4 ? 1 : n == 8 ? 2 : 3;
}

// The texts passed in already end in "0x", so only the hexadecimal digits are appended.
[[noreturn]] void throwWithAddress(const char* text, uint32_t address) {
    std::ostringstream message;
    message << text << std::hex << address;
    throw std::runtime_error(message.str());
}

// Widths are powers of two, so n - 1 masks exactly the address bits that must be zero. With n = 4
// and address 0x1006, 0x1006 & 3 is 2 and the access throws.
void checkAlignment(uint32_t address, uint32_t n, bool isWrite) {
    static constexpr const char* kMessages[2][4] = {
        {"Unaligned 16-bit read at address: 0x", "Unaligned 32-bit read at address: 0x",
         "Unaligned 64-bit read at address: 0x", "Unaligned 128-bit read at address: 0x"},
        {"Unaligned 16-bit write at address: 0x", "Unaligned 32-bit write at address: 0x",
         "Unaligned 64-bit write at address: 0x", "Unaligned 128-bit write at address: 0x"}};
    if (n > 1 && (address & (n - 1)) != 0) {
        throwWithAddress(kMessages[isWrite][widthIndex(n)], address);
    }
}

bool inGsPrivileged(uint32_t address) {
    return address >= kGsPrivBase && address < kGsPrivEnd;
}

// One unsigned comparison covers both ends: an address below kIoBase wraps round to a huge number
// and fails the test.
bool inIoWindow(uint32_t physical) {
    return physical - kIoBase < kIoEnd - kIoBase;
}

// Dropping the low three bits makes both halves of the 64-bit register match, 0x12001000 as well
// as 0x12001004. It has its own path because gsRegisters.csr is atomic and some of its bits clear
// when written with one.
bool isCsr(uint32_t address) {
    return (address & ~7u) == 0x12001000u;
}

// Where an access of n bytes lands in one of the memories, or null for everything else. p receives
// the physical address (or the scratchpad offset) either way.
uint8_t* locate(PS2Memory& m, uint32_t address, uint32_t n, bool isWrite, uint32_t& p) {
    const int w = widthIndex(n);
    if (isScratchpadAddress(address)) {
        p = m.translateAddress(address);
        if (n > 1) {
            PS2Memory::checkBounds(p, n, kScratchpadSize, kLabels[isWrite][w][kPlaceScratchpad], address);
        }
        return m.scratchpad + p;
    }
    p = m.translateAddress(address);
    if (p < kRdramSize) {
        // A single byte is already proven inside by p < kRdramSize. Wider accesses can start
        // inside and run past the end, so they need the full check.
        if (n > 1) {
            PS2Memory::checkBounds(p, n, kRdramSize, kLabels[isWrite][w][kPlaceRdram], address);
        }
        return m.rdram + p;
    }
    uint32_t offset = 0;
    uint32_t limit = 0;
    // Null here tells the caller to go on with p as a possible register address, so p must be set
    // before this point.
    uint8_t* block = m.lookupVuMemory(p, n, offset, limit);
    if (!block) {
        return nullptr;
    }
    if (n > 1) {
        PS2Memory::checkBounds(offset, n, limit, kLabels[isWrite][w][kPlaceVu], address);
    }
    // Only micro memory has a generation counter, so stores to VU data memory leave both counters
    // alone. The count moves before the caller stores the bytes, and it moves even if the stored
    // value equals the old one.
    if (isWrite && (block == m.vu0MicroMemory || block == m.vu1MicroMemory)) {
        ++(block == m.vu0MicroMemory ? m.vu0MicroGeneration : m.vu1MicroGeneration);
    }
    return block + offset;
}

// NXR_IO_READ_LOG: 32-bit register reads during a few vertical blanks, repeats folded.
void traceIoRead(uint64_t vblank, uint32_t physical, uint32_t value) {
    // The switch is read once, on the first call, so later changes to the environment have no
    // effect.
    static const bool enabled = envFlag("NXR_IO_READ_LOG");
    if (!enabled || vblank < 8236 || vblank > 8240) {
        return;
    }
    static uint32_t lines = 0;
    static uint32_t repeats = 0;
    static uint32_t lastRegister = 0;
    static uint32_t lastValue = 0;
    // Only printed reads count towards this limit; folded repeats do not. Once it is reached, the
    // trace stays silent.
    if (lines >= 20000) {
        return;
    }
    // The lines > 0 test keeps the zero-initialised lastRegister and lastValue from passing as an
    // earlier read.
    if (lines > 0 && physical == lastRegister && value == lastValue) {
        ++repeats;
        return;
    }
    // A run of repeats is reported only when a different read arrives, so a run that is still open
    // at the end of the window is not printed.
    if (repeats > 0) {
        std::fprintf(stderr, "[io read]   (repeated %u times)\n", repeats);
    }
    repeats = 0;
    lastRegister = physical;
    lastValue = value;
    ++lines;
    std::fprintf(stderr, "[io read] vb=%llu %08x -> %08x\n", static_cast<unsigned long long>(vblank),
                 physical, value);
}

template <typename T>
T load(const uint8_t* p) {
    // Copying through memcpy avoids the alignment and aliasing rules that a pointer cast would
    // break. The bytes are taken in host order.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

} // namespace

void PS2Memory::checkBounds(uint32_t offset, uint64_t size, uint64_t limit, const char* label,
                            uint32_t address) {
    // Comparing against limit - size avoids an addition that could wrap, and size <= limit must
    // come first so that the subtraction cannot go below zero. With limit 0x4000 and size 4 the
    // last accepted offset is 0x3FFC.
    if (size <= limit && offset <= limit - size) {
        return;
    }
    std::ostringstream message;
    message << label << " out-of-bounds at address: 0x" << std::hex << address;
    throw std::runtime_error(message.str());
}

uint8_t* PS2Memory::lookupVuMemory(uint32_t physical, uint32_t size, uint32_t& offset, uint32_t& limit) {
    struct Block {
        uint32_t base;
        uint32_t size;
        uint8_t* memory;
    };
    // Built anew on each call so that it holds the current memory pointers; a block whose pointer
    // is null is skipped below.
    const Block blocks[] = {{0x11000000u, kVu0MemorySize, vu0MicroMemory},
                            {0x11004000u, kVu0MemorySize, vu0DataMemory},
                            {0x11008000u, kVu1MemorySize, vu1MicroMemory},
                            {0x1100C000u, kVu1MemorySize, vu1DataMemory}};
    for (const Block& b : blocks) {
        // The whole access must fit, not just its first byte. An access of 4 bytes that starts 2
        // bytes before the end of a block does not match that block. The subtraction physical -
        // b.base also rejects lower addresses by wrapping.
        if (b.memory && physical - b.base < b.size && b.size - (physical - b.base) >= size) {
            offset = physical - b.base;
            limit = b.size;
            return b.memory;
        }
    }
    return nullptr;
}

// ---- GS privileged registers ----

uint64_t PS2Memory::readGsPrivileged(uint32_t address) {
    // Moves the addressed byte to bit 0. A 32-bit read at offset 4 shifts by 32, and read32 then
    // keeps the low half, which is the upper word of the register. An aligned 64-bit read shifts
    // by 0.
    const uint32_t shift = (address & 7) * 8;
    if (isCsr(address)) {
        return gsRegisters.csr.load() >> shift;
    }
    const uint64_t* reg = gsRegisters.registerAt(address);
    return reg ? *reg >> shift : 0;
}

// Replaces one half of CSR and carries the other half over from the old value.
void PS2Memory::writeCsr32(uint32_t address, uint32_t value) {
    uint64_t old = gsRegisters.csr.load();
    uint64_t next;
    // A failed exchange reloads old, so next must be computed again inside the loop; otherwise a
    // bit set by another thread in the meantime would be lost. If old has bits 0 and 1 set and
    // value is 1, then old & 3 & ~1 leaves 2: SIGNAL is cleared and FINISH stays.
    do {
        if (address & 4) {
            next = (old & 0xFFFFFFFFull) | (uint64_t{value} << 32);
        } else {
            // Bits 0 (SIGNAL) and 1 (FINISH) are write-one-to-clear.
            next = (old & 0xFFFFFFFF00000000ull) | (value & ~3u) | (old & 3u & ~value);
        }
    } while (!gsRegisters.csr.compare_exchange_weak(old, next));
}

void PS2Memory::writeCsr64(uint64_t value) {
    uint64_t old = gsRegisters.csr.load();
    uint64_t next;
    do {
        // Same rule as the low half in writeCsr32: bits 0 and 1 can only be cleared here, never
        // set, and the other 62 bits come from value.
        next = (value & ~3ull) | (old & 3u & ~value);
    } while (!gsRegisters.csr.compare_exchange_weak(old, next));
}

// Returns false when registerAt has no register for the address; nothing is stored then.
bool PS2Memory::writeGsPrivileged32(uint32_t address, uint32_t value) {
    if (isCsr(address)) {
        writeCsr32(address, value);
        return true;
    }
    uint64_t* reg = gsRegisters.registerAt(address);
    if (!reg) {
        return false;
    }
    // The shift is 0 for the lower word and 32 for the upper one, so the other half of the
    // register keeps its value.
    const uint32_t shift = (address & 4) * 8;
    *reg = (*reg & ~(0xFFFFFFFFull << shift)) | (uint64_t{value} << shift);
    return true;
}

// ---- Reads ----

uint8_t PS2Memory::read8(uint32_t address) {
    syncForAccess(address, false, 0);
    uint32_t p;
    if (const uint8_t* host = locate(*this, address, 1, false, p)) {
        return *host;
    }
    if (!inIoWindow(p)) {
        return 0;
    }
    // Registers are read as whole words and the wanted byte is shifted down. For p ending in 2 the
    // shift is 16. The read behaviour of the whole register applies, even for one byte.
    return static_cast<uint8_t>(readIORegister(p & ~3u) >> ((p & 3) * 8));
}

uint16_t PS2Memory::read16(uint32_t address) {
    syncForAccess(address, false, 0);
    checkAlignment(address, 2, false);
    uint32_t p;
    if (const uint8_t* host = locate(*this, address, 2, false, p)) {
        return load<uint16_t>(host);
    }
    if (!inIoWindow(p)) {
        return 0;
    }
    return static_cast<uint16_t>(readIORegister(p & ~3u) >> ((p & 2) * 8));
}

uint32_t PS2Memory::read32(uint32_t address) {
    syncForAccess(address, false, 0);
    checkAlignment(address, 4, false);
    // Tested on the untranslated address and before locate, so these registers never reach the
    // memory lookup.
    if (inGsPrivileged(address)) {
        return static_cast<uint32_t>(readGsPrivileged(address));
    }
    uint32_t p;
    if (const uint8_t* host = locate(*this, address, 4, false, p)) {
        return load<uint32_t>(host);
    }
    if (!inIoWindow(p)) {
        return 0;
    }
    const uint32_t value = readIORegister(p);
    // The kernel stores its vertical-blank count here at every vertical-blank start.
    traceIoRead(gsRegisters.vblankCount, p, value);
    return value;
}

uint64_t PS2Memory::read64(uint32_t address) {
    syncForAccess(address, false, 0);
    checkAlignment(address, 8, false);
    if (inGsPrivileged(address)) {
        return readGsPrivileged(address);
    }
    uint32_t p;
    if (const uint8_t* host = locate(*this, address, 8, false, p)) {
        return load<uint64_t>(host);
    }
    // IPU registers come from the port callback, one call for each 32-bit half, and read as zero
    // when no callback is set.
    if (address - 0x10002000u < 0x40u) {
        const auto ipu = ports.ipuReadRegister;
        return ipu ? ipu(address) | (uint64_t{ipu(address + 4)} << 32) : 0;
    }
    // This tests the guest address, not p. A kernel-segment alias of a register therefore goes
    // through read32, which translates each half again and applies the register's read behaviour.
    // An address that maps to nothing gives zero from both halves.
    if (!inIoWindow(address)) {
        return read32(address) | (uint64_t{read32(address + 4)} << 32);
    }
    // The register words as stored, without the read behaviours of single registers.
    return ioRegisters.stored(address) | (uint64_t{ioRegisters.stored(address + 4)} << 32);
}

void PS2Memory::read128(uint32_t address, uint8_t out[16]) {
    syncForAccess(address, false, 0);
    checkAlignment(address, 16, false);
    uint32_t p;
    if (const uint8_t* host = locate(*this, address, 16, false, p)) {
        std::memcpy(out, host, 16);
        return;
    }
    // Cleared first so that out is fully defined when the address is not the IPU output FIFO or no
    // callback is set.
    std::memset(out, 0, 16);
    if (p == 0x10007000u && ports.ipuReadOutFifo) {
        ports.ipuReadOutFifo(out);
    }
}

// ---- Writes ----

void PS2Memory::write8(uint32_t address, uint8_t value) {
    syncForAccess(address, true, value);
    uint32_t p;
    if (uint8_t* host = locate(*this, address, 1, true, p)) {
        *host = value;
        return;
    }
    if (inIoWindow(p)) {
        // The shift places the byte in its lane of the 32-bit register: for p ending in 3 it is
        // 24. writeNarrowIO supplies the other three lanes.
        writeNarrowIO(p, value, (p & 3) * 8, 0xFFu);
    }
}

void PS2Memory::write16(uint32_t address, uint16_t value) {
    syncForAccess(address, true, value);
    checkAlignment(address, 2, true);
    uint32_t p;
    if (uint8_t* host = locate(*this, address, 2, true, p)) {
        store(host, value);
        return;
    }
    if (inIoWindow(p)) {
        writeNarrowIO(p, value, (p & 2) * 8, 0xFFFFu);
    }
}

void PS2Memory::write32(uint32_t address, uint32_t value) {
    syncForAccess(address, true, value);
    checkAlignment(address, 4, true);
    if (inGsPrivileged(address)) {
        writeGsPrivileged32(address, value);
        return;
    }
    uint32_t p;
    if (uint8_t* host = locate(*this, address, 4, true, p)) {
        store(host, value);
        return;
    }
    if (inIoWindow(p)) {
        writeIORegister(p, value);
    }
}

void PS2Memory::write64(uint32_t address, uint64_t value) {
    // Only the low 32 bits of a wide value are passed to syncForAccess.
    syncForAccess(address, true, static_cast<uint32_t>(value));
    checkAlignment(address, 8, true);
    if (inGsPrivileged(address)) {
        if (isCsr(address)) {
            writeCsr64(value);
        } else if (uint64_t* reg = gsRegisters.registerAt(address)) {
            *reg = value;
        }
        return;
    }
    uint32_t p;
    if (uint8_t* host = locate(*this, address, 8, true, p)) {
        store(host, value);
        return;
    }
    if (inIoWindow(p)) {
        // Each half takes the complete write32 path, including its own syncForAccess call, with
        // the lower address first.
        write32(address, static_cast<uint32_t>(value));
        write32(address + 4, static_cast<uint32_t>(value >> 32));
    }
}

void PS2Memory::write128(uint32_t address, const uint8_t value[16]) {
    syncForAccess(address, true, load<uint32_t>(value));
    checkAlignment(address, 16, true);
    if (isScratchpadAddress(address)) {
        uint32_t p;
        // The pointer can be used without a null test because locate either returns a scratchpad
        // pointer for such an address or throws.
        std::memcpy(locate(*this, address, 16, true, p), value, 16);
        return;
    }
    const uint32_t p = translateAddress(address);
    if (inIoWindow(p)) {
        // Three addresses are FIFOs that take the quadword as one unit, so it must not be split
        // into words. Without a callback the data is dropped.
        switch (p) {
            case 0x10004000u:
                if (ports.processVif0Codes) {
                    ports.processVif0Codes(*this, value, 16);
                }
                return;
            case 0x10005000u:
                if (ports.processVif1Codes) {
                    ports.processVif1Codes(*this, value, 16);
                }
                return;
            case 0x10007010u:
                if (ports.ipuWriteInFifo) {
                    ports.ipuWriteInFifo(value);
                }
                return;
            default:
                // Other registers receive the quadword as four 32-bit writes in rising address
                // order, since write64 splits each half again.
                write64(address, load<uint64_t>(value));
                write64(address + 8, load<uint64_t>(value + 8));
                return;
        }
    }
    uint32_t located;
    if (uint8_t* host = locate(*this, address, 16, true, located)) {
        std::memcpy(host, value, 16);
    }
}

// ---- Code regions ----

void PS2Memory::addCodeRegion(uint32_t start, uint32_t end) {
    const char* refusal = nullptr;
    if (end <= start) {
        refusal = "Ignoring invalid code region: start=0x";
    } else if (end - start > kRdramSize) {
        refusal = "Ignoring oversized code region: start=0x";
    }
    if (refusal) {
        std::ostringstream line;
        line << refusal << std::hex << start << " end=0x" << end << "\n";
        std::cerr << line.str();
        return;
    }
    // Only an exact duplicate is skipped. Overlapping ranges are kept side by side, which does not
    // change the answer of isCodeAddress.
    for (const CodeRegion& region : codeRegions) {
        if (region.start == start && region.end == end) {
            return;
        }
    }
    codeRegions.push_back({start, end});
}

bool PS2Memory::isCodeAddress(uint32_t address) const {
    for (const CodeRegion& region : codeRegions) {
        if (address >= region.start && address < region.end) {
            return true;
        }
    }
    return false;
}

} // namespace nxr
