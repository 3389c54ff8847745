// The IOP bus (RAM and its segment mirrors, the scratchpad, the register space, the interrupt
// controller, the SPU2 window and DMA channels, attached register devices), host block access and
// the sysmem allocator with the heaplib library over it.

#include <gtest/gtest.h>

#include <vector>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopHeaplib.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::test {
namespace {

using iop::IopMemory;

// Logs what the bus passes on and answers reads with a value made from the address, so a test can
// tell which register was asked for and how wide the access was.
struct RecordingSpu2 : iop::IopSpu2Port {
    struct Dma {
        int core;
        uint32_t address, words;
        bool toSoundRam;
        int line;
    };
    std::vector<Dma> dmas;
    std::vector<int> clears;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    uint32_t readRegister(uint32_t phys, int width) override {
        // Bit 0 is dropped, so both bytes of a halfword give the same register value. Address
        // 0x1F900100 yields 0x5100, and a 4-byte read adds the next register on top as 0x51025100.
        const uint32_t reg = 0x5000 | (phys & 0x7FE);
        return width == 4 ? reg | ((reg + 2) << 16) : reg;
    }
    void writeRegister(uint32_t phys, uint32_t value, int) override { writes.emplace_back(phys, value); }
    void dma(int core, uint32_t address, uint32_t words, bool toSoundRam, int line) override {
        dmas.push_back({core, address, words, toSoundRam, line});
    }
    void clearAdmaQueue(int core) override { clears.push_back(core); }
};

TEST(IopMemory, RamMirrorsAndRegisterSpace) {
    IopMemory m;
    m.write32(0x1234, 0xCAFEF00D);
    EXPECT_EQ(m.read32(0x80001234), 0xCAFEF00Du);
    EXPECT_EQ(m.read32(0xA0001234), 0xCAFEF00Du);
    EXPECT_EQ(m.read32(0x201234), 0u) << "RAM is not mirrored above 2 MiB";
    m.write32(0x201234, 7);
    // Above RAM a write is kept in the register store, and the RAM word at 0x1234 that a 2 MiB
    // mirror would have hit is unchanged.
    EXPECT_EQ(m.read32(0x201234), 7u);
    EXPECT_EQ(m.read32(0x1234), 0xCAFEF00Du);

    // A word read at 0x1FFFFE takes two RAM bytes and two bytes of the register word at 0x200000.
    m.write16(0x1FFFFE, 0xBBAA);
    m.write32(0x200000, 0x44332211);
    EXPECT_EQ(m.read32(0x1FFFFE), 0x2211BBAAu);
    // Unaligned reads are put together byte by byte in little-endian order: 0xBB from the last RAM
    // byte, then 0x11 from the register word.
    EXPECT_EQ(m.read16(0x1FFFFF), 0x11BBu);

    // Byte writes into register space merge into the stored word.
    m.write8(0x200001, 0x99);
    EXPECT_EQ(m.read32(0x200000), 0x44339911u);

    m.write32(0x1F800010, 0x01020304);
    // The scratchpad is reachable through kseg0 as well, and byte 1 of the little-endian word
    // 0x01020304 is 0x03.
    EXPECT_EQ(m.read8(0x9F800011), 0x03u);
    EXPECT_EQ(m.read32(0x1D000010), 0u);
    // With no device attached, 0x1D000010 is plain storage that reads zero until written, here
    // through its kseg1 address.
    m.write32(0xBD000010, 5);
    EXPECT_EQ(m.read32(0x1D000010), 5u);
}

TEST(IopMemory, InterruptControllerWords) {
    IopMemory m;
    EXPECT_EQ(m.read32(iop::kIopInterruptControl), 1u);
    // 6 has bit 0 clear, and its upper bits do not read back.
    m.write32(iop::kIopInterruptControl, 6);
    EXPECT_EQ(m.read32(iop::kIopInterruptControl), 0u);
    m.write32(iop::kIopInterruptMask, 0x12345678);
    EXPECT_EQ(m.read32(iop::kIopInterruptMask), 0x12345678u);
    EXPECT_EQ(m.interruptMask(), 0x12345678u);
    // Writing ones to the status word raises nothing: with no interrupt pending it still reads 0.
    m.write32(iop::kIopInterruptStatus, 0xFFFFFFFF);
    EXPECT_EQ(m.read32(iop::kIopInterruptStatus), 0u);
    m.reset();
    EXPECT_EQ(m.read32(iop::kIopInterruptControl), 1u);
    EXPECT_EQ(m.read32(iop::kIopInterruptMask), 0u);
}

TEST(IopMemory, Spu2WindowAndDmaChannels) {
    IopMemory m;
    EXPECT_EQ(m.read16(0x1F900100), 0u) << "no SPU2 attached";
    RecordingSpu2 spu2;
    // The bus is given a bare pointer, so the recorder has to stay alive while the bus is in use.
    m.attachSpu2(&spu2);
    EXPECT_EQ(m.read16(0x1F900100), 0x5100u);
    EXPECT_EQ(m.read32(0x1F900100), 0x51025100u);
    // A byte read picks its half of the 16-bit register: the upper byte of 0x5100.
    EXPECT_EQ(m.read8(0x1F900101), 0x51u);
    m.write16(0x1F900104, 0xABCD);
    ASSERT_EQ(spu2.writes.size(), 1u);
    EXPECT_EQ(spu2.writes[0], std::make_pair(0x1F900104u, 0xABCDu));
    // A byte write lands in the register table; the SPU2 still answers its own register.
    m.write8(0x1F900200, 0x77);
    EXPECT_EQ(spu2.writes.size(), 1u);
    // readIoRegister looks at the stored table directly, whereas read16 on the same address goes
    // to the SPU2.
    EXPECT_EQ(m.readIoRegister(0x1F900200), 0x77u);
    EXPECT_EQ(m.read16(0x1F900200), 0x5200u);

    // Channel 4 with its block register never written moves one word and reads back idle.
    m.write32(0x1F8010C0, 0x80123456);
    // Bit 24 starts the transfer and bit 0 selects the direction towards sound RAM. The control
    // word reads back as 0x201 because the start bit is dropped once the transfer has been handed
    // over.
    m.write32(iop::kIopSpu2Dma0Control, 0x01000201);
    ASSERT_EQ(spu2.dmas.size(), 1u);
    EXPECT_EQ(spu2.dmas[0].core, 0);
    // The segment bits of the address written above are stripped before the port sees it.
    EXPECT_EQ(spu2.dmas[0].address, 0x123456u & 0x1FFFFF);
    EXPECT_EQ(spu2.dmas[0].words, 1u);
    EXPECT_TRUE(spu2.dmas[0].toSoundRam);
    EXPECT_EQ(spu2.dmas[0].line, 36);
    EXPECT_EQ(m.read32(iop::kIopSpu2Dma0Control), 0x00000201u);

    // Channel 7: blocks of 16 words x 8, from sound RAM.
    m.write32(0x1F801504, (8u << 16) | 16);
    // The word count is the product of the two halves of the block register, 8 * 16 = 128. Bit 0
    // is clear, so data flows out of sound RAM.
    m.write32(iop::kIopSpu2Dma1Control, 0x01000200);
    ASSERT_EQ(spu2.dmas.size(), 2u);
    EXPECT_EQ(spu2.dmas[1].core, 1);
    EXPECT_EQ(spu2.dmas[1].words, 128u);
    EXPECT_FALSE(spu2.dmas[1].toSoundRam);
    EXPECT_EQ(spu2.dmas[1].line, 40);

    // Without the start bit the channel's AutoDMA queue is dropped; a byte write merges first.
    m.write8(iop::kIopSpu2Dma1Control + 3, 0x00);
    EXPECT_EQ(spu2.clears, std::vector<int>{1});
    // Merging 0x01 into the top byte of the stored 0x00000201 gives 0x01000201, which has the
    // start bit and so launches a third transfer.
    m.write8(iop::kIopSpu2Dma0Control + 3, 0x01);
    EXPECT_EQ(spu2.dmas.size(), 3u);
}

TEST(IopMemory, AttachedRegisterDevices) {
    struct Device : iop::IopRegisterDevice {
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        uint32_t readRegister(uint32_t phys) override { return phys ^ 0xFFFF; }
        void writeRegister(uint32_t phys, uint32_t value) override { writes.emplace_back(phys, value); }
    } device;
    IopMemory m;
    EXPECT_TRUE(m.attachRegisterDevice(iop::kIopSifRegisterBase, iop::kIopSifRegisterSize, &device));
    EXPECT_FALSE(m.attachRegisterDevice(iop::kIopSifRegisterBase + 0x800, 0x10, &device)) << "overlap";
    // A device needs a range of non-zero size.
    EXPECT_FALSE(m.attachRegisterDevice(0x1F801100, 0, &device));
    // The device is handed the physical address 0x1D000020, not the kseg1 address used here.
    m.write32(0xBD000020, 3);
    EXPECT_EQ(m.read32(0x1D000020), 0x1D000020u ^ 0xFFFF);
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0].first, 0x1D000020u);
    // A null device detaches whatever sits at that base. The register then reads 0, since the
    // earlier write of 3 went to the device and was not stored.
    EXPECT_TRUE(m.attachRegisterDevice(iop::kIopSifRegisterBase, 0, nullptr));
    EXPECT_EQ(m.read32(0x1D000020), 0u);
}

