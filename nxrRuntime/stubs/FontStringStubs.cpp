// The font library's text: laying a string out as one GIF packet of sprites, and the printf forms
// that format the text first.

#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/FontGuestLayout.h"
#include "nxrRuntime/stubs/FontLibraryStubs.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/Vu0Records.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

namespace ps2_stubs {
namespace {

using namespace font;

// Turns a guest string into a GIF packet of textured sprites in a guest buffer and hands back its
// length in quadwords. sceeFontGenerateString does the layout: it writes drawing state, walks the
// characters with a pen in 1/16 pixels, shifts the finished sprites for alignment, and then fills
// in the sprite tag and the closing quadwords. The two printf forms gather their format arguments
// into one list below the guest's sp and share printAndGenerate, which formats the text and calls
// the layout in a stack frame of its own. Font slot, scales and screen size come from the state
// that the font set-up stubs store in guest memory.
constexpr uint32_t kSpriteQuadword = 11; // sprites follow the state and the REGLIST tag
// Four 8-byte registers per sprite: UV and XYZ2 for one corner, then UV and XYZ2 for the opposite
// one.
constexpr uint32_t kSpriteBytes = 32;
constexpr uint64_t kAdDescriptor = 0xE;

using vu0::truncToInt;

// A host copy of one font slot, taken once per string. readSlot fills it by position, so the field
// order must match its initialiser list.
struct Slot {
    uint32_t glyphs, tbp, tbw, tw, th, baseline, space, kerningOff;
};

Slot readSlot(uint8_t* rdram, uint32_t index) {
    const uint32_t base = slotAddress(index);
    auto word = [&](uint32_t offset) { return readWrapped32(rdram, base + offset); };
    return {word(kSlotGlyphs), word(kSlotTbp),      word(kSlotTbw),   word(kSlotTw),
            word(kSlotTh),     word(kSlotBaseline), word(kSlotSpace), word(kSlotKerningOff)};
}

// Writes go straight to guest RDRAM and wrap at its end. quad counts in quadwords, while field and
// read16 take byte offsets. The guest's buffer needs room for 13 quadwords plus 2 per sprite.
class PacketWriter {
public:
    PacketWriter(uint8_t* rdram, uint32_t base) : rdram_(rdram), base_(base) {}
    void quad(uint32_t index, uint64_t low, uint64_t high) const {
        writeWrapped(rdram_, base_ + 16 * index, low, 8);
        writeWrapped(rdram_, base_ + 16 * index + 8, high, 8);
    }
    void field(uint32_t offset, uint64_t value, int bytes) const {
        writeWrapped(rdram_, base_ + offset, value, bytes);
    }
    uint16_t read16(uint32_t offset) const { return readWrapped16(rdram_, base_ + offset); }

private:
    uint8_t* rdram_;
    uint32_t base_;
};

// Shifts both X fields of sprite k.
void shiftSprite(const PacketWriter& packet, uint32_t k, int32_t by) {
    // The X fields sit at +8 and +24, the starts of the two XYZ2 values. For k = 2 they are at
    // bytes 248 and 264 of the packet. The sum is cut to 16 bits, so a negative shift works too.
    for (uint32_t offset : {8u, 24u}) {
        const uint32_t at = kSpriteQuadword * 16 + kSpriteBytes * k + offset;
        packet.field(at, static_cast<uint16_t>(packet.read16(at) + by), 2);
    }
}

// The string's bytes up to its NUL, within the memory that holds it; empty when unmapped.
std::string_view guestText(uint8_t* rdram, uint32_t address) {
    const GuestSpan span = GuestMemoryView(rdram, nullptr).regionAt(address);
    if (!span) {
        return {};
    }
    // Without a NUL the text ends where the memory region does. The view borrows guest memory and
    // is not a copy.
    const void* nul = std::memchr(span.data, 0, span.size);
    const size_t length = nul != nullptr ? static_cast<const uint8_t*>(nul) - span.data : span.size;
    return {reinterpret_cast<const char*>(span.data), length};
}

} // namespace

void sceeFontGenerateString(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t packetAddress = argU32(ctx, 0);
    const uint32_t sp = ctx->gpr32(nxr::kRegSp);
    // The string pointer and the build flag are passed on the guest stack, at sp+0 and sp+24;
    // printAndGenerate lays out its frame to match.
    const uint32_t string = readWrapped32(rdram, sp);
    const bool build = readWrapped32(rdram, sp + 24) != 0;
    // Return address and a zero result are set first, so that a null packet or a clear build flag
    // can simply return.
    ctx->pc = ctx->gpr32(nxr::kRegRa);
    setReturnS32(ctx, 0);
    if (packetAddress == 0) {
        return;
    }
    const int32_t x = argS32(ctx, 1);
    const int32_t y = argS32(ctx, 2);
    const int32_t boxWidth = argS32(ctx, 3);
    const int32_t boxHeight = argS32(ctx, 4);
    const float xScale = std::bit_cast<float>(ctx->f[12]);
    const float yScale = std::bit_cast<float>(ctx->f[13]);
    // The mode word serves as a right shift on vertical distances only; the mask keeps it a valid
    // shift for 32 bits.
    const uint32_t shift = readWrapped32(rdram, stateAddress(ctx, kModeBelowGp)) & 31;
    const int32_t screenWidth = static_cast<int32_t>(readWrapped32(rdram, stateAddress(ctx, kWidthBelowGp)));
    const int32_t screenHeight =
        static_cast<int32_t>(readWrapped32(rdram, stateAddress(ctx, kHeightBelowGp)));
    const uint32_t clut = readWrapped32(rdram, stateAddress(ctx, kClutBelowGp));
    const Slot slot = readSlot(rdram, argU32(ctx, 7));
    const PacketWriter packet(rdram, packetAddress);

    if (build) {
        const auto u32 = [](int32_t v) { return uint64_t{static_cast<uint32_t>(v)}; };
        // The box is clipped to the screen, with inclusive edges: x = -8 and a width of 100 on a
        // 640-pixel screen give columns 0 to 92.
        const uint64_t scissor = u32(std::min(y + boxHeight, screenHeight - 1)) << 48 |
                                 u32(std::max(0, y)) << 32 |
                                 u32(std::min(x + boxWidth, screenWidth - 1)) << 16 | u32(std::max(0, x));
        // A 4-bit texture whose alpha is used, with the CLUT reloaded when this register is
        // written.
        const uint64_t tex0 = uint64_t{slot.tbp} | uint64_t{slot.tbw} << 14 | uint64_t{0x14} << 20 |
                              uint64_t{slot.tw} << 26 | uint64_t{slot.th} << 30 | uint64_t{1} << 34 |
                              uint64_t{clut} << 37 | uint64_t{1} << 61;
        // This tag covers the five register writes in quadwords 1 to 5. It has no EOP, nor do the
        // later tags until the last one, so the whole text stays one GIF packet.
        packet.quad(0, 0x1000000000000005, kAdDescriptor);
        packet.quad(1, scissor, 0x40);
        packet.quad(2, 0x20000, 0x47);
        packet.quad(3, 0x44, 0x42);
        packet.quad(4, 0x160, 0x14);
        // PRIM: sprites, textured by UV coordinates and alpha blended.
        packet.quad(5, 0x156, 0x00);
        packet.quad(6, 0x1000000000000001, kAdDescriptor);
        packet.quad(7, tex0, 0x06);
        packet.quad(8, 0x1000000000000001, kAdDescriptor);
        packet.quad(9, argU32(ctx, 5), 0x01);
    }

    // GS coordinates 1728 and 1792 (12.4 fixed point) are the screen's top-left corner.
    const uint16_t xBase = static_cast<uint16_t>(x * 16 + 0x6C00);
    const uint16_t yBase = static_cast<uint16_t>(
        (truncToInt(static_cast<float>(static_cast<int32_t>(slot.baseline) * 16 + 96) * yScale) >> shift) +
        y * 16 + 0x7000);
    const uint32_t kerning = readWrapped32(rdram, slot.glyphs + kKerningWordInGlyphs);
    const std::string_view text = guestText(rdram, string);
    const uint32_t length = static_cast<uint32_t>(text.size());
    int32_t pen = 0;
    uint32_t previous = 0;
    uint32_t sprites = 0;
    for (uint32_t j = 0; j < length; ++j) {
        const uint32_t c = static_cast<uint8_t>(text[j]);
        // Both characters must be printable, so no kerning is applied across a space and neither
        // index goes below zero.
        if (previous >= 0x21 && c >= 0x21 && slot.kerningOff == 0) {
            // The table has 224 signed bytes per previous character. 'A' then 'V' reads byte 33 *
            // 224 + 54 = 7446; the highest pair reads 50175, the last of the 0xC400 bytes.
            const int8_t k =
                static_cast<int8_t>(wrappedByte(rdram, kerning + (previous - 32) * 224 + (c - 32)));
            pen += truncToInt(static_cast<float>(k) * xScale);
        }
        if (c < 0x21) {
            pen += truncToInt(static_cast<float>(static_cast<int32_t>(slot.space)) * xScale);
        } else {
            // Bytes from 0x80 are characters too: their records follow those below 0x80.
            const uint32_t glyph = slot.glyphs + 32 * c;
            const auto s16 = [&](uint32_t offset) {
                return static_cast<float>(static_cast<int16_t>(readWrapped16(rdram, glyph + offset)));
            };
            if (build) {
                const uint32_t at = kSpriteQuadword * 16 + kSpriteBytes * sprites;
                const auto px = [&](uint32_t offset) {
                    return static_cast<uint16_t>(xBase + pen + truncToInt(s16(offset) * xScale));
                };
                const auto py = [&](uint32_t offset) {
                    return static_cast<uint16_t>(yBase + (truncToInt(s16(offset) * yScale) >> shift));
                };
                // Texture coordinates are copied unscaled; only screen positions and advances take
                // the scales.
                packet.field(at + 0, readWrapped16(rdram, glyph + 0), 2);
                packet.field(at + 2, readWrapped16(rdram, glyph + 2), 2);
                packet.field(at + 8, px(8), 2);
                packet.field(at + 10, py(10), 2);
                packet.field(at + 12, 1, 4);
                packet.field(at + 16, readWrapped16(rdram, glyph + 4), 2);
                packet.field(at + 18, readWrapped16(rdram, glyph + 6), 2);
                packet.field(at + 24, px(12), 2);
                packet.field(at + 26, py(14), 2);
                packet.field(at + 28, 1, 4);
                // Counts printable characters only, which keeps the sprites contiguous when the
                // text has spaces.
                ++sprites;
            }
            // The advance is in 1/16 pixels: 160 at xScale 1.5 moves the pen 240, or 15 pixels.
            pen += truncToInt(s16(24) * xScale);
        }
        previous = c;
    }
    if (!build) {
        return;
    }

    // Negative when the text is wider than the box, which moves centred and right-aligned text to
    // the left. A box of 100 and a pen of 1200 leave 400, so 'C' shifts by 200, or 12.5 pixels.
    const int32_t slack = boxWidth * 16 - pen;
    switch (argU32(ctx, 6) & 0xFF) {
        case 'C':
            for (uint32_t k = 0; k < sprites; ++k) {
                shiftSprite(packet, k, slack >> 1);
            }
            break;
        case 'R':
            for (uint32_t k = 0; k < sprites; ++k) {
                shiftSprite(packet, k, slack);
            }
            break;
        case 'J':
            // A single character has no gap, and the division below would be by zero.
            if (length >= 2) {
                // Spread the slack over the gaps; each printable character moves its own sprite.
                const int32_t step = slack / static_cast<int32_t>(length - 1);
                int32_t offset = 0;
                uint32_t k = 0;
                for (uint32_t j = 0; j < length; ++j) {
                    if (static_cast<uint8_t>(text[j]) > 0x20) {
                        shiftSprite(packet, k++, offset);
                    }
                    // Spaces take a step as well, though they have no sprite. Five characters with
                    // a slack of 402 get offsets 0, 100, 200, 300 and 400; the remainder of 2 is
                    // dropped.
                    offset += step;
                }
            }
            break;
        default:
            break;
    }
    // Written after the loop because NLOOP is the sprite count. The descriptor 0x5353 is read from
    // its low nibble up: UV, XYZ2, UV, XYZ2.
    packet.quad(10, 0x4400000000000000 + sprites, 0x5353);
    const uint32_t end = kSpriteQuadword + 2 * sprites;
    // This tag carries the EOP and one register write, which opens the scissor to 640 by 512
    // again.
    packet.quad(end, 0x1000000000008001, kAdDescriptor);
    packet.quad(end + 1, 0x01FF0000027F0000, 0x40);
    // The length in quadwords: three sprites end at 17, so the result is 19.
    setReturnU32(ctx, end + 2);
}

namespace {

// The frame's 32 bytes end where the text buffer starts, at sp - 0x8E0. The text has 2264 bytes,
// NUL included, before it meets the arguments at sp - 8.
constexpr uint32_t kFrameBytes = 0x900;
constexpr uint32_t kTextBelowSp = 0x8E0;
constexpr uint32_t kArgsBelowSp = 8;

// Formats into the text buffer below sp, then generates the text with the string and a set build
// flag in a frame of its own; sp comes back, the argument registers stay as they were set.
void printAndGenerate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t format,
                      uint32_t boxWidth, uint32_t boxHeight, uint32_t alignment, uint32_t colour) {
    const uint32_t sp = ctx->gpr32(nxr::kRegSp);
    // vsprintf runs on a copy of the registers, so the packet address, x and y in a0 to a2 are
    // still there for the layout call.
    R5900Context formatting = *ctx;
    formatting.setGpr32(nxr::kRegA0, sp - kTextBelowSp);
    formatting.setGpr32(nxr::kRegA1, format);
    formatting.setGpr32(nxr::kRegA2, sp - kArgsBelowSp);
    ps2_stubs::vsprintf(rdram, &formatting, runtime);

    // The stored scales replace whatever the caller had in f12 and f13, as raw float bits.
    ctx->f[12] = readWrapped32(rdram, stateAddress(ctx, kXScaleBelowGp));
    ctx->f[13] = readWrapped32(rdram, stateAddress(ctx, kYScaleBelowGp));
    const uint32_t frame = sp - kFrameBytes;
    writeWrapped(rdram, frame, sp - kTextBelowSp, 4);
    writeWrapped(rdram, frame + 24, 1, 4);
    for (int reg : {nxr::kRegA0, nxr::kRegA1, nxr::kRegA2}) {
        ctx->setGpr32(reg, ctx->gpr32(reg));
    }
    ctx->setGpr32(nxr::kRegA3, boxWidth);
    ctx->setGpr32(nxr::kRegT0, boxHeight);
    ctx->setGpr32(nxr::kRegT0 + 1, colour);
    ctx->setGpr32(nxr::kRegT0 + 2, alignment);
    ctx->setGpr32(nxr::kRegT0 + 3, readWrapped32(rdram, stateAddress(ctx, kFontIndexBelowGp)));
    // sp must point at the frame during the call, since the string pointer and build flag are read
    // relative to it.
    ctx->setGpr32(nxr::kRegSp, frame);
    sceeFontGenerateString(rdram, ctx, runtime);
    ctx->setGpr32(nxr::kRegSp, sp);
}

} // namespace

