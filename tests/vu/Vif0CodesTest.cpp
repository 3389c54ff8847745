// The VIF0 command processor: MPG into VU0 micro memory, UNPACK of every width into the 256
// quadwords of VU0 data memory (which wrap), the codes VIF0 skips, and that FIFO stores carry a code
// cut anywhere.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/vu/VifTestRig.h"

namespace nxr::test {
namespace {

// Hand-built streams go from a VifStreamBuilder into a rig that owns the memories and both VIF
// units, and the tests then read back what the stream left there. Each stream gets its own rig, so
// expectations can count on memory and registers that start at zero. A MARK placed after a code
// serves as a probe: it is set only if the decoder stepped over exactly the operands before it.
// The last test runs one stream twice through vif0OutcomeOf, in one call and in 16-byte stores,
// and compares the two snapshots.
constexpr uint32_t kVu0Qwords = kVu0MemorySize / 16;

// The address counts 8-byte pairs. 0x1F0 is byte 3968, which leaves 128 of the 4096 bytes, so 16
// of the 32 pairs fit; 0x210 loses bit 9 and becomes 0x010, byte 128.
TEST(Vif0Codes, MpgLoadsWhatFitsAtItsNineBitAddress) {
    struct Case {
        const char* name;
        uint32_t immediate, num;
        uint32_t loadAt, loadedBytes;
    };
    const Case cases[] = {
        {"clipped at the end of the 4 KiB", 0x1F0, 32, 0x1F0 * 8, 128},
        {"only bits 0-8 of the address count", 0x0210, 2, 0x010 * 8, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VifTestRig rig;
        std::vector<uint32_t> program(c.num * 2);
        for (uint32_t i = 0; i < program.size(); ++i) {
            program[i] = 0x5000 + i;
        }
        const uint64_t generation = rig.memory.vu0MicroGeneration.load();
        // MARK is read correctly only if all num * 2 program words were consumed, including those
        // clipped from the load.
        rig.run0(VifStreamBuilder().code(0x4A, c.num, c.immediate).raw(program).code(0x07, 0, 3));
        EXPECT_EQ(rig.memory.vif0Registers.mark, 3u);
        // One MPG moves the generation by one, however many pairs it brings.
        EXPECT_EQ(rig.memory.vu0MicroGeneration.load() - generation, 1u);
        EXPECT_EQ(std::memcmp(rig.memory.vu0MicroMemory + c.loadAt, program.data(), c.loadedBytes), 0);
        // Both cases load above address 0, so the byte just below must still hold its initial
        // zero.
        EXPECT_EQ(rig.memory.vu0MicroMemory[c.loadAt - 1], 0);
    }
}

TEST(Vif0Codes, UnpackWrapsAtTheEndOfVu0DataMemory) {
    VifTestRig rig;
    // A known pattern in each quadword lets the test tell an untouched one from one that was
    // written.
    VifTestRig::fillPattern(rig.memory.vu0DataMemory, kVu0Qwords);
    rig.run0(VifStreamBuilder()
                 .code(VifStreamBuilder::unpackCommand(4, 32), 2, 0x0FF)
                 .raw({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(rig.vu0Quad(0xFF), (Quad{1, 2, 3, 4}));
    EXPECT_EQ(rig.vu0Quad(0x00), (Quad{5, 6, 7, 8}));
    // NUM 2 from 0xFF writes quadwords 255 and 0; quadword 1 is the next in line and must keep its
    // pattern.
    EXPECT_EQ(rig.vu0Quad(0x01), (Quad{VifTestRig::pattern(1, 0), VifTestRig::pattern(1, 1),
                                       VifTestRig::pattern(1, 2), VifTestRig::pattern(1, 3)}));
    EXPECT_EQ(rig.vu1Quad(0x00), (Quad{0, 0, 0, 0})) << "VU1 untouched";
}

TEST(Vif0Codes, UnpackTakesEveryWidthWithMaskAndMode) {
    VifTestRig rig;
    VifStreamBuilder s;
    // CL 1 and WL 1 write consecutive quadwords. Offset mode adds the STROW values lane by lane,
    // so the row stays visible in each result.
    s.code(0x01, 0, 0x0101)
        .code(0x05, 0, 1) // offset mode
        .code(0x30)
        .raw({0x10, 0x20, 0x30, 0x40})
        .code(VifStreamBuilder::unpackCommand(4, 16), 1, 0x4003) // V4-16, USN
        .raw({0x0002FFFF, 0x00040003})
        .code(VifStreamBuilder::unpackCommand(2, 8), 1, 0x0004)
        .raw({0x0000FF01})
        .code(0x20)
        .raw({0x0000'0001})
        .code(VifStreamBuilder::unpackCommand(1, 32, true), 1, 0x0005)
        .raw({0x1000});
    rig.run0(s);
    // USN zero-extends 0xFFFF, so x is 0xFFFF + 0x10; a sign-extended -1 would give 0xF.
    EXPECT_EQ(rig.vu0Quad(3), (Quad{0xFFFF + 0x10, 0x22, 0x33, 0x44}));
    // Without USN the byte 0xFF is -1, hence y = 0x20 - 1 = 0x1F. Lanes z and w show the row
    // alone.
    EXPECT_EQ(rig.vu0Quad(4), (Quad{0x11, 0x1F, 0x30, 0x40}));
    // The single V1-32 value goes to each lane, but mask value 1 in the lowest two bits replaces x
    // with the row, 0x10, without adding the data.
    EXPECT_EQ(rig.vu0Quad(5), (Quad{0x10, 0x1020, 0x1030, 0x1040}));
}

TEST(Vif0Codes, CodesVif0DoesNotCarryOutAreSkippedAsOneWord) {
    VifTestRig rig;
    std::vector<uint32_t> calls;
    // The hooks sit on VIF1, so a start that leaked over from the VIF0 stream would be recorded.
    rig.vif.vif1.setStartHooks(
        {[&](uint32_t start, uint32_t, uint32_t) { calls.push_back(start); }, nullptr});
    rig.run0(VifStreamBuilder()
                 .code(0x14, 0, 0x10)  // MSCAL
                 .code(0x02, 0, 0x100) // OFFSET
                 .code(0x50, 0, 1)     // DIRECT: no GIF path here
                 .code(0x12)           // undefined
                 .code(0x07, 0, 0x66)
                 .code(0x04, 0, 0x1234));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(rig.sink.packets.empty());
    // Had DIRECT taken the quadword its immediate announces, it would have swallowed the MARK and
    // ITOP codes behind it.
    EXPECT_EQ(rig.memory.vif0Registers.mark, 0x66u);
    // ITOPS keeps ten bits: 0x1234 becomes 0x234.
    EXPECT_EQ(rig.memory.vif0Registers.itops, 0x234u);
    EXPECT_EQ(rig.memory.vif0Registers.ofst, 0u);
    EXPECT_EQ(rig.memory.vif1Registers.top, 0u);
}

// Everything a VIF0 stream leaves behind, to compare two ways of feeding it.
struct Vu0Outcome {
    std::vector<uint32_t> registers;
    std::vector<uint8_t> data, micro;
    // Held as a difference from the start of the run, so that it counts the loads of this stream
    // alone.
    uint64_t microLoads = 0;
    bool operator==(const Vu0Outcome&) const = default;
};

enum class Feed { OneTransfer, FifoStores };

Vu0Outcome vif0OutcomeOf(const std::vector<uint8_t>& bytes, Feed feed) {
    VifTestRig rig;
    const uint64_t generation = rig.memory.vu0MicroGeneration.load();
    if (feed == Feed::FifoStores) {
        // The size must be a multiple of 16, since each store reads a full quadword; the caller
        // pads its stream for this.
        for (size_t at = 0; at < bytes.size(); at += 16) {
            rig.vif.vif0.processFifoStore(bytes.data() + at, 16);
        }
    } else {
        rig.vif.vif0.processCodes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    Vu0Outcome o;
    o.registers = VifTestRig::registerWords(rig.memory.vif0Registers);
    o.data.assign(rig.memory.vu0DataMemory, rig.memory.vu0DataMemory + kVu0MemorySize);
    o.micro.assign(rig.memory.vu0MicroMemory, rig.memory.vu0MicroMemory + kVu0MemorySize);
    o.microLoads = rig.memory.vu0MicroGeneration.load() - generation;
    return o;
}

// Stored 16 bytes at a time, the stream cuts STROW, STCOL, STMASK, the UNPACKs (one of them 256
// bytes long, filling and wrapping) and the MPG inside their operands; each waits for the stores
// that bring the rest.
TEST(Vif0Codes, FifoStoresOfAStreamEqualOneTransfer) {
    // NUM 0 means 256 writes. With CL 1 and WL 4 one write in four takes data, so 64 V4-8 elements
    // of one word each are enough.
    std::vector<uint32_t> v4x8Elements(64);
    for (uint32_t i = 0; i < v4x8Elements.size(); ++i) {
        v4x8Elements[i] = 0x01020304u * (i + 1);
    }
    VifStreamBuilder s;
    // With CL 2 and WL 1 each write moves the address by two: the four V4-16 elements go to 0x10,
    // 0x12, 0x14 and 0x16.
    s.code(0x01, 0, 0x0102) // CL 2, WL 1: skipping
        .code(0x05, 0, 1)
        .code(0x30)
        .raw({10, 20, 30, 40})
        .code(0x31)
        .raw({5, 6, 7, 8})
        .code(0x20)
        .raw({0x0000'0C24})
        .code(VifStreamBuilder::unpackCommand(4, 16, true), 4, 0x10)
        .raw({0x00020001, 0x00040003, 0xFFFF8000, 0x7FFF0000, 1, 2, 3, 4})
        .code(0x04, 0, 0x20)
        .code(VifStreamBuilder::unpackCommand(3, 32), 2, 0x00F0)
        .raw({7, 8, 9, 10, 11, 12})
        .code(0x4A, 3, 4)
        .raw({0x11, 0x22, 0x33, 0x44, 0x55, 0x66})
        .code(0x14, 0, 2) // skipped
        .code(0x07, 0, 0x77)
        .code(0x01, 0, 0x0401) // CL 1, WL 4: filling
        .code(VifStreamBuilder::unpackCommand(4, 8), 0, 0x80)
        .raw(v4x8Elements)
        .raw({0x80000000u})
        .padToQuadword();
    const std::vector<uint8_t> bytes = s.bytes();
    const Vu0Outcome whole = vif0OutcomeOf(bytes, Feed::OneTransfer);
    ASSERT_EQ(whole.registers[3], 0x77u) << "MARK: the whole stream ran";
    // The MPG code is the last word of its store and its six operand words arrive in the next two.
    // Equal counts mean the FIFO path loads them once, not piece by piece.
    ASSERT_EQ(whole.microLoads, 1u);
    EXPECT_TRUE(vif0OutcomeOf(bytes, Feed::FifoStores) == whole);
}

} // namespace
} // namespace nxr::test