TEST(IopMemory, BlocksAndTheWrittenMap) {
    IopMemory m;
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A null buffer is accepted for a length of zero and refused as soon as there is a byte to
    // copy.
    EXPECT_TRUE(m.readBlock(0x1000, nullptr, 0));
    EXPECT_FALSE(m.readBlock(0x1000, nullptr, 1));
    EXPECT_FALSE(m.writeBlock(0x1FFFFC, buffer, 8));
    // The low 32 bits of this length are 8, so a check on a truncated length would let it through.
    EXPECT_FALSE(m.writeBlock(0x1000, buffer, 0xFFFFFFFF00000008ull)) << "a length past 32 bits";
    EXPECT_TRUE(m.writeBlock(0x1FFFF8, buffer, 8));
    EXPECT_TRUE(m.readBlock(0x1FFFF8, nullptr, 0));
    // An empty block may start exactly at the end of RAM, but not one byte beyond it.
    EXPECT_TRUE(m.readBlock(0x200000, nullptr, 0));
    EXPECT_FALSE(m.readBlock(0x200001, nullptr, 0));
    EXPECT_TRUE(m.isRangeWritten(0x801FFFF8, 8));
    // One unwritten byte, 0x1FFFF7, is enough to fail the whole range.
    EXPECT_FALSE(m.isRangeWritten(0x1FFFF7, 2));
    EXPECT_TRUE(m.isRangeWritten(0x1000, 0));
    // Zero-filling counts as writing, even though the bytes hold the same zeros as before.
    EXPECT_TRUE(m.zeroBlock(0x4000, 16));
    EXPECT_TRUE(m.isRangeWritten(0x4000, 16));
    EXPECT_FALSE(m.zeroBlock(0x1FFFF0, 0x11));

    // The 11 bytes include the embedded zero and the text after it, so readString has to stop at
    // the zero rather than at its limit.
    m.writeBlock(0x3000, "module\0rest", 11);
    EXPECT_EQ(m.readString(0x3000, 64), "module");
    EXPECT_EQ(m.readString(0x3000, 3), "mod");
}

