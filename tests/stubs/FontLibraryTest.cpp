/*
 * Runs the guest font library's stubs on a small font built in guest memory and checks what they
 * leave there: state words below gp, slot records, texture and CLUT uploads on the GIF channel,
 * and sprite packets. SetUp writes the font file, load makes it resident in a slot, and generate
 * turns a string into a packet at kPacket. Tests that build text call init and load first, because
 * the packet takes the CLUT address and scissor limits from the state and the glyphs and texture
 * from the slot.
 */
#include "nxrRuntime/stubs/FontGuestLayout.h"
#include "nxrRuntime/stubs/FontLibraryStubs.h"
#include "tests/stubs/StubTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace ps2_stubs::test {
namespace {

constexpr uint32_t kGp = 0x180000;
constexpr uint32_t kFile = 0x200000;
constexpr uint32_t kImageBytes = 8192;
// The glyph records follow the 16-byte header and the image, so this address holds for an image of
// kImageBytes and no other size.
constexpr uint32_t kGlyphs = kFile + 16 + kImageBytes;
constexpr uint32_t kPacket = 0x300000;
constexpr uint32_t kString = 0x310000;
// MADR and QWC of DMA channel 2, the GIF channel. The tests read them back after an upload to find
// the packet the stub built and its length in quadwords.
constexpr uint32_t kD2Madr = 0x1000A010;
constexpr uint32_t kD2Qwc = 0x1000A020;

class FontLibrary : public StubTest {
protected:
    void SetUp() override {
        StubTest::SetUp();
        ctx.setGpr32(nxr::kRegGp, kGp);
        ctx.setGpr32(nxr::kRegRa, 0x100500);
        // A 256 x 64 font with an 8,192-byte image, a kerning table and four glyphs.
        putWord(kFile, 256);
        putWord(kFile + 4, 64);
        putWord(kFile + 8, 12); // baseline, kerning present
        putWord(kFile + 12, kImageBytes);
        for (uint32_t i = 0; i < kImageBytes; ++i) {
            // The pattern repeats after 256 bytes, so a copy shifted by less than that fails the
            // comparison.
            at(kFile + 16)[i] = static_cast<uint8_t>(i * 7);
        }
        putGlyph('A', 0, 0, 16, 16, 0, 0, 256, 256, 256);
        putGlyph('B', 16, 0, 32, 16, 16, -32, 272, 224, 240);
        putGlyph(0xC9, 32, 16, 48, 32, 0, 0, 128, 128, 160);
        putKerning('A', 'B', -16);
        putWord(kString + 0x100, 0); // empty string
    }

    // Writes one 32-byte glyph record: texture corners in bytes 0 to 7, sprite corners in 8 to 15
    // and the advance at 24. Sprite corners and advances are in sixteenths of a pixel, so an
    // advance of 256 moves the pen 16 pixels. Records are indexed by the whole byte value: 0xC9
    // lies at kGlyphs + 0x1920.
    void putGlyph(uint32_t c, uint16_t u0, uint16_t v0, uint16_t u1, uint16_t v1, int16_t x0, int16_t y0,
                  int16_t x1, int16_t y1, int16_t advance) {
        const uint32_t g = kGlyphs + 32 * c;
        const uint16_t fields[] = {u0,
                                   v0,
                                   u1,
                                   v1,
                                   static_cast<uint16_t>(x0),
                                   static_cast<uint16_t>(y0),
                                   static_cast<uint16_t>(x1),
                                   static_cast<uint16_t>(y1)};
        putBytes(g, fields, sizeof fields);
        putBytes(g + 24, &advance, 2);
    }
    // The table has 224 x 224 signed bytes, a row for each previous character from 32 to 255, and
    // starts 16 bytes after the 0x2000 bytes of glyph records. For 'A' then 'B' the index is 33 x
    // 224 + 34 = 7426. Characters below 32 have no entry and must not be passed.
    void putKerning(uint8_t previous, uint8_t c, int8_t k) {
        at(kGlyphs + 0x2010 + (previous - 32) * 224 + (c - 32))[0] = static_cast<uint8_t>(k);
    }
    uint32_t word(uint32_t address) {
        uint32_t w;
        std::memcpy(&w, at(address), 4);
        return w;
    }
    uint64_t dword(uint32_t address) {
        uint64_t d;
        std::memcpy(&d, at(address), 8);
        return d;
    }
    uint16_t half(uint32_t address) {
        uint16_t h;
        std::memcpy(&h, at(address), 2);
        return h;
    }
    // The state offsets are distances below gp, so they are subtracted.
    uint32_t state(uint32_t below) { return word(kGp - below); }
    uint32_t slotWord(uint32_t slot, uint32_t offset) { return word(font::slotAddress(slot) + offset); }

