// The VIF1 command processor: register codes, the double-buffered TOP of the starts, MPG, MSKPATH3,
// DIRECT carried across runs, that cutting a stream between codes changes nothing, and that FIFO
// stores carry a code cut anywhere.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/vu/VuCore.h"
#include "tests/support/GifPacketBuilder.h"
#include "tests/support/VuAssembler.h"
#include "tests/vu/VifTestRig.h"

namespace nxr::test {
namespace {

using Start = std::tuple<char, uint32_t, uint32_t, uint32_t>; // 'c' MSCAL or 'n' MSCNT, start, TOP, ITOP

// Both hooks append to the caller's vector by reference, so it must exist for as long as the rig
// runs streams. MSCNT carries no start address and is recorded with 0.
void recordStarts(VifTestRig& rig, std::vector<Start>& starts) {
    rig.vif.vif1.setStartHooks({
        [&starts](uint32_t start, uint32_t top, uint32_t itop) {
            starts.emplace_back('c', start, top, itop);
        },
        [&starts](uint32_t top, uint32_t itop) { starts.emplace_back('n', 0, top, itop); },
    });
}

// Immediates wider than their field show the masking: BASE 0x1123 keeps ten bits and becomes
// 0x123, ITOP 0x7FF becomes 0x3FF, and STMOD 7 keeps two bits and becomes 3.
TEST(Vif1Codes, RegisterCodesSetTheirFields) {
    VifTestRig rig;
    // The counter is shared by the whole process, so only its increase during this test means
    // anything.
    const uint64_t irqsBefore = RuntimeCounters[kCounterVifIrqs].load();
    VifStreamBuilder s;
    s.code(0x01, 0, 0x0402)
        .code(0x03, 0, 0x1123)
        .code(0x04, 0, 0x07FF)
        .code(0x05, 0, 7)
        .code(0x07, 0, 0xBEEF)
        .code(0x20)
        .raw({0xF0F0F0F0})
        .code(0x30)
        .raw({1, 2, 3, 4})
        .code(0x31)
        .raw({5, 6, 7, 8})
        .code(0x12)
        .code(0x16)
        .code(0x10)
        .code(0x11)
        .code(0x13);
    // Bit 31 is the interrupt bit on top of a NOP with NUM 0x42. It comes last, so CODE and NUM
    // still show this word when they are checked.
    s.raw({0x80000000u | VifStreamBuilder::codeWord(0x00, 0x42, 0)});
    rig.run1(s);
    const VifRegisters& r = rig.memory.vif1Registers;
    EXPECT_EQ(r.cycle, 0x0402u);
    EXPECT_EQ(r.base, 0x123u);
    EXPECT_EQ(r.itops, 0x3FFu);
    EXPECT_EQ(r.mode, 3u);
    EXPECT_EQ(r.mark, 0xBEEFu);
    EXPECT_EQ(r.mask, 0xF0F0F0F0u);
    EXPECT_EQ((Quad{r.r[0], r.r[1], r.r[2], r.r[3]}), (Quad{1, 2, 3, 4}));
    EXPECT_EQ((Quad{r.c[0], r.c[1], r.c[2], r.c[3]}), (Quad{5, 6, 7, 8}));
    // STAT is compared whole, so a further bit raised by the codes between STCOL and the
    // interrupt, such as the undefined 0x12, would fail here.
    EXPECT_EQ(r.stat, 0x840u); // MRK and INT
    EXPECT_EQ(r.code, 0x80420000u);
    EXPECT_EQ(r.num, 0x42u);
    EXPECT_EQ(RuntimeCounters[kCounterVifIrqs].load() - irqsBefore, 1u);
}

// A plain transfer that ends inside the operands drops the code without applying the part it has.
// This differs from FIFO stores, where the code waits for the rest.
TEST(Vif1Codes, OperandsCutByTheRunEndIt) {
    struct Case {
        const char* name;
        VifStreamBuilder stream;
    };
    // Each stream is short by at least one word: STROW has three of four, and an MPG of two pairs
    // has three of its four.
    const Case cases[] = {
        {"STMASK", VifStreamBuilder().code(0x20)},
        {"STROW", VifStreamBuilder().code(0x30).raw({1, 2, 3})},
        {"STCOL", VifStreamBuilder().code(0x31).raw({1})},
        {"MPG", VifStreamBuilder().code(0x4A, 2, 0).raw({1, 2, 3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VifTestRig rig;
        const uint64_t generation = rig.memory.vu1MicroGeneration.load();
        rig.run1(c.stream);
        const VifRegisters& r = rig.memory.vif1Registers;
        // One OR covers the three registers: a partial STROW or STCOL would have put its first
        // word, 1, into r[0] or c[0].
        EXPECT_EQ(r.mask | r.r[0] | r.c[0], 0u);
        // The generation must hold still too, as no micro memory was written.
        EXPECT_EQ(rig.memory.vu1MicroGeneration.load(), generation);
        EXPECT_EQ(rig.memory.vu1MicroMemory[0], 0);
    }
}

// A start copies TOPS to TOP, then flips DBF and moves TOPS to the other buffer. With BASE 0 and
// OFFSET 0x200, TOP reads 0, 0x200, 0 over the three starts.
TEST(Vif1Codes, StartsTakeTheDoubleBufferedTop) {
    VifTestRig rig;
    std::vector<Start> starts;
    recordStarts(rig, starts);
    rig.run1(VifStreamBuilder()
                 .code(0x03, 0, 0)      // BASE 0
                 .code(0x02, 0, 0x200)  // OFFSET 0x200: TOPS = BASE, DBF clear
                 .code(0x04, 0, 5)      // ITOP
                 .code(0x14, 0, 0x10)   // MSCAL
                 .code(0x15, 0, 0x20)   // MSCALF
                 .code(0x17)            // MSCNT
                 .code(0x03, 0, 0x100)  // BASE
                 .code(0x02, 0, 0x80)); // OFFSET
    // The immediate counts 8-byte pairs while the hook receives bytes, so 0x10 arrives as 0x80 and
    // 0x20 as 0x100.
    const std::vector<Start> expected = {{'c', 0x80, 0x000, 5}, {'c', 0x100, 0x200, 5}, {'n', 0, 0x000, 5}};
    EXPECT_EQ(starts, expected);
    const VifRegisters& r = rig.memory.vif1Registers;
    // OFFSET copies the current BASE into TOPS, which is why the stream sends BASE first.
    EXPECT_EQ(r.tops, 0x100u);
    EXPECT_EQ(r.ofst, 0x80u);
    // Three starts left DBF set; the closing OFFSET clears it.
    EXPECT_EQ(r.stat & 0x80, 0u);

    // Without hooks the registers step all the same.
    VifTestRig bare;
    // BASE is 0 here. The first MSCAL takes TOP 0 and moves TOPS to 0x40; the second takes 0x40
    // and flips DBF back to clear.
    bare.run1(VifStreamBuilder().code(0x02, 0, 0x40).code(0x14).code(0x14));
    EXPECT_EQ(bare.memory.vif1Registers.top, 0x40u);
    EXPECT_EQ(bare.memory.vif1Registers.stat & 0x80, 0u);
}

// Pair 2000 is byte 16000, so 384 of the 16384 bytes remain, room for 48 of the 100 pairs. Pair
// 2048 is the end itself.
TEST(Vif1Codes, MpgLoadsWhatFitsInMicroMemory) {
    struct Case {
        const char* name;
        uint32_t immediate, num, pairs; // pairs in the stream
        uint32_t loadedBytes;
    };
    const Case cases[] = {
        {"NUM 0 is 256 pairs", 0, 0, 256, 2048},
        {"clipped at the end", 2000, 100, 100, 384},
        {"beyond the end loads nothing", 2048, 4, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VifTestRig rig;
        // Sized from pairs and not from NUM, because a NUM of 0 stands for 256 pairs.
        std::vector<uint32_t> program(c.pairs * 2);
        for (uint32_t i = 0; i < program.size(); ++i) {
            program[i] = 0x1000 + i;
        }
        const uint64_t generation = rig.memory.vu1MicroGeneration.load();
        rig.run1(VifStreamBuilder().code(0x4A, c.num, c.immediate).raw(program).code(0x07, 0, 9));
        EXPECT_EQ(rig.memory.vif1Registers.mark, 9u) << "decoding goes on after the whole program";
        // An MPG that loads nothing leaves the generation alone, so it does not announce a change
        // that did not happen.
        EXPECT_EQ(rig.memory.vu1MicroGeneration.load() - generation, c.loadedBytes ? 1u : 0u);
        const uint8_t* micro = rig.memory.vu1MicroMemory;
        // Clamped so that the pointer for the last case stays at the end of the array, where zero
        // bytes are compared.
        const uint32_t start = std::min(c.immediate * 8, kVu1MemorySize);
        EXPECT_EQ(std::memcmp(micro + start, program.data(), c.loadedBytes), 0);
        std::vector<uint8_t> zeros(kVu1MemorySize);
        // Everything below the load address is still zero, so the clipped pairs were dropped and
        // did not wrap to address 0.
        EXPECT_EQ(std::memcmp(micro, zeros.data(), start), 0);
    }
}

// The same VuCore runs both programs, so anything it kept from the first run would show in the
// second.
TEST(Vif1Codes, AnMpgRewritingOnePairIsPickedUpAtItsNextFetch) {
    VifTestRig rig;
    auto vu1 = std::make_unique<VuCore>(1);
    // MSCAL runs the interpreter directly on the rig's VU1 memories, so each execution finishes
    // before run1 returns.
    rig.vif.vif1.setStartHooks({[&](uint32_t start, uint32_t top, uint32_t itop) {
                                    vu1->execute(rig.memory.vu1MicroMemory, kVu1MemorySize,
                                                 rig.memory.vu1DataMemory, kVu1MemorySize, &rig.sink,
                                                 &rig.memory, start, top, itop, 10000);
                                },
                                nullptr});
    // The E bit ends the program after one more pair, which is what the final nop pair is for.
    const auto program = assembleVu("nop | iaddiu vi1, vi0, 1\nnop | iaddiu vi2, vi0, 3 [e]\nnop | nop\n");
    std::vector<uint32_t> words;
    for (const VuAsmPair& p : program) {
        // Micro memory holds the lower instruction word of a pair before the upper one.
        words.insert(words.end(), {p.lower, p.upper});
    }
    rig.run1(VifStreamBuilder().code(0x4A, 3, 0).raw(words).code(0x14));
    EXPECT_EQ(vu1->regs.vi[1], 1);
    const auto secondWords = assembleVu("nop | iaddiu vi2, vi0, 4 [e]\n");
    // Only pair 1 is replaced; pairs 0 and 2 stay from the first load. A stale copy of pair 1
    // would leave vi2 at 3.
    rig.run1(
        VifStreamBuilder().code(0x4A, 1, 1).raw({secondWords[0].lower, secondWords[0].upper}).code(0x14));
    EXPECT_EQ(vu1->regs.vi[2], 4);
}

// Bit 15 of the immediate is the mask. The two packets carry different register values, so the
// final comparison also fixes their order.
TEST(Vif1Codes, Mskpath3HoldsPath3UntilCleared) {
    VifTestRig rig;
    const std::vector<uint8_t> a = GifPacketBuilder().adTag({{0x00, 1}}, {.eop = true}).bytes();
    const std::vector<uint8_t> b = GifPacketBuilder().adTag({{0x00, 2}}, {.eop = true}).bytes();
    rig.run1(VifStreamBuilder().code(0x06, 0, 0x8000));
    EXPECT_TRUE(rig.memory.path3Masked);
    rig.dma.gif().submitGifPacket(3, a.data(), static_cast<uint32_t>(a.size()), true, false);
    rig.dma.gif().submitGifPacket(3, b.data(), static_cast<uint32_t>(b.size()), true, false);
    // Submitting is not delivering: while the mask is set, both packets are held back from the
    // sink.
    EXPECT_TRUE(rig.sink.packets.empty());
    rig.run1(VifStreamBuilder().code(0x06, 0, 0));
    EXPECT_FALSE(rig.memory.path3Masked);
    // Clearing the mask releases the held packets by itself, in the order of submission, without
    // another submit.
    EXPECT_EQ(rig.sink.packets, (std::vector<std::vector<uint8_t>>{a, b}));
}

// Everything a stream leaves behind, to compare two ways of feeding it.
struct Outcome {
    std::vector<uint32_t> registers;
    // GIF data is kept as flat bytes, so the comparison covers the content and not where one
    // packet ends.
    std::vector<uint8_t> vu1Data, vu1Micro, gif;
    std::vector<Start> starts;
    bool operator==(const Outcome&) const = default;
};

enum class Feed { Transfers, FifoStores };

// Feeds the runs in order to one fresh rig, so state left by a run carries into the next. With
// FifoStores each run is handed over as one store, so the caller does the slicing.
Outcome outcomeOf(const std::vector<std::vector<uint8_t>>& runs, Feed feed = Feed::Transfers) {
    VifTestRig rig;
    std::vector<Start> starts;
    recordStarts(rig, starts);
    for (const auto& run : runs) {
        if (feed == Feed::FifoStores) {
            rig.vif.vif1.processFifoStore(run.data(), static_cast<uint32_t>(run.size()));
        } else {
            rig.run1(run);
        }
    }
    // Registers and memories are copied out because the rig goes away when the function returns.
    Outcome o;
    o.registers = VifTestRig::registerWords(rig.memory.vif1Registers);
    o.vu1Data.assign(rig.memory.vu1DataMemory, rig.memory.vu1DataMemory + kVu1MemorySize);
    o.vu1Micro.assign(rig.memory.vu1MicroMemory, rig.memory.vu1MicroMemory + kVu1MemorySize);
    o.gif = rig.gifBytes();
    o.starts = starts;
    return o;
}

// Register codes, masked and FLG UNPACKs, an MPG, a start, MSKPATH3 around a DIRECT, an interrupt bit.
VifStreamBuilder mixedStream() {
    const std::vector<uint8_t> packet =
        GifPacketBuilder().adTag({{0x00, 0x11}, {0x01, 0x22}}, {.eop = true}).bytes();
    VifStreamBuilder s;
    // Codes depend on earlier ones across the possible cuts. BASE 0x40 and OFFSET 0x100 set TOPS
    // to 0x40, which the FLG UNPACK adds to its address 1, so with CL 2 it writes 0x41 and 0x43.
    // MSCAL then sees TOP 0x40 and the closing MSCNT 0x140.
    s.code(0x01, 0, 0x0102)
        .code(0x05, 0, 1)
        .code(0x30)
        .raw({10, 20, 30, 40})
        .code(0x20)
        .raw({0x0000'0C24})
        .code(VifStreamBuilder::unpackCommand(4, 16, true), 4, 0x10)
        .raw({0x00020001, 0x00040003, 0xFFFF8000, 0x7FFF0000, 1, 2, 3, 4})
        .code(0x03, 0, 0x40)
        .code(0x02, 0, 0x100)
        .code(VifStreamBuilder::unpackCommand(3, 32), 2, 0x8001)
        .raw({7, 8, 9, 10, 11, 12})
        .code(0x4A, 2, 4)
        .raw({0x11, 0x22, 0x33, 0x44})
        .code(0x14, 0, 2)
        .code(0x06, 0, 0x8000)
        .code(0x07, 0, 0x77)
        .alignForData()
        .code(0x50, static_cast<uint32_t>(packet.size() / 16), static_cast<uint32_t>(packet.size() / 16))
        .data(packet)
        .code(0x06, 0, 0)
        .code(0x17);
    // The interrupt bit comes last, so it affects STAT and cuts nothing off behind it.
    s.raw({0x80000000u});
    return s;
}

TEST(Vif1Codes, AStreamSplitAtAnyCodeBoundaryEqualsOneTransfer) {
    const VifStreamBuilder s = mixedStream();
    const std::vector<uint8_t> bytes = s.bytes();
    const Outcome whole = outcomeOf({bytes});
    // These two checks keep the comparison from passing on a reference that did nothing: the
    // DIRECT must deliver and both starts must fire.
    ASSERT_FALSE(whole.gif.empty());
    ASSERT_EQ(whole.starts.size(), 2u);
    // Every recorded code offset becomes a cut. Registers, the path 3 mask and the double buffer
    // state must survive from the first run to the second.
    for (const uint32_t cut : s.codeOffsets) {
        SCOPED_TRACE(cut);
        EXPECT_TRUE(outcomeOf({{bytes.begin(), bytes.begin() + cut}, {bytes.begin() + cut, bytes.end()}}) ==
                    whole);
    }
}

// Stored 16 bytes at a time, the stream cuts the UNPACKs, STROW, STMASK and the MPG inside their
// operands; each waits for the stores that bring the rest.
TEST(Vif1Codes, FifoStoresOfAStreamEqualOneTransfer) {
    // Padding makes the last slice a full 16 bytes. The reference takes the same padded bytes, so
    // both sides decode the same codes.
    const std::vector<uint8_t> bytes = mixedStream().padToQuadword().bytes();
    std::vector<std::vector<uint8_t>> stores;
    for (size_t at = 0; at < bytes.size(); at += 16) {
        stores.emplace_back(bytes.begin() + at, bytes.begin() + at + 16);
    }
    EXPECT_TRUE(outcomeOf(stores, Feed::FifoStores) == outcomeOf({bytes}));
}

// What a reset finds half stored is dropped: the next store is read as codes, not as its operands.
TEST(Vif1Codes, AResetDropsACodeHalfStoredThroughTheFifo) {
    VifTestRig rig;
    const uint64_t generation = rig.memory.vu1MicroGeneration.load();
    // Four pairs need eight words; the 16-byte store holds the code and three of them, so the MPG
    // is left waiting.
    const std::vector<uint8_t> mpg = VifStreamBuilder().code(0x4A, 4, 0).raw({1, 2, 3}).bytes();
    rig.vif.vif1.processFifoStore(mpg.data(), 16);
    // Writing bit 0 must clear the waiting bytes as well as the registers.
    rig.memory.writeIORegister(0x10003C10, 1); // FBRST reset
    const std::vector<uint8_t> codes = VifStreamBuilder().code(0x01, 0, 0x0203).padToQuadword().bytes();
    rig.vif.vif1.processFifoStore(codes.data(), 16);
    // CYCLE is the telling check. Taken as operands, the second store would bring the MPG to seven
    // of its eight words, still waiting, and CYCLE would stay 0.
    EXPECT_EQ(rig.memory.vif1Registers.cycle, 0x0203u);
    EXPECT_EQ(rig.memory.vu1MicroGeneration.load(), generation);
    EXPECT_EQ(rig.memory.vu1MicroMemory[0], 0);
}

} // namespace
} // namespace nxr::test