TEST(IopSysMemory, SizesFixedRequestsAndBounds) {
    IopMemory m;
    // Sizes are rounded up to multiples of 16 with a minimum of 16, so 0 takes 16 bytes and 17
    // takes 32.
    const uint32_t a = m.allocSysMemory(0, 4);
    EXPECT_EQ(a, iop::kSysMemoryStart);
    EXPECT_EQ(m.findSysMemoryBlock(a)->size, 16u);
    // A new block is marked as written in full at once, and freeing it takes the mark away again.
    EXPECT_TRUE(m.isRangeWritten(a, 16));
    EXPECT_EQ(m.allocSysMemory(17, 4), a + 16);
    EXPECT_EQ(m.findSysMemoryBlock(a + 16)->size, 32u);

    EXPECT_EQ(m.allocSysMemory(16, 4, 0x11FFF0), 0u) << "below the heap";
    EXPECT_EQ(m.allocSysMemory(32, 4, 0x1EFFF0), 0u) << "ends past the heap";
    EXPECT_EQ(m.allocSysMemory(16, 4, a + 8), 0u) << "overlaps a block";
    // The same address that was refused for 32 bytes works for 16, because the block then ends
    // exactly at the heap's end.
    EXPECT_EQ(m.allocSysMemory(16, 4, 0x1EFFF0), 0x1EFFF0u);
    // Rounding this size up to 16 in 32 bits would give 0 and make it look like a tiny request.
    EXPECT_EQ(m.allocSysMemory(0xFFFFFFFF, 4), 0u) << "a size that wraps 32 bits";
    EXPECT_EQ(m.allocSysMemory(16, 4, 0xFFFFFFF0), 0u);

    const uint32_t aligned = m.allocSysMemory(16, 0x1000);
    EXPECT_EQ(aligned % 0x1000, 0u);

    EXPECT_FALSE(m.freeSysMemory(a + 4)) << "inside a block, not its start";
    // A lookup accepts an address inside a block, while freeing needs its start.
    EXPECT_TRUE(m.findSysMemoryBlock(a + 4).has_value());
    EXPECT_TRUE(m.freeSysMemory(a));
    EXPECT_FALSE(m.isRangeWritten(a, 16));
    EXPECT_FALSE(m.freeSysMemory(a));
}

