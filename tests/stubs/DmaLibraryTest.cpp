// The DMA library stubs: channel handles, sends and receives as register writes that the memory
// system's DMA controller carries out, syncs, and the controller environment.

#include "nxrRuntime/dma/GifPacketQueue.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/memory/DmaRegisters.h"
#include "nxrRuntime/stubs/DmaLibraryStubs.h"
#include "tests/stubs/StubTestSupport.h"
#include "tests/support/DmaChainBuilder.h"
#include "tests/support/RecordingGifSink.h"
#include "tests/support/ScopedGuestFunctionTable.h"

#include <vector>

namespace ps2_stubs::test {
namespace {

using namespace nxr;

// Must lie inside the address range given to handlerTable, or there is no slot to register the
// handler in.
constexpr uint32_t kHandler = 0x00100000; // a guest DMAC handler with a host function
constinit GuestFunctionTableStorage<0x100000u, 0x100010u> handlerTable;

// The tests count queued invocations and look at nothing the handler does, so the body just clears
// pc.
void noHandler(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = 0;
}

class DmaLibrary : public StubTest {
protected:
    void SetUp() override {
        StubTest::SetUp();
        ASSERT_TRUE(runtime->registerGuestFunction(kHandler, &noHandler));
    }
    // As a member it is constructed before SetUp runs, so the table is in place when the handler
    // is registered.
    nxr::test::ScopedGuestFunctionTable scopedTable{handlerTable.table()};
    PS2Memory& memory() { return runtime->memory; }
    uint32_t reg(uint32_t address) { return memory().ioRegisters.stored(address); }
    // The DMAC causes raised through the kernel show as handler invocations queued.
    size_t watchCause(uint32_t cause) {
        // The cause needs both a handler and an open mask bit before it queues anything. The count
        // returned is the one before the transfer, so a caller expects it plus one afterwards.
        EeKernel& kernel = *runtime->eeKernel();
        kernel.addInterruptHandler(1, static_cast<int32_t>(cause), kHandler, true, 0, 0, 0);
        kernel.setInterruptMaskBit(1, cause, true);
        return kernel.pendingInvocationCount();
    }
    size_t invocations() { return runtime->eeKernel()->pendingInvocationCount(); }
};

TEST_F(DmaLibrary, ChannelHandlesResolveToTheirBase) {
    putWord(0x1000, kDmaChannelBases[kDmaGif]);
    putWord(0x2004, kDmaChannelBases[kDmaVif0]); // only the word at +4 names a channel
    // Handle 10 is one past the ten channel numbers 0 to 9, so it is taken as the address of a
    // record, and the word there names the channel.
    putWord(10, 0x1000C400);
    // 0x1FFFFFE: a record whose word would run past the end of RDRAM names nothing.
    const struct {
        uint32_t handle, base;
    } cases[] = {
        {1, 0x10009000},  {0x10009000, 0x10009000}, {0x10009030, 0x10009000}, {9, 0x1000D400},
        {10, 0x1000C400}, {0x1000, 0x1000A000},     {0x2000, 0x10008000},     {0x3000, 0},
        {0x1FFFFFE, 0},   {0x10009100, 0},
    };
    // 0x10009030 lies inside channel 1's register block and resolves to its base, while 0x10009100
    // matches no channel and answers 0.
    for (const auto& c : cases) {
        call(sceDmaGetChan, {c.handle});
        EXPECT_EQ(v0u(), c.base) << std::hex << c.handle;
    }
}

TEST_F(DmaLibrary, SendsWriteQwcAndAddressesAsTheLibraryDoes) {
    const uint32_t sif1 = kDmaChannelBases[kDmaSif1]; // registers only: nothing moves there
    const struct {
        uint32_t size, qwc;
    } sizes[] = {{0, 0}, {0x20, 0x20}, {0xFFFF, 0xFFFF}, {0x10000, 0x1000}, {0x200000, 0xFFFF}};
    // Sizes below 0x10000 are quadwords. From there on they are bytes: 0x10000 / 16 gives 0x1000,
    // and 0x200000 / 16 would give 0x20000, which is held at the 16-bit limit 0xFFFF.
    for (const auto& s : sizes) {
        call(sceDmaSendN, {sif1, 0x100000, s.size});
        EXPECT_EQ(v0s(), 0);
        EXPECT_EQ(reg(sif1 + kDmaQwc), s.qwc) << s.size;
    }
    const struct {
        uint32_t given, written;
    } addresses[] = {{0xF0001000, 0x70001000}, {0x80100000, 0x00100000}, {0x70001000, 0x10001000}};
    // No single mask gives these three results: 0xF0001000 loses bit 31 alone, but 0x70001000
    // loses bits 29 and 30.
    for (const auto& a : addresses) {
        call(sceDmaSendN, {sif1, a.given, 1});
        EXPECT_EQ(reg(sif1 + kDmaMadr), a.written);
        EXPECT_EQ(reg(sif1 + kDmaTadr), a.written);
        EXPECT_EQ(reg(sif1 + kDmaChcr), 0x81u); // STR, TIE, DIR; a SIF start reads as finished
        // The chain send puts the address in TADR and clears MADR, since a chain takes its data
        // addresses from the tags.
        call(sceDmaSend, {sif1, a.given});
        EXPECT_EQ(reg(sif1 + kDmaTadr), a.written);
        EXPECT_EQ(reg(sif1 + kDmaMadr), 0u);
        EXPECT_EQ(reg(sif1 + kDmaChcr), 0x85u); // and MOD chain
    }
    call(sceDmaSend, {0x3000, 0x100000}); // no channel
    EXPECT_EQ(v0s(), -1);
}

TEST_F(DmaLibrary, AChainSendToTheGifDeliversItAndRaisesItsInterrupt) {
    nxr::test::RecordingGifSink sink;
    ASSERT_TRUE(runtime->syncCoreSubsystems());
    runtime->gifQueue.bind(&sink);
    nxr::test::DmaChainBuilder chain(rdram, 0x100000);
    chain.tag(kTagCnt, 2, 0, 1);
    chain.tag(kTagEnd, 1, 0, 2);
    const size_t before = watchCause(kDmaGif);
    call(sceDmaSend, {2, 0x100000});
    EXPECT_EQ(v0s(), 0);
    ASSERT_EQ(sink.packets.size(), 1u);
    // 48 bytes are the 2 + 1 quadwords of the two tags' data; the tags themselves are not
    // delivered.
    EXPECT_EQ(sink.packets[0].size(), 48u);
    EXPECT_EQ(invocations(), before + 1);
    // The send has already handed its cause to the kernel, so none is left waiting in the memory
    // system.
    EXPECT_TRUE(memory().takePendingDmaInterrupts().empty());

    // With a handler installed for SIF1 too, an unchanged count means that no cause was raised,
    // not that nobody listened.
    watchCause(kDmaSif1);
    const size_t afterGif = invocations();
    call(sceDmaSend, {kDmaChannelBases[kDmaSif1], 0x100000}); // a SIF send completes nothing
    EXPECT_EQ(invocations(), afterGif);
}

TEST_F(DmaLibrary, SyncsAnswerBusyOnceAfterASend) {
    const uint32_t vif1 = kDmaChannelBases[kDmaVif1];
    nxr::test::DmaChainBuilder chain(rdram, 0x100000);
    chain.tag(kTagEnd, 1, 0, 1);
    const struct {
        int sends;
        std::vector<int32_t> modes, answers;
    } cases[] = {
        {1, {1, 1}, {1, 0}},
        {1, {0, 1}, {0, 0}},
        {2, {1, 1}, {1, 0}}, // a second send sets the count again, it does not add
    };
    // A mode 1 sync answers 1 once after a send and then 0. A mode 0 sync answers 0 and uses up
    // the busy answer, so the mode 1 sync after it gets 0 as well. Each case ends with the answer
    // used up, which lets the next start clean.
    for (const auto& c : cases) {
        for (int i = 0; i < c.sends; ++i) {
            call(sceDmaSend, {vif1, 0x100000});
        }
        for (size_t i = 0; i < c.modes.size(); ++i) {
            call(sceDmaSync, {vif1, static_cast<uint32_t>(c.modes[i]), 0});
            EXPECT_EQ(v0s(), c.answers[i]) << c.sends << " sends, sync " << i;
        }
    }
    call(sceDmaSyncN, {0x3000, 1, 0});
    EXPECT_EQ(v0s(), -1);
}

TEST_F(DmaLibrary, ReceivesProgramNormalOrInterleaveTransfersIntoMemory) {
    const uint32_t sif0 = kDmaChannelBases[kDmaSif0];
    call(sceDmaRecvN, {sif0, 0x70001000, 0x12345});
    // A scratchpad address becomes its offset with bit 31 set, and a receive keeps the low 16 bits
    // of the size: 0x12345 becomes 0x2345 and is not divided as a send's would be.
    EXPECT_EQ(reg(sif0 + kDmaMadr), 0x80001000u);
    EXPECT_EQ(reg(sif0 + kDmaQwc), 0x2345u);
    // The mask 0x10D picks STR, MOD and DIR. Here STR is set with MOD 0 and DIR 0, towards memory;
    // the interleaved receive below adds MOD 2, which is 0x8.
    EXPECT_EQ(reg(sif0 + kDmaChcr) & 0x10Du, 0x100u);
    call(sceDmaRecvI, {sif0, 0x00200000, 2});
    EXPECT_EQ(reg(sif0 + kDmaMadr), 0x00200000u);
    EXPECT_EQ(reg(sif0 + kDmaChcr) & 0x10Du, 0x108u);

    // From the scratchpad into RDRAM, carried out at once.
    std::memcpy(scratchpad, nxr::test::dmaPattern(4, 2).data(), 32);
    const size_t before = watchCause(kDmaSprFrom);
    call(sceDmaRecvN, {kDmaSprFrom, 0x00300000, 2});
    EXPECT_EQ(std::memcmp(rdram + 0x300000, nxr::test::dmaPattern(4, 2).data(), 32), 0);
    EXPECT_EQ(invocations(), before + 1);
}

TEST_F(DmaLibrary, PutEnvChecksEveryFieldBeforeWritingAny) {
    memory().writeIORegister(kDmaCtrl, 1);
    const uint8_t env[20] = {5, 1, 2, 3, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44, 0, 0, 0};
    putBytes(0x4000, env, sizeof env);
    call(sceDmaPutEnv, {0x4000});
    EXPECT_EQ(v0s(), 0);
    // The first three bytes are channel numbers which the register holds as codes: 5 becomes STS
    // 1, 1 becomes STD 1 and 2 becomes MFD 3. The fourth, 3, sets RELE and is stored as RCYC 2.
    // Together 0x200 + 0x40 + 0x10 + 0xC + 2 + 1 = 0x25F.
    EXPECT_EQ(reg(kDmaCtrl), 0x25Fu); // STS 1, STD 1, MFD 3, RELE, RCYC 2, DMAE kept
    EXPECT_EQ(reg(kDmaPcr), 0x11u);
    EXPECT_EQ(reg(kDmaSqwc), 0x22u);
    EXPECT_EQ(reg(kDmaRbor), 0x33u);
    EXPECT_EQ(reg(kDmaRbsr), 0x44u);
    call(sceDmaGetEnv, {0x5000});
    EXPECT_EQ(v0u(), 0x5000u);
    // Reading back must turn the register codes into the same channel numbers again.
    EXPECT_EQ(std::memcmp(at(0x5000), env, 20), 0);

    const struct {
        uint8_t bytes[4];
        int32_t answer;
    } refused[] = {{{10, 1, 2, 0}, -1}, {{0, 10, 2, 0}, -2}, {{0, 1, 10, 0}, -3}, {{0, 1, 2, 7}, -4}};
    // Each row spoils one byte, and the answer is minus that byte's position counted from one. The
    // control register must still hold the value from the accepted record.
    for (const auto& r : refused) {
        putBytes(0x4000, r.bytes, 4);
        call(sceDmaPutEnv, {0x4000});
        EXPECT_EQ(v0s(), r.answer);
        EXPECT_EQ(reg(kDmaCtrl), 0x25Fu);
    }
    call(sceDmaPutEnv, {kRdramSize - 8}); // the record would run past the end of RDRAM
    EXPECT_EQ(v0s(), -1);

    call(sceDmaReset, {});
    EXPECT_EQ(reg(kDmaCtrl), 1u);
    EXPECT_EQ(reg(kDmaPcr), 0u);
    // The reset leaves DMAE set, but the record has no field for it and so reads as zeros.
    call(sceDmaGetEnv, {0x5000});
    EXPECT_EQ(std::vector<uint8_t>(at(0x5000), at(0x5000) + 20), std::vector<uint8_t>(20, 0));
}

TEST_F(DmaLibrary, StallAddressAnswersThePreviousValue) {
    call(sceDmaPutStallAddr, {0x1234});
    EXPECT_EQ(v0u(), 0u);
    // 0xFFFFFFFF asks for the address without setting it: STADR still holds 0x1234 afterwards.
    call(sceDmaPutStallAddr, {0xFFFFFFFF});
    EXPECT_EQ(v0u(), 0x1234u);
    EXPECT_EQ(reg(kDmaStadr), 0x1234u);
    call(DmaAddr, {0x87654321});
    // The 32-bit answer has bit 31 set and is sign-extended into the 64-bit register.
    EXPECT_EQ(v0(), 0xFFFFFFFF87654321ull);
}

} // namespace
} // namespace ps2_stubs::test
