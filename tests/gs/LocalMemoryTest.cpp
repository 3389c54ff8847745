// The local memory's layouts: every swizzle table entry against addresses worked out here from the
// block arrangement and column rules written as bit interleavings, every format's page as a
// bijection onto its bits, formats that share words, and the bulk paths against single pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nxrRuntime/gs/GsLocalMemory.h"

namespace nxr::test {
namespace {

// ---- Reference addressing ----------------------------------------------------------------------

// Output bit i of an index takes bit `from[i]` of a packed (x, y) word: bits 0-7 are x, 8-15 are y.
constexpr uint32_t X(uint32_t bit) {
    return bit;
}
constexpr uint32_t Y(uint32_t bit) {
    return 8 + bit;
}
uint32_t gatherBits(uint32_t packed, std::initializer_list<uint32_t> from) {
    uint32_t out = 0, i = 0;
    for (uint32_t bit : from) {
        out |= ((packed >> bit) & 1) << i++;
    }
    return out;
}

struct ReferenceLayout {
    const char* name;
    uint32_t psm;
    uint32_t pageWidth, pageHeight, blockWidth, blockHeight, elementBits;
};
const ReferenceLayout kReferenceLayouts[] = {
    {"CT32", kPsmCT32, 64, 32, 8, 8, 32},  {"Z32", kPsmZ32, 64, 32, 8, 8, 32},
    {"CT16", kPsmCT16, 64, 64, 16, 8, 16}, {"CT16S", kPsmCT16S, 64, 64, 16, 8, 16},
    {"Z16", kPsmZ16, 64, 64, 16, 8, 16},   {"Z16S", kPsmZ16S, 64, 64, 16, 8, 16},
    {"T8", kPsmT8, 128, 64, 16, 16, 8},    {"T4", kPsmT4, 128, 128, 32, 16, 4},
};

// Block number within a page from the block's column c and row r: the wide layouts interleave
// c0 r0 c1 r1 c2, the tall ones r0 c0 r1 c1 r2 (the S variants r0 c0 r2 r1 c1); depth flips bits 3-4.
uint32_t referenceBlock(const ReferenceLayout& l, uint32_t c, uint32_t r) {
    const uint32_t packed = c | r << 8;
    const std::string name = l.name;
    uint32_t block;
    if (l.elementBits == 32 || l.elementBits == 8) {
        block = gatherBits(packed, {X(0), Y(0), X(1), Y(1), X(2)});
    } else if (name.back() == 'S') {
        block = gatherBits(packed, {Y(0), X(0), Y(2), Y(1), X(1)});
    } else {
        block = gatherBits(packed, {Y(0), X(0), Y(1), X(1), Y(2)});
    }
    return name[0] == 'Z' ? block ^ 24 : block;
}

// Element within a block at (x, y): columns of two rows (four for 8 and 4 bits), and in the 8- and
// 4-bit layouts bit 2 of x flips on the rows where bits 1 and 2 of y differ.
uint32_t referenceColumn(uint32_t elementBits, uint32_t x, uint32_t y) {
    if (elementBits <= 8) {
        x ^= (((y >> 1) ^ (y >> 2)) & 1) << 2;
    }
    const uint32_t packed = x | y << 8;
    switch (elementBits) {
        case 32:
            return gatherBits(packed, {X(0), Y(0), X(1), X(2), Y(1), Y(2)});
        case 16:
            return gatherBits(packed, {X(3), X(0), Y(0), X(1), X(2), Y(1), Y(2)});
        case 8:
            return gatherBits(packed, {Y(1), X(3), X(0), Y(0), X(1), X(2), Y(2), Y(3)});
        default:
            return gatherBits(packed, {Y(1), X(3), X(4), X(0), Y(0), X(1), X(2), Y(2), Y(3)});
    }
}

uint32_t referenceAddress(const ReferenceLayout& l, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    const uint32_t pagesPerRow = l.pageWidth == 128 ? bw / 2 : bw;
    const uint32_t page = bp / 32 + pagesPerRow * (y / l.pageHeight) + x / l.pageWidth;
    const uint32_t px = x % l.pageWidth, py = y % l.pageHeight;
    const uint32_t block = referenceBlock(l, px / l.blockWidth, py / l.blockHeight) + bp % 32;
    const uint32_t index = page * l.pageWidth * l.pageHeight + block * l.blockWidth * l.blockHeight +
                           referenceColumn(l.elementBits, px % l.blockWidth, py % l.blockHeight);
    return (l.elementBits == 4 ? index / 2 : index * (l.elementBits / 8)) & 0x3FFFFF;
}

class LocalMemoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initGsSwizzleTables(); }
    std::vector<uint8_t> vram = std::vector<uint8_t>(kGsMemoryBytes);
};

