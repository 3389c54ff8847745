/*
 * Exercises the guest heap and the guest stack arena by comparing returned guest addresses and the
 * whole block list with worked-out values. The heap is an ordered list of used and free blocks
 * that cover its range without holes: allocation splits a free block, and freeing merges it with
 * free neighbours. Its bounds may come from the loaded program or from an explicit configuration,
 * and the list is built by the first heap operation. Stacks come from a separate area below the
 * heap and are carved downward.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {
namespace {

// A comparable copy of a heap block, so that a test can check a whole list with one expectation.
struct Block {
    uint32_t address;
    uint32_t size;
    bool free;
    bool operator==(const Block&) const = default;
};

// Copies the list in heap order. It takes no lock of its own, so call it when no other thread is
// using the heap.
std::vector<Block> blocksOf(PS2Runtime& rt) {
    std::vector<Block> out;
    for (const GuestHeapBlock& b : rt.heap.heapBlocks) {
        out.push_back({b.address, b.size, b.free});
    }
    return out;
}

// The heap's default end. With the default base of 0x100000, an untouched heap is one free block
// of kEnd - 0x100000 bytes.
constexpr uint32_t kEnd = 0x1F00000;

TEST(GuestHeap, FirstFitSplitsAndAlignmentRules) {
    PS2Runtime rt;
    EXPECT_EQ(rt.guestMalloc(1, 0), 0x100000u);
    EXPECT_EQ(blocksOf(rt), (std::vector<Block>{{0x100000, 16, false}, {0x100010, kEnd - 0x100010, true}}));
    EXPECT_EQ(rt.guestMalloc(1, 24), 0x100010u); // not a power of two: 16
    // The free space starts at 0x100020 and the next multiple of 64 is 0x100040. The 0x20 bytes
    // between them stay in the list as a free block.
    EXPECT_EQ(rt.guestMalloc(1, 64), 0x100040u); // leaves a 0x20-byte gap in front
    EXPECT_EQ(blocksOf(rt)[2], (Block{0x100020, 0x20, true}));
    EXPECT_EQ(rt.guestMalloc(0x20, 8), 0x100020u); // the gap is used first
    EXPECT_EQ(rt.guestMalloc(0, 16), 0u);
    // Rounding this size up to 16 in 32 bits would wrap to 0 and look like a tiny request.
    EXPECT_EQ(rt.guestMalloc(0xFFFFFFF1, 16), 0u);
    EXPECT_EQ(rt.guestMalloc(kEnd, 16), 0u); // larger than the heap
    // The mark is the end of the highest block handed out, 0x100040 + 16. Filling the gap below it
    // did not move it.
    EXPECT_EQ(rt.guestHeapHighWater(), 0x100050u);
}

TEST(GuestHeap, HugeAlignmentsAndSizesDoNotWrap) {
    PS2Runtime rt;
    EXPECT_EQ(rt.guestMalloc(16, 0x80000000u), 0u); // the aligned address lies past the heap
    EXPECT_EQ(rt.guestMalloc(0xFFFFFFF0u, 16), 0u);
    EXPECT_EQ(rt.guestRealloc(0, 0xFFFFFFF0u, 16), 0u);
    EXPECT_EQ(rt.allocateGuestStack(0xFFFFFFF0u, 16), 0u);
    EXPECT_EQ(rt.allocateGuestStack(16, 0x80000000u), 0u);
    // One untouched free block shows that the refused requests split nothing off.
    EXPECT_EQ(blocksOf(rt), (std::vector<Block>{{0x100000, kEnd - 0x100000, true}}));
}

TEST(GuestHeap, FreeMergesNeighboursAndIgnoresStrangers) {
    PS2Runtime rt;
    const uint32_t a = rt.guestMalloc(16, 16);
    const uint32_t b = rt.guestMalloc(16, 16);
    const uint32_t c = rt.guestMalloc(16, 16);
    rt.guestFree(0);
    rt.guestFree(a + 4); // inside a block
    // Taken after the two ignored frees: a, b, c and the free tail make four blocks, as checked at
    // the end.
    const std::vector<Block> before = blocksOf(rt);
    rt.guestFree(b);
    rt.guestFree(b);              // twice
    rt.guestFree(a | 0x20000000); // a mirror names the same block
    // Freeing a joins it to the already free b: 16 + 16 = 32 bytes. The second free of b changed
    // nothing.
    EXPECT_EQ(blocksOf(rt)[0], (Block{a, 32, true}));
    rt.guestFree(c);
    EXPECT_EQ(blocksOf(rt), (std::vector<Block>{{0x100000, kEnd - 0x100000, true}}));
    EXPECT_EQ(before.size(), 4u);
}

TEST(GuestHeap, ReallocGrowsInPlaceShrinksAndMoves) {
    PS2Runtime rt;
    ASSERT_TRUE(rt.memory.initialize(kRdramSize));
    const uint32_t a = rt.guestMalloc(32, 16);
    EXPECT_EQ(rt.guestRealloc(a | 0x20000000, 64, 16), a); // grows into the free block after it
    EXPECT_EQ(rt.guestRealloc(a, 60, 16), a);              // same multiple of 16
    EXPECT_EQ(rt.guestRealloc(a + 16, 64, 16), 0u);        // not a block start
    const uint32_t b = rt.guestMalloc(16, 16);
    // The 64-byte block is cut to 16 and leaves 48 free bytes in front of b. The next call needs
    // exactly those 48, so no empty block may stay in the list.
    EXPECT_EQ(rt.guestRealloc(a, 16, 16), a); // shrink: the rest becomes free
    EXPECT_EQ(blocksOf(rt)[1], (Block{a + 16, 48, true}));
    EXPECT_EQ(rt.guestRealloc(a, 64, 16), a); // next free block used up exactly: it disappears
    EXPECT_EQ(blocksOf(rt)[1], (Block{b, 16, false}));

    rt.memory.write32(a, 0xC0FFEE);
    // b, right behind a, is in use, so the block cannot grow in place. The first free space large
    // enough starts after b; the contents move there and the old 64 bytes are freed.
    const uint32_t moved = rt.guestRealloc(a, 0x100, 16);
    EXPECT_EQ(moved, b + 16);
    EXPECT_EQ(rt.memory.read32(moved), 0xC0FFEEu);
    EXPECT_EQ(blocksOf(rt)[0], (Block{a, 64, true}));
    EXPECT_EQ(rt.guestRealloc(moved, 0, 16), 0u); // size 0 frees
    EXPECT_EQ(blocksOf(rt).size(), 3u);
}

TEST(GuestHeap, CallocRefusesOverflowingProductsAndClears) {
    PS2Runtime rt;
    ASSERT_TRUE(rt.memory.initialize(kRdramSize));
    // The product is 0x100010000, which cut to 32 bits is 0x10000. Without the overflow check the
    // caller would get far less memory than it asked for.
    EXPECT_EQ(rt.guestCalloc(0x10000, 0x10001, 16), 0u);
    EXPECT_EQ(rt.guestCalloc(0, 4, 16), 0u);
    // Dirties the memory that the next block will cover, so that the zeros read back must come
    // from the clearing.
    rt.memory.write32(0x100004, 0xFFFFFFFF);
    const uint32_t a = rt.guestCalloc(4, 4, 16);
    ASSERT_EQ(a, 0x100000u);
    for (uint32_t i = 0; i < 16; i += 4) {
        EXPECT_EQ(rt.memory.read32(a + i), 0u);
    }
}

TEST(GuestHeap, ConfigureAndLazyBounds) {
    PS2Runtime rt;
    // The base lies 0x1000 past the program's end, rounded up to 16: 0x380123 + 0x1000 = 0x381123,
    // which becomes 0x381130.
    rt.placeGuestHeapAfterLoad(0x380123);
    EXPECT_EQ(rt.guestHeapBase(), 0x381130u);
    EXPECT_EQ(rt.guestHeapEnd(), 0x381130u); // before the first heap operation: the hint
    EXPECT_EQ(rt.guestMalloc(16, 16), 0x381130u);
    EXPECT_EQ(rt.guestHeapEnd(), kEnd);

    rt.configureGuestHeap(0x800000, 0x900000);
    EXPECT_EQ(rt.guestHeapBase(), 0x800000u);
    EXPECT_EQ(rt.guestHeapEnd(), 0x900000u);
    rt.configureGuestHeap(0, 0); // keeps the hint, default end
    EXPECT_EQ(rt.guestHeapBase(), 0x800000u);
    EXPECT_EQ(rt.guestHeapEnd(), kEnd);
    rt.configureGuestHeap(0x21000008, 0); // mirror bits dropped, rounded to 16
    EXPECT_EQ(rt.guestHeapBase(), 0x1000010u);
    rt.configureGuestHeap(0x1F80000, 0); // above the end: an empty heap
    EXPECT_EQ(rt.guestHeapBase(), 0u);
    EXPECT_EQ(rt.guestHeapEnd(), 0u);
    EXPECT_EQ(rt.guestMalloc(16, 16), 0u);

    PS2Runtime high;
    high.placeGuestHeapAfterLoad(0xFFFFFFFF); // segment ends past RDRAM: clamped
    EXPECT_EQ(high.guestHeapBase(), kEnd);
}

TEST(GuestHeap, ThreadsNeverShareABlock) {
    PS2Runtime rt;
    std::vector<std::vector<uint32_t>> held(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < held.size(); ++t) {
        // Each thread writes to its own list. The outer vector is not resized after this, so the
        // captured references stay valid.
        threads.emplace_back([&rt, &mine = held[t], t] {
            for (uint32_t i = 0; i < 500; ++i) {
                mine.push_back(rt.guestMalloc(16 + 16 * ((i + t) % 5), 16));
                if (i % 3 == 0) {
                    rt.guestFree(mine[mine.size() / 2]);
                    mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(mine.size() / 2));
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::vector<uint32_t> all;
    for (const auto& mine : held) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    // After sorting, an address held twice would sit next to its copy. The lowest one being
    // non-zero shows that no held entry is a failed allocation.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_NE(all.front(), 0u);
    for (const uint32_t a : all) {
        rt.guestFree(a);
    }
    // With every block freed, the list must merge back into one; a lost or damaged block would
    // leave more.
    EXPECT_EQ(blocksOf(rt), (std::vector<Block>{{0x100000, kEnd - 0x100000, true}}));
}

TEST(GuestStackArena, CarvesDownwardUntilTheLowEnd) {
    PS2Runtime rt;
    EXPECT_EQ(rt.allocateGuestStack(0, 16), 0u);
    // The arena top drops from 0xFF000 by 0x4000. The returned stack pointer is 16 bytes below the
    // old top, not the low end of the stack.
    EXPECT_EQ(rt.allocateGuestStack(0x4000, 16), 0xFEFF0u);
    EXPECT_EQ(rt.heap.stackArenaTop, 0xFB000u);
    // The arena spans 0x90000 to 0xFF000, which is 0x6F000 bytes: room for 27 stacks of 0x4000.
    // They bring the top down to 0x93000, and the 0x3000 bytes left are too few for another.
    for (int i = 1; i < 27; ++i) {
        EXPECT_NE(rt.allocateGuestStack(0x4000, 16), 0u) << i;
    }
    EXPECT_EQ(rt.allocateGuestStack(0x4000, 16), 0u);
    // The refused request left the top at 0x93000. A large alignment does not shift the returned
    // pointer, which is still the old top minus 16.
    EXPECT_EQ(rt.allocateGuestStack(0x10, 0x1000), 0x93000u - 16);
}

} // namespace
} // namespace nxr
