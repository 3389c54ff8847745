/*
 * Checks the stubs that fill GS display and drawing environments in guest records and those that
 * put them into effect. The tests read a record back as pairs of value and register, then swap or
 * put it and look at the drawing registers, the privileged registers and VRAM. The graph reset
 * matters to later calls, because the mode it stores feeds the page counts and the SMODE2 value of
 * records. Arguments beyond the registers are written to the guest stack before the call.
 */
#include "nxrRuntime/stubs/GsEnvironmentStubs.h"
#include "tests/stubs/StubTestSupport.h"

#include <cstring>
#include <vector>

namespace ps2_stubs::test {
namespace {

constexpr uint32_t kRecord = 0x00200000;
// A scratchpad address that the graph reset must leave alone; the test fills it with 0xEE and
// looks again afterwards.
constexpr uint32_t kParamsWatch = 0x70000100;

// One register write as a GIF packet carries it in A+D form: the value first, then the register's
// number, 16 bytes in all.
struct Pair {
    uint64_t value, reg;
    bool operator==(const Pair&) const = default;
};
// Lets a failed comparison print the pairs in hex.
std::ostream& operator<<(std::ostream& os, const Pair& p) {
    return os << std::hex << "{0x" << p.value << ", 0x" << p.reg << "}";
}

class GsEnvironmentTest : public StubTest {
protected:
    // Reads 8 bytes, half of a quadword, so a value and its register number take two calls.
    uint64_t quad(uint32_t address) {
        uint64_t v = 0;
        std::memcpy(&v, at(address), 8);
        return v;
    }
    std::vector<Pair> pairs(uint32_t address, int count) {
        std::vector<Pair> out;
        for (int i = 0; i < count; ++i) {
            out.push_back({quad(address + 16 * i), quad(address + 16 * i + 8)});
        }
        return out;
    }
    nxr::GSRegisterFile gsRegs() { return runtime->gs.registers(); }
    nxr::GsPrivilegedRegisters& priv() { return runtime->memory.gsRegisters; }
    uint32_t vramWord(uint32_t index) {
        uint32_t w;
        std::memcpy(&w, runtime->memory.vram + 4 * index, 4);
        return w;
    }
};

// A 640 x 448 PSMCT32 frame: 10 pages wide, 14 high; 7 high for a 16-bit format.
TEST_F(GsEnvironmentTest, ZbufAddrCountsPages) {
    struct Case {
        uint32_t a0, a2, a3;
        bool interlacedMode0;
        int32_t pages;
    };
    // Sizes round up to whole pages, 9153 / 64 to 144 and 4065 / 32 to 128. The count covers two
    // frames, so 10 x 14 pages give 280, and interlacing with field mode 0 halves that.
    const Case cases[] = {
        {0, 640, 448, false, 280},     {2, 640, 448, false, 140},      {0, 640, 448, true, 140},
        {2, 640, 448, true, 70},       {0, 9153, 4065, false, -28672}, // 144 x 128 x 2 cut to 16 bits
        {0, 0x10280, 448, false, 280},                                 // only the low 16 bits count
    };
    for (const Case& c : cases) {
        // Clears the stored graph mode, so a case after an interlaced one does not inherit its
        // halving.
        std::memset(at(kGuestGsParamsAddress), 0, 8);
        if (c.interlacedMode0) {
            call(sceGsResetGraph, {0, 1, 0, 0});
        }
        call(sceGszbufaddr, {c.a0, 0xFFFF, c.a2, c.a3});
        EXPECT_EQ(v0s(), c.pages) << c.a0 << ' ' << c.a2 << 'x' << c.a3 << ' ' << c.interlacedMode0;
        EXPECT_EQ(v0High(), 0u);
    }
}

TEST_F(GsEnvironmentTest, DefDrawEnvRegisters) {
    // Context 1, Z test GEQUAL (2), Z format 1, from t0/t1.
    call(sceGsSetDefDrawEnv, {kRecord, 0, 640, 448, 2, 1});
    // The answer is the number of register writes in the record.
    EXPECT_EQ(v0s(), 8);
    const std::vector<Pair> context1 = {
        {0x000A0000, 0x4C},         {0x01000118, 0x4E}, // FBW 10; ZBP 280 after two frames
        {0x0000720000006C00, 0x18},                     // (2048 - 320) x 16, (2048 - 224) x 16
        {0x01BF0000027F0000, 0x40}, {1, 0x1A},          {1, 0x46}, {0, 0x45}, {0x50000, 0x47},
    };
    EXPECT_EQ(pairs(kRecord, 8), context1);

    // Context 2 with Z off, Z format from the stack, a width and height that default, dither from
    // bit 1 of the PSM; the page count of a zero size is 0.
    putWord(kStackTop + 16, 0);
    putWord(kStackTop + 20, 2);
    // The width of -5 and the height whose low 16 bits are 0 are both replaced, which gives the
    // scissor of 639 x 447 below.
    call(sceGsSetDefDrawEnv2, {kRecord, 2, 0xFFFFFFFB, 0x10000, 0, 0});
    EXPECT_EQ(v0s(), 8);
    // With Z off, bit 32 of ZBUF masks Z writes, and the test register keeps its enable bit with
    // the method "always", 0x30000.
    const std::vector<Pair> context2 = {
        {0x020A0000, 0x4D},
        {0x1'02000000, 0x4F},
        {0x0000720000006C00, 0x19},
        {0x01BF0000027F0000, 0x41},
        {1, 0x1A},
        {1, 0x46},
        {1, 0x45},
        {0x30000, 0x48},
    };
    EXPECT_EQ(pairs(kRecord, 8), context2);
}

TEST_F(GsEnvironmentTest, DefDispEnvTakesOffsetsFromRegistersOrStack) {
    // The filler shows which fields the stub leaves unwritten.
    std::memset(at(kRecord), 0xCC, kGuestDispEnvBytes);
    putWord(kStackTop + 16, 3);
    putWord(kStackTop + 20, 4);
    // With both offset registers zero, the offsets come from the stack words at +16 and +20, here
    // 3 and 4. The second call passes 1 and 7 in registers, and the same stack words no longer
    // count.
    call(sceGsSetDefDispEnv, {kRecord, 0x21, 0, 0, 0, 0});
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(quad(kRecord + 0), 0x66u);
    EXPECT_EQ(quad(kRecord + 8), 0xCCCCCCCCCCCCCCCCull) << "SMODE2 kept";
    EXPECT_EQ(quad(kRecord + 16), 0x1400u | 1u << 15); // FBW 10, PSM 0x21 & 0x1F
    // DISPLAY holds sizes less one: 0x27F is 639 and 0x1BF is 447, the defaults for a size of
    // zero.
    EXPECT_EQ(quad(kRecord + 24), 0x001BF27F00004003ull);
    EXPECT_EQ(quad(kRecord + 32), 0xCCCCCCCCCCCCCCCCull) << "BGCOLOR kept";

    call(sceGsSetDefDispEnv, {kRecord, 0, 320, 224, 1, 7});
    EXPECT_EQ(quad(kRecord + 16), 5u << 9);
    EXPECT_EQ(quad(kRecord + 24), 0x000DF13F00007001ull) << "DX 1, DY 7, the stack ignored";
}

// The two buffers follow each other and the Z buffer follows both; each display environment shows
// the buffer the other drawing environment draws into.
TEST_F(GsEnvironmentTest, DoubleBufferLayout) {
    call(sceGsResetGraph, {0, 1, 2, 1}); // SMODE2 = INT | FFMD
    putWord(kStackTop + 16, 1);          // Z test always
    putWord(kStackTop + 20, 0);
    call(sceGsSetDefDBuff, {kRecord, 0, 0, 0});
    ASSERT_EQ(v0s(), 0);
    EXPECT_EQ(quad(kRecord + 0x00), 0x66u);
    EXPECT_EQ(quad(kRecord + 0x08), 3u);
    EXPECT_EQ(quad(kRecord + 0x10), 140u | 10u << 9) << "display 0 shows buffer 1";
    EXPECT_EQ(quad(kRecord + 0x18), 0x001BF27F0002027Cull);
    EXPECT_EQ(quad(kRecord + 0x28 + 0x10), 10u << 9) << "display 1 shows buffer 0";
    EXPECT_EQ(pairs(kRecord + 0x50, 1), (std::vector<Pair>{{0x100000000000800Eull, 0x0E0E0E0E0E0E0E0Eull}}));
    // One quadword of GIF tag comes before a buffer's register pairs: the tag at 0x50 and the
    // pairs at 0x60 for buffer 0, the pairs at 0x150 for buffer 1. Both use the Z buffer at page
    // 280, after two frames of 140.
    EXPECT_EQ(pairs(kRecord + 0x60, 2), (std::vector<Pair>{{0x000A0000, 0x4C}, {280, 0x4E}}));
    EXPECT_EQ(pairs(kRecord + 0x150, 2), (std::vector<Pair>{{0x000A0000 | 140, 0x4C}, {280, 0x4E}}));
    EXPECT_EQ(quad(kRecord + 0x60 + 0x70), 0x30000u);
    EXPECT_EQ(quad(kRecord + 0xE0 + 0x18), 0u) << "no clear";

    // A 16-bit frame of 640 x 448 takes 70 pages.
    putWord(kStackTop + 16, 0);
    putWord(kStackTop + 20, 0);
    call(sceGsSetDefDBuffDc, {kRecord, 2, 640, 448, 3, 1, 1});
    ASSERT_EQ(v0s(), 0);
    EXPECT_EQ(quad(kRecord + 0x10), 70u | 10u << 9 | 2u << 15);
    EXPECT_EQ(quad(kRecord + 0x28 + 0x10), 10u << 9 | 2u << 15);
    // 22 writes are two drawing environments of 8, one per context, and 6 for the clear.
    EXPECT_EQ(quad(kRecord + 0x50), 0x1000000000008016ull) << "NLOOP 22 with the clear";
    // Offsets below 0x1D0 belong to buffer 0 and draw at page 0; the other two belong to buffer 1
    // at page 70. The Z buffer at page 140 is shared by the four.
    for (uint32_t draw : {0x060u, 0x0E0u, 0x1D0u, 0x250u}) {
        const uint64_t fbp = draw < 0x1D0 ? 0 : 70;
        EXPECT_EQ(quad(kRecord + draw), 0x020A0000 | fbp) << std::hex << draw;
        EXPECT_EQ(quad(kRecord + draw + 0x10), 140u | 1u << 24) << std::hex << draw;
        EXPECT_EQ(quad(kRecord + draw + 0x70), 0x70000u) << std::hex << draw;
    }
    EXPECT_EQ(quad(kRecord + 0x0E0 + 8), 0x4Du) << "context 2's FRAME";
    // The clear sets the Z test to always, draws one sprite over the frame and puts the test back
    // to 0x70000. Its corners are (1728, 1824) and (2368, 2272), which is 640 x 448. PRIM 0x206 is
    // a sprite drawn with context 2.
    const std::vector<Pair> clear1 = {
        {0x30000, 0x48},    {0x206, 0x00},   {0, 0x01}, {0x72006C00, 0x05}, // (1728, 1824) x 16
        {0x8E009400, 0x05}, {0x70000, 0x48},
    };
    EXPECT_EQ(pairs(kRecord + 0x2D0, 6), clear1);
    EXPECT_EQ(quad(kRecord + 0x160 + 0x10), 6u) << "buffer 0 clears context 1";
}

TEST_F(GsEnvironmentTest, SwapPutsBuffersIntoEffect) {
    putWord(kStackTop + 16, 2);
    putWord(kStackTop + 20, 0);
    call(sceGsSetDefDBuff, {kRecord, 0, 640, 448});
    // Number 3 acts as 1: buffer 1 is drawn into while buffer 0 is shown. The answer is the other
    // buffer's number, 0 here and 1 after the swap to 0, so it can be passed to the next swap.
    call(sceGsSwapDBuff, {kRecord, 3});
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(priv().dispfb1, 10u << 9);
    EXPECT_EQ(priv().dispfb2, 10u << 9);
    EXPECT_EQ(priv().pmode, 0x66u);
    EXPECT_EQ(gsRegs().context[0].fbp, 140u);
    EXPECT_EQ(gsRegs().context[0].zbp, 280u);
    EXPECT_EQ(gsRegs().colclamp, 1u);
    call(sceGsSwapDBuff, {kRecord, 0});
    EXPECT_EQ(v0s(), 1);
    EXPECT_EQ(priv().dispfb1, 140u | 10u << 9);
    EXPECT_EQ(gsRegs().context[0].fbp, 0u);
    EXPECT_EQ(gsRegs().context[0].test, 0x50000u);

    // 0x28 is the second display environment, which shows buffer 0, and 0x150 below is the second
    // drawing environment, which draws into buffer 1.
    call(sceGsPutDispEnv, {kRecord + 0x28});
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(priv().dispfb1, 10u << 9);
    call(sceGsPutDrawEnv, {kRecord + 0x150});
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(gsRegs().context[0].fbp, 140u);
}

TEST_F(GsEnvironmentTest, SwapWithClearClearsTheDrawnBuffer) {
    constexpr uint32_t kSentinel = 0x5A5A5A5A;
    // A GS page is 8 KiB, or 2048 words of 32 bits, so a page number times this is the index for
    // vramWord.
    constexpr uint32_t kPageWords = 2048;
    for (uint32_t clearFlag : {0u, 1u}) {
        // Filled again for both values of the flag, so the run without a clear proves that a swap
        // alone writes no pixels.
        std::memset(runtime->memory.vram, 0x5A, nxr::kVramSize);
        call(sceGsSetDefDBuffDc, {kRecord, 0, 640, 448, 1, 0, clearFlag});
        call(sceGsSwapDBuffDc, {kRecord, 1});
        EXPECT_EQ(v0s(), 0);
        EXPECT_EQ(gsRegs().context[0].fbp, 140u);
        EXPECT_EQ(gsRegs().context[1].fbp, 140u);
        // Buffer 1 (pages 140-279) is cleared with its Z buffer (pages 280-419); buffer 0, shown
        // meanwhile, and what lies after the Z buffer keep their contents.
        const uint32_t cleared = clearFlag ? 0u : kSentinel;
        EXPECT_EQ(vramWord(140 * kPageWords), cleared) << clearFlag;
        EXPECT_EQ(vramWord(280 * kPageWords - 1), cleared) << clearFlag;
        EXPECT_EQ(vramWord(280 * kPageWords), cleared) << clearFlag;
        EXPECT_EQ(vramWord(0), kSentinel);
        EXPECT_EQ(vramWord(140 * kPageWords - 1), kSentinel);
        EXPECT_EQ(vramWord(420 * kPageWords), kSentinel);
    }
}

TEST_F(GsEnvironmentTest, ResetGraphSetsTheDisplayMode) {
    nxr::GSRegisterFile before = gsRegs();
    std::memset(at(kParamsWatch), 0xEE, 8);
    call(sceGsResetGraph, {1, 1, 3, 1});
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(priv().smode2, 0u) << "mode 1 changes nothing";

    // The arguments are cut down before use: interlace 3 counts as 1, video mode 0x102 as 2 and
    // field mode 2 as 0. That gives SMODE2 = 1 here and the stored bytes 1, 2, 0 below.
    call(sceGsResetGraph, {0, 3, 0x102, 2});
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(priv().pmode, 0x8005u);
    EXPECT_EQ(priv().smode2, 1u);
    EXPECT_EQ(priv().dispfb1, 0x1400u);
    EXPECT_EQ(priv().dispfb2, 0x1400u);
    EXPECT_EQ(priv().display1, 0x001BF27F00000000ull);
    EXPECT_EQ(priv().display2, 0x001BF27F00000000ull);
    // The drawing registers and the game's scratchpad are left alone.
    EXPECT_EQ(gsRegs().context[1].scissorX1, before.context[1].scissorX1);
    EXPECT_EQ(gsRegs().context[0].alpha, before.context[0].alpha);
    EXPECT_EQ(quad(kParamsWatch), 0xEEEEEEEEEEEEEEEEull);

    call(sceGsGetGParam, {});
    EXPECT_EQ(v0u(), kGuestGsParamsAddress);
    EXPECT_EQ(quad(kGuestGsParamsAddress), 0x000201u) << "interlace 1, video mode 2, field mode 0";
    EXPECT_EQ(quad(kParamsWatch), 0xEEEEEEEEEEEEEEEEull);
}

TEST_F(GsEnvironmentTest, RecordsThatDoNotMap) {
    const uint32_t rdramEnd = nxr::kRdramSize, sprEnd = 0x70004000;
    struct Case {
        const char* what;
        GuestFunction stub;
        uint32_t bytes;
        int32_t v0;
    };
    // The two stubs that fill a single environment give their usual answer even when the record
    // does not map; the others answer -1.
    const Case cases[] = {
        {"SetDefDispEnv", sceGsSetDefDispEnv, kGuestDispEnvBytes, 0},
        {"SetDefDrawEnv", sceGsSetDefDrawEnv, kGuestDrawEnvBytes, 8},
        {"SetDefDBuff", sceGsSetDefDBuff, kGuestDBuffBytes, -1},
        {"SetDefDBuffDc", sceGsSetDefDBuffDc, kGuestDBuffDcBytes, -1},
        {"PutDispEnv", sceGsPutDispEnv, kGuestDispEnvBytes, -1},
        {"PutDrawEnv", sceGsPutDrawEnv, kGuestDrawEnvBytes, -1},
        {"SwapDBuff", sceGsSwapDBuff, kGuestDBuffBytes, -1},
        {"SwapDBuffDc", sceGsSwapDBuffDc, kGuestDBuffDcBytes, -1},
    };
    for (const Case& c : cases) {
        // A record that would run past the end of RDRAM or the scratchpad by one byte, or starts at 0.
        for (uint32_t address : {rdramEnd - c.bytes + 1, sprEnd - c.bytes + 1, 0u}) {
            // Marks the last bytes of both memories and the start of RDRAM, so that a partial
            // write before the record is refused would show.
            std::memset(at(rdramEnd - c.bytes), 0xCC, c.bytes);
            std::memset(at(sprEnd - c.bytes), 0xCC, c.bytes);
            std::memset(rdram, 0xCC, c.bytes);
            // A known value stands in the display register, so a put or swap that goes ahead with
            // an unmapped record is noticed.
            const uint64_t dispfb = priv().dispfb1 = 0x1234;
            call(c.stub, {address, 0, 640, 448});
            EXPECT_EQ(v0s(), c.v0) << c.what << std::hex << ' ' << address;
            EXPECT_EQ(at(rdramEnd - 1)[0], 0xCC) << c.what;
            EXPECT_EQ(at(sprEnd - 1)[0], 0xCC) << c.what;
            EXPECT_EQ(rdram[0], 0xCC) << c.what;
            EXPECT_EQ(priv().dispfb1, dispfb) << c.what;
        }
        // The same record fits exactly.
        std::memset(at(rdramEnd - c.bytes), 0, c.bytes);
        // One byte lower the record ends exactly at the end of RDRAM and must be accepted. It was
        // zeroed first, so the put and swap stubs read zeros and not the filler.
        call(c.stub, {rdramEnd - c.bytes, 0, 640, 448});
        EXPECT_EQ(v0s() == -1, false) << c.what;
    }
    // Without a runtime the swaps have nothing to show.
    ctx.setGpr32(nxr::kRegA0, kRecord);
    sceGsSwapDBuff(rdram, &ctx, nullptr);
    EXPECT_EQ(v0s(), -1);
}

TEST_F(GsEnvironmentTest, VSyncCallbackAnswersThePreviousHandler) {
    call(sceGsSyncVCallback, {0x00123450});
    EXPECT_EQ(v0s(), 0);
    call(sceGsSyncVCallback, {0x80123460});
    EXPECT_EQ(v0u(), 0x00123450u);
    call(sceGsSyncVCallback, {0});
    // The handler address is sign-extended, which shows because 0x80123460 has bit 31 set.
    EXPECT_EQ(v0(), 0xFFFFFFFF80123460ull);
}

} // namespace
} // namespace ps2_stubs::test