TEST_F(LocalMemoryTest, EverySwizzleEntryMatchesTheBlockAndColumnRules) {
    // Every starting block within a page and every page position, at a buffer origin with page
    // rows and columns both in play, and at the memory's end where addresses wrap.
    struct Place {
        uint32_t firstPage, bw, pageColumn, pageRow;
    };
    const Place places[] = {{0, 1, 0, 0}, {300, 5, 2, 3}, {510, 4, 1, 7}};
    for (const ReferenceLayout& l : kReferenceLayouts) {
        for (const Place& p : places) {
            uint32_t mismatches = 0;
            for (uint32_t b = 0; b < 32; ++b) {
                const uint32_t bp = p.firstPage * 32 + b;
                for (uint32_t py = 0; py < l.pageHeight; ++py) {
                    for (uint32_t px = 0; px < l.pageWidth; ++px) {
                        const uint32_t x = p.pageColumn * l.pageWidth + px, y = p.pageRow * l.pageHeight + py;
                        const uint32_t want = referenceAddress(l, bp, p.bw, x, y);
                        if (gsPixelAddress(l.psm, bp, p.bw, x, y) != want && ++mismatches <= 3) {
                            ADD_FAILURE()
                                << l.name << " bp " << bp << " bw " << p.bw << " (" << x << ", " << y
                                << "): " << gsPixelAddress(l.psm, bp, p.bw, x, y) << " != " << want;
                        }
                    }
                }
            }
            EXPECT_EQ(mismatches, 0u) << l.name << " at page " << p.firstPage;
        }
    }
}

TEST_F(LocalMemoryTest, FirstColumnRowsAreTheConsolesOwn) {
    // Element indices of the first pixels of block 0, as published for each column layout.
    struct Row {
        uint32_t psm, y;
        std::vector<uint32_t> indices;
    };
    const Row rows[] = {
        {kPsmCT32, 0, {0, 1, 4, 5, 8, 9, 12, 13}},
        {kPsmCT32, 1, {2, 3, 6, 7, 10, 11, 14, 15}},
        {kPsmCT16, 0, {0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27}},
        {kPsmT8, 0, {0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54}},
        {kPsmT8, 1, {8, 12, 24, 28, 40, 44, 56, 60, 10, 14, 26, 30, 42, 46, 58, 62}},
        {kPsmT8, 2, {33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23}},
    };
    for (const Row& row : rows) {
        for (uint32_t x = 0; x < row.indices.size(); ++x) {
            const uint32_t scale = row.psm == kPsmCT32 ? 4 : row.psm == kPsmCT16 ? 2 : 1;
            EXPECT_EQ(gsPixelAddress(row.psm, 0, 1, x, row.y), row.indices[x] * scale)
                << "psm " << row.psm << " (" << x << ", " << row.y << ")";
        }
    }
    // PSMT4: the nibble index, seen through which nibble a write changes.
    const uint32_t t4Row[] = {0, 8,  32, 40, 64, 72, 96,  104, 2, 10, 34, 42, 66, 74, 98,  106,
                              4, 12, 36, 44, 68, 76, 100, 108, 6, 14, 38, 46, 70, 78, 102, 110};
    for (uint32_t x = 0; x < 32; ++x) {
        std::fill(vram.begin(), vram.begin() + 256, 0);
        writePixelT4(vram.data(), 0, 2, x, 0, 0xF);
        EXPECT_EQ(vram[t4Row[x] / 2], 0x0F << (t4Row[x] % 2 * 4)) << "PSMT4 x " << x;
    }
}

