/*
 * Checks what PS2Memory::initialize sets up, which sizes it accepts and what a second call on the
 * same object does. These tests construct the memory themselves instead of using the fixture,
 * because they need to see it before initialisation or after a failed one.
 */
#include "tests/memory/MemoryFixture.h"

namespace nxr {
namespace {

TEST(PS2MemoryInitialize, FreshMemoryIsZeroWithDisplayDefaults) {
    PS2Memory mem;
    EXPECT_EQ(mem.rdram, nullptr);
    // Holds only while no other memory has its scratchpad published, since initialize stores its
    // own block in this global.
    EXPECT_EQ(globalScratchpad.load(), nullptr);
    ASSERT_TRUE(mem.initialize(kRdramSize));
    EXPECT_EQ(globalScratchpad.load(), mem.scratchpad);
    EXPECT_EQ(mem.read32(0x01FFFFFC), 0u);
    EXPECT_EQ(mem.read32(0x70003FFC), 0u);
    EXPECT_EQ(mem.read64(0x12000070), 0x1400u);
    EXPECT_EQ(mem.read32(0x12000080), 0u);
    // The upper half of the register at 0x12000080. Together with the zero below it, this is the
    // same 64-bit default that 0x120000A0 returns in one read.
    EXPECT_EQ(mem.read32(0x12000084), 0x1BF27Fu);
    EXPECT_EQ(mem.read64(0x120000A0), 0x1BF27F00000000ull);
    ASSERT_EQ(mem.tlb.size(), 48u);
    for (const TlbEntry& e : mem.tlb) {
        EXPECT_FALSE(e.valid);
    }
    EXPECT_EQ(mem.vu0MicroGeneration.load(), 1u);
}

TEST(PS2MemoryInitialize, RefusesEverySizeButThirtyTwoMebibytes) {
    // Nothing, half the size, one byte too many and double the size: the check is for equality,
    // not for a minimum. Each size gets a fresh object, so rdram can be seen to stay null.
    for (size_t size : {size_t{0}, size_t{0x1000000}, size_t{0x2000001}, size_t{0x4000000}}) {
        PS2Memory mem;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(mem.initialize(size)) << size;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Error initializing PS2 memory: "),
                  std::string::npos);
        EXPECT_EQ(mem.rdram, nullptr);
    }
}

TEST(PS2MemoryInitialize, AgainResetsStateButKeepsBlocksInPlace) {
    PS2Memory mem;
    ASSERT_TRUE(mem.initialize(kRdramSize));
    // The addresses are saved before the second call so that they can be compared with those after
    // it.
    uint8_t* const blocks[] = {mem.rdram, mem.scratchpad, mem.vram, mem.vu1MicroMemory, mem.vu1DataMemory};
    mem.write32(0x100000, 0xDEADBEEF);
    mem.write32(0x70000010, 1);
    mem.write32(0x1100C000, 2);
    mem.write32(0x10003C70, 0x55); // VIF1_MASK
    mem.writeIORegister(0x10000010, 0x80);
    mem.addCodeRegion(0x100000, 0x200000);
    mem.writeTlbEntry(3, 0xC0000000, 1, 0, true);
    mem.gsRegisters.csr |= 3;
    mem.queueDmacInterrupt(2);

    // A worker or the GS may still hold these blocks: a second initialise clears them in place.
    ASSERT_TRUE(mem.initialize(kRdramSize));
    const uint8_t* const after[] = {mem.rdram, mem.scratchpad, mem.vram, mem.vu1MicroMemory,
                                    mem.vu1DataMemory};
    for (size_t i = 0; i < std::size(blocks); ++i) {
        EXPECT_EQ(blocks[i], after[i]) << i;
    }
    EXPECT_EQ(globalScratchpad.load(), mem.scratchpad);
    EXPECT_EQ(mem.read32(0x100000), 0u);
    EXPECT_EQ(mem.read32(0x70000010), 0u);
    EXPECT_EQ(mem.read32(0x1100C000), 0u);
    EXPECT_EQ(mem.vif1Registers.mask, 0u);
    EXPECT_EQ(mem.readIORegister(0x10003C70), 0u);
    EXPECT_EQ(mem.timers[0].mode, 0u);
    EXPECT_TRUE(mem.codeRegions.empty());
    EXPECT_FALSE(mem.tlb[3].valid);
    EXPECT_EQ(mem.gsRegisters.csr.load(), 0u);
    EXPECT_TRUE(mem.takePendingDmaInterrupts().empty());
    EXPECT_EQ(mem.vu0MicroGeneration.load(), 2u);
    // Each initialise raises the counters by one, from 1 to 2. A store to VU1 micro memory in
    // between would have made this 3.
    EXPECT_EQ(mem.vu1MicroGeneration.load(), 2u); // the store went to VU1 data memory
}

} // namespace
} // namespace nxr
