/*
 * Covers the ways from a guest address to memory: translateAddress yields a physical address or
 * throws, guestToHostPtr yields a host pointer, and guestSpan yields a range that is checked as a
 * whole. The TLB tests change entries step by step, so each expectation depends on the entries
 * written before it. The pointer functions find the scratchpad through a global that initialize
 * sets, not through their base argument.
 */
#include "tests/memory/MemoryFixture.h"

namespace nxr {
namespace {

using MemoryTranslate = MemoryTest;

TEST_F(MemoryTranslate, FixedSegmentsAndWindows) {
    // The RDRAM mirrors and the kernel segments are cut differently: 0x3FFFFFFF keeps 25 bits and
    // becomes 0x1FFFFFF, while 0xBFFFFFFF only loses its top three bits and becomes 0x1FFFFFFF.
    // One byte past the scratchpad, 0x70004000 comes back unchanged.
    const struct {
        uint32_t address;
        uint32_t translated;
    } cases[] = {
        {0x70000000, 0x0},        {0x70003FFF, 0x3FFF},     {0xF0003FFF, 0x3FFF},
        {0x70004000, 0x70004000}, {0x00100000, 0x100000},   {0x20100000, 0x100000},
        {0xA0100000, 0x100000},   {0x80100000, 0x100000},   {0x3FFFFFFF, 0x1FFFFFF},
        {0xBFFFFFFF, 0x1FFFFFFF}, {0xB2000000, 0x12000000}, {0x9FC00000, 0x1FC00000},
        {0x12001000, 0x12001000}, {0x5000ABCD, 0x5000ABCD},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mem.translateAddress(c.address), c.translated) << std::hex << c.address;
    }
}

TEST_F(MemoryTranslate, TlbMatchesByMaskAndLowestIndexWins) {
    EXPECT_EQ(thrownMessage([&] { mem.translateAddress(0xC0000000); }), "TLB miss for address: 0xc0000000");
    ASSERT_TRUE(mem.writeTlbEntry(5, 0xC0000000, 0x100, 0, true));
    // Frame 0x100 is a 4 KiB page number, so it supplies 0x100000 and the low 12 bits of the
    // address supply 0xABC.
    EXPECT_EQ(mem.translateAddress(0xC0000ABC), 0x100ABCu);
    EXPECT_EQ(thrownMessage([&] { mem.translateAddress(0xC0001ABC); }), "TLB miss for address: 0xc0001abc");

    // The mask takes bits 13 and 14 out of the comparison and passes them on as part of the
    // offset, so 0xC0006ABC becomes 0x100000 + 0x6ABC.
    ASSERT_TRUE(mem.writeTlbEntry(5, 0xC0000000, 0x100, 0x6000, true));
    EXPECT_EQ(mem.translateAddress(0xC0006ABC), 0x106ABCu);
    EXPECT_NE(thrownMessage([&] { mem.translateAddress(0xC0001ABC); }), ""); // bit 12 is never masked

    // Both entries now match this page, and index 2 is taken before index 5. Once entry 2 is made
    // invalid, entry 5 answers again.
    ASSERT_TRUE(mem.writeTlbEntry(2, 0xC0000000, 0x200, 0, true));
    EXPECT_EQ(mem.translateAddress(0xC0000010), 0x200010u);
    ASSERT_TRUE(mem.writeTlbEntry(2, 0xC0000000, 0x200, 0, false));
    EXPECT_EQ(mem.translateAddress(0xC0000010), 0x100010u);
}

TEST_F(MemoryTranslate, TlbWriteMasksFieldsAndRefusesIndexPastTable) {
    // The table has 48 entries, so 47 is the last index and 48 is refused by the return value.
    EXPECT_FALSE(mem.writeTlbEntry(48, 0xC0000000, 1, 0, true));
    ASSERT_TRUE(mem.writeTlbEntry(0, 0xC0001234, 0xFFFFFFFF, 0xFFFFFFFF, true));
    EXPECT_EQ(mem.tlb[0].virtualPage, 0xC0001000u);
    EXPECT_EQ(mem.tlb[0].pageFrame, 0xFFFFFu);
    EXPECT_EQ(mem.tlb[0].pageMask, 0x1FFE000u);
}

TEST_F(MemoryTranslate, GuestToHostPtrWrapsIntoRdramAndKnowsTheScratchpad) {
    uint8_t* base = mem.rdram;
    const struct {
        uint32_t address;
        uint8_t* expected;
    } cases[] = {
        {0x00100000, base + 0x100000},
        {0x20100000, base + 0x100000},
        {0x80100000, base + 0x100000},
        {0x1FC00000, base + 0x1C00000},
        {0x50000000, base},
        {0xC0000000, base},
        {0x70000010, mem.scratchpad + 0x10},
        {0xF0003FF0, mem.scratchpad + 0x3FF0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guestToHostPtr(base, c.address), c.expected) << std::hex << c.address;
    }
    EXPECT_EQ(guestToHostPtr(nullptr, 0x100000), nullptr);

    globalScratchpad.store(nullptr); // no live scratchpad
    EXPECT_EQ(guestToHostPtr(base, 0x70000010), nullptr);
    EXPECT_EQ(guestSpan(base, 0x70000010, 4).data(), nullptr);
    // Restores what initialize published. The EXPECT checks above do not leave the test on
    // failure, so this line is still reached.
    globalScratchpad.store(mem.scratchpad);
}

// Stricter than guestToHostPtr: addresses that would be folded into RDRAM there, such as
// 0x50000000, are refused here with a null span.
TEST_F(MemoryTranslate, GuestSpanAnswersOnlyWholeRangesInsideOneMemory) {
    uint8_t* base = mem.rdram;
    const struct {
        uint32_t address;
        uint64_t length;
        uint8_t* expected; // null: refused
    } cases[] = {
        {0x00100000, 64, base + 0x100000},
        {0x01FFFFF0, 16, base + 0x1FFFFF0},
        {0x01FFFFF0, 17, nullptr}, // runs past the end of RDRAM
        {0x21FFFFF0, 32, nullptr}, // would wrap to RDRAM 0 through the mirror
        {0x81FFFFFF, 1, base + 0x1FFFFFF},
        {0x82000000, 1, nullptr}, // kernel segment past RDRAM
        {0x1FC00000, 4, nullptr}, // BIOS: no memory here
        {0x50000000, 4, nullptr},
        {0xC0000000, 4, nullptr}, // TLB-mapped
        {0x10000000, 4, nullptr}, // registers
        {0x70003FF0, 16, mem.scratchpad + 0x3FF0},
        {0x70003FF0, 17, nullptr},
        {0xF0000000, 0x4000, mem.scratchpad},
        {0x00000000, 0xFFFFFFFFFFFFFFFFull, nullptr}, // no wrap of the 64-bit sum either
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guestSpan(base, c.address, c.length).data(), c.expected)
            << std::hex << c.address << "+" << c.length;
    }
    // An empty range at a valid address keeps its pointer, which tells it apart from a refused
    // one.
    const auto empty = guestSpan(base, 0x100, 0);
    EXPECT_EQ(empty.data(), base + 0x100);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(guestSpan(nullptr, 0x100, 4).data(), nullptr);
}

} // namespace
} // namespace nxr
