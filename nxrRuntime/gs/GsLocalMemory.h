#pragma once

// The GS's 4 MiB local memory and where each storage format puts its pixels in it. Every format
// fills pages of 8 KiB, each page 32 blocks of 256 bytes, each block laid out in columns; the
// swizzle tables (built once, initGsSwizzleTables) turn a pixel's position within a page into its
// element index, so that addressing a pixel costs one table load. The readers and writers work on
// a pointer to the memory's first byte and never own it; every address wraps at 4 MiB. The CPU
// backend and the OpenGL renderer both rely on exactly these addresses and bit placements.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nxr {

// ---- Units --------------------------------------------------------------------------------------

inline constexpr uint32_t kGsMemoryBytes = 0x400000;
inline constexpr uint32_t kGsAddressMask = kGsMemoryBytes - 1;
inline constexpr uint32_t kGsPageBytes = 8192;
inline constexpr uint32_t kGsBlockBytes = 256;
inline constexpr uint32_t kGsBlocksPerPage = 32;
inline constexpr uint32_t kGsPageCount = kGsMemoryBytes / kGsPageBytes;

// ---- Storage formats (the GS's 6-bit PSM codes) -------------------------------------------------

inline constexpr uint32_t kPsmCT32 = 0x00;
inline constexpr uint32_t kPsmCT24 = 0x01;
inline constexpr uint32_t kPsmCT16 = 0x02;
inline constexpr uint32_t kPsmCT16S = 0x0A;
inline constexpr uint32_t kPsmT8 = 0x13;
inline constexpr uint32_t kPsmT4 = 0x14;
inline constexpr uint32_t kPsmT8H = 0x1B;
inline constexpr uint32_t kPsmT4HL = 0x24;
inline constexpr uint32_t kPsmT4HH = 0x2C;
inline constexpr uint32_t kPsmZ32 = 0x30;
inline constexpr uint32_t kPsmZ24 = 0x31;
inline constexpr uint32_t kPsmZ16 = 0x32;
inline constexpr uint32_t kPsmZ16S = 0x3A;

// Per-format tables have one entry per code modulo 64.
inline constexpr uint32_t kGsPsmTableSize = 64;

// The eight page layouts, in the order their swizzle tables are kept.
enum class GsLayout : uint8_t { CT32, Z32, CT16, CT16S, Z16, Z16S, T8, T4 };
inline constexpr uint32_t kGsLayoutCount = 8;

struct GsLayoutGeometry {
    uint32_t pageWidth, pageHeight;   // pixels
    uint32_t blockWidth, blockHeight; // pixels
    uint32_t elementBits;             // what one step of the pixel index is: word, halfword, byte, nibble
    uint32_t tableOffset;             // first entry of the layout's swizzle table
};

// Swizzle table of a layout: [bp mod 32][py][px] for the page-relative position (px, py).
inline constexpr GsLayoutGeometry kGsLayouts[kGsLayoutCount] = {
    {64, 32, 8, 8, 32, 0},        {64, 32, 8, 8, 32, 65536},     {64, 64, 16, 8, 16, 131072},
    {64, 64, 16, 8, 16, 262144},  {64, 64, 16, 8, 16, 393216},   {64, 64, 16, 8, 16, 524288},
    {128, 64, 16, 16, 8, 655360}, {128, 128, 32, 16, 4, 917504},
};
inline constexpr uint32_t kGsSwizzleEntries = 917504 + 32 * 128 * 128;

constexpr const GsLayoutGeometry& gsLayoutGeometry(GsLayout layout) {
    return kGsLayouts[static_cast<uint32_t>(layout)];
}

// Where a format's pixel sits in its element: a whole element, or a bit field of a word (the 24-bit
// formats use bits 0-23 and leave byte 3 to the H formats stored in the same words).
struct GsFormat {
    bool stored; // one of the 13 formats with a layout
    GsLayout layout;
    uint32_t bits;  // bits per pixel in memory
    uint32_t shift; // field position in a 32-bit element
};

constexpr GsFormat gsFormat(uint32_t psm) {
    switch (psm % kGsPsmTableSize) {
        case kPsmCT32:
            return {true, GsLayout::CT32, 32, 0};
        case kPsmCT24:
            return {true, GsLayout::CT32, 24, 0};
        case kPsmCT16:
            return {true, GsLayout::CT16, 16, 0};
        case kPsmCT16S:
            return {true, GsLayout::CT16S, 16, 0};
        case kPsmT8:
            return {true, GsLayout::T8, 8, 0};
        case kPsmT4:
            return {true, GsLayout::T4, 4, 0};
        case kPsmT8H:
            return {true, GsLayout::CT32, 8, 24};
        case kPsmT4HL:
            return {true, GsLayout::CT32, 4, 24};
        case kPsmT4HH:
            return {true, GsLayout::CT32, 4, 28};
        case kPsmZ32:
            return {true, GsLayout::Z32, 32, 0};
        case kPsmZ24:
            return {true, GsLayout::Z32, 24, 0};
        case kPsmZ16:
            return {true, GsLayout::Z16, 16, 0};
        case kPsmZ16S:
            return {true, GsLayout::Z16S, 16, 0};
        default:
            return {false, GsLayout::CT32, 0, 0};
    }
}