// ---- Formats -----------------------------------------------------------------------------------

struct Format {
    const char* name;
    uint32_t psm;
    uint32_t pageWidth, pageHeight;
    uint32_t wordBits; // the bits of every 32-bit word of a page that the format owns
};
const Format kFormats[] = {
    {"CT32", kPsmCT32, 64, 32, 0xFFFFFFFF}, {"CT24", kPsmCT24, 64, 32, 0x00FFFFFF},
    {"CT16", kPsmCT16, 64, 64, 0xFFFFFFFF}, {"CT16S", kPsmCT16S, 64, 64, 0xFFFFFFFF},
    {"T8", kPsmT8, 128, 64, 0xFFFFFFFF},    {"T4", kPsmT4, 128, 128, 0xFFFFFFFF},
    {"T8H", kPsmT8H, 64, 32, 0xFF000000},   {"T4HL", kPsmT4HL, 64, 32, 0x0F000000},
    {"T4HH", kPsmT4HH, 64, 32, 0xF0000000}, {"Z32", kPsmZ32, 64, 32, 0xFFFFFFFF},
    {"Z24", kPsmZ24, 64, 32, 0x00FFFFFF},   {"Z16", kPsmZ16, 64, 64, 0xFFFFFFFF},
    {"Z16S", kPsmZ16S, 64, 64, 0xFFFFFFFF},
};

uint32_t load32(const std::vector<uint8_t>& vram, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, vram.data() + at, 4);
    return v;
}

TEST_F(LocalMemoryTest, EachFormatsPageIsABijectionOntoItsBits) {
    // A page holds as many pixels as it has elements, so setting every pixel of a page covers all of
    // the format's bits in it exactly when no two pixels share an element.
    GsPixelReader readers[kGsPsmTableSize];
    GsPixelWriter writers[kGsPsmTableSize];
    fillGsPixelTables(readers, writers);
    const uint32_t page = 77;
    for (const Format& f : kFormats) {
        std::fill(vram.begin(), vram.end(), 0);
        const uint32_t bw = f.pageWidth / 64;
        for (uint32_t y = 0; y < f.pageHeight; ++y) {
            for (uint32_t x = 0; x < f.pageWidth; ++x) {
                writers[f.psm](vram.data(), page * 32, bw, x, y, 0xFFFFFFFF);
            }
        }
        uint32_t wrong = 0;
        for (uint32_t at = 0; at < kGsMemoryBytes; at += 4) {
            const bool inPage = at / kGsPageBytes == page;
            wrong += load32(vram, at) != (inPage ? f.wordBits : 0);
        }
        EXPECT_EQ(wrong, 0u) << f.name;
    }
}

TEST_F(LocalMemoryTest, ReadersReturnWhatWritersStoredInEveryFormat) {
    GsPixelReader readers[kGsPsmTableSize];
    GsPixelWriter writers[kGsPsmTableSize];
    fillGsPixelTables(readers, writers);
    std::mt19937 random(16);
    for (const Format& f : kFormats) {
        const uint32_t bits = trxBitsPerPixel(f.psm);
        const uint32_t mask = bits == 32 ? 0xFFFFFFFF : (1u << bits) - 1;
        // Two pages across and down from an odd starting block, so that rows and columns of pages
        // follow one another.
        const uint32_t bp = 1000 + 5, bw = 2 * f.pageWidth / 64, w = 2 * f.pageWidth, h = 2 * f.pageHeight;
        std::vector<uint32_t> values(size_t{w} * h);
        for (uint32_t i = 0; i < values.size(); ++i) {
            values[i] = random();
            writers[f.psm](vram.data(), bp, bw, i % w, i / w, values[i]);
        }
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < values.size(); ++i) {
            wrong += readers[f.psm](vram.data(), bp, bw, i % w, i / w) != (values[i] & mask);
            wrong += readPixelPaged(nullptr, vram.data(), f.psm, bp, bw, i % w, i / w) != (values[i] & mask);
        }
        EXPECT_EQ(wrong, 0u) << f.name;
    }
}

