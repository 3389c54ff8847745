/*
 * Exercises guest loads and stores of 8 to 128 bits on an initialised PS2Memory and checks where
 * they land. Most checks write through one address or width and read through another, or look at
 * the register structures directly, so that routing and side effects show up and not just storage.
 * Within a test the steps build on each other: later expectations depend on the bits that earlier
 * writes left behind.
 */
#include <cstring>

#include "tests/memory/MemoryFixture.h"

namespace nxr {
namespace {

using MemoryAccess = MemoryTest;

TEST_F(MemoryAccess, WritesAreSeenThroughEveryMirrorOfTheirMemory) {
    const struct {
        uint32_t written;
        uint32_t readBack[3];
    } cases[] = {
        {0x20100000, {0x00100000, 0x80100000, 0xA0100000}},
        {0x81FFFFF0, {0x01FFFFF0, 0x21FFFFF0, 0xA1FFFFF0}},
        {0x70000100, {0xF0000100, 0x70000100, 0xF0000100}},
        {0x11004010, {0x11004010, 0x11004010, 0x11004010}}, // VU0 data: no mirrors
    };
    uint32_t value = 0x12345678;
    for (const auto& c : cases) {
        mem.write32(c.written, value);
        for (uint32_t a : c.readBack) {
            EXPECT_EQ(mem.read32(a), value) << std::hex << c.written << " -> " << a;
        }
        // A new value for each row keeps a leftover from an earlier row from passing as the
        // current one.
        value += 0x01010101;
    }
    // Storage is little-endian, so the lowest byte 0x88 lands at offset 8. Offset 0xB then holds
    // 0x55, and the two bytes at 0xE hold 0x22 and 0x11, which read as 0x1122.
    mem.write64(0x00200008, 0x1122334455667788ull);
    EXPECT_EQ(mem.read16(0xA020000E), 0x1122u);
    EXPECT_EQ(mem.read8(0x8020000B), 0x55u);
    uint8_t q[16];
    for (int i = 0; i < 16; ++i) {
        q[i] = static_cast<uint8_t>(i + 1);
    }
    // This is the last quadword of the scratchpad: 0x3FF0 + 16 is exactly its size, 0x4000.
    mem.write128(0xF0003FF0, q);
    uint8_t back[16];
    mem.read128(0x70003FF0, back);
    EXPECT_EQ(std::memcmp(q, back, 16), 0);
}

// The message carries the guest address as the caller gave it, in lower-case hex without padding.
// Address 8 is aligned for 64 bits but not for 128, so read128 refuses it. The two TLB rows use
// aligned accesses, so it is the missing mapping that throws.
TEST_F(MemoryAccess, MisalignedAccessesThrowWithTheAddress) {
    uint8_t q[16] = {};
    const struct {
        std::function<void()> access;
        const char* message;
    } cases[] = {
        {[&] { mem.read16(0x00100001); }, "Unaligned 16-bit read at address: 0x100001"},
        {[&] { mem.read32(0x70000002); }, "Unaligned 32-bit read at address: 0x70000002"},
        {[&] { mem.read64(0x12000004); }, "Unaligned 64-bit read at address: 0x12000004"},
        {[&] { mem.read128(0x00000008, q); }, "Unaligned 128-bit read at address: 0x8"},
        {[&] { mem.write16(0x00100003, 1); }, "Unaligned 16-bit write at address: 0x100003"},
        {[&] { mem.write32(0x10000002, 1); }, "Unaligned 32-bit write at address: 0x10000002"},
        {[&] { mem.write64(0x80000004, 1); }, "Unaligned 64-bit write at address: 0x80000004"},
        {[&] { mem.write128(0x70000004, q); }, "Unaligned 128-bit write at address: 0x70000004"},
        {[&] { mem.write32(0xC0000000, 1); }, "TLB miss for address: 0xc0000000"},
        {[&] { mem.read8(0xFFFFFFFF); }, "TLB miss for address: 0xffffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrownMessage(c.access), c.message);
    }
    // A byte has no alignment to break, so an odd address must pass.
    EXPECT_EQ(thrownMessage([&] { mem.read8(0x00100001); }), "");
}

TEST_F(MemoryAccess, BoundsCheckRefusesRangesPastTheLimitWithoutWrapping) {
    // A range may end exactly at the limit: 0x3FF0 + 16 = 0x4000 passes, while 0x3FF1 + 16 =
    // 0x4001 is refused. The last argument is only the address to report, which is why the message
    // shows 0x1100c000 and not the offset.
    EXPECT_EQ(thrownMessage([] { PS2Memory::checkBounds(0x3FF0, 16, 0x4000, "read128 scratchpad", 1); }), "");
    EXPECT_EQ(thrownMessage([] { PS2Memory::checkBounds(0x3FF1, 16, 0x4000, "read32 vu", 0x1100C000); }),
              "read32 vu out-of-bounds at address: 0x1100c000");
    EXPECT_NE(
        thrownMessage([] { PS2Memory::checkBounds(0xFFFFFFF0, 0xFFFFFFFFFFFFFFF0ull, 0x4000, "x", 0); }), "");
}

TEST_F(MemoryAccess, CsrClearsSignalAndFinishByWritingOne) {
    // Writing 3 clears both low bits, and a 32-bit store to the low half must leave the upper
    // half, 0xAABBCCDD, alone.
    mem.gsRegisters.csr = 0xAABBCCDD00000003ull;
    mem.write32(0x12001000, 3);
    EXPECT_EQ(mem.gsRegisters.csr.load(), 0xAABBCCDD00000000ull);

    mem.gsRegisters.csr = 0x3;
    mem.write32(0x12001000, 0x2000); // bits 2-31 replaced, SIGNAL and FINISH untouched
    EXPECT_EQ(mem.gsRegisters.csr.load(), 0x2003u);
    // Bit 0 is written as one and clears SIGNAL; bit 1 is written as zero, so FINISH stays and
    // 0x2003 becomes 0x2002.
    mem.write32(0x12001000, 0x2001);
    EXPECT_EQ(mem.gsRegisters.csr.load(), 0x2002u);

    mem.write32(0x12001004, 0x77);
    EXPECT_EQ(mem.read32(0x12001004), 0x77u);
    EXPECT_EQ(mem.read64(0x12001000), 0x0000007700002002ull);
    // A 64-bit store applies the same rule to its low half: in 6, bit 1 clears FINISH and bit 2 is
    // stored, leaving 4. The upper half is simply replaced by 1.
    mem.write64(0x12001000, 0x0000000100000006ull);
    EXPECT_EQ(mem.gsRegisters.csr.load(), 0x0000000100000004ull);
}

TEST_F(MemoryAccess, GsPrivilegedRegistersByHalvesAndGaps) {
    // A 32-bit store at offset 4 fills the upper half of the 64-bit register, so 0xCAFE appears
    // shifted up by 32 bits.
    mem.write32(0x12000004, 0xCAFE);
    EXPECT_EQ(mem.gsRegisters.pmode, 0xCAFE00000000ull);
    mem.write64(0x120000E0, 0x123456789ull);
    EXPECT_EQ(mem.gsRegisters.bgcolor, 0x123456789ull);
    mem.write32(0x12001080, 7);
    EXPECT_EQ(mem.gsRegisters.siglblid, 7u);
    mem.write32(0x12000008, 5); // a gap: names no register
    EXPECT_EQ(mem.read32(0x12000008), 0u);
    mem.write8(0x12000000, 1); // narrow stores do not reach the GS registers
    EXPECT_EQ(mem.gsRegisters.pmode, 0xCAFE00000000ull);
    EXPECT_EQ(mem.read32(0xB2000000), 0u); // the kernel-segment view holds nothing
}

// Four stores go out, one to each VU memory, yet each counter rises by one, for its micro memory
// alone. The 128-bit store to VU0 micro memory counts once, not once per word.
TEST_F(MemoryAccess, VuMemoriesCountMicroCodeStoresOnly) {
    const uint64_t vu0 = mem.vu0MicroGeneration.load();
    const uint64_t vu1 = mem.vu1MicroGeneration.load();
    uint8_t q[16] = {9};
    mem.write32(0x11008000, 1);
    mem.write32(0x1100C000, 1);
    mem.write128(0x11000FF0, q);
    mem.write128(0x11004FF0, q);
    EXPECT_EQ(mem.vu1MicroGeneration.load(), vu1 + 1);
    EXPECT_EQ(mem.vu0MicroGeneration.load(), vu0 + 1);
    EXPECT_EQ(mem.vu0MicroMemory[0xFF0], 9);
    EXPECT_EQ(mem.vu0DataMemory[0xFF0], 9);

    mem.write32(0x11001000, 5); // between the VU memories: nothing there
    EXPECT_EQ(mem.read32(0x11001000), 0u);
    EXPECT_EQ(mem.vu0MicroGeneration.load(), vu0 + 1);
}

TEST_F(MemoryAccess, RegisterWindowWidths) {
    uint8_t q[16];
    mem.read128(0x10000000, q);
    EXPECT_EQ(q[0] | q[15], 0);
    mem.read128(0x10007000, q); // IPU output FIFO, unbound: zeros
    EXPECT_EQ(q[0] | q[15], 0);

    mem.write64(0x10003C70, 0x0000001200000034ull); // two 32-bit register writes: MASK, then the next word
    EXPECT_EQ(mem.vif1Registers.mask, 0x34u);
    EXPECT_EQ(mem.read64(0x10003C70), 0x0000001200000034ull);
    // 64-bit reads see stored words without read behaviour: a SIF start's STR stays visible.
    mem.writeIORegister(0x1000C000, 0x145);
    // Bit 8 of 0x145 is still there for the 64-bit read, while the 32-bit read drops it and
    // returns 0x45. The 64-bit read comes first to show that the bit was stored until then.
    EXPECT_EQ(mem.read64(0x1000C000) & 0x100u, 0x100u);
    EXPECT_EQ(mem.read32(0x1000C000), 0x45u);
}

TEST_F(MemoryAccess, NarrowStoresMergeWithTheRegistersRealValue) {
    mem.writeIORegister(0x10000800, 0x1234); // timer 1 COUNT: not kept in the register file
    // Only bits 8-15 change: the low byte 0x34 must come from the live counter, as the register
    // file has no copy to merge with.
    mem.write8(0x10000801, 0xAB);
    EXPECT_EQ(mem.timers[1].count, 0xAB34u);
    mem.write16(0x10000802, 0xFFFF); // the upper half of COUNT is not part of the counter
    EXPECT_EQ(mem.timers[1].count, 0xAB34u);

    mem.writeIORegister(0x10000810, 0x180); // MODE: CUE | CMPE
    mem.timers[1].mode |= 0x400;            // EQUF raised
    // The mode is 0x580 here. If the store wrote the merged word back whole, bit 10 would go in as
    // one and clear EQUF; only the addressed byte may act, giving 0x581.
    mem.write8(0x10000810, 0x81);           // rewrite bits 0-7 only
    EXPECT_EQ(mem.timers[1].mode, 0x581u);  // EQUF survives, CMPE kept
    mem.write8(0x10000811, 0x05);           // byte 1: bit 10 written as one clears EQUF
    EXPECT_EQ(mem.timers[1].mode, 0x181u);

    mem.writeIORegister(0x1000E010, 0x00050000); // D_STAT: mask bits 0 and 2 on
    mem.ioRegisters.ref(0x1000E010) |= 0x5;      // status bits 0 and 2 set
    // Status bits clear and mask bits toggle when written as one, so merging the stored word into
    // this byte store would also clear status 2 and flip both masks. Bit 31 stays set because
    // status 2 and mask 2 are both on.
    mem.write8(0x1000E010, 0x1);                 // clears status 0 only
    EXPECT_EQ(mem.readIORegister(0x1000E010) & 0xFFFF03FFu, 0x80050004u);
    // With mask 2 off, the remaining status 2 and mask 0 do not pair up, so bit 31 drops out of
    // the result.
    mem.write8(0x1000E012, 0x4); // toggles mask bit 2 only
    EXPECT_EQ(mem.readIORegister(0x1000E010) & 0xFFFF03FFu, 0x00010004u);

    mem.writeIORegister(0x10003C70, 0x34);
    mem.write16(0x10003C72, 0xBEEF); // plain register: merges with the stored word
    EXPECT_EQ(mem.readIORegister(0x10003C70), 0xBEEF0034u);
}

TEST_F(MemoryAccess, CodeRegionsCompareTheUntranslatedAddress) {
    mem.addCodeRegion(0x100000, 0x200000);
    // Adding the same region again must not create a second entry.
    mem.addCodeRegion(0x100000, 0x200000);
    EXPECT_EQ(mem.codeRegions.size(), 1u);
    // The end is exclusive: 0x1FFFFF is inside and 0x200000 is not. 0x80100010 reaches the same
    // RDRAM as 0x100010 but is compared as it stands, so it does not match.
    EXPECT_TRUE(mem.isCodeAddress(0x1FFFFF));
    EXPECT_FALSE(mem.isCodeAddress(0x200000));
    EXPECT_FALSE(mem.isCodeAddress(0x80100010));

    testing::internal::CaptureStderr();
    mem.addCodeRegion(0x200000, 0x100000);
    // One byte more than the 32 MiB of RDRAM. Like the reversed range before it, the region is
    // reported on stderr and dropped, so the list keeps its single entry.
    mem.addCodeRegion(0, 0x2000001);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Ignoring invalid code region: start=0x200000 end=0x100000\n"), std::string::npos);
    EXPECT_NE(err.find("Ignoring oversized code region: start=0x0 end=0x2000001\n"), std::string::npos);
    EXPECT_EQ(mem.codeRegions.size(), 1u);
}

} // namespace
} // namespace nxr