// Runs `each(std::integral_constant<uint32_t, Psm>{})` for the format whose code is `psm` (not
// taken modulo 64), `other()` for any other code: one switch that the per-format templates share.
template <class Each, class Other>
inline decltype(auto) gsWithFormat(uint32_t psm, Each&& each, Other&& other) {
    switch (psm) {
        case kPsmCT32:
            return each(std::integral_constant<uint32_t, kPsmCT32>{});
        case kPsmCT24:
            return each(std::integral_constant<uint32_t, kPsmCT24>{});
        case kPsmCT16:
            return each(std::integral_constant<uint32_t, kPsmCT16>{});
        case kPsmCT16S:
            return each(std::integral_constant<uint32_t, kPsmCT16S>{});
        case kPsmT8:
            return each(std::integral_constant<uint32_t, kPsmT8>{});
        case kPsmT4:
            return each(std::integral_constant<uint32_t, kPsmT4>{});
        case kPsmT8H:
            return each(std::integral_constant<uint32_t, kPsmT8H>{});
        case kPsmT4HL:
            return each(std::integral_constant<uint32_t, kPsmT4HL>{});
        case kPsmT4HH:
            return each(std::integral_constant<uint32_t, kPsmT4HH>{});
        case kPsmZ32:
            return each(std::integral_constant<uint32_t, kPsmZ32>{});
        case kPsmZ24:
            return each(std::integral_constant<uint32_t, kPsmZ24>{});
        case kPsmZ16:
            return each(std::integral_constant<uint32_t, kPsmZ16>{});
        case kPsmZ16S:
            return each(std::integral_constant<uint32_t, kPsmZ16S>{});
        default:
            return other();
    }
}

// ---- Swizzle tables (GsSwizzle.cpp) -------------------------------------------------------------

// The eight tables, one after another (kGsLayouts' offsets). Written once, read-only afterwards.
extern uint16_t gsSwizzleTables[kGsSwizzleEntries];

// Builds the tables on the first call; later calls (from any thread) wait for that build and
// change nothing. Call it before the first address is computed.
void initGsSwizzleTables();

// ---- Addressing ---------------------------------------------------------------------------------

// Pixel index (in the layout's elements, from the start of memory) of (x, y) in the buffer at
// block `bp` that is `bw` units of 64 pixels wide. The 8- and 4-bit layouts' pages are 128 pixels
// wide, so a row of their pages holds bw / 2 of them.
template <GsLayout L>
inline uint32_t gsPixelIndex(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    constexpr GsLayoutGeometry g = gsLayoutGeometry(L);
    constexpr uint32_t pageWidth = g.pageWidth, pageHeight = g.pageHeight;
    const uint32_t pagesPerRow = pageWidth == 128 ? bw / 2 : bw;
    const uint32_t page = bp / kGsBlocksPerPage + pagesPerRow * (y / pageHeight) + x / pageWidth;
    const uint32_t entry =
        g.tableOffset + ((bp % kGsBlocksPerPage) * pageHeight + y % pageHeight) * pageWidth + x % pageWidth;
    return page * (pageWidth * pageHeight) + gsSwizzleTables[entry];
}

// Byte address of the element that a pixel index names (for 4-bit layouts the byte holding the
// nibble), wrapped to the 4 MiB.
template <GsLayout L>
inline uint32_t gsElementAddress(uint32_t index) {
    constexpr uint32_t bits = gsLayoutGeometry(L).elementBits;
    if constexpr (bits == 32) {
        return (index * 4) & kGsAddressMask;
    } else if constexpr (bits == 16) {
        return (index * 2) & kGsAddressMask;
    } else if constexpr (bits == 8) {
        return index & kGsAddressMask;
    } else {
        return (index / 2) & kGsAddressMask;
    }
}

// Byte address of a pixel; for the 24-bit and H formats the address of the whole word (the H
// formats' byte is that address + 3). 0 for a code without a layout.
uint32_t gsPixelAddress(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y);
inline uint32_t gsPixelBlock(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    return gsPixelAddress(psm, bp, bw, x, y) >> 8;
}
inline uint32_t gsPixelPage(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    return gsPixelAddress(psm, bp, bw, x, y) >> 13;
}

// ---- Readers and writers ------------------------------------------------------------------------

