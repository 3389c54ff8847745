// Host copies into and out of IOP RAM, and the written-byte map.

#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop {

namespace {

// True when [phys, phys + length) lies in RAM.
constexpr bool ramRange(uint32_t phys, uint64_t length) {
    // The length is compared with the room left after phys, because phys + length could wrap for a
    // huge 64-bit length. phys may equal kIopRamSize, and then only length 0 passes.
    return phys <= kIopRamSize && length <= kIopRamSize - phys;
}

} // namespace

bool IopMemory::readBlock(uint32_t address, void* destination, uint64_t length) const {
    const uint32_t p = iopPhysicalAddress(address);
    // A null pointer is accepted as long as nothing is to be copied. A range that runs past the
    // end of RAM fails as a whole, with no part copied.
    if ((destination == nullptr && length > 0) || !ramRange(p, length)) {
        return false;
    }
    // An empty range may start just past the last byte, so ram_ is indexed only when there is
    // something to copy.
    if (length > 0) {
        std::memcpy(destination, &ram_[p], length);
    }
    return true;
}

bool IopMemory::writeBlock(uint32_t address, const void* source, uint64_t length) {
    const uint32_t p = iopPhysicalAddress(address);
    if ((source == nullptr && length > 0) || !ramRange(p, length)) {
        return false;
    }
    if (length > 0) {
        std::memcpy(&ram_[p], source, length);
        std::memset(&written_[p], 1, length);
    }
    return true;
}

bool IopMemory::zeroBlock(uint32_t address, uint64_t length) {
    const uint32_t p = iopPhysicalAddress(address);
    if (!ramRange(p, length)) {
        return false;
    }
    if (length > 0) {
        std::memset(&ram_[p], 0, length);
        // Zeroed bytes count as written too, so isRangeWritten() tells them apart from RAM
        // untouched since reset().
        std::memset(&written_[p], 1, length);
    }
    return true;
}

// Reads byte by byte through read8(), so no RAM range check applies here. Text without a NUL ends
// after maximum characters.
std::string IopMemory::readString(uint32_t address, uint32_t maximum) {
    std::string text;
    for (uint32_t i = 0; i < maximum; ++i) {
        const char c = char(read8(address + i));
        if (c == '\0') {
            break;
        }
        text.push_back(c);
    }
    return text;
}

bool IopMemory::isRangeWritten(uint32_t address, uint64_t length) const {
    const uint32_t p = iopPhysicalAddress(address);
    if (!ramRange(p, length)) {
        return false;
    }
    // The map holds one byte per RAM byte, 0 until written, so the first 0 found is a byte not yet
    // written. An empty range inside RAM counts as written.
    return length == 0 || std::memchr(&written_[p], 0, length) == nullptr;
}

} // namespace nxr::iop
