/*
 * Computes GS register values into guest records and later puts those records into effect. The
 * SetDef functions derive frame, Z and display settings from sizes and formats; the Put and Swap
 * functions read a record back, store its display part into the privileged registers and send its
 * drawing part as register writes. The display parameters are shared state: sceGsResetGraph sets
 * them in the host and mirrors them to guest memory, the SMODE2 value is made from the host copy
 * and the Z buffer page count reads the guest copy. A reset therefore has to come before the
 * defaults that depend on it. GS writes wait for a successful sync of the core subsystems and are
 * skipped without one.
 */
#include "nxrRuntime/stubs/GsEnvironmentStubs.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/memory/GuestHeap.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/stubs/GsTransferStubs.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubHost.h"

namespace ps2_stubs {

using namespace nxr;

namespace {

// Drawing register numbers.
constexpr uint8_t kRegPrim = 0x00, kRegRgbaq = 0x01, kRegXyz2 = 0x05;
constexpr uint8_t kRegPrmodecont = 0x1A, kRegDthe = 0x45, kRegColclamp = 0x46, kRegTest1 = 0x47;
// The front end's A+D numbers for the display registers.
constexpr uint8_t kAdDispfb1 = 0x59, kAdDisplay1 = 0x5A, kAdDispfb2 = 0x5B, kAdDisplay2 = 0x5C;
constexpr uint8_t kAdBgcolor = 0x5F;

// The GS has two drawing contexts with a register of each kind for both; index 0 of the table
// below is context 1 and index 1 is context 2.
struct ContextRegisterNumbers {
    uint8_t frame, zbuf, xyoffset, scissor, test;
};
constexpr ContextRegisterNumbers kContextRegs[2] = {{0x4C, 0x4E, 0x18, 0x40, 0x47},
                                                    {0x4D, 0x4F, 0x19, 0x41, 0x48}};

constexpr uint64_t kDefaultPmode = 0x66; // EN2, CRTMD 1, MMOD, AMOD
constexpr uint64_t kResetPmode = 0x8005; // EN1, CRTMD 1, ALP 0x80
constexpr uint64_t kAdTagHigh = 0xE;
// The 14 loops cover the 8 drawing pairs and 6 clear pairs that follow the tag in a record. With
// NREG 1 only the lowest descriptor nibble counts, 0xE for A+D.
constexpr uint64_t kDBuffTagLow = 0x100000000000800Eull; // NLOOP 14, EOP, PACKED, NREG 1
constexpr uint64_t kDBuffTagHigh = 0x0E0E0E0E0E0E0E0Eull;
// NLOOP is left 0 here and ORed in when the record is filled, since it depends on whether a clear
// is wanted.
constexpr uint64_t kDBuffDcTagLow = 0x1000000000008000ull;
constexpr uint64_t kResetDispfb = 0x1400;                 // FBW 10 (640 pixels)
constexpr uint64_t kResetDisplay = 0x001BF27F00000000ull; // 640 x 448
constexpr uint64_t kDBuffDisplayOrigin = 0x2027C;         // DX 636, DY 32
constexpr uint32_t kDefaultWidth = 640, kDefaultHeight = 448;

// Record offsets.
constexpr uint32_t kDispEnvPmode = 0, kDispEnvSmode2 = 8, kDispEnvDispfb = 16, kDispEnvDisplay = 24,
                   kDispEnvBgcolor = 32;
// Two 40-byte display environments come first, ending at 0x50. Each half then holds a 16-byte tag,
// 8 drawing pairs (0x80 bytes) and 6 clear pairs (0x60 bytes), so the second half starts at 0x50 +
// 0xF0 = 0x140 and the record ends at 0x230, which is 560 bytes.
constexpr uint32_t kDBuffTag[2] = {0x050, 0x140}, kDBuffDraw[2] = {0x060, 0x150},
                   kDBuffClear[2] = {0x0E0, 0x1D0};
// Here each half has drawing pairs for both contexts, 0x170 bytes in all, so the second tag is at
// 0x1C0 and the record ends at 0x330, or 816 bytes.
constexpr uint32_t kDcTag[2] = {0x050, 0x1C0}, kDcDraw1[2] = {0x060, 0x1D0}, kDcDraw2[2] = {0x0E0, 0x250},
                   kDcClear[2] = {0x160, 0x2D0};
constexpr int kDrawEnvPairs = 8, kClearPairs = 6;

// memcpy keeps the access valid at any alignment, as guest records may start anywhere.
uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
void store64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}
// One A+D quadword: the value in the low half and the register number in the high half. writePairs
// relies on this layout when it reads a record back.
void putPair(uint8_t* at, uint64_t value, uint64_t reg) {
    store64(at, value);
    store64(at + 8, reg);
}

// A guest record of `bytes` bytes that lies whole in RDRAM or the scratchpad; a null guest pointer
// names no record.
uint8_t* recordAt(uint8_t* rdram, uint32_t address, uint32_t bytes) {
    return address == 0 ? nullptr : GuestMemoryView(rdram, nullptr).span(address, bytes);
}

// A null host counts as not synced, so callers can dereference the host once this returns true.
bool synced(StubHost* host) {
    return host != nullptr && host->syncCoreSubsystems();
}

// An unreadable word reads as 0, which pickExtraArgs treats like an argument that was not given.
uint32_t stackWord(uint8_t* rdram, PS2Runtime* runtime, uint32_t address) {
    uint32_t w = 0;
    return readGuestWord(rdram, runtime, address, w) ? w : 0;
}

// The arguments after a3: t0, t1 (and t2), or the stack words at sp+16 on when the registers are
// all zero and a stack word is not.
std::array<uint32_t, 3> pickExtraArgs(uint8_t* rdram, const R5900Context* ctx, PS2Runtime* runtime, int n) {
    // n may be at most 3, the size of the arrays; entries from n on stay 0.
    std::array<uint32_t, 3> regs{}, stack{};
    bool regsZero = true, stackSet = false;
    const uint32_t sp = ctx->gpr32(kRegSp);
    for (int i = 0; i < n; ++i) {
        regs[i] = argU32(ctx, 4 + i);
        regsZero = regsZero && regs[i] == 0;
        stack[i] = stackWord(rdram, runtime, sp + 16 + 4 * i);
        stackSet = stackSet || stack[i] != 0;
    }
    // The choice is all or nothing. Registers (0, 0) with stack words (2, 0) give the stack's
    // pair, while registers (0, 1) win over whatever the stack holds, so the two sources are never
    // mixed.
    return regsZero && stackSet ? stack : regs;
}

// The page count of sceGszbufaddr: the pages of one frame of w x h (64 x 32 pixels a page, 64 x 64
// for a 16-bit format), doubled unless the guest's parameters say interlaced with video mode 0.
int16_t zbufPages(uint8_t* rdram, uint32_t formatFlags, uint32_t width, uint32_t height) {
    // Only the low 16 bits count, read as signed.
    const int32_t w = static_cast<int16_t>(width), h = static_cast<int16_t>(height);
    // 640 x 448 gives 10 * 14 = 140 pages, or 10 * 7 = 70 when bit 1 of the format is set;
    // doubled, these become 280 and 140.
    const int32_t pages = (w + 63) / 64 * ((formatFlags & 2) ? (h + 63) / 64 : (h + 31) / 32);
    const bool single =
        rdram != nullptr && (load64(rdram + kGuestGsParamsAddress) & 0x0000FFFF0000FFFFull) == 1;
    return static_cast<int16_t>(single ? pages : 2 * pages);
}

// Pages of one w x h frame buffer in a pixel storage mode: 64 x 32 pixels a page, 64 x 64 for the
// 16-bit modes.
uint32_t framePages(uint32_t psm, uint32_t width, uint32_t height) {
    const uint64_t rows = (psm & 2) ? 64 : 32;
    return static_cast<uint32_t>((uint64_t{width} + 63) / 64 * ((uint64_t{height} + rows - 1) / rows));
}

// Inputs of fillDrawEnv. Buffer bases count in pages and fbw in units of 64 pixels; values wider
// than their register field are cut there, not rejected.
struct DrawEnvFields {
    int context; // 0 or 1
    int32_t width, height;
    uint32_t fbp, fbw, psm, zbp, zpsm, ztest, dither;
};

// Bit 16 enables the depth test and bits 17 and 18 hold its method. A ztest of 0 becomes 0x30000,
// a test that passes always, because method 0 would reject every pixel; 2 becomes 0x50000.
uint64_t testValue(uint32_t ztest) {
    return (ztest & 3) != 0 ? uint64_t{ztest & 3} << 17 | 0x10000 : 0x30000;
}

// Offsets of a w x h buffer centred in the GS's 4096 x 4096 drawing space, as 12.4 fixed point.
uint64_t centredOffset(int32_t size) {
    return (static_cast<uint32_t>(2048 - (size >> 1)) & 0xFFFF) * 16 & 0xFFFF;
}

// Writes 8 pairs, 128 bytes, at out. The order of the pairs is the order in which writePairs later
// sends them.
void fillDrawEnv(uint8_t* out, const DrawEnvFields& f) {
    const ContextRegisterNumbers& r = kContextRegs[f.context];
    const uint64_t frame =
        uint64_t{f.fbp & 0x1FF} | uint64_t{f.fbw & 0x3F} << 16 | uint64_t{f.psm & 0x3F} << 24;
    // Bit 32 masks Z writes. It is set for ztest 0, so that choice neither tests nor updates
    // depth, in step with testValue.
    const uint64_t zbuf =
        uint64_t{f.zbp & 0x1FF} | uint64_t{f.zpsm & 0xF} << 24 | uint64_t{(f.ztest & 3) == 0 ? 1u : 0u} << 32;
    const uint64_t xyoffset = centredOffset(f.width) | centredOffset(f.height) << 32;
    // Scissor bounds are inclusive, hence the minus 1: 640 x 448 gives 639 and 447, with the upper
    // left corner at 0, 0.
    const uint64_t scissor = uint64_t{static_cast<uint32_t>(f.width - 1) & 0x7FF} << 16 |
                             uint64_t{static_cast<uint32_t>(f.height - 1) & 0x7FF} << 48;
    putPair(out + 0x00, frame, r.frame);
    putPair(out + 0x10, zbuf, r.zbuf);
    putPair(out + 0x20, xyoffset, r.xyoffset);
    putPair(out + 0x30, scissor, r.scissor);
    // With 1 here the primitive's attributes come from PRIM, which the clear sprite needs, as it
    // picks its context there.
    putPair(out + 0x40, 1, kRegPrmodecont);
    putPair(out + 0x50, 1, kRegColclamp);
    putPair(out + 0x60, f.dither & 0xFF, kRegDthe);
    putPair(out + 0x70, testValue(f.ztest), r.test);
}

// A sprite over the whole w x h buffer of a context in a colour, between two TEST writes.
void fillClear(uint8_t* out, int32_t w, int32_t h, uint32_t colour, uint32_t ztest, int context) {
    const auto corner = [](int32_t origin) { return uint64_t{static_cast<uint32_t>(origin * 16) & 0xFFFF}; };
    // The corners have to match centredOffset: 640 x 448 spans 1728 to 2368 and 1824 to 2272,
    // which the context's XYOFFSET turns into 0 to 640 and 0 to 448.
    const int32_t x0 = 2048 - (w >> 1), y0 = 2048 - (h >> 1);
    const uint8_t test = kRegTest1 + context;
    putPair(out + 0x00, 0x30000, test);
    // Primitive type 6 is a sprite, and bit 9 selects the context whose frame, scissor and offset
    // apply.
    putPair(out + 0x10, uint64_t{static_cast<uint32_t>(context) << 9 | 6}, kRegPrim);
    putPair(out + 0x20, colour, kRegRgbaq);
    putPair(out + 0x30, corner(x0) | corner(y0) << 16, kRegXyz2);
    putPair(out + 0x40, corner(x0 + w) | corner(y0 + h) << 16, kRegXyz2);
    putPair(out + 0x50, testValue(ztest), test);
}

// w and h must be at least 1, since DISPLAY stores them minus 1 and a 0 would wrap to the largest
// field value. The callers ensure this through dbuffSize.
void fillDispEnv(uint8_t* out, uint64_t smode2, uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t w,
                 uint32_t h) {
    store64(out + kDispEnvPmode, kDefaultPmode);
    store64(out + kDispEnvSmode2, smode2);
    store64(out + kDispEnvDispfb,
            uint64_t{fbp & 0x1FF} | uint64_t{fbw & 0x3F} << 9 | uint64_t{psm & 0x1F} << 15);
    store64(out + kDispEnvDisplay,
            kDBuffDisplayOrigin | uint64_t{(w - 1) & 0xFFF} << 32 | uint64_t{(h - 1) & 0x7FF} << 44);
    store64(out + kDispEnvBgcolor, 0);
}

// Puts a display environment into effect: both read circuits show its frame.
void displayEnvironment(StubHost& host, const uint8_t* env) {
    GsPrivilegedRegisters& gs = host.memory().gsRegisters;
    gs.pmode = load64(env + kDispEnvPmode);
    gs.smode2 = load64(env + kDispEnvSmode2);
    gs.dispfb1 = gs.dispfb2 = load64(env + kDispEnvDispfb);
    gs.display1 = gs.display2 = load64(env + kDispEnvDisplay);
    gs.bgcolor = load64(env + kDispEnvBgcolor);
}

// Only the low byte of a pair's second half is taken as the register number. The caller has
// already synced and passes a copy that holds count whole pairs.
void writePairs(StubHost& host, const uint8_t* pairs, int count) {
    for (int i = 0; i < count; ++i) {
        host.writeGsRegister(pairs[16 * i + 8], load64(pairs + 16 * i));
    }
}

void publishParams(uint8_t* rdram, const GsDisplayParams& params) {
    if (rdram != nullptr) {
        // The four bytes without an initialiser are zero, and zbufPages needs that for its
        // comparison with 1.
        uint8_t slot[8] = {params.interlace, params.videoMode, params.fieldMode, params.reserved};
        std::memcpy(rdram + kGuestGsParamsAddress, slot, sizeof slot);
    }
}

// Interlace goes to bit 0 and the field mode to bit 1, so both set give 3. sceGsResetGraph cuts
// each to one bit, which keeps them from overlapping.
uint64_t smode2Of(StubHost* host) {
    if (host == nullptr) {
        return 0;
    }
    const GsDisplayParams& p = host->gsDisplayParams();
    return uint64_t{p.interlace} | uint64_t{p.fieldMode} << 1;
}

// The sizes sceGsSetDefDBuff and sceGsSetDefDBuffDc default to, and the frame width in 64 pixels.
struct BufferSize {
    uint32_t w, h, fbw;
};
// A width or height of 0 selects 640 or 448. The frame width is rounded up: 640 gives 10 and 641
// gives 11.
BufferSize dbuffSize(const R5900Context* ctx) {
    const uint32_t w = argU32(ctx, 2) ? argU32(ctx, 2) : kDefaultWidth;
    const uint32_t h = argU32(ctx, 3) ? argU32(ctx, 3) : kDefaultHeight;
    return {w, h, std::max(1u, static_cast<uint32_t>((uint64_t{w} + 63) >> 6))};
}

} // namespace