void sceeFontPrintfAt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The caller's stack arguments move down to form one argument list with no gap.
    const uint32_t sp = ctx->gpr32(nxr::kRegSp);
    const GuestMemoryView memory(rdram, runtime);
    // Source (sp+16 to sp+79) and destination (sp-8 to sp+55) overlap, hence the buffer in
    // between. It holds eight 8-byte arguments, and bytes that cannot be read stay zero.
    uint8_t args[64];
    for (uint32_t i = 0; i < sizeof args; ++i) {
        args[i] = 0;
        memory.readByte(sp + 16 + i, args[i]);
    }
    memory.writeBytes(sp - kArgsBelowSp, args, sizeof args);
    printAndGenerate(rdram, ctx, runtime, argU32(ctx, 3),
                     readWrapped32(rdram, stateAddress(ctx, kWidthBelowGp)),
                     readWrapped32(rdram, stateAddress(ctx, kHeightBelowGp)), 'L',
                     readWrapped32(rdram, stateAddress(ctx, kColourBelowGp)));
}

void sceeFontPrintfAt2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // t3 (the first format argument) goes just below the caller's stack arguments.
    const uint32_t sp = ctx->gpr32(nxr::kRegSp);
    // All 8 bytes are stored, filling sp-8 to sp-1, so the list runs on into the arguments at sp
    // without a gap.
    writeWrapped(rdram, sp - kArgsBelowSp, ctx->gpr64(nxr::kRegT0 + 3), 8);
    printAndGenerate(rdram, ctx, runtime, argU32(ctx, 6), argU32(ctx, 3), argU32(ctx, 4),
                     argU32(ctx, 5) & 0xFF, readWrapped32(rdram, stateAddress(ctx, kColourBelowGp)));
}

} // namespace ps2_stubs