TEST_F(LocalMemoryTest, FormatsSharingWordsKeepEachOthersBits) {
    // A texture in the H bits of a 24-bit buffer survives drawing into the buffer, and the other way.
    struct Pair {
        uint32_t first, second;
    };
    const Pair pairs[] = {{kPsmT8H, kPsmCT24},  {kPsmCT24, kPsmT8H}, {kPsmT4HL, kPsmT4HH},
                          {kPsmT4HH, kPsmT4HL}, {kPsmT8H, kPsmZ24},  {kPsmT4HH, kPsmCT24}};
    GsPixelReader readers[kGsPsmTableSize];
    GsPixelWriter writers[kGsPsmTableSize];
    fillGsPixelTables(readers, writers);
    for (const Pair& p : pairs) {
        std::fill(vram.begin(), vram.end(), 0);
        const uint32_t bp = 64, bw = 1;
        auto value = [](uint32_t psm, uint32_t x, uint32_t y) {
            const uint32_t v = (x * 2654435761u) ^ (y * 40503u) ^ psm;
            return v & ((1u << trxBitsPerPixel(psm)) - 1);
        };
        for (uint32_t psm : {p.first, p.second}) {
            for (uint32_t y = 0; y < 32; ++y) {
                for (uint32_t x = 0; x < 64; ++x) {
                    writers[psm](vram.data(), bp, bw, x, y, value(psm, x, y) | 0xFF000000);
                }
            }
        }
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                // Z24 uses another table, so its pixel (x, y) shares no word with the other's (x, y);
                // each still reads back its own values.
                wrong += readers[p.first](vram.data(), bp, bw, x, y) != value(p.first, x, y);
                wrong += readers[p.second](vram.data(), bp, bw, x, y) != value(p.second, x, y);
            }
        }
        EXPECT_EQ(wrong, 0u) << "psm " << p.first << " then " << p.second;
    }
}

TEST_F(LocalMemoryTest, AddressingEdges) {
    // The last block wraps to the start of memory.
    EXPECT_EQ(gsPixelAddress(kPsmCT32, 16383, 10, 8, 0), 0u);
    // Width 0 folds every page row onto the first; the 8- and 4-bit layouts use half the width.
    EXPECT_EQ(gsPixelAddress(kPsmCT32, 0, 0, 5, 0), gsPixelAddress(kPsmCT32, 0, 0, 5, 32));
    for (uint32_t psm : {kPsmT8, kPsmT4}) {
        for (uint32_t y : {0u, 64u, 128u, 200u}) {
            EXPECT_EQ(gsPixelAddress(psm, 32, 1, 7, y), gsPixelAddress(psm, 32, 0, 7, y)) << psm << " " << y;
            EXPECT_EQ(gsPixelAddress(psm, 32, 3, 7, y), gsPixelAddress(psm, 32, 2, 7, y)) << psm << " " << y;
        }
    }
    // Block and page numbers.
    EXPECT_EQ(gsPixelBlock(kPsmCT32, 0, 1, 8, 0), 1u);
    EXPECT_EQ(gsPixelPage(kPsmCT32, 0, 1, 0, 32), 1u);
    EXPECT_EQ(gsPixelPage(kPsmCT16, 0, 2, 64, 0), 1u);
    // The H formats name the word; their bits live in its byte 3.
    EXPECT_EQ(gsPixelAddress(kPsmT8H, 0, 1, 2, 0), 16u);
    writePixelT8H(vram.data(), 0, 1, 2, 0, 0xAB);
    EXPECT_EQ(vram[19], 0xAB);
    EXPECT_EQ(load32(vram, 16), 0xAB000000u);
    // Codes are taken modulo 64.
    EXPECT_EQ(gsPixelAddress(kPsmCT16 + 64, 0, 1, 3, 5), gsPixelAddress(kPsmCT16, 0, 1, 3, 5));
}

