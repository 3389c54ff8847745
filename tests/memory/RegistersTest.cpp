/*
 * Drives the register file through writeIORegister and readIORegister and compares three views of
 * a register: the value read, the word stored and the state derived from it, such as the VIF
 * copies, path state and counters. Several tests place state directly in the structures to skip
 * the write rules, then apply one write and look at its effect. The order of writes matters, above
 * all for D_CTRL, which decides whether a channel start goes ahead.
 */
#include <cstdlib>

#include "tests/memory/MemoryFixture.h"

namespace nxr {
namespace {

// The I/O read trace reads its switch once, on the first register read of the process.
const bool kIoReadLogOn = setenv("NXR_IO_READ_LOG", "1", 1) == 0;

using MemoryRegisters = MemoryTest;

// STR reads as the DMA controller leaves it: a refused start keeps it; SIF starts read as finished.
TEST_F(MemoryRegisters, ChannelControlShowsStrUntilATransferCompletes) {
    // This must come before the channel writes, because a D_CTRL that was never written lets
    // starts through.
    mem.writeIORegister(0x1000E000, 0x100); // DMAE off, RCYC bit 0 on
    mem.writeIORegister(0x10009000, 0x145);
    mem.writeIORegister(0x1000B400, 0x100);
    mem.writeIORegister(0x1000C400, 0x101);
    EXPECT_EQ(mem.readIORegister(0x10009000), 0x145u);
    EXPECT_EQ(mem.readIORegister(0x1000B400), 0x100u);
    EXPECT_EQ(mem.readIORegister(0x1000C400), 0x1u);
    // After the read the stored word has lost STR as well, so it is not just masked out of the
    // returned value.
    EXPECT_EQ(mem.ioRegisters.stored(0x1000C400), 0x1u);
    EXPECT_EQ(mem.readIORegister(0x1000E000), 0x100u); // D_CTRL is no channel
    EXPECT_EQ(mem.dmaStartCount.load(), 0u);
}

TEST_F(MemoryRegisters, FixedAndHiddenValues) {
    const struct {
        uint32_t address;
        uint32_t written;
        uint32_t read;
    } cases[] = {
        {0x1000F230, 0, 0x60000},     // SIF SMFLG
        {0x1000F240, 0, 0xF0000002},  // SIF_CTRL
        {0x1000F250, 0x1234, 0},      // other SIF registers read 0
        {0x10000200, 0x1234, 0},      // 0x10000200-0x100002FF read 0
        {0x1000F010, 0x1234, 0x1234}, // I_MASK: plain storage
        {0x10003C70, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        mem.writeIORegister(c.address, c.written);
        EXPECT_EQ(mem.readIORegister(c.address), c.read) << std::hex << c.address;
    }
    EXPECT_EQ(mem.readIORegister(0x10001234), 0u); // never written
}

TEST_F(MemoryRegisters, GifStatComposesItsBitsAndTimersDrainFqc) {
    mem.writeIORegister(0x10003010, 5); // GIF_MODE
    mem.writeIORegister(0x10003000, 8); // GIF_CTRL
    mem.path3Masked = true;
    mem.writeIORegister(0x10003020, 0x1F000000);
    // The low four bits are composed from other state: 5 from GIF_MODE gives bits 0 and 2, 8 from
    // GIF_CTRL gives bit 3, and path3Masked gives bit 1, together 0xF.
    EXPECT_EQ(mem.readIORegister(0x10003020), 0x1F00000Fu);
    mem.advanceTimers(1);
    // Advancing the timers by a single cycle empties the field in bits 24-28; the composed bits
    // remain because their sources have not changed.
    EXPECT_EQ(mem.readIORegister(0x10003020), 0xFu);
}

TEST_F(MemoryRegisters, GifAndVif1ResetsClearPathState) {
    mem.path3Masked = true;
    mem.path3Queue.push_back({1, 2, 3});
    mem.path3Image = {4, true};
    mem.writeIORegister(0x10003000, 1); // GIF_CTRL.RST
    EXPECT_TRUE(mem.path3Queue.empty());
    EXPECT_EQ(mem.path3Image.remainingQwords, 0u);
    // A GIF reset drops the queued data and the image in progress but keeps the mask. It is the
    // VIF1 reset further down that lifts it.
    EXPECT_TRUE(mem.path3Masked);

    mem.path2Image = {2, false};
    mem.path2ImageHighLow = true;
    mem.vif1Registers.stat = 0x3F40;
    // 0x3F40 is bits 8-13 plus bit 6, so clearing the former leaves 0x40. That leftover bit then
    // shows that RST clears the whole register.
    mem.writeIORegister(0x10003C10, 8); // STC clears STAT bits 8-13
    EXPECT_EQ(mem.vif1Registers.stat, 0x40u);
    mem.writeIORegister(0x10003C10, 1); // RST
    EXPECT_EQ(mem.vif1Registers.stat, 0u);
    EXPECT_FALSE(mem.path3Masked);
    EXPECT_FALSE(mem.path2ImageHighLow);
    EXPECT_EQ(mem.path2Image.remainingQwords, 0u);
}

TEST_F(MemoryRegisters, Vif1RegisterCopyKeepsItsFieldWidths) {
    // Writing all ones makes the width of each field visible in the copy, for example 0x3FF for
    // ten bits. The register itself still reads back all 32 bits.
    const struct {
        uint32_t address;
        uint32_t VifRegisters::*field;
        uint32_t kept;
    } cases[] = {
        {0x10003C30, &VifRegisters::mark, 0xFFFF},     {0x10003C40, &VifRegisters::cycle, 0xFFFF},
        {0x10003C50, &VifRegisters::mode, 0x3},        {0x10003C60, &VifRegisters::num, 0xFF},
        {0x10003C80, &VifRegisters::code, 0xFFFFFFFF}, {0x10003C90, &VifRegisters::itops, 0x3FF},
        {0x10003CA0, &VifRegisters::base, 0x3FF},      {0x10003CB0, &VifRegisters::ofst, 0x3FF},
        {0x10003CC0, &VifRegisters::tops, 0x3FF},      {0x10003CD0, &VifRegisters::itop, 0x3FF},
        {0x10003CE0, &VifRegisters::top, 0x3FF},
    };
    const uint64_t before = mem.vifRegisterWriteCount.load();
    for (const auto& c : cases) {
        mem.writeIORegister(c.address, 0xFFFFFFFF);
        EXPECT_EQ(mem.vif1Registers.*c.field, c.kept) << std::hex << c.address;
        EXPECT_EQ(mem.readIORegister(c.address), 0xFFFFFFFFu);
    }
    mem.vif1Registers.stat = 0x40;
    mem.writeIORegister(0x10003C30, 1); // MARK clears STAT.MRK
    EXPECT_EQ(mem.vif1Registers.stat, 0u);
    mem.writeIORegister(0x10003840, 7); // VIF0 CYCLE: counted, copy untouched
    EXPECT_EQ(mem.vif0Registers.cycle, 0u);
    // The two extra writes are MARK and the VIF0 CYCLE, so the eleven table rows bring the total
    // to thirteen.
    EXPECT_EQ(mem.vifRegisterWriteCount.load(), before + std::size(cases) + 2);
}

TEST_F(MemoryRegisters, DmaStatusClearsStatusTogglesMaskAndSummarises) {
    // Set directly, since a write through the register entry would clear status bits instead of
    // setting them.
    mem.ioRegisters.ref(0x1000E010) = 0x00000005;
    mem.writeIORegister(0x1000E010, 0x00040000); // mask bit 2 on: status 2 and mask 2 both set
    EXPECT_EQ(mem.ioRegisters.stored(0x1000E010), 0x80040005u);
    mem.writeIORegister(0x1000E010, 0x00000004); // clear status 2
    // Status 0 is still set, but its mask bit is off, so the summary in bit 31 goes away.
    EXPECT_EQ(mem.ioRegisters.stored(0x1000E010), 0x00040001u);
    mem.writeIORegister(0x1000E010, 0x00040000); // toggle mask 2 off
    EXPECT_EQ(mem.ioRegisters.stored(0x1000E010), 0x00000001u);
}

TEST_F(MemoryRegisters, ChannelStartsCountOnlyWhileDmaIsEnabled) {
    mem.writeIORegister(0x1000A000, 0x100); // D_CTRL never written: enabled
    EXPECT_EQ(mem.dmaStartCount.load(), 1u);
    mem.writeIORegister(0x1000E000, 0x100); // D_CTRL itself with bit 8, DMAE clear
    // Refused while DMAE is clear, so the count stays at 1, but the channel keeps its STR bit.
    mem.writeIORegister(0x1000A000, 0x100);
    EXPECT_EQ(mem.dmaStartCount.load(), 1u);
    // Turning DMAE on starts the channel that was waiting with STR set, which raises the count
    // without another channel write.
    mem.writeIORegister(0x1000E000, 0x101);
    EXPECT_EQ(mem.dmaStartCount.load(), 2u);
    mem.writeIORegister(0x1000A010, 0x100); // MADR: not a start
    EXPECT_EQ(mem.dmaStartCount.load(), 2u);
}

TEST_F(MemoryRegisters, GsPrivilegedWritesThroughTheRegisterEntry) {
    mem.gsRegisters.csr = 3;
    mem.writeIORegister(0x12001000, 1);
    EXPECT_EQ(mem.gsRegisters.csr.load(), 2u);
    mem.writeIORegister(0x12000074, 0x55);
    // Only the upper half is written; 0x1400 below it is the default left by initialize.
    EXPECT_EQ(mem.gsRegisters.dispfb1, 0x0000005500001400ull);
    EXPECT_EQ(mem.readIORegister(0x12000074), 0x55u);
    // The direct assignment to csr is not a register write and does not count.
    EXPECT_EQ(mem.gsRegisterWriteCount.load(), 2u);
}

TEST_F(MemoryRegisters, DmacCausesAreTakenInOrderAndRequeuedInFront) {
    mem.queueDmacInterrupt(2);
    mem.queueDmacInterrupt(1);
    const std::vector<uint32_t> taken = mem.takePendingDmaInterrupts();
    EXPECT_EQ(taken, (std::vector<uint32_t>{2, 1}));
    EXPECT_TRUE(mem.takePendingDmaInterrupts().empty());
    mem.queueDmacInterrupt(9);
    // Hands back only the second cause taken, 1. It must come out ahead of 9, which was queued in
    // the meantime.
    mem.requeueDmacInterrupts(taken.data() + 1, 1);
    EXPECT_EQ(mem.takePendingDmaInterrupts(), (std::vector<uint32_t>{1, 9}));
}

TEST_F(MemoryRegisters, IoReadTraceFoldsRepeatsInsideItsVblankWindow) {
    ASSERT_TRUE(kIoReadLogOn);
    mem.writeIORegister(0x10003C70, 0x12);
    testing::internal::CaptureStderr();
    mem.read32(0x10003C70); // vertical blank 0: outside the window
    mem.gsRegisters.vblankCount = 8237;
    for (int i = 0; i < 3; ++i) {
        // The first of the three reads prints a line and the other two are only counted. The count
        // is printed when a read of a different register follows.
        mem.read32(0x10003C70);
    }
    mem.read32(0xB0003C80); // through the kernel segment: the physical register is traced
    // Outside the window again, so this read must add nothing to the captured text.
    mem.gsRegisters.vblankCount = 8241;
    mem.read32(0x10003C70);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[io read] vb=8237 10003c70 -> 00000012\n"
                                                      "[io read]   (repeated 2 times)\n"
                                                      "[io read] vb=8237 10003c80 -> 00000000\n");
}

} // namespace
} // namespace nxr