    void init() { call(sceeFontInit, {0x3800, 640, 448, 0}); }
    void load(uint32_t slot, uint32_t tbp = 0x3000, uint32_t space = 128) {
        call(sceeFontLoadFont, {kFile, slot, space, tbp});
    }
    // x, y, box, colour, alignment, slot; the string and the build flag on the stack.
    uint32_t generate(const std::string& text, int32_t x, int32_t y, int32_t boxWidth, char alignment,
                      bool build = true, float scale = 1.0f) {
        putString(kString, text);
        putWord(kStackTop, kString);
        putWord(kStackTop + 24, build ? 1 : 0);
        setArgs({kPacket, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(boxWidth),
                 100, 0x80402010, static_cast<uint32_t>(alignment), 0});
        setF(12, scale);
        setF(13, scale);
        // Cleared so that the check after the call proves the stub itself moved pc to ra. The stub
        // is called directly because its arguments fill eight registers and continue on the stack.
        ctx.pc = 0;
        sceeFontGenerateString(rdram, &ctx, runtime.get());
        EXPECT_EQ(ctx.pc, 0x100500u) << "continues at ra";
        return v0u();
    }
    // X fields (both corners) of sprite k.
    std::pair<uint16_t, uint16_t> spriteX(uint32_t k) {
        // Eleven quadwords of set-up come before the sprites. A sprite is two quadwords, one per
        // corner, each with the texture coordinates in its first 8 bytes and X, Y and Z in the
        // rest.
        const uint32_t s = kPacket + 176 + 32 * k;
        return {half(s + 8), half(s + 24)};
    }
};

TEST_F(FontLibrary, InitSetsTheStateAndUploadsTheClut) {
    init();
    // The answer is the first block address after the CLUT, 0x3800 + 4.
    EXPECT_EQ(v0(), 0x3804u);
    EXPECT_EQ(state(font::kWidthBelowGp), 640u);
    EXPECT_EQ(state(font::kHeightBelowGp), 448u);
    EXPECT_EQ(state(font::kClutBelowGp), 0x3800u);
    EXPECT_EQ(state(font::kModeBelowGp), 0u);
    EXPECT_EQ(state(font::kColourBelowGp), 0x7F7F7F7Fu);
    EXPECT_EQ(state(font::kXScaleBelowGp), 0x3F800000u);
    EXPECT_EQ(state(font::kYScaleBelowGp), 0x3F800000u);
    EXPECT_EQ(state(font::kFontIndexBelowGp), 0u);

    const uint32_t packet = runtime->memory.readIORegister(kD2Madr);
    // Ten quadwords: a tag with four register writes, an image tag, and four quadwords holding 16
    // colours of 4 bytes.
    EXPECT_EQ(runtime->memory.readIORegister(kD2Qwc), 10u);
    EXPECT_EQ(dword(packet), 0x1000000000008004u);
    EXPECT_EQ(dword(packet + 16), 0x3800ull << 32 | 1ull << 48) << "BITBLTBUF";
    EXPECT_EQ(dword(packet + 24), 0x50u);
    EXPECT_EQ(dword(packet + 48), 0x100000010u) << "TRXREG";
    EXPECT_EQ(dword(packet + 80), 0x0800000000008004u) << "IMAGE";
    // Entry 0 is wholly zero. The others checked are the same grey with a growing alpha, 0x08 in
    // entry 1 and 0x80, which the GS takes as 1.0, in entry 15.
    EXPECT_EQ(word(packet + 96), 0u);
    EXPECT_EQ(word(packet + 100), 0x08808080u);
    EXPECT_EQ(word(packet + 96 + 60), 0x80808080u);

    const uint64_t starts = runtime->memory.dmaStartCount;
    // Block 0x4000 is the end of the 4 MiB of GS memory, at 256 bytes a block. The upload is
    // dropped, but the state words are still written.
    call(sceeFontInit, {0x4000, 320, 224, 1});
    EXPECT_EQ(runtime->memory.dmaStartCount, starts) << "a CLUT past local memory is not uploaded";
    EXPECT_EQ(state(font::kWidthBelowGp), 320u);
    EXPECT_EQ(state(font::kModeBelowGp), 1u);
}

TEST_F(FontLibrary, LoadMakesTheFontResidentAndUploadsItsTexture) {
    load(0);
    // The answer is the next free texture address: 0x3000 + 8192 / 128 = 0x3040.
    EXPECT_EQ(v0(), 0x3040u);
    EXPECT_EQ(slotWord(0, font::kSlotTbp), 0x3000u);
    // The slot keeps the size in the GS's own terms: 256 / 64 = 4 for the buffer width, and the
    // exponents 8 and 6 for 256 x 64.
    EXPECT_EQ(slotWord(0, font::kSlotTbw), 4u);
    EXPECT_EQ(slotWord(0, font::kSlotTw), 8u);
    EXPECT_EQ(slotWord(0, font::kSlotTh), 6u);
    EXPECT_EQ(slotWord(0, font::kSlotBaseline), 12u);
    EXPECT_EQ(slotWord(0, font::kSlotSpace), 128u);
    EXPECT_EQ(slotWord(0, font::kSlotKerningOff), 0u);
    const uint32_t glyphs = slotWord(0, font::kSlotGlyphs);
    ASSERT_NE(glyphs, 0u);
    EXPECT_EQ(glyphs % 64, 0u);
    EXPECT_EQ(std::memcmp(at(glyphs), at(kGlyphs), 0x2000), 0);
    // The word after the glyph records is replaced by the address of a separate copy of the
    // kerning table, which makes it a second block for close to release.
    const uint32_t kerning = word(glyphs + 0x2000);
    ASSERT_NE(kerning, 0u);
    EXPECT_EQ(std::memcmp(at(kerning), at(kGlyphs + 0x2010), 0xC400), 0);

    const uint32_t packet = runtime->memory.readIORegister(kD2Madr);
    EXPECT_EQ(runtime->memory.readIORegister(kD2Qwc), 6u + 512u);
    // Source and destination format are both 0x14, the 4-bit PSMT4; the destination is block
    // 0x3000 with a buffer width of 4.
    EXPECT_EQ(dword(packet + 16), 1ull << 16 | 0x14ull << 24 | 0x3000ull << 32 | 4ull << 48 | 0x14ull << 56);
    EXPECT_EQ(dword(packet + 48), 256u | 64ull << 32);
    EXPECT_EQ(dword(packet + 80), 0x0800000000008000u + 512);
    EXPECT_EQ(std::memcmp(at(packet + 96), at(kFile + 16), kImageBytes), 0);

    call(sceeFontClose, {0});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(slotWord(0, font::kSlotGlyphs), 0u);
    call(sceeFontClose, {0});
    EXPECT_EQ(v0s(), -1);
    call(sceeFontClose, {7});
    EXPECT_EQ(v0s(), -1) << "never loaded";
    // guestRealloc answers 0 for an address that is no longer an allocated block, which makes it a
    // test for release.
    EXPECT_EQ(runtime->guestRealloc(kerning, 16, 16), 0u) << "the kerning table was released";
    EXPECT_EQ(runtime->guestRealloc(glyphs, 16, 16), 0u) << "and the glyph block";
}

TEST_F(FontLibrary, AFontWithoutKerningKeepsItsFileWord) {
    const uint32_t live = runtime->guestMalloc(64, 16);
    // Bit 30 marks a font without kerning and is kept out of the baseline: 0x40000010 gives 16.
    putWord(kFile + 8, 0x40000010);
    putWord(kGlyphs + 0x2000, live); // whatever the file holds there is no block of the font's
    load(1);
    EXPECT_EQ(slotWord(1, font::kSlotKerningOff), 1u);
    EXPECT_EQ(slotWord(1, font::kSlotBaseline), 16u);
    const uint32_t glyphs = slotWord(1, font::kSlotGlyphs);
    EXPECT_EQ(word(glyphs + 0x2000), live);
    call(sceeFontClose, {1});
    EXPECT_EQ(v0(), 0u);
    // Had close taken the file's word for a kerning table, this block would be gone and the call
    // would answer 0.
    EXPECT_NE(runtime->guestRealloc(live, 64, 16), 0u) << "still allocated";
}

TEST_F(FontLibrary, LargeImagesTakeSeveralImageTags) {
    putWord(kFile + 12, 0x8000 * 16); // 0x8000 quadwords
    putWord(kFile + 4, 2048);
    call(sceeFontLoadFont, {kFile, 2, 0, 0x1000});
    const uint32_t packet = runtime->memory.readIORegister(kD2Madr);
    // A GIF tag's NLOOP has 15 bits, so 0x8000 quadwords need two tags: 0x7FFF under the first and
    // the last 1 under the second, which alone carries EOP.
    EXPECT_EQ(runtime->memory.readIORegister(kD2Qwc), 5u + 2u + 0x8000u);
    EXPECT_EQ(dword(packet + 80), 0x0800000000000000u + 0x7FFF) << "no EOP on the first";
    EXPECT_EQ(dword(packet + 96 + 0x7FFF * 16), 0x0800000000008000u + 1);
    call(sceeFontClose, {2});
}

// A size word far beyond the file (up to 4 GiB) sends only the image bytes there are, up to the end
// of RDRAM; the answer still follows the word.
TEST_F(FontLibrary, AnImageLargerThanItsMemoryIsCutAtTheEnd) {
    constexpr uint32_t kFar = nxr::kRdramSize - 0x10000;
    std::memcpy(at(kFar), at(kFile), 16);
    putWord(kFar + 12, 0xFFFFFFF0u);
    for (uint32_t i = 16; i < 0x10000; ++i) {
        at(kFar)[i] = static_cast<uint8_t>(i * 13);
    }
    call(sceeFontLoadFont, {kFar, 3, 0, 0x1000});
    EXPECT_EQ(v0(), 0x1000u + 0xFFFFFFF0u / 128);
    // From the image's start 65,520 bytes remain before the end of RDRAM, or 4,095 quadwords, few
    // enough for a single image tag.
    constexpr uint32_t kPresent = (0x10000 - 16) / 16;
    const uint32_t packet = runtime->memory.readIORegister(kD2Madr);
    EXPECT_EQ(runtime->memory.readIORegister(kD2Qwc), 6u + kPresent);
    EXPECT_EQ(dword(packet + 80), 0x0800000000008000u + kPresent);
    EXPECT_EQ(std::memcmp(at(packet + 96), at(kFar + 16), kPresent * 16), 0);
    call(sceeFontClose, {3});
}

// Upload packets go back to the heap once the GIF channel has taken them, so fonts loaded and closed
// again and again take no more of it.
TEST_F(FontLibrary, UploadPacketsGoBackToTheHeapOnceSent) {
    // Bound as in the product, so that the GIF channel has a packet queue and takes the packets.
    ASSERT_TRUE(runtime->syncCoreSubsystems());
    init();
    const uint32_t clutPacket = runtime->memory.readIORegister(kD2Madr);
    EXPECT_EQ(runtime->guestRealloc(clutPacket, 16, 16), 0u) << "the CLUT packet was released";
    load(0);
    const uint32_t texturePacket = runtime->memory.readIORegister(kD2Madr);
    EXPECT_EQ(runtime->guestRealloc(texturePacket, 16, 16), 0u) << "the texture packet was released";
    call(sceeFontClose, {0});
    // Taken after one full round of init, load and close, so the heap's first growth is not
    // counted and later rounds must reuse what was released.
    const uint32_t highWater = runtime->guestHeapHighWater();
    for (int i = 0; i < 20; ++i) {
        init();
        load(0);
        call(sceeFontClose, {0});
    }
    EXPECT_EQ(runtime->guestHeapHighWater(), highWater);
}

TEST_F(FontLibrary, GeneratesOneSpritePerPrintableCharacter) {
    init();
    load(0);
    std::vector<uint8_t> before(at(kPacket), at(kPacket) + 512);
    EXPECT_EQ(generate("A B", 10, 20, 200, 'L', false), 0u);
    EXPECT_EQ(std::memcmp(before.data(), at(kPacket), before.size()), 0) << "nothing built";

    // The answer is the packet's length in quadwords: 11 of set-up, 2 for each of the two sprites
    // and 2 to finish. The space moves the pen but makes no sprite.
    ASSERT_EQ(generate("A B", -5, 20, 1000, 'L'), 17u);
    EXPECT_EQ(dword(kPacket + 16), 120ull << 48 | 20ull << 32 | 639ull << 16 | 0) << "scissor clipped";
    EXPECT_EQ(dword(kPacket + 112), 0x3000ull | 4ull << 14 | 0x14ull << 20 | 8ull << 26 | 6ull << 30 |
                                        1ull << 34 | 0x3800ull << 37 | 1ull << 61)
        << "TEX0";
    EXPECT_EQ(dword(kPacket + 144), 0x80402010u) << "RGBAQ";
    // NLOOP is the number of sprites. The tag is in REGLIST mode with four registers, 0x5353
    // naming UV and XYZ2 for each corner, which packs one sprite into two quadwords.
    EXPECT_EQ(dword(kPacket + 160), 0x4400000000000002u);
    EXPECT_EQ(dword(kPacket + 168), 0x5353u);
    // X is in sixteenths of a pixel from 0x6C00, which is (2048 - 320) x 16; a text at -5
    // therefore starts at 0x6BB0.
    const uint16_t xBase = static_cast<uint16_t>(-5 * 16 + 0x6C00);
    EXPECT_EQ(spriteX(0), std::pair(xBase, static_cast<uint16_t>(xBase + 256)));
    // After A (advance 256) and a space (128), B starts at 384; no kerning across the space.
    EXPECT_EQ(spriteX(1),
              std::pair(static_cast<uint16_t>(xBase + 384 + 16), static_cast<uint16_t>(xBase + 384 + 272)));
    const uint16_t yBase = static_cast<uint16_t>(12 * 16 + 96 + 20 * 16 + 0x7000);
    EXPECT_EQ(half(kPacket + 176 + 32 + 10), static_cast<uint16_t>(yBase - 32));
    EXPECT_EQ(word(kPacket + 176 + 12), 1u) << "Z";
    // The packet closes with one register write that opens the scissor again to 640 x 512.
    EXPECT_EQ(dword(kPacket + 16 * 15), 0x1000000000008001u);
    EXPECT_EQ(dword(kPacket + 16 * 16), 0x01FF0000027F0000u);

    // Kerning between adjacent printable characters.
    generate("AB", 0, 0, 1000, 'L');
    // The pen after A is 256, kerning takes 16 back, and B's own left edge adds 16.
    EXPECT_EQ(spriteX(1).first, static_cast<uint16_t>(0x6C00 + 256 - 16 + 16));

    // A string in the scratchpad is read there.
    putString(nxr::kScratchpadBase + 0x100, "AA");
    putWord(kStackTop, nxr::kScratchpadBase + 0x100);
    // The registers are not set again, so this call relies on those left by the generate before
    // it; the string address on the stack is what changes.
    sceeFontGenerateString(rdram, &ctx, runtime.get());
    EXPECT_EQ(v0(), 17u);

    // A byte from 0x80 is a character of its own record, above the 7-bit ones.
    ASSERT_EQ(generate("\xC9", 0, 0, 1000, 'L'), 13u + 2u);
    EXPECT_EQ(half(kPacket + 176 + 16), 48u) << "U1 from glyph 0xC9";
}

TEST_F(FontLibrary, AlignsTheTextInItsBox) {
    init();
    load(0);
    generate("A", 0, 0, 40, 'L');
    const auto left = spriteX(0);
    generate("A", 0, 0, 40, 'C'); // pen 256, box 640: (640 - 256) / 2
    EXPECT_EQ(spriteX(0).first, static_cast<uint16_t>(left.first + 192));
    generate("A", 0, 0, 40, 'R');
    EXPECT_EQ(spriteX(0).second, static_cast<uint16_t>(left.second + 384));
    generate("A", 0, 0, 40, 'J');
    EXPECT_EQ(spriteX(0), left) << "one character stays";

    // The literal is split because a hex escape runs on over hex digits, and the second A would
    // otherwise be read as part of it.
    generate("A\xC9"
             "A",
             0, 0, 100, 'J'); // pen 256 + 160 + 256 = 672; slack 928 over 2 gaps
    EXPECT_EQ(spriteX(0).first, 0x6C00u);
    EXPECT_EQ(spriteX(1).first, static_cast<uint16_t>(0x6C00 + 256 + 464)) << "0xC9 moves its own sprite";
    // 416 is the pen after the first two characters and 928 is both gaps of 464, so the last
    // sprite ends at 416 + 928 + 256 = 1600, the right edge of the 100-pixel box.
    EXPECT_EQ(spriteX(2).first, static_cast<uint16_t>(0x6C00 + 416 + 928));
}

TEST_F(FontLibrary, PrintfFormsFormatThenGenerate) {
    init();
    load(0);
    putString(0x320000, "A%c");
    // This form reads the first format argument from the stack at +16; the other form below has it
    // in a register.
    putWord(kStackTop + 16, 'B');
    ctx.pc = 0;
    call(sceeFontPrintfAt, {kPacket, 0, 0, 0x320000});
    EXPECT_EQ(v0(), 17u);
    // The text is formatted into a buffer below the caller's stack pointer, which must be back at
    // its old value afterwards.
    EXPECT_EQ(stringAt(kStackTop - 0x8E0), "AB");
    EXPECT_EQ(ctx.gpr32(nxr::kRegSp), kStackTop);
    EXPECT_EQ(ctx.pc, 0x100500u);
    // This form takes no box or alignment, so the width given to init and left alignment are
    // filled in.
    EXPECT_EQ(ctx.gpr32(nxr::kRegA3), 640u);
    EXPECT_EQ(ctx.gpr32(nxr::kRegT0 + 2), uint32_t{'L'});

    putString(0x320000, "%c");
    setArgs({kPacket, 0, 0, 300, 50, 0x143, 0x320000, 'A'});
    sceeFontPrintfAt2(rdram, &ctx, runtime.get());
    EXPECT_EQ(v0(), 15u) << "t3 is the first format argument";
    EXPECT_EQ(stringAt(kStackTop - 0x8E0), "A");
    EXPECT_EQ(ctx.gpr32(nxr::kRegT0 + 2), uint32_t{'C'}) << "the low byte of t1";
    EXPECT_EQ(ctx.gpr32(nxr::kRegA3), 300u);
}

TEST_F(FontLibrary, SettersWriteTheirStateWords) {
    call(sceeFontSetColour, {0x11223344});
    EXPECT_EQ(state(font::kColourBelowGp), 0x11223344u);
    call(sceeFontSetFont, {3});
    EXPECT_EQ(state(font::kFontIndexBelowGp), 3u);
    // A value other than 0 is put into v0 first, so the zero checked below must come from the
    // setter.
    ctx.setGpr32(nxr::kRegV0, 9);
    call(sceeFontSetMode, {1});
    EXPECT_EQ(state(font::kModeBelowGp), 1u);
    EXPECT_EQ(v0(), 0u);
    setF(12, 2.0f);
    setF(13, 0.5f);
    call(sceeFontSetScale, {});
    EXPECT_EQ(state(font::kXScaleBelowGp), std::bit_cast<uint32_t>(2.0f));
    EXPECT_EQ(state(font::kYScaleBelowGp), std::bit_cast<uint32_t>(0.5f));
}

} // namespace
} // namespace ps2_stubs::test
