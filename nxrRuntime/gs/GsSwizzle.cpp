// The swizzle tables: for each layout, which block of a page holds a pixel block (the console's
// block arrangement) and where a pixel lies within its block (its column layout), folded into one
// table entry per page position and per starting block within the page.

#include <mutex>

#include "nxrRuntime/gs/GsLocalMemory.h"

namespace nxr {

uint16_t gsSwizzleTables[kGsSwizzleEntries];

namespace {

// Block numbers of a page, row-major: 8 columns x 4 rows for the 32-bit layouts, 4 x 8 for the
// 16-bit ones. PSMT8 arranges its blocks as PSMCT32 does and PSMT4 as PSMCT16.
constexpr uint8_t kCT32Blocks[32] = {0, 1, 4,  5,  16, 17, 20, 21, 2,  3,  6,  7,  18, 19, 22, 23,
                                     8, 9, 12, 13, 24, 25, 28, 29, 10, 11, 14, 15, 26, 27, 30, 31};
constexpr uint8_t kZ32Blocks[32] = {24, 25, 28, 29, 8, 9, 12, 13, 26, 27, 30, 31, 10, 11, 14, 15,
                                    16, 17, 20, 21, 0, 1, 4,  5,  18, 19, 22, 23, 2,  3,  6,  7};
constexpr uint8_t kCT16Blocks[32] = {0,  2,  8,  10, 1,  3,  9,  11, 4,  6,  12, 14, 5,  7,  13, 15,
                                     16, 18, 24, 26, 17, 19, 25, 27, 20, 22, 28, 30, 21, 23, 29, 31};
constexpr uint8_t kCT16SBlocks[32] = {0, 2, 16, 18, 1, 3, 17, 19, 8,  10, 24, 26, 9,  11, 25, 27,
                                      4, 6, 20, 22, 5, 7, 21, 23, 12, 14, 28, 30, 13, 15, 29, 31};
constexpr uint8_t kZ16Blocks[32] = {24, 26, 16, 18, 25, 27, 17, 19, 28, 30, 20, 22, 29, 31, 21, 23,
                                    8,  10, 0,  2,  9,  11, 1,  3,  12, 14, 4,  6,  13, 15, 5,  7};
constexpr uint8_t kZ16SBlocks[32] = {24, 26, 8,  10, 25, 27, 9,  11, 16, 18, 0, 2, 17, 19, 1, 3,
                                     28, 30, 12, 14, 29, 31, 13, 15, 20, 22, 4, 6, 21, 23, 5, 7};
// In the order of GsLayout.
constexpr const uint8_t* kBlockArrangements[kGsLayoutCount] = {
    kCT32Blocks, kZ32Blocks, kCT16Blocks, kCT16SBlocks, kZ16Blocks, kZ16SBlocks, kCT32Blocks, kCT16Blocks};

// Element index within a block for the block-relative position (x, y). A block is four columns,
// each two pixel rows high (four for 8- and 4-bit pixels, where bit 2 of x flips on alternate
// pairs of rows).
uint32_t columnIndex(uint32_t elementBits, uint32_t x, uint32_t y) {
    switch (elementBits) {
        case 32:
            return ((y >> 1) & 3) * 16 + ((x >> 1) & 3) * 4 + (y & 1) * 2 + (x & 1);
        case 16:
            return ((y >> 1) & 3) * 32 + ((x >> 1) & 3) * 8 + (y & 1) * 4 + (x & 1) * 2 + ((x >> 3) & 1);
        case 8: {
            const uint32_t x2 = x ^ (4 * (((y >> 1) ^ (y >> 2)) & 1));
            return (y >> 2) * 64 + ((x2 >> 1) & 3) * 16 + (x2 & 1) * 4 + ((x2 >> 3) & 1) * 2 + (y & 1) * 8 +
                   ((y >> 1) & 1);
        }
        default: {
            const uint32_t x2 = x ^ (4 * (((y >> 1) ^ (y >> 2)) & 1));
            return (y >> 2) * 128 + ((x2 >> 1) & 3) * 32 + (x2 & 1) * 8 + ((x2 >> 3) & 3) * 2 + (y & 1) * 16 +
                   ((y >> 1) & 1);
        }
    }
}

void buildSwizzleTables() {
    for (uint32_t l = 0; l < kGsLayoutCount; ++l) {
        const GsLayoutGeometry& g = kGsLayouts[l];
        const uint32_t pixelsPerBlock = g.blockWidth * g.blockHeight;
        const uint32_t blockColumns = g.pageWidth / g.blockWidth;
        uint16_t* entry = gsSwizzleTables + g.tableOffset;
        for (uint32_t b = 0; b < kGsBlocksPerPage; ++b) {
            for (uint32_t py = 0; py < g.pageHeight; ++py) {
                for (uint32_t px = 0; px < g.pageWidth; ++px) {
                    const uint32_t block =
                        kBlockArrangements[l][(py / g.blockHeight) * blockColumns + px / g.blockWidth];
                    *entry++ = static_cast<uint16_t>(
                        (block + b) * pixelsPerBlock +
                        columnIndex(g.elementBits, px % g.blockWidth, py % g.blockHeight));
                }
            }
        }
    }
}

} // namespace

void initGsSwizzleTables() {
    static std::once_flag built;
    std::call_once(built, buildSwizzleTables);
}

uint32_t gsPixelAddress(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    return gsWithFormat(
        psm % kGsPsmTableSize,
        [&](auto format) {
            constexpr GsLayout layout = gsFormat(decltype(format)::value).layout;
            return gsElementAddress<layout>(gsPixelIndex<layout>(bp, bw, x, y));
        },
        [] { return 0u; });
}

void fillGsPixelTables(GsPixelReader (&readers)[kGsPsmTableSize], GsPixelWriter (&writers)[kGsPsmTableSize]) {
    for (uint32_t psm = 0; psm < kGsPsmTableSize; ++psm) {
        gsWithFormat(
            psm,
            [&](auto format) {
                readers[psm] = gsReadPixel<decltype(format)::value>;
                writers[psm] = gsWritePixel<decltype(format)::value>;
            },
            [&] {
                readers[psm] = readPixelNone;
                writers[psm] = writePixelNone;
            });
    }
}

} // namespace nxr