void sceGsResetGraph(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    StubHost* host = stubHostOf(runtime);
    // Only mode 0 resets. Other modes, and a runtime without a host, answer success and change
    // nothing.
    if (argU32(ctx, 0) != 0 || host == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    if (!host->syncCoreSubsystems()) {
        setReturnS32(ctx, -1);
        return;
    }
    GsDisplayParams& params = host->gsDisplayParams();
    params.interlace = argU32(ctx, 1) & 1;
    params.videoMode = static_cast<uint8_t>(argU32(ctx, 2));
    params.fieldMode = argU32(ctx, 3) & 1;
    // The guest copy is refreshed along with the host's, so a Z buffer page count asked for next
    // already sees the new mode.
    publishParams(rdram, params);
    // The circuit modes are display registers: stored directly, as the kernel's GsSetCrt does.
    GsPrivilegedRegisters& gs = host->memory().gsRegisters;
    gs.pmode = kResetPmode;
    gs.smode2 = smode2Of(host);

    // Both circuits show a 640 x 448 frame at page 0 on a black background.
    constexpr uint32_t kQuadwords = 6;
    GuestHeap& heap = host->heap();
    const uint32_t block = heap.allocate(kQuadwords * 16, 16);
    uint32_t dma = 0;
    // A failed allocation or mapping just skips the packet. PMODE and SMODE2 are already stored by
    // then, and the call still returns 0.
    uint8_t* p = block != 0 ? guestRangeToHost(rdram, block, kQuadwords * 16, &dma) : nullptr;
    if (p != nullptr) {
        putPair(p + 0x00, 0x1000000000008000ull | (kQuadwords - 1), kAdTagHigh);
        putPair(p + 0x10, kResetDispfb, kAdDispfb1);
        putPair(p + 0x20, kResetDisplay, kAdDisplay1);
        putPair(p + 0x30, kResetDispfb, kAdDispfb2);
        putPair(p + 0x40, kResetDisplay, kAdDisplay2);
        putPair(p + 0x50, 0, kAdBgcolor);
        startGifTransfer(runtime, dma, kQuadwords);
    }
    // Released even when the mapping failed, so the block does not leak. The packet must have been
    // consumed by the time startGifTransfer returns, as its memory may be reused from here on.
    if (block != 0) {
        heap.release(block);
    }
    setReturnS32(ctx, 0);
}

void sceGsResetPath(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
}

void sceGsSetDefClear(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
}

void sceGsGetGParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    StubHost* host = stubHostOf(runtime);
    if (host == nullptr || rdram == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    // The host's values are written again at each call, so changes the guest made to the block do
    // not last.
    publishParams(rdram, host->gsDisplayParams());
    setReturnU32(ctx, kGuestGsParamsAddress);
}

void sceGsSetDefDispEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const auto [x, y, unused] = pickExtraArgs(rdram, ctx, runtime, 2);
    const uint32_t width = argU32(ctx, 2) ? argU32(ctx, 2) : kDefaultWidth;
    const uint32_t height = argU32(ctx, 3) ? argU32(ctx, 3) : kDefaultHeight;
    // Only PMODE, DISPFB and DISPLAY are written; SMODE2 and BGCOLOR keep what the record held. If
    // the record does not lie whole in guest memory, nothing is written and the call still returns
    // 0.
    if (uint8_t* env = recordAt(rdram, argU32(ctx, 0), kGuestDispEnvBytes)) {
        store64(env + kDispEnvPmode, kDefaultPmode);
        // The frame starts at page 0, and the width is in units of 64 pixels: 640 gives 10 << 9 =
        // 0x1400.
        store64(env + kDispEnvDispfb,
                uint64_t{((width + 63) >> 6) & 0x3F} << 9 | uint64_t{argU32(ctx, 1) & 0x1F} << 15);
        store64(env + kDispEnvDisplay, uint64_t{x & 0xFFF} | uint64_t{y & 0x7FF} << 12 |
                                           uint64_t{(width - 1) & 0xFFF} << 32 |
                                           uint64_t{(height - 1) & 0x7FF} << 44);
    }
    setReturnS32(ctx, 0);
}