namespace gs_detail {

inline uint32_t load32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}
inline void store32(uint8_t* at, uint32_t v) {
    std::memcpy(at, &v, 4);
}

// The pixel's value from the element at `element` (for nibble layouts, `index` picks the nibble).
template <uint32_t Psm>
inline uint32_t loadPixel(const uint8_t* element, uint32_t index) {
    constexpr GsFormat f = gsFormat(Psm);
    constexpr uint32_t elementBits = gsLayoutGeometry(f.layout).elementBits;
    if constexpr (elementBits == 32) {
        if constexpr (f.bits == 32) {
            return load32(element);
        } else {
            return (load32(element) >> f.shift) & ((1u << f.bits) - 1);
        }
    } else if constexpr (elementBits == 16) {
        uint16_t half;
        std::memcpy(&half, element, 2);
        return half;
    } else if constexpr (elementBits == 8) {
        return *element;
    } else {
        return (*element >> ((index & 1) * 4)) & 0xF;
    }
}

// Stores the pixel's bits and keeps every other bit of the element (the H formats touch byte 3
// alone).
template <uint32_t Psm>
inline void storePixel(uint8_t* element, uint32_t index, uint32_t value) {
    constexpr GsFormat f = gsFormat(Psm);
    constexpr uint32_t elementBits = gsLayoutGeometry(f.layout).elementBits;
    if constexpr (elementBits == 32) {
        if constexpr (f.bits == 32) {
            store32(element, value);
        } else if constexpr (f.bits == 24) {
            store32(element, (load32(element) & 0xFF000000) | (value & 0x00FFFFFF));
        } else if constexpr (f.bits == 8) {
            element[3] = static_cast<uint8_t>(value);
        } else {
            constexpr uint32_t shift = f.shift - 24;
            element[3] = static_cast<uint8_t>((element[3] & ~(0xFu << shift)) | ((value & 0xF) << shift));
        }
    } else if constexpr (elementBits == 16) {
        const uint16_t half = static_cast<uint16_t>(value);
        std::memcpy(element, &half, 2);
    } else if constexpr (elementBits == 8) {
        *element = static_cast<uint8_t>(value);
    } else {
        const uint32_t shift = (index & 1) * 4;
        *element = static_cast<uint8_t>((*element & (0xF0u >> shift)) | ((value & 0xF) << shift));
    }
}

} // namespace gs_detail

template <uint32_t Psm>
inline uint32_t gsReadPixel(const uint8_t* vram, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    constexpr GsLayout layout = gsFormat(Psm).layout;
    const uint32_t index = gsPixelIndex<layout>(bp, bw, x, y);
    return gs_detail::loadPixel<Psm>(vram + gsElementAddress<layout>(index), index);
}

template <uint32_t Psm>
inline void gsWritePixel(uint8_t* vram, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) {
    constexpr GsLayout layout = gsFormat(Psm).layout;
    const uint32_t index = gsPixelIndex<layout>(bp, bw, x, y);
    gs_detail::storePixel<Psm>(vram + gsElementAddress<layout>(index), index, value);
}

using GsPixelReader = uint32_t (*)(const uint8_t* vram, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y);
using GsPixelWriter = void (*)(uint8_t* vram, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y,
                               uint32_t value);

// One reader and one writer per format. Values come back zero-extended; writers store the low bits.
inline constexpr GsPixelReader readPixelCT32 = gsReadPixel<kPsmCT32>;
inline constexpr GsPixelReader readPixelCT24 = gsReadPixel<kPsmCT24>;
inline constexpr GsPixelReader readPixelCT16 = gsReadPixel<kPsmCT16>;
inline constexpr GsPixelReader readPixelCT16S = gsReadPixel<kPsmCT16S>;
inline constexpr GsPixelReader readPixelT8 = gsReadPixel<kPsmT8>;
inline constexpr GsPixelReader readPixelT4 = gsReadPixel<kPsmT4>;
inline constexpr GsPixelReader readPixelT8H = gsReadPixel<kPsmT8H>;
inline constexpr GsPixelReader readPixelT4HL = gsReadPixel<kPsmT4HL>;
inline constexpr GsPixelReader readPixelT4HH = gsReadPixel<kPsmT4HH>;
inline constexpr GsPixelReader readPixelZ32 = gsReadPixel<kPsmZ32>;
inline constexpr GsPixelReader readPixelZ24 = gsReadPixel<kPsmZ24>;
inline constexpr GsPixelReader readPixelZ16 = gsReadPixel<kPsmZ16>;
inline constexpr GsPixelReader readPixelZ16S = gsReadPixel<kPsmZ16S>;
inline constexpr GsPixelWriter writePixelCT32 = gsWritePixel<kPsmCT32>;
inline constexpr GsPixelWriter writePixelCT24 = gsWritePixel<kPsmCT24>;
inline constexpr GsPixelWriter writePixelCT16 = gsWritePixel<kPsmCT16>;
inline constexpr GsPixelWriter writePixelCT16S = gsWritePixel<kPsmCT16S>;
inline constexpr GsPixelWriter writePixelT8 = gsWritePixel<kPsmT8>;
inline constexpr GsPixelWriter writePixelT4 = gsWritePixel<kPsmT4>;
inline constexpr GsPixelWriter writePixelT8H = gsWritePixel<kPsmT8H>;
inline constexpr GsPixelWriter writePixelT4HL = gsWritePixel<kPsmT4HL>;
inline constexpr GsPixelWriter writePixelT4HH = gsWritePixel<kPsmT4HH>;
inline constexpr GsPixelWriter writePixelZ32 = gsWritePixel<kPsmZ32>;
inline constexpr GsPixelWriter writePixelZ24 = gsWritePixel<kPsmZ24>;
inline constexpr GsPixelWriter writePixelZ16 = gsWritePixel<kPsmZ16>;
inline constexpr GsPixelWriter writePixelZ16S = gsWritePixel<kPsmZ16S>;

