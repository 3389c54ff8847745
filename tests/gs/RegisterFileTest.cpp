/*
 * Single register writes and packed GIF items go into a GSState, and the tests compare the
 * register file, the privileged registers and a log of backend calls with what is expected. An
 * expected register file starts from the reset state and has only the intended fields changed, so
 * a write that disturbs some other field fails too. The signal hook is global and outlives a rig,
 * so the tests that install it set it back to null before they end.
 */
#include <bit>
#include <cmath>
#include <functional>

#include "nxrRuntime/common/RuntimeCounters.h"

#include "tests/gs/GsFixture.h"

namespace nxr::test {
namespace {

// The result is widened to 64 bits so that callers can shift it into the upper half of a register.
// Shifting a 32-bit value by 32 would be undefined.
uint64_t floatBits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// One register write and what it must leave in the register file.
struct DecodeCase {
    const char* name;
    uint8_t reg;
    uint64_t value;
    std::function<void(GSRegisterFile&)> expect; // applied to the reset state
};

TEST(GsRegisterFile, WritesDecodeIntoTheirFields) {
    // Many values have bits set beyond the field so that the masking shows: UV is written as
    // 0xFFFFFFFF and must leave 0x3FFF in both halves.
    const DecodeCase cases[] = {
        {"RGBAQ", kGsRgbaq, 0x3F000000'44332211ull,
         [](GSRegisterFile& r) {
             r.r = 0x11, r.g = 0x22, r.b = 0x33, r.a = 0x44;
             // 0x3F000000 is 0.5 in single precision. The two cases that follow expect a Q of
             // zero, of either sign, to be stored as 1.0.
             r.q = 0.5f;
         }},
        {"RGBAQ Q 0", kGsRgbaq, 0x00000000'01020304ull,
         [](GSRegisterFile& r) { r.r = 4, r.g = 3, r.b = 2, r.a = 1, r.q = 1.0f; }},
        {"RGBAQ Q -0", kGsRgbaq, 0x80000000'01020304ull,
         [](GSRegisterFile& r) { r.r = 4, r.g = 3, r.b = 2, r.a = 1, r.q = 1.0f; }},
        {"ST", kGsSt, floatBits(2.0f) << 32 | floatBits(0.25f),
         [](GSRegisterFile& r) { r.s = 0.25f, r.t = 2.0f; }},
        {"UV", kGsUv, 0xFFFFFFFFull, [](GSRegisterFile& r) { r.u = 0x3FFF, r.v = 0x3FFF; }},
        {"FOG", kGsFog, 0xAB00000000000000ull, [](GSRegisterFile& r) { r.fog = 0xAB; }},
        {"TEX0_2", kGsTex0_2,
         uint64_t{0x1234} | uint64_t{5} << 14 | uint64_t{0x13} << 20 | uint64_t{8} << 26 | uint64_t{7} << 30 |
             uint64_t{1} << 34 | uint64_t{2} << 35 | uint64_t{0x2ABC} << 37 | uint64_t{2} << 51 |
             uint64_t{1} << 55 | uint64_t{0x15} << 56 | uint64_t{4} << 61,
         [](GSRegisterFile& r) { r.context[1].tex0 = {0x1234, 5, 0x13, 8, 7, 1, 2, 0x2ABC, 2, 1, 0x15, 4}; }},
        {"CLAMP_2", kGsClamp2, 0x123, [](GSRegisterFile& r) { r.context[1].clamp = 0x123; }},
        {"TEX1_2", kGsTex1_2, 0x77, [](GSRegisterFile& r) { r.context[1].tex1 = 0x77; }},
        {"XYOFFSET_1", kGsXyOffset1, 0xFFFF1234'FFFF8000ull,
         [](GSRegisterFile& r) { r.context[0].ofx = 0x8000, r.context[0].ofy = 0x1234; }},
        {"TEXCLUT", kGsTexClut, 0xFFFFFFFFull,
         [](GSRegisterFile& r) {
             // The three fields take 6, 6 and 10 bits, so of the 32 ones written the top 10 are
             // dropped.
             r.texClut = {0x3F, 0x3F, 0x3FF};
         }},
        {"SCANMSK", kGsScanMsk, 2, [](GSRegisterFile& r) { r.scanmsk = 2; }},
        {"MIPTBP1_2", kGsMipTbp1_2, 9, [](GSRegisterFile& r) { r.context[1].miptbp1 = 9; }},
        {"MIPTBP2_1", kGsMipTbp2_1, 8, [](GSRegisterFile& r) { r.context[0].miptbp2 = 8; }},
        {"TEXA", kGsTexA, 0x000000AB'0000807Full,
         [](GSRegisterFile& r) { r.ta0 = 0x7F, r.aem = 1, r.ta1 = 0xAB; }},
        {"FOGCOL", kGsFogCol, 0xFF332211ull,
         [](GSRegisterFile& r) { r.fogColR = 0x11, r.fogColG = 0x22, r.fogColB = 0x33; }},
        {"SCISSOR_2", kGsScissor2, 0xFFFF0123'FFFF0456ull | uint64_t{0x7FF} << 48,
         [](GSRegisterFile& r) {
             // Scissor bounds keep 11 bits, so the 0xFFFF in the upper part of each word comes out
             // as 0x7FF.
             r.context[1].scissorX0 = 0x456, r.context[1].scissorX1 = 0x7FF, r.context[1].scissorY0 = 0x123,
             r.context[1].scissorY1 = 0x7FF;
         }},
        {"ALPHA_2", kGsAlpha2, 0x80'00000064ull,
         [](GSRegisterFile& r) { r.context[1].alpha = 0x80'00000064ull; }},
        {"DIMX", kGsDimX, 5, [](GSRegisterFile& r) { r.dimx = 5; }},
        {"DTHE", kGsDthe, 1, [](GSRegisterFile& r) { r.dthe = 1; }},
        {"COLCLAMP", kGsColClamp, 1, [](GSRegisterFile& r) { r.colclamp = 1; }},
        {"TEST_1", kGsTest1, 0x5000D, [](GSRegisterFile& r) { r.context[0].test = 0x5000D; }},
        {"TEST_2", kGsTest2, 0x30000, [](GSRegisterFile& r) { r.context[1].test = 0x30000; }},
        {"PABE", kGsPabe, 3, [](GSRegisterFile& r) { r.pabe = 1; }},
        {"FBA_2", kGsFba2, 1, [](GSRegisterFile& r) { r.context[1].fba = 1; }},
        {"FRAME_2", kGsFrame2, 0xFF00FF00'3F3F01FFull,
         [](GSRegisterFile& r) {
             // FBP keeps 9 bits and FBW and PSM keep 6 each, while the whole upper word is the
             // mask.
             r.context[1].fbp = 0x1FF, r.context[1].fbw = 0x3F, r.context[1].psm = 0x3F,
             r.context[1].fbmsk = 0xFF00FF00;
         }},
        {"ZBUF_1 PSM 1", kGsZbuf1, uint64_t{1} << 32 | uint64_t{1} << 24 | 0x1AB,
         [](GSRegisterFile& r) {
             // The register carries only the low four bits of the depth format, and the decode
             // adds 0x30: 1 becomes 0x31 and, in the next case, 10 becomes 0x3A.
             r.context[0].zbp = 0x1AB, r.context[0].zpsm = 0x31, r.context[0].zmsk = 1;
         }},
        {"ZBUF_2 PSM 10", kGsZbuf2, uint64_t{10} << 24, [](GSRegisterFile& r) { r.context[1].zpsm = 0x3A; }},
        {"BITBLTBUF", kGsBitBltBuf,
         uint64_t{0x3FFF} | uint64_t{0x3F} << 16 | uint64_t{0x13} << 24 | uint64_t{0x1234} << 32 |
             uint64_t{0x0A} << 48 | uint64_t{0x02} << 56,
         [](GSRegisterFile& r) {
             r.transfer.sbp = 0x3FFF, r.transfer.sbw = 0x3F, r.transfer.spsm = 0x13, r.transfer.dbp = 0x1234,
             r.transfer.dbw = 0x0A, r.transfer.dpsm = 0x02;
         }},
        {"TRXPOS", kGsTrxPos,
         uint64_t{0x7FF} | uint64_t{0x123} << 16 | uint64_t{0x456} << 32 | uint64_t{0x7FF} << 48 |
             uint64_t{3} << 59,
         [](GSRegisterFile& r) {
             // The direction sits at bits 59 and 60, just above the 11 bits of DSAY, so DSAY must
             // not swallow it.
             r.transfer.ssax = 0x7FF, r.transfer.ssay = 0x123, r.transfer.dsax = 0x456,
             r.transfer.dsay = 0x7FF, r.transfer.dir = 3;
         }},
        {"TRXREG", kGsTrxReg, 0xFFFFF200'FFFFF280ull,
         [](GSRegisterFile& r) { r.transfer.rrw = 0x280, r.transfer.rrh = 0x200; }},
        {"unused 0x0B", 0x0B, ~0ull, [](GSRegisterFile&) {}},
        {"unused 0x3E", 0x3E, ~0ull, [](GSRegisterFile&) {}},
        {"beyond LABEL", 0x63, ~0ull, [](GSRegisterFile&) {}},
        {"0xFF", 0xFF, ~0ull, [](GSRegisterFile&) {}},
    };
    for (const DecodeCase& c : cases) {
        // A fresh rig for each case keeps one write from showing up in the next comparison. For
        // the unused numbers, all ones are written and the reset state must remain.
        GsRig rig;
        rig.gs.writeRegister(c.reg, c.value);
        GSRegisterFile expected;
        c.expect(expected);
        EXPECT_EQ(rig.gs.registers(), expected) << c.name;
    }
}

TEST(GsRegisterFile, PrimAttributesFollowPrmodeContAndPrmode) {
    GsRig rig;
    GSState& gs = rig.gs;
    // This is 0x7F8, bits 3 to 10. The type in bits 0 to 2 is added separately.
    const uint64_t primAll = 0x7FF & ~0x7ull; // every attribute, type 0
    gs.writeRegister(kGsPrim, primAll | 4);
    EXPECT_EQ(gs.registers().active, (GSPrimAttributes{4, 1, 1, 1, 1, 1, 1, 1, 1}));
    // PRMODE is only stored while AC is 1.
    gs.writeRegister(kGsPrmode, 0x10 | 3);
    EXPECT_EQ(gs.registers().active.tme, 1);
    // AC 0: attributes from PRMODE, type from PRIM.
    gs.writeRegister(kGsPrmodeCont, 0);
    // The type stays 4 from PRIM although PRMODE was written with 3 in its low bits. TME alone is
    // set because PRMODE held 0x10.
    EXPECT_EQ(gs.registers().active, (GSPrimAttributes{4, 0, 1, 0, 0, 0, 0, 0, 0}));
    // PRIM with AC 0 changes only the type.
    gs.writeRegister(kGsPrim, 6);
    EXPECT_EQ(gs.registers().active, (GSPrimAttributes{6, 0, 1, 0, 0, 0, 0, 0, 0}));
    gs.writeRegister(kGsPrmode, 0x200);
    // 0x200 is bit 9, the context select, which is the eighth member. TME goes back to 0 because
    // PRMODE is replaced as a whole.
    EXPECT_EQ(gs.registers().active, (GSPrimAttributes{6, 0, 0, 0, 0, 0, 0, 1, 0}));
    // AC 1 restores everything from the last PRIM.
    gs.writeRegister(kGsPrmodeCont, 1);
    // The PRIM written while AC was 0 had no attributes and was still remembered, so the result is
    // type 6 with everything clear, not the attributes of the first PRIM.
    EXPECT_EQ(gs.registers().active, (GSPrimAttributes{6, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(GsRegisterFile, Tex2RewritesOnlyTheClutHalfAndLoadsTheClut) {
    GsRig rig;
    rig.gs.writeRegister(kGsTexClut, 0x41);
    // All ones go in first, so that fields TEX2 keeps stay at their maximum and fields it rewrites
    // show the new value.
    rig.gs.writeRegister(kGsTex0_2, ~0ull);
    rig.gs.writeRegister(kGsTex2_2, uint64_t{0x14} << 20 | uint64_t{0x100} << 37 | uint64_t{1} << 61);
    const GSTex0 tex = rig.gs.registers().context[1].tex0;
    // Base, width, size and texture function survive from TEX0. The format, CBP and CLD come from
    // TEX2, and CPSM, CSM and CSA fall to 0 because TEX2 carried zeros there.
    EXPECT_EQ(tex, (GSTex0{0x3FFF, 0x3F, 0x14, 0xF, 0xF, 1, 3, 0x100, 0, 0, 0, 1}));
    // The TEX0 write asked for a palette load as well, so the one caused by TEX2 is the second
    // entry.
    ASSERT_EQ(rig.backend->clutLoads.size(), 2u);
    EXPECT_EQ(rig.backend->clutLoads[1], tex);
    EXPECT_EQ(rig.gs.registers().context[0].tex0, GSTex0{});
}

TEST(GsRegisterFile, TransferRegistersStartTransfersAndHwregCarriesData) {
    GsRig rig;
    rig.gs.writeRegister(kGsBitBltBuf, uint64_t{0x2000} << 32);
    rig.gs.writeRegister(kGsTrxReg, uint64_t{4} << 32 | 8);
    rig.gs.writeRegister(kGsTrxDir, 0);
    // Eight bytes are only the start of an 8 x 4 upload, so the second TRXDIR write begins a new
    // transfer while this one is unfinished.
    rig.gs.writeRegister(kGsHwReg, 0x0807060504030201ull);
    rig.gs.writeRegister(kGsTexFlush, 0);
    rig.gs.writeRegister(kGsTrxDir, 1);
    EXPECT_EQ(rig.backend->calls,
              (std::vector<std::string>{"beginTransfer 0", "data", "invalidateCaches", "beginTransfer 1"}));
    ASSERT_EQ(rig.backend->transfers.size(), 2u);
    EXPECT_EQ(rig.backend->transfers[0].dbp, 0x2000u);
    EXPECT_EQ(rig.backend->transfers[0].rrw, 8);
    EXPECT_EQ(rig.backend->transfers[0].rrh, 4);
    // The low byte of the HWREG value comes first.
    EXPECT_EQ(rig.backend->transferData, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(GsRegisterFile, DisplayNumbersWriteThePrivilegedRegisters) {
    GsRig rig;
    const uint8_t regs[] = {kGsDispFb1, kGsDisplay1, kGsDispFb2, kGsDisplay2, kGsBgColor, 0x5D, 0x5E};
    for (uint8_t reg : regs) {
        // Each value contains its own register number, so a write landing in the wrong place
        // shows: DISPFB1 is 0x59 and must read 0x159.
        rig.gs.writeRegister(reg, 0x100u + reg);
    }
    const GsPrivilegedRegisters& p = rig.privileged;
    EXPECT_EQ(p.dispfb1, 0x159u);
    EXPECT_EQ(p.display1, 0x15Au);
    EXPECT_EQ(p.dispfb2, 0x15Bu);
    EXPECT_EQ(p.display2, 0x15Cu);
    EXPECT_EQ(p.bgcolor, 0x15Fu);
    // 0x5D and 0x5E were written too and must leave no trace. The OR is zero only if each of these
    // registers is.
    EXPECT_EQ(p.pmode | p.smode2 | p.csr.load() | p.siglblid, 0u);
}

int signalHookCalls = 0;
// The hook is a plain function without arguments, so it finds the GSState through this global,
// which must be set before the write that triggers it.
GSState* signalledGs = nullptr;

// A guest handler that acknowledges by writing LABEL from inside the SIGNAL write.
void countingSignalHook() {
    ++signalHookCalls;
    // The upper word is a mask of all ones, so the LABEL half of SIGLBLID is replaced entirely by
    // 0x77.
    signalledGs->writeRegister(kGsLabel, 0xFFFFFFFF'00000077ull);
}

TEST(GsRegisterFile, SignalFinishAndLabelSetCsrAndSiglblid) {
    struct Case {
        const char* name;
        uint8_t reg;
        uint64_t value;
        uint64_t imr;
        uint64_t siglblid;
        uint64_t csr;
        int hookCalls;
    };
    const uint64_t start = 0xAAAAAAAA'BBBBBBBBull;
    // The upper word of the value selects the bits to replace. For the half mask, 0x12345678 under
    // 0xFF00FF00 gives 0x12005600, and the old 0xAAAAAAAA fills the rest, giving 0x12AA56AA. In
    // the first case the 0x77 comes from the hook's own LABEL write. With the signal masked the
    // hook stays silent, yet the CSR bit is still set.
    const Case cases[] = {
        {"SIGNAL", kGsSignal, 0x0000FFFF'12345678ull, 0, 0x00000077'BBBB5678ull, kGsCsrSignal, 1},
        {"SIGNAL masked", kGsSignal, 0x0000FFFF'12345678ull, kGsImrSigMsk, 0xAAAAAAAA'BBBB5678ull,
         kGsCsrSignal, 0},
        {"LABEL", kGsLabel, 0xFFFFFFFF'12345678ull, 0, 0x12345678'BBBBBBBBull, 0, 0},
        {"LABEL half mask", kGsLabel, 0xFF00FF00'12345678ull, 0, 0x12AA56AA'BBBBBBBBull, 0, 0},
        {"FINISH", kGsFinish, 0, 0, start, kGsCsrFinish, 0},
    };
    GsSignalHook = &countingSignalHook;
    for (const Case& c : cases) {
        GsRig rig;
        signalledGs = &rig.gs;
        signalHookCalls = 0;
        rig.privileged.siglblid = start;
        rig.privileged.imr = c.imr;
        rig.gs.writeRegister(c.reg, c.value);
        EXPECT_EQ(rig.privileged.siglblid, c.siglblid) << c.name;
        EXPECT_EQ(rig.privileged.csr.load(), c.csr) << c.name;
        EXPECT_EQ(signalHookCalls, c.hookCalls) << c.name;
    }
    GsSignalHook = nullptr;
}

TEST(GsRegisterFile, FinishFlushesAndSyncsBeforeSettingCsr) {
    GsRig rig;
    // SIGNAL is already pending, which shows that FINISH adds its bit and does not overwrite CSR.
    rig.privileged.csr = kGsCsrSignal;
    // The counter is shared by the whole process and other tests may have raised it, so only the
    // difference is checked.
    const uint64_t finishes = RuntimeCounters[kCounterGsFinish].load();
    rig.gs.writeRegister(kGsFinish, 0);
    EXPECT_EQ(rig.backend->calls, (std::vector<std::string>{"flush", "sync 0"}));
    EXPECT_EQ(rig.privileged.csr.load(), kGsCsrSignal | kGsCsrFinish);
    EXPECT_EQ(RuntimeCounters[kCounterGsFinish].load(), finishes + 1);
}

TEST(GsRegisterFile, PrivilegedWritesDoNothingWithoutPrivilegedRegisters) {
    GSState gs;
    int calls = 0;
    // A lambda can be turned into a plain function pointer only if it captures nothing, so it
    // reaches the local count through this static pointer.
    static int* counter = nullptr;
    counter = &calls;
    GsSignalHook = [] { ++*counter; };
    for (uint8_t reg : {kGsSignal, kGsFinish, kGsLabel, kGsDispFb1, kGsBgColor}) {
        gs.writeRegister(reg, ~0ull);
    }
    GsSignalHook = nullptr;
    EXPECT_EQ(calls, 0);
    // The hook must not have run, and the ordinary registers must still match the reset state
    // although all ones were written.
    EXPECT_EQ(gs.registers(), GSRegisterFile{});
}

TEST(GsRegisterFile, PackedItemsDecodeTheirOwnLayout) {
    GsRig rig;
    GifPacketBuilder p;
    // The descriptors are used in this order, one per item, so the items below must follow the
    // same sequence.
    p.packed(1, {0x1, 0x2, 0x3, 0xA, 0xF, 0xB});
    // In packed form each channel has a 32-bit word of its own and only its low byte is used.
    p.item(0x000000BB'000000AAull, 0x000000DD'000000CCull); // RGBA
    p.item(floatBits(3.0f) << 32 | floatBits(1.5f), 0);     // ST, Q 0 -> 1
    // 0xC000 sets the two bits above the 14-bit U field, and they must be dropped to leave 0x1ABC.
    p.item(uint64_t{0x2ABC} << 32 | 0x1ABC | 0xC000, 0);    // UV
    p.item(0, uint64_t{0x5A} << 36);                        // FOG
    p.item(~0ull, ~0ull);                                   // NOP
    p.item(~0ull, ~0ull);                                   // 0xB: nothing
    rig.send(p);
    GSRegisterFile expected;
    expected.r = 0xAA, expected.g = 0xBB, expected.b = 0xCC, expected.a = 0xDD;
    expected.s = 1.5f, expected.t = 3.0f, expected.q = 1.0f;
    expected.u = 0x1ABC, expected.v = 0x2ABC;
    expected.fog = 0x5A;
    EXPECT_EQ(rig.gs.registers(), expected);
}

TEST(GsRegisterFile, PackedXyz2KeepsTheExactThirtyTwoBitDepth) {
    GsRig rig;
    // Type 0 is a point, so each position write yields one primitive and the two writes below give
    // two.
    rig.gs.writeRegister(kGsPrim, 0);
    const uint32_t depth = 0xFFFFFFFFu; // rounds to 2^32 through single precision
    GifPacketBuilder p;
    // Positions are in sixteenths of a pixel, so 160 and 320 arrive as 10.0 and 20.0.
    p.packed(1, {0x5}).item(uint64_t{20 * 16} << 32 | 10 * 16, depth);
    rig.send(p);
    // 0x01000001 is 2^24 + 1, the first whole number that single precision cannot hold, so the
    // plain register path is checked for the same exactness.
    rig.gs.writeRegister(kGsXyz2, uint64_t{0x01000001} << 32);
    ASSERT_EQ(rig.backend->primitives.size(), 2u);
    EXPECT_EQ(rig.backend->primitives[0].vertices[0].z, 4294967295.0);
    EXPECT_EQ(rig.backend->primitives[0].vertices[0].x, 10.0f);
    EXPECT_EQ(rig.backend->primitives[0].vertices[0].y, 20.0f);
    EXPECT_EQ(rig.backend->primitives[1].vertices[0].z, 16777217.0);
}

} // namespace
} // namespace nxr::test