TEST(IopSysMemory, FreedGapsAreFoundAgain) {
    IopMemory m;
    const uint32_t a = m.allocSysMemory(0x1000, 16);
    const uint32_t b = m.allocSysMemory(0x1000, 16);
    ASSERT_TRUE(m.freeSysMemory(a));
    EXPECT_EQ(m.allocSysMemory(0x800, 16), a) << "first fit into the freed gap";
    EXPECT_EQ(m.allocSysMemory(0x1000, 16), b + 0x1000) << "too big for what is left of the gap";
    // The first 0x800 bytes of the freed gap are taken again, so this request fills the remaining
    // half exactly.
    EXPECT_EQ(m.allocSysMemory(0x800, 16), a + 0x800);

    // Filling the heap, freeing everything and filling it again never runs out.
    IopMemory full;
    std::vector<uint32_t> blocks;
    // allocSysMemory returns 0 when no gap is big enough, which ends the loop.
    for (uint32_t x; (x = full.allocSysMemory(0x10000, 16)) != 0;) {
        blocks.push_back(x);
    }
    EXPECT_EQ(blocks.size(), size_t((iop::kSysMemoryEnd - iop::kSysMemoryStart) / 0x10000));
    EXPECT_EQ(full.maxFreeSysMemory(), 0u);
    full.freeSysMemory(blocks[3]);
    full.freeSysMemory(blocks[4]);
    // Two neighbouring freed blocks count as one gap of 0x20000 bytes, which is what lets the
    // 0x18000 request below succeed.
    EXPECT_EQ(full.maxFreeSysMemory(), 0x20000u);
    EXPECT_EQ(full.allocSysMemory(0x18000, 16), blocks[3]);
    for (uint32_t x : blocks) {
        full.freeSysMemory(x); // blocks[3] now starts the 0x18000 block; blocks[4] starts none
    }
    EXPECT_EQ(full.maxFreeSysMemory(), iop::kSysMemoryEnd - iop::kSysMemoryStart);
}

TEST(IopHeaplib, Exports) {
    IopMemory m;
    iop::IopHeaplib heap(m);
    iop::IopCpuState s;
    // Arguments go in a0 and a1 and the result comes back in v0, which is preset so that an
    // unwritten result shows up.
    const auto call = [&](uint16_t index, uint32_t x, uint32_t y) {
        s.gpr[iop::kIopA0] = x;
        s.gpr[iop::kIopA1] = y;
        s.gpr[iop::kIopV0] = 0xDEAD;
        EXPECT_TRUE(heap.dispatchImport(index, s)) << index;
        return s.gpr[iop::kIopV0];
    };
    const uint32_t handle = call(4, 0, 0);
    EXPECT_EQ(handle, iop::kSysMemoryStart);
    const uint32_t p = call(6, handle, 100);
    // The heap made by call 4 occupies a 16-byte block of its own, so the first allocation follows
    // right behind it.
    EXPECT_EQ(p, handle + 16);
    // Call 15 gives the size of the block around an address, here 100 rounded up to 112, and -1
    // where there is no block.
    EXPECT_EQ(call(15, p + 50, 0), 112u);
    EXPECT_EQ(call(15, 0x1000, 0), 0xFFFFFFFFu);
    EXPECT_EQ(call(7, handle, p + 4), 0xFFFFFFFFu);
    EXPECT_EQ(call(7, handle, p), 0u);
    // With p freed again, the largest gap is the whole heap less the 16 bytes of the handle.
    EXPECT_EQ(call(8, 0, 0), iop::kSysMemoryEnd - iop::kSysMemoryStart - 16);
    EXPECT_EQ(call(11, 0, 0), 0u);
    EXPECT_EQ(call(5, handle, 0), 0u);
    EXPECT_FALSE(m.findSysMemoryBlock(handle).has_value());
    s.gpr[iop::kIopV0] = 0x77;
    EXPECT_FALSE(heap.dispatchImport(9, s));
    EXPECT_EQ(s.gpr[iop::kIopV0], 0x77u);
}

} // namespace
} // namespace nxr::test