// What the per-format tables hold for codes without a layout.
inline uint32_t readPixelNone(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) {
    return 0;
}
inline void writePixelNone(uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

// Fills 64-entry tables (by PSM modulo 64) with the readers and writers, the fallbacks elsewhere.
void fillGsPixelTables(GsPixelReader (&readers)[kGsPsmTableSize], GsPixelWriter (&writers)[kGsPsmTableSize]);

// ---- Paged reads and row reads and writes (GsPixelRow.cpp) ------------------------------------------------

// A private copy of one page, for runs of texel and CLUT reads. Not thread-safe: each owner keeps
// its own and empties it (tag := kGsPageCacheEmpty) whenever the memory may have changed under it.
inline constexpr uint32_t kGsPageCacheEmpty = 0xFFFFFFFF;
struct GsPageCache {
    uint8_t bytes[kGsPageBytes];
    uint32_t tag = kGsPageCacheEmpty; // byte address of the cached page
};

// The reader of one format through `cache` when it is not null: what readPixelPaged runs, for
// callers that pick the format once for many reads.
template <uint32_t Psm>
inline uint32_t gsReadPixelPaged(GsPageCache* cache, const uint8_t* vram, uint32_t bp, uint32_t bw,
                                 uint32_t x, uint32_t y) {
    constexpr GsLayout layout = gsFormat(Psm).layout;
    const uint32_t index = gsPixelIndex<layout>(bp, bw, x, y);
    const uint32_t address = gsElementAddress<layout>(index);
    if (!cache) {
        return gs_detail::loadPixel<Psm>(vram + address, index);
    }
    const uint32_t page = address & ~(kGsPageBytes - 1);
    if (cache->tag != page) {
        std::memcpy(cache->bytes, vram + page, kGsPageBytes);
        cache->tag = page;
    }
    return gs_detail::loadPixel<Psm>(cache->bytes + (address & (kGsPageBytes - 1)), index);
}

// The format's reader, through `cache` when it is not null; 0 for a code without a layout.
uint32_t readPixelPaged(GsPageCache* cache, const uint8_t* vram, uint32_t psm, uint32_t bp, uint32_t bw,
                        uint32_t x, uint32_t y);

// Stores `count` packed source pixels at (x, y), (x + 1, y), ... of one buffer row: 4 bytes per pixel
// for the 32-bit formats, 3 for the 24-bit ones, 2 for 16-bit, 1 for PSMT8 and PSMT8H, and two
// pixels a byte (low nibble first) for the 4-bit ones. False, writing nothing, when `psm` itself
// (not taken modulo 64) is not one of the 13 formats.
bool writePixelRow(uint32_t psm, uint8_t* vram, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y,
                   const uint8_t* src, uint32_t count);

// The reverse: packs `count` pixels of one buffer row into `dst` as writePixelRow takes them (an odd
// 4-bit count leaves the last high nibble 0). False, writing nothing, for the same codes.
bool readPixelRow(uint32_t psm, const uint8_t* vram, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y,
                  uint8_t* dst, uint32_t count);

// Bits per pixel of the packed data that image transfers move; 32 also for codes without a layout.
inline uint32_t trxBitsPerPixel(uint32_t psm) {
    switch (psm) {
        case kPsmCT24:
        case kPsmZ24:
            return 24;
        case kPsmCT16:
        case kPsmCT16S:
        case kPsmZ16:
        case kPsmZ16S:
            return 16;
        case kPsmT8:
        case kPsmT8H:
            return 8;
        case kPsmT4:
        case kPsmT4HL:
        case kPsmT4HH:
            return 4;
        default:
            return 32;
    }
}

} // namespace nxr
