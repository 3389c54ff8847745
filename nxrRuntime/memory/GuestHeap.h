#pragma once

// The guest heap and the stack arena: guest RDRAM handed out by the host (the C library's malloc
// family, kernel stacks, buffers of the SDK stubs). First fit by address over a list of blocks that
// tile [heapBase, heapLimit); stacks are cut downwards from the top of the arena below the program.
// Safe to call from any thread.

#include <cstdint>
#include <mutex>
#include <vector>

namespace nxr {

class PS2Memory;

// One block of the guest heap; the blocks tile [heapBase, heapLimit) in address order.
struct GuestHeapBlock {
    uint32_t address;
    uint32_t size;
    bool free;
};

class GuestHeap {
public:
    // Zeroing and moving blocks works on `memory`'s RDRAM once it is initialised.
    explicit GuestHeap(PS2Memory& memory) : memory_(memory) {}

    // Addresses are guest RDRAM addresses (16-byte aligned at least); 0 means the request failed.
    uint32_t allocate(uint32_t size, uint32_t alignment);
    uint32_t allocateZeroed(uint32_t count, uint32_t elementSize, uint32_t alignment);
    uint32_t reallocate(uint32_t address, uint32_t newSize, uint32_t alignment);
    void release(uint32_t address);

    uint32_t base();
    uint32_t end();
    uint32_t highWater();
    // The heap becomes [start, end) with every block free; start 0 keeps the current base.
    void configure(uint32_t start, uint32_t end);
    void reset(uint32_t start, uint32_t end); // heapMutex must be held
    // The loaded program ends below `start`: the heap begins there unless it is in use already, and
    // the stack arena starts afresh.
    void placeAfterLoad(uint32_t start);
    uint32_t allocateStack(uint32_t size, uint32_t alignment);

    std::mutex heapMutex;
    std::mutex stackArenaMutex;
    std::vector<GuestHeapBlock> heapBlocks;
    uint32_t heapBase = 0x100000;
    uint32_t heapHighWater = 0x100000;
    uint32_t heapLimit = 0x1F00000;
    uint32_t heapBaseHint = 0x100000;
    bool heapReady = false;
    uint32_t stackArenaLow = 0x90000;
    uint32_t stackArenaTop = 0xFF000;

private:
    void ensureReady();                   // heapMutex held
    void releaseLocked(uint32_t address); // heapMutex held

    PS2Memory& memory_;
};

} // namespace nxr
