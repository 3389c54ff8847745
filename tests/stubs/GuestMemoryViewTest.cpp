/*
 * Checks how guest addresses become host pointers, how host pointers map back, and how
 * GuestMemoryView reads and writes through them. RDRAM and the scratchpad are reached directly by
 * pointer; other addresses give null and, for words and bytes, go through the runtime's memory
 * system instead. The tests concentrate on the last bytes of a memory, where an access has to stop
 * or be refused.
 */
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "tests/stubs/StubTestSupport.h"

#include <gtest/gtest.h>

namespace ps2_stubs::test {
namespace {

using GuestMemoryViewTest = StubTest;

TEST_F(GuestMemoryViewTest, TranslatesOnlyDirectlyMappedMemories) {
    struct Case {
        uint32_t address;
        uint8_t* expected; // null: no direct mapping
    };
    // Several guest addresses name the same byte: 0x80100000 and 0xA0100000 both come out at rdram
    // + 0x100000. 0x70003FFF is the last scratchpad byte, so 0x70004000 in the second group is the
    // first address past it.
    const Case cases[] = {
        {0x70003FFF, scratchpad + 0x3FFF},
        {0xF0001000, scratchpad + 0x1000},
        {0x80100000, rdram + 0x100000},
        {0xA0100000, rdram + 0x100000},
        {0x30000004, rdram + 4},
        {0x01FFFFFF, rdram + 0x1FFFFFF},
        // Past the end of a memory, hardware registers, VU memory, GS registers, BIOS, TLB space.
        {0x70004000, nullptr},
        {0x02000010, nullptr},
        {0x10003000, nullptr},
        {0x1100C000, nullptr},
        {0x12000000, nullptr},
        {0x1FC00000, nullptr},
        {0xC0000000, nullptr},
        {0x40000000, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ps2AddrToHostPtr(rdram, c.address), c.expected) << std::hex << c.address;
    }
    EXPECT_EQ(ps2AddrToHostPtr(nullptr, 0x100000), nullptr);
    EXPECT_EQ(ps2AddrToHostPtr(nullptr, 0x70000000), nullptr);
    EXPECT_EQ(GuestMemoryView(nullptr, runtime.get()).span(0x70000000, 4), nullptr);

    const GuestMemoryView memory(rdram, runtime.get());
    // The region runs from the given address to the end of its memory, so 0x4000 - 0x3FF0 leaves
    // 0x10 bytes.
    EXPECT_EQ(memory.regionAt(0x70003FF0).size, 0x10u);
    EXPECT_EQ(memory.regionAt(0x81FFFFF0).size, 0x10u);
    EXPECT_EQ(memory.regionAt(0).size, nxr::kRdramSize);
    // Four bytes from 0x01FFFFFC end exactly with RDRAM. One address later the last byte would lie
    // outside, and the whole span is refused, not shortened.
    EXPECT_EQ(memory.span(0x01FFFFFC, 4), rdram + 0x1FFFFFC);
    EXPECT_EQ(memory.span(0x01FFFFFD, 4), nullptr);
}

TEST_F(GuestMemoryViewTest, HostPointersBackToGuestAddresses) {
    EXPECT_EQ(hostPtrToPs2Addr(rdram, rdram + 0x1234), 0x1234u);
    EXPECT_EQ(hostPtrToPs2Addr(rdram, nullptr), 0u);
    ::testing::internal::CaptureStderr();
    // 0 is also a valid guest address, so the warning is what tells this failure apart.
    EXPECT_EQ(hostPtrToPs2Addr(rdram, scratchpad), 0u);
    EXPECT_NE(
        ::testing::internal::GetCapturedStderr().find("Warning: hostPtrToPs2Addr failed - host pointer "),
        std::string::npos);
}

TEST_F(GuestMemoryViewTest, StringsAreBoundedByCountAndMemory) {
    const GuestMemoryView memory(rdram, runtime.get());
    std::memset(at(0x100000), 'a', 2000);
    // The 2000 letters hold no NUL within the first 1024, so the count ends the string.
    EXPECT_EQ(memory.readString(0x100000, 1024), std::string(1024, 'a'));
    // A string running into the end of RDRAM stops there; nothing wraps to offset 0.
    rdram[0] = 'Z';
    std::memset(at(nxr::kRdramSize - 3), 'b', 3);
    EXPECT_EQ(memory.readString(nxr::kRdramSize - 3, 100), "bbb");
    EXPECT_EQ(memory.readString(0, 100), "");
    // Unmapped TLB space: the memory system refuses, the string is empty.
    EXPECT_EQ(memory.readString(0xFFFFFFFE, 10), "");
}

TEST_F(GuestMemoryViewTest, WordsAndBytesFallBackToTheMemorySystem) {
    const GuestMemoryView memory(rdram, runtime.get());
    putWord(0x1FFFFFC, 0x11223344);
    uint32_t w = 0;
    ASSERT_TRUE(memory.readWord(0x81FFFFFC, w));
    EXPECT_EQ(w, 0x11223344u);
    // VU1 data memory has no direct mapping: the bytes go through PS2Memory.
    const uint8_t bytes[] = {1, 2, 3, 4};
    ASSERT_TRUE(memory.writeBytes(0x1100C000, bytes, 4));
    EXPECT_EQ(runtime->memory.vu1DataMemory[3], 4);
    ASSERT_TRUE(memory.readWord(0x1100C000, w));
    // The guest is little-endian: byte 1 at the lowest address becomes the low byte of the word.
    EXPECT_EQ(w, 0x04030201u);
    EXPECT_FALSE(memory.readWord(0xC0000000, w)) << "TLB miss";
    EXPECT_FALSE(GuestMemoryView(rdram, nullptr).readWord(0x1100C000, w)) << "no runtime, no fallback";
    // Zero bytes succeed even with a null source.
    EXPECT_TRUE(memory.writeBytes(0, nullptr, 0));
}

} // namespace
} // namespace ps2_stubs::test