TEST_F(LocalMemoryTest, NibbleWritesChangeOnlyTheirNibble) {
    std::fill(vram.begin(), vram.end(), 0x5A);
    writePixelT4(vram.data(), 0, 2, 0, 0, 0x1F); // nibble index 0: the low nibble of byte 0
    writePixelT4(vram.data(), 0, 2, 4, 2, 0x03); // nibble index 1: row 2 swaps x bit 2
    EXPECT_EQ(vram[0], 0x3F);
    writePixelT4HL(vram.data(), 0, 1, 0, 0, 0x1C);
    EXPECT_EQ(vram[3], 0x5C);
    writePixelT4HH(vram.data(), 0, 1, 0, 0, 0x31);
    EXPECT_EQ(vram[3], 0x1C);
    EXPECT_EQ(readPixelT4HL(vram.data(), 0, 1, 0, 0), 0xCu);
    EXPECT_EQ(readPixelT4HH(vram.data(), 0, 1, 0, 0), 0x1u);
}

TEST_F(LocalMemoryTest, CodesWithoutALayoutReadZeroAndWriteNothing) {
    GsPixelReader readers[kGsPsmTableSize];
    GsPixelWriter writers[kGsPsmTableSize];
    fillGsPixelTables(readers, writers);
    std::fill(vram.begin(), vram.end(), 0xEE);
    const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[8] = {};
    for (uint32_t psm = 0; psm < kGsPsmTableSize; ++psm) {
        if (gsFormat(psm).stored) {
            continue;
        }
        EXPECT_EQ(readers[psm], readPixelNone) << psm;
        EXPECT_EQ(writers[psm], writePixelNone) << psm;
        EXPECT_EQ(readPixelPaged(nullptr, vram.data(), psm, 0, 1, 0, 0), 0u) << psm;
        EXPECT_EQ(gsPixelAddress(psm, 0, 1, 9, 9), 0u) << psm;
        EXPECT_FALSE(writePixelRow(psm, vram.data(), 0, 1, 0, 0, src, 2)) << psm;
        EXPECT_FALSE(readPixelRow(psm, vram.data(), 0, 1, 0, 0, out, 2)) << psm;
    }
    // writePixelRow takes the code as it stands: 64 + PSMCT16 is not a format there.
    EXPECT_FALSE(writePixelRow(kPsmCT16 + 64, vram.data(), 0, 1, 0, 0, src, 2));
    EXPECT_EQ(readPixelPaged(nullptr, vram.data(), 59, 0, 1, 0, 0), 0u);
    EXPECT_TRUE(std::all_of(vram.begin(), vram.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_TRUE(writePixelRow(kPsmCT32, vram.data(), 0, 1, 0, 0, src, 0));
}

// ---- Bulk paths --------------------------------------------------------------------------------

TEST_F(LocalMemoryTest, RowWritesEqualPixelWritesAcrossPages) {
    GsPixelReader readers[kGsPsmTableSize];
    GsPixelWriter writers[kGsPsmTableSize];
    fillGsPixelTables(readers, writers);
    std::mt19937 random(7);
    std::vector<uint8_t> background(kGsMemoryBytes), expected;
    for (uint32_t i = 0; i < background.size(); i += 4) {
        const uint32_t r = random();
        std::memcpy(background.data() + i, &r, 4);
    }
    for (const Format& f : kFormats) {
        const uint32_t bits = trxBitsPerPixel(f.psm);
        // Runs that start at odd columns and cross two page boundaries, in a buffer from an odd block.
        for (uint32_t x : {0u, 3u, 61u}) {
            for (uint32_t count : {1u, 2u, 7u, 300u}) {
                const uint32_t bp = 33 * 32 + 9, bw = 6, y = f.pageHeight + 5;
                std::vector<uint8_t> src((count * bits + 7) / 8);
                for (uint8_t& b : src) {
                    b = static_cast<uint8_t>(random());
                }
                vram = background;
                expected = background;
                for (uint32_t i = 0; i < count; ++i) {
                    uint32_t v = 0;
                    if (bits == 4) {
                        v = (src[i / 2] >> (i % 2 * 4)) & 0xF;
                    } else {
                        std::memcpy(&v, src.data() + size_t{i} * bits / 8, bits / 8);
                    }
                    writers[f.psm](expected.data(), bp, bw, x + i, y, v);
                }
                ASSERT_TRUE(writePixelRow(f.psm, vram.data(), bp, bw, x, y, src.data(), count));
                EXPECT_TRUE(vram == expected) << f.name << " x " << x << " count " << count;
                // Read back packed the same way (an odd 4-bit count leaves the last high nibble 0).
                if (bits == 4 && count % 2) {
                    src.back() &= 0x0F;
                }
                std::vector<uint8_t> back(src.size(), 0xCC);
                ASSERT_TRUE(readPixelRow(f.psm, vram.data(), bp, bw, x, y, back.data(), count));
                EXPECT_EQ(back, src) << f.name << " x " << x << " count " << count;
            }
        }
    }
}

TEST_F(LocalMemoryTest, PagedReadsGoThroughTheCachedPage) {
    for (uint32_t i = 0; i < vram.size(); ++i) {
        vram[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
    }
    GsPageCache cache;
    for (const Format& f : kFormats) {
        cache.tag = kGsPageCacheEmpty;
        for (uint32_t y = 0; y < 2 * f.pageHeight; y += 3) {
            for (uint32_t x = 0; x < 2 * f.pageWidth; x += 5) {
                const uint32_t bp = 70 * 32 + 3, bw = 2 * f.pageWidth / 64;
                ASSERT_EQ(readPixelPaged(&cache, vram.data(), f.psm, bp, bw, x, y),
                          readPixelPaged(nullptr, vram.data(), f.psm, bp, bw, x, y))
                    << f.name << " (" << x << ", " << y << ")";
                EXPECT_EQ(cache.tag, gsPixelAddress(f.psm, bp, bw, x, y) & 0x3FE000);
            }
        }
    }
    // The copy is the caller's to empty: a changed page reads stale until it does.
    cache.tag = kGsPageCacheEmpty;
    EXPECT_EQ(readPixelPaged(&cache, vram.data(), kPsmCT32, 0, 1, 0, 0), load32(vram, 0));
    vram[0] ^= 0xFF;
    EXPECT_NE(readPixelPaged(&cache, vram.data(), kPsmCT32, 0, 1, 0, 0), load32(vram, 0));
    cache.tag = kGsPageCacheEmpty;
    EXPECT_EQ(readPixelPaged(&cache, vram.data(), kPsmCT32, 0, 1, 0, 0), load32(vram, 0));
}

TEST_F(LocalMemoryTest, FourBitRunsTakeTheLowNibbleFirst) {
    std::fill(vram.begin(), vram.end(), 0);
    const uint8_t src[2] = {0x21, 0x43};
    ASSERT_TRUE(writePixelRow(kPsmT4, vram.data(), 0, 2, 0, 0, src, 3));
    EXPECT_EQ(readPixelT4(vram.data(), 0, 2, 0, 0), 1u);
    EXPECT_EQ(readPixelT4(vram.data(), 0, 2, 1, 0), 2u);
    EXPECT_EQ(readPixelT4(vram.data(), 0, 2, 2, 0), 3u);
    EXPECT_EQ(readPixelT4(vram.data(), 0, 2, 3, 0), 0u);
}

} // namespace
} // namespace nxr::test