namespace {

// Shared by both contexts, differing only in the register numbers fillDrawEnv picks. The result is
// the number of pairs, 8, and it is returned even when no record could be written.
void setDefDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int context) {
    const auto [ztest, zpsm, unused] = pickExtraArgs(rdram, ctx, runtime, 2);
    const int32_t a2 = static_cast<int16_t>(argU32(ctx, 2)), a3 = static_cast<int16_t>(argU32(ctx, 3));
    const int32_t w = a2 > 0 ? a2 : kDefaultWidth, h = a3 > 0 ? a3 : kDefaultHeight;
    const uint32_t psm = argU32(ctx, 1);
    const int16_t zbp = zbufPages(rdram, argU32(ctx, 0), argU32(ctx, 2), argU32(ctx, 3));
    uint8_t env[kGuestDrawEnvBytes] = {};
    // The frame base is page 0. Dithering follows bit 1 of the pixel mode, so it is on for mode 2
    // and off for mode 0.
    fillDrawEnv(env, {context, w, h, 0, static_cast<uint32_t>((w + 63) >> 6), psm & 0xF,
                      static_cast<uint32_t>(zbp), zpsm & 0xF, ztest & 3, (psm >> 1) & 1});
    if (uint8_t* record = recordAt(rdram, argU32(ctx, 0), kGuestDrawEnvBytes)) {
        std::memcpy(record, env, sizeof env);
    }
    setReturnS32(ctx, kDrawEnvPairs);
}

} // namespace

void sceGsSetDefDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setDefDrawEnv(rdram, ctx, runtime, 0);
}

void sceGsSetDefDrawEnv2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setDefDrawEnv(rdram, ctx, runtime, 1);
}

// The two buffers lie one after the other from page 0 and the Z buffer after both: each display
// environment shows the buffer the other buffer's drawing environment draws into.
void sceGsSetDefDBuff(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t* record = recordAt(rdram, argU32(ctx, 0), kGuestDBuffBytes);
    if (record == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint32_t sp = ctx->gpr32(kRegSp);
    const uint32_t ztest = stackWord(rdram, runtime, sp + 16), zpsm = stackWord(rdram, runtime, sp + 20);
    const BufferSize size = dbuffSize(ctx);
    const uint32_t psm = argU32(ctx, 1);
    // For 640 x 448 in a 32-bit mode the second buffer starts at page 140 and the Z buffer at 280;
    // in a 16-bit mode these are 70 and 140.
    const uint32_t second = framePages(psm, size.w, size.h), zbp = 2 * second;
    const uint64_t smode2 = smode2Of(stubHostOf(runtime));
    uint8_t out[kGuestDBuffBytes] = {};
    for (int i = 0; i < 2; ++i) {
        fillDispEnv(out + kGuestDispEnvBytes * i, smode2, i == 0 ? second : 0, size.fbw, psm, size.w, size.h);
        putPair(out + kDBuffTag[i], kDBuffTagLow, kDBuffTagHigh);
        fillDrawEnv(out + kDBuffDraw[i], {0, static_cast<int32_t>(size.w), static_cast<int32_t>(size.h),
                                          i == 0 ? 0 : second, size.fbw, psm, zbp, zpsm, ztest, 0});
    }
    // The record is built on the host and copied in one step, which also zeroes the parts not
    // filled above.
    std::memcpy(record, out, sizeof out);
    setReturnS32(ctx, 0);
}

void sceGsSetDefDBuffDc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t* record = recordAt(rdram, argU32(ctx, 0), kGuestDBuffDcBytes);
    if (record == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    const auto [ztest, zpsm, clear] = pickExtraArgs(rdram, ctx, runtime, 3);
    const BufferSize size = dbuffSize(ctx);
    const int32_t w = static_cast<int32_t>(size.w), h = static_cast<int32_t>(size.h);
    const uint32_t psm = argU32(ctx, 1);
    const uint32_t second = framePages(psm, size.w, size.h), zbp = 2 * second;
    const uint64_t smode2 = smode2Of(stubHostOf(runtime));
    uint8_t out[kGuestDBuffDcBytes] = {};
    for (int i = 0; i < 2; ++i) {
        const uint32_t fbp = i == 0 ? 0 : second;
        fillDispEnv(out + kGuestDispEnvBytes * i, smode2, i == 0 ? second : 0, size.fbw, psm, size.w, size.h);
        // NLOOP counts 8 + 8 drawing pairs, plus 6 when a clear follows.
        putPair(out + kDcTag[i], kDBuffDcTagLow | (clear != 0 ? 22 : 16), kAdTagHigh);
        fillDrawEnv(out + kDcDraw1[i], {0, w, h, fbp, size.fbw, psm, zbp, zpsm, ztest, 0});
        // Both contexts of a half draw into the same buffer, so the clear sprite reaches it
        // whichever context it uses.
        fillDrawEnv(out + kDcDraw2[i], {1, w, h, fbp, size.fbw, psm, zbp, zpsm, ztest, 0});
        // Without a clear its area stays zero, and sceGsSwapDBuffDc takes that as a sign that
        // there is none.
        if (clear != 0) {
            fillClear(out + kDcClear[i], w, h, 0, ztest, i);
        }
    }
    std::memcpy(record, out, sizeof out);
    setReturnS32(ctx, 0);
}

void sceGsPutDispEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint8_t* env = recordAt(rdram, argU32(ctx, 0), kGuestDispEnvBytes);
    if (env == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    StubHost* host = stubHostOf(runtime);
    // A missing host or a failed sync leaves the display as it is but still reports 0; -1 is kept
    // for a bad record.
    if (synced(host)) {
        displayEnvironment(*host, env);
    }
    setReturnS32(ctx, 0);
}

void sceGsPutDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint8_t* record = recordAt(rdram, argU32(ctx, 0), kGuestDrawEnvBytes);
    if (record == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    // The copy is taken before the sync, so the values sent are those the record held at the call.
    uint8_t env[kGuestDrawEnvBytes];
    std::memcpy(env, record, sizeof env);
    StubHost* host = stubHostOf(runtime);
    if (synced(host)) {
        writePairs(*host, env, kDrawEnvPairs);
    }
    setReturnS32(ctx, 0);
}

void sceGsSwapDBuff(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    StubHost* host = stubHostOf(runtime);
    const uint8_t* record = recordAt(rdram, argU32(ctx, 0), kGuestDBuffBytes);
    if (host == nullptr || record == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    // Only the low bit of the index counts. The function returns the other index, which the guest
    // can pass to its next swap.
    const uint32_t i = argU32(ctx, 1) & 1;
    uint8_t db[kGuestDBuffBytes];
    std::memcpy(db, record, sizeof db);
    if (synced(host)) {
        displayEnvironment(*host, db + kGuestDispEnvBytes * i);
    }
    // Each batch has its own sync, so drawing writes do not rely on the one made before the
    // display change.
    if (synced(host)) {
        writePairs(*host, db + kDBuffDraw[i], kDrawEnvPairs);
    }
    setReturnS32(ctx, static_cast<int32_t>(i ^ 1));
}

void sceGsSwapDBuffDc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    StubHost* host = stubHostOf(runtime);
    const uint8_t* record = recordAt(rdram, argU32(ctx, 0), kGuestDBuffDcBytes);
    if (host == nullptr || record == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint32_t i = argU32(ctx, 1) & 1;
    uint8_t db[kGuestDBuffDcBytes];
    std::memcpy(db, record, sizeof db);
    if (synced(host)) {
        displayEnvironment(*host, db + kGuestDispEnvBytes * i);
    }
    if (synced(host)) {
        writePairs(*host, db + kDcDraw1[i], kDrawEnvPairs);
        if (synced(host)) {
            writePairs(*host, db + kDcDraw2[i], kDrawEnvPairs);
        }
    }
    // A clear filled by sceGsSetDefDBuffDc: RGBAQ, then two XYZ2 writes.
    const uint8_t* clear = db + kDcClear[i];
    // The three bytes are the register numbers of the third, fourth and fifth pairs, at 0x20, 0x30
    // and 0x40, each 8 bytes into its pair.
    const bool present = clear[0x28] == kRegRgbaq && clear[0x38] == kRegXyz2 && clear[0x48] == clear[0x38];
    if (present) {
        // Bit 9 of the PRIM value is the context and the low word of the RGBAQ value is the
        // colour. The host gets this clear first, and the guest's own sprite pairs follow if the
        // sync succeeds.
        host->clearGsFrame((load64(clear + 0x10) >> 9) & 1, static_cast<uint32_t>(load64(clear + 0x20)));
        if (synced(host)) {
            writePairs(*host, clear, kClearPairs);
        }
    }
    setReturnS32(ctx, static_cast<int32_t>(i ^ 1));
}

void sceGszbufaddr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, zbufPages(rdram, argU32(ctx, 0), argU32(ctx, 2), argU32(ctx, 3)));
}

void sceGsSyncV(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    StubHost* host = stubHostOf(runtime);
    const bool interlaced = host != nullptr && host->gsDisplayParams().interlace != 0;
    waitVSyncBlocking(rdram, ctx, runtime, interlaced ? -1 : 1);
}

void sceGsSyncVCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel* kernel = eeKernelOf(runtime);
    if (kernel == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    // The kernel is told which thread is calling before the handler changes. The caller's gp goes
    // along with the handler, because guest code reaches its small data through that register.
    kernel->bindCurrentThread(*ctx, rdram);
    setReturnU32(ctx, kernel->setVSyncCallback(argU32(ctx, 0), ctx->gpr32(kRegGp)));
}

} // namespace ps2_stubs
