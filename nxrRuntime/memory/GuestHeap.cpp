/*
 * Serves guest heap and stack requests from bookkeeping held on the host; RDRAM itself is touched
 * only to zero a block or move its contents. Heap calls take heapMutex, build the block list on
 * first use, then split, resize or free entries and merge free neighbours, so adjacent free blocks
 * do not build up. The mutex is not recursive: code that already holds it must use the helpers
 * releaseLocked and reset, not the public release or configure. Stacks use a separate mutex and a
 * single falling top, with no list of what was handed out.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nxrRuntime/memory/GuestHeap.h"

#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

namespace {

constexpr uint32_t kHeapDefaultBase = 0x100000;
constexpr uint32_t kHeapDefaultLimit = 0x1F00000;
// The largest size that still fits 32 bits once rounded to 16; 0xFFFFFFF1 would round up to
// 0x100000000 and truncate to 0.
constexpr uint32_t kMaxRequest = 0xFFFFFFF0u;
// The arena ends below the default heap base of 0x100000, so the two do not overlap at their
// defaults.
constexpr uint32_t kStackArenaLow = 0x90000;
constexpr uint32_t kStackArenaTop = 0xFF000;

// All sums below are taken in 64 bits, so that no size or offset wraps around.
constexpr uint64_t roundUp(uint64_t value, uint64_t alignment) {
    // The mask works only when the alignment is a power of two: 0x1001 with 16 gives 0x1010.
    return (value + alignment - 1) & ~(alignment - 1);
}

// Zero, values that are no power of two (48) and anything below 16 become 16; 64 stays 64. The
// result is therefore valid for roundUp and for the mask in allocateStack.
constexpr uint32_t normaliseAlignment(uint32_t alignment) {
    const bool powerOfTwo = alignment != 0 && (alignment & (alignment - 1)) == 0;
    return powerOfTwo && alignment > 16 ? alignment : 16;
}

// Addresses beyond RDRAM wrap into it, so 0x80100000 becomes 0x100000. The clamp value is itself a
// multiple of 16, so rounding cannot pass it. Callers treat a result of 0 as no start given.
constexpr uint32_t normaliseStart(uint32_t start) {
    if (start >= kRdramSize) {
        start &= kRdramSize - 1;
    }
    return static_cast<uint32_t>(roundUp(std::min(start, kHeapDefaultLimit), 16));
}

// The limiter is shared by every kind of failure, so the printed total mixes allocations,
// reallocations and stacks.
void reportFailure(const char* what, uint32_t size, uint32_t alignment) {
    static LogRateLimiter limiter(256);
    if (limiter.shouldLog()) {
        std::fprintf(stderr, "[heap] %s of 0x%x bytes (alignment %u) failed (%llu so far)\n", what, size,
                     alignment, static_cast<unsigned long long>(limiter.count()));
    }
}

// After a merge the index stays put, so the grown block is compared with its new neighbour: three
// free blocks of 0x20 become one of 0x60 in a single pass.
void mergeFreeNeighbours(std::vector<GuestHeapBlock>& blocks) {
    size_t i = 1;
    while (i < blocks.size()) {
        GuestHeapBlock& prev = blocks[i - 1];
        const GuestHeapBlock& cur = blocks[i];
        if (prev.free && cur.free && uint64_t{prev.address} + prev.size == cur.address) {
            prev.size += cur.size;
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// Only the exact start of a used block matches, after mirrors are masked off (0x20100000 finds
// 0x100000). An inner address or a block already freed gives null. The pointer is good only until
// the list changes.
GuestHeapBlock* findUsedBlock(std::vector<GuestHeapBlock>& blocks, uint32_t address) {
    const uint32_t physical = address & (kRdramSize - 1);
    for (GuestHeapBlock& block : blocks) {
        if (!block.free && block.address == physical) {
            return &block;
        }
    }
    return nullptr;
}

// First fit by address; splits the chosen block into [gap][used][rest]. 0 when nothing fits.
uint32_t allocateFirstFit(std::vector<GuestHeapBlock>& blocks, uint32_t& highWater, uint32_t size,
                          uint32_t alignment) {
    if (size == 0 || size > kMaxRequest) {
        return 0;
    }
    const uint64_t need = roundUp(size, 16);
    const uint64_t align = normaliseAlignment(alignment);
    for (size_t i = 0; i < blocks.size(); ++i) {
        // A copy, because entry i is overwritten below while its bounds are still being used.
        const GuestHeapBlock block = blocks[i];
        if (!block.free) {
            continue;
        }
        const uint64_t start = block.address;
        const uint64_t end = start + block.size;
        // Example: 100 bytes aligned to 64 in a free block at 0x100010 of size 0x200. The need is
        // 0x70 and the place 0x100040, leaving a gap of 0x30 and a rest of 0x160 at 0x1000B0.
        const uint64_t placed = roundUp(start, align);
        if (placed + need > end) {
            continue;
        }
        GuestHeapBlock parts[3];
        size_t count = 0;
        if (placed > start) {
            parts[count++] = {block.address, static_cast<uint32_t>(placed - start), true};
        }
        parts[count++] = {static_cast<uint32_t>(placed), static_cast<uint32_t>(need), false};
        if (placed + need < end) {
            parts[count++] = {static_cast<uint32_t>(placed + need),
                              static_cast<uint32_t>(end - placed - need), true};
        }
        // The parts go in where the old block stood, which keeps the list in address order without
        // holes.
        blocks[i] = parts[0];
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts + 1, parts + count);
        // The mark only rises here; releasing blocks does not lower it.
        highWater = static_cast<uint32_t>(std::max<uint64_t>(highWater, placed + need));
        return static_cast<uint32_t>(placed);
    }
    return 0;
}

} // namespace

// Forgets every block handed out so far. An end of 0 or past the default limit becomes that limit.
// If the range is still empty, the base hint and the default limit replace it; if even that leaves
// no room, the list stays empty and allocations fail.
void GuestHeap::reset(uint32_t start, uint32_t end) {
    uint32_t s = normaliseStart(start);
    if (s == 0) {
        s = normaliseStart(heapBaseHint ? heapBaseHint : kHeapDefaultBase);
    }
    uint32_t e = end >= 1 && end <= kHeapDefaultLimit ? end : kHeapDefaultLimit;
    if (e <= s) {
        s = normaliseStart(heapBaseHint);
        e = kHeapDefaultLimit;
    }
    heapBlocks.clear();
    if (e > s) {
        heapBlocks.push_back({s, e - s, true});
        heapBase = s;
        heapLimit = e;
    } else {
        heapBase = 0;
        heapLimit = 0;
    }
    heapHighWater = heapBase;
    heapReady = true;
}

// Builds the block list on first use.
void GuestHeap::ensureReady() {
    if (!heapReady) {
        reset(heapBaseHint ? heapBaseHint : kHeapDefaultBase, kHeapDefaultLimit);
    }
}

void GuestHeap::releaseLocked(uint32_t address) {
    if (GuestHeapBlock* block = findUsedBlock(heapBlocks, address)) {
        block->free = true;
        mergeFreeNeighbours(heapBlocks);
    }
}

// The hint is stored before reset runs, because reset falls back to it: configure(0x200000,
// 0x180000) keeps the base 0x200000 and replaces only the end.
void GuestHeap::configure(uint32_t start, uint32_t end) {
    std::lock_guard<std::mutex> lock(heapMutex);
    uint32_t s = normaliseStart(start);
    if (s == 0) {
        s = heapBaseHint ? heapBaseHint : kHeapDefaultBase;
    }
    heapBaseHint = s;
    reset(s, end);
}

// No block list is built here; the first request builds it from the hint. The inner scope drops
// heapMutex before the arena's mutex is taken, so the two are not held together.
void GuestHeap::placeAfterLoad(uint32_t start) {
    {
        std::lock_guard<std::mutex> lock(heapMutex);
        if (!heapReady) {
            heapBaseHint = heapBase = heapHighWater = std::min<uint32_t>(start, kHeapDefaultLimit);
            heapLimit = kHeapDefaultLimit;
        }
    }
    std::lock_guard<std::mutex> lock(stackArenaMutex);
    stackArenaLow = kStackArenaLow;
    stackArenaTop = kStackArenaTop;
}

uint32_t GuestHeap::allocate(uint32_t size, uint32_t alignment) {
    if (size == 0 || size > kMaxRequest) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(heapMutex);
    ensureReady();
    const uint32_t address = allocateFirstFit(heapBlocks, heapHighWater, size, alignment);
    if (address == 0) {
        reportFailure("guest allocation", size, alignment);
    }
    return address;
}

uint32_t GuestHeap::allocateZeroed(uint32_t count, uint32_t elementSize, uint32_t alignment) {
    // The division catches a product that would wrap: 0x10000 elements of 0x10000 bytes would
    // otherwise ask for 0 bytes.
    if (count == 0 || elementSize == 0 || count > 0xFFFFFFFFu / elementSize) {
        return 0;
    }
    const uint32_t bytes = count * elementSize;
    const uint32_t address = allocate(bytes, alignment);
    const uint64_t offset = address & (kRdramSize - 1);
    // This runs after allocate has dropped the lock, on a block already reserved for the caller.
    // Without RDRAM the address is still returned, with nothing cleared.
    if (address != 0 && memory_.rdram && offset + bytes <= kRdramSize) {
        std::memset(memory_.rdram + offset, 0, bytes);
    }
    return address;
}

void GuestHeap::release(uint32_t address) {
    if (address == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(heapMutex);
    ensureReady();
    releaseLocked(address);
}

// Resizes in place where possible and moves the block otherwise; the alignment counts only for a
// new or moved block. When a nonzero size cannot be met, the result is 0 and the old block stays
// allocated.
uint32_t GuestHeap::reallocate(uint32_t address, uint32_t newSize, uint32_t alignment) {
    if (address == 0) {
        return allocate(newSize, alignment);
    }
    if (newSize == 0) {
        std::lock_guard<std::mutex> lock(heapMutex);
        ensureReady();
        releaseLocked(address);
        return 0;
    }
    if (newSize > kMaxRequest) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(heapMutex);
    ensureReady();
    GuestHeapBlock* block = findUsedBlock(heapBlocks, address);
    if (!block) {
        return 0;
    }
    const uint32_t a = block->address;
    const uint32_t n = block->size;
    const uint32_t d = static_cast<uint32_t>(roundUp(newSize, 16));
    // Kept as an index because inserting or erasing can invalidate the block pointer.
    const size_t index = static_cast<size_t>(block - heapBlocks.data());
    if (d == n) {
        return a;
    }
    // Shrinking from 0x80 to 0x28 bytes keeps 0x30 and frees a tail of 0x50, which joins a free
    // block behind it.
    if (d < n) {
        block->size = d;
        heapBlocks.insert(heapBlocks.begin() + static_cast<std::ptrdiff_t>(index) + 1, {a + d, n - d, true});
        mergeFreeNeighbours(heapBlocks);
        return a;
    }
    if (index + 1 < heapBlocks.size()) {
        GuestHeapBlock& next = heapBlocks[index + 1];
        if (next.free && next.address == uint64_t{a} + n && uint64_t{n} + next.size >= d) {
            // An exact fit removes the neighbour, since a block of size 0 must not remain.
            // Otherwise its front is taken: growing 0x40 to 0x80 into 0x60 free bytes leaves 0x20.
            if (uint64_t{n} + next.size == d) {
                heapBlocks.erase(heapBlocks.begin() + static_cast<std::ptrdiff_t>(index) + 1);
            } else {
                next.address = a + d;
                next.size -= d - n;
            }
            heapBlocks[index].size = d;
            heapHighWater = std::max(heapHighWater, a + d);
            return a;
        }
    }
    // The old block is still marked used, so the new place cannot overlap it and a failure loses
    // nothing.
    const uint32_t moved = allocateFirstFit(heapBlocks, heapHighWater, newSize, alignment);
    if (moved == 0) {
        reportFailure("guest reallocation", newSize, alignment);
        return 0;
    }
    const uint64_t length = std::min(newSize, n);
    if (memory_.rdram && a + length <= kRdramSize && moved + length <= kRdramSize) {
        std::memmove(memory_.rdram + moved, memory_.rdram + a, length);
    }
    releaseLocked(a);
    return moved;
}

// Before first use, base, end and highWater all return the hint, so the heap appears empty.
uint32_t GuestHeap::base() {
    std::lock_guard<std::mutex> lock(heapMutex);
    return heapReady ? heapBase : heapBaseHint;
}

uint32_t GuestHeap::end() {
    std::lock_guard<std::mutex> lock(heapMutex);
    return heapReady ? heapLimit : heapBaseHint;
}

uint32_t GuestHeap::highWater() {
    std::lock_guard<std::mutex> lock(heapMutex);
    return heapReady ? heapHighWater : heapBaseHint;
}

// Returns an initial stack pointer 16 bytes below the old top, not the lowest address. In a fresh
// arena, 0x1000 bytes occupy 0xFE000 to 0xFF000 and yield 0xFEFF0.
uint32_t GuestHeap::allocateStack(uint32_t size, uint32_t alignment) {
    if (size == 0) {
        return 0;
    }
    const uint64_t align = normaliseAlignment(alignment);
    const uint64_t need = roundUp(size, 16);
    std::lock_guard<std::mutex> lock(stackArenaMutex);
    const uint64_t top = std::min<uint64_t>(stackArenaTop, kRdramSize) & ~uint64_t{15};
    // Keeps the unsigned subtraction below from wrapping.
    if (need < top) {
        const uint64_t bottom = (top - need) & ~(align - 1);
        if (bottom >= stackArenaLow && bottom < top) {
            stackArenaTop = static_cast<uint32_t>(bottom);
            return static_cast<uint32_t>(top - 16);
        }
    }
    reportFailure("guest stack", size, alignment);
    return 0;
}

} // namespace nxr
