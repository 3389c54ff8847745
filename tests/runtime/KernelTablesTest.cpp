/*
 * Covers two kernel tables that the runtime keeps: exit handlers by thread, and syscall overrides
 * by number. Overrides live in a host-side record, and those whose number falls inside the guest's
 * vector table are also mirrored as words in RDRAM. The record works without RDRAM, so the words
 * can lag behind until the table is written again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {
namespace {

// Reads a word in host byte order; memcpy avoids any alignment or aliasing demand on the byte
// pointer.
uint32_t word(const uint8_t* rdram, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, rdram + offset, sizeof v);
    return v;
}

TEST(ExitHandlers, KeptPerThreadInOrderAndTakenOnce) {
    PS2Runtime rt;
    rt.registerExitHandler(3, 0x100100, 1);
    rt.registerExitHandler(3, 0x100200, 2);
    rt.registerExitHandler(4, 0x100300, 3);
    // Fetching the list also removes it, so a second call for the same thread finds nothing and no
    // handler is run twice.
    const std::vector<ExitHandlerEntry> taken = rt.exitHandlers(3);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].function, 0x100100u);
    EXPECT_EQ(taken[1].argument, 2u);
    EXPECT_TRUE(rt.exitHandlers(3).empty());
    rt.clearExitHandlers(4);
    EXPECT_TRUE(rt.exitHandlers(4).empty());
}

TEST(SyscallVectorTable, OverridesWriteWordsOnlyInsideTheTable) {
    PS2Runtime rt;
    ASSERT_TRUE(rt.memory.initialize(kRdramSize));
    uint8_t* rdram = rt.memory.rdram;
    const struct {
        int32_t number;
        int64_t offset; // -1: no guest word
    } cases[] = {
        {0x3C, 0x12070}, {-4, 0x11F70}, {130, 0x12188}, {255, 0x1237C}, {-128, 0x11D80},
        {0x20000, -1},   {-129, -1},    {256, -1},      {-0x4000, -1}, // would land on 0x1F80 and below:
                                                                       // loaded data
    };
    // A word sits at 0x11F80 + 4 * number. Number -4 gives 0x11F70, and the limits -128 and 255
    // give 0x11D80 and 0x1237C. Numbers outside that range are recorded but must write nothing.
    for (const auto& c : cases) {
        rt.setSyscallOverride(rdram, c.number, 0x00250000);
        uint32_t handler = 0;
        EXPECT_TRUE(rt.findSyscallOverride(c.number, handler)) << c.number;
        EXPECT_EQ(handler, 0x00250000u);
        if (c.offset >= 0) {
            EXPECT_EQ(word(rdram, static_cast<uint32_t>(c.offset)), 0x00250000u) << c.number;
        }
    }
    // Sweeps the first 2 MB for stray words. Number 0x20000 would have landed at 0x91F80, inside
    // this range.
    for (uint32_t offset = 0; offset < 0x200000; offset += 4) {
        const bool inTable = offset >= 0x11D80 && offset <= 0x1237C;
        if (!inTable) {
            ASSERT_EQ(word(rdram, offset), 0u) << std::hex << offset;
        }
    }
    // A handler of 0 removes the override and clears its word. A failed lookup leaves the output
    // argument as it was, here 7.
    rt.setSyscallOverride(rdram, 0x3C, 0);
    uint32_t handler = 7;
    EXPECT_FALSE(rt.findSyscallOverride(0x3C, handler));
    EXPECT_EQ(handler, 7u);
    EXPECT_EQ(word(rdram, 0x12070), 0u);
    rt.setSyscallOverride(nullptr, 5, 0x1000); // no RDRAM: only the record
    EXPECT_TRUE(rt.findSyscallOverride(5, handler));
}

TEST(SyscallVectorTable, RewritingKeepsTheWordsCurrent) {
    PS2Runtime rt;
    ASSERT_TRUE(rt.memory.initialize(kRdramSize));
    uint8_t* rdram = rt.memory.rdram;
    rt.writeSyscallVectorTable(nullptr); // nothing happens
    rt.setSyscallOverride(nullptr, 0x40, 0x123400);
    rt.setSyscallOverride(nullptr, 0x41, 0x567800);
    rt.writeSyscallVectorTable(rdram);
    // Joined as high and low halves, 0x8001 and 0x1F80 give 0x80011F80: the table's offset 0x11F80
    // with the top bit set.
    EXPECT_EQ(word(rdram, 0x2F0), 0x8001u);
    EXPECT_EQ(word(rdram, 0x2F8), 0x1F80u);
    EXPECT_EQ(word(rdram, 0x11F80 + 4 * 0x40), 0x123400u);
    EXPECT_EQ(word(rdram, 0x11F80 + 4 * 0x41), 0x567800u);

    rt.setSyscallOverride(nullptr, 0x41, 0); // removed without RDRAM: its old word stays until rewritten
    rt.writeSyscallVectorTable(rdram);
    // A rewrite also zeroes the words of numbers that no longer have an override, instead of
    // filling in the recorded ones alone.
    EXPECT_EQ(word(rdram, 0x11F80 + 4 * 0x41), 0u);
    EXPECT_EQ(word(rdram, 0x11F80 + 4 * 0x40), 0x123400u);
    EXPECT_EQ(word(rdram, 0x2F0), 0x8001u);
}

} // namespace
} // namespace nxr
