// The sysmem block allocator over IOP RAM from 0x120000 to 0x1F0000.
//
// Requests without a fixed address take the first gap that fits, searched from the heap's start, so
// memory freed by unloaded modules, ended threads and heap frees is handed out again.

#include "nxrRuntime/iop/IopMemory.h"

#include <algorithm>
#include <bit>

namespace nxr::iop {

namespace {

// The alignment must be a power of two, since the mask is built from alignment - 1. With 16,
// 0x120001 becomes 0x120010.
constexpr uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

} // namespace

// Allocation marks its bytes with 1 and freeing marks them with 0. The length is cut at the end of
// RAM so that the fill stays inside the array.
void IopMemory::markSysMemory(uint32_t address, uint32_t size, uint8_t mark) {
    const uint32_t p = iopPhysicalAddress(address);
    if (p < kIopRamSize) {
        std::memset(&written_[p], mark, std::min<uint64_t>(size, kIopRamSize - p));
    }
}

// Returns the block's address, or 0 when the request cannot be met.
uint32_t IopMemory::allocSysMemory(uint32_t size, uint32_t alignment, std::optional<uint32_t> fixedAddress) {
    // Sizes in 16-byte units; 0 counts as 1 byte.
    const uint64_t blockSize = size == 0 ? 16 : alignUp(size, 16);
    if (blockSize > kSysMemoryEnd - kSysMemoryStart) {
        return 0;
    }
    uint64_t address = 0;
    if (fixedAddress) {
        // A fixed address is compared as given, without alignment or translation to a physical
        // one, so a mirror such as 0x80120000 fails the range check.
        address = *fixedAddress;
        if (address < kSysMemoryStart || address + blockSize > kSysMemoryEnd) {
            return 0;
        }
        // The first block ending past the request's start is the only one that can overlap it.
        for (const auto& [start, length] : sysMemoryByAddress_) {
            // Both searches depend on the map yielding blocks in ascending address order.
            if (start + uint64_t(length) <= address) {
                continue;
            }
            if (start < address + blockSize) {
                return 0;
            }
            break;
        }
    } else {
        const uint32_t wanted = std::max(alignment, 4u);
        // Checked before bit_ceil, whose result must fit in 32 bits. An alignment that is no power
        // of two is rounded up, so 24 becomes 32.
        if (wanted > kSysMemoryEnd) {
            return 0;
        }
        const uint64_t align = std::bit_ceil(wanted);
        address = alignUp(kSysMemoryStart, align);
        for (const auto& [start, length] : sysMemoryByAddress_) {
            const uint64_t end = uint64_t(start) + length;
            if (end <= address) {
                continue;
            }
            if (start >= address + blockSize) {
                break;
            }
            // The gap before this block is too small, so the candidate moves past it. With a block
            // at 0x120000 of 0x100 bytes, a 16-aligned request for 0x40 moves to 0x120100.
            address = alignUp(end, align);
        }
        if (address + blockSize > kSysMemoryEnd) {
            return 0;
        }
        // Only first-fit allocations raise this mark, and freeing a block does not lower it.
        heapBase_ = std::max<uint32_t>(heapBase_, uint32_t(address + blockSize));
    }
    const SysMemoryBlock block{uint32_t(address), uint32_t(blockSize)};
    // The list and the address map describe the same blocks and must change together.
    sysMemoryBlocks_.push_back(block);
    sysMemoryByAddress_.emplace(block.address, block.size);
    markSysMemory(block.address, block.size, 1);
    return block.address;
}

// Accepts only the exact start of a block; an address inside one returns false and changes
// nothing.
bool IopMemory::freeSysMemory(uint32_t address) {
    const auto it = std::find_if(sysMemoryBlocks_.begin(), sysMemoryBlocks_.end(),
                                 [address](const SysMemoryBlock& b) { return b.address == address; });
    if (it == sysMemoryBlocks_.end()) {
        return false;
    }
    markSysMemory(it->address, it->size, 0);
    sysMemoryByAddress_.erase(it->address);
    sysMemoryBlocks_.erase(it);
    return true;
}

// Unlike freeing, this accepts an address anywhere inside the block, its end excluded.
std::optional<SysMemoryBlock> IopMemory::findSysMemoryBlock(uint32_t address) const {
    for (const SysMemoryBlock& b : sysMemoryBlocks_) {
        if (b.address <= address && address < uint64_t(b.address) + b.size) {
            return b;
        }
    }
    return std::nullopt;
}

// Walks the gaps between blocks with a cursor at the end of the space covered so far, then
// considers the tail. The result is the largest single gap, not the sum of free bytes.
uint32_t IopMemory::maxFreeSysMemory() const {
    uint64_t largest = 0;
    uint64_t cursor = kSysMemoryStart;
    for (const auto& [start, length] : sysMemoryByAddress_) {
        if (start > cursor) {
            largest = std::max<uint64_t>(largest, start - cursor);
        }
        cursor = std::max<uint64_t>(cursor, uint64_t(start) + length);
    }
    if (cursor < kSysMemoryEnd) {
        largest = std::max<uint64_t>(largest, kSysMemoryEnd - cursor);
    }
    return uint32_t(largest);
}

} // namespace nxr::iop
