// Reads through a one-page cache and writes of packed pixel runs: the two bulk paths of the local
// memory (texel and CLUT reads, host-to-local uploads).

#include <algorithm>

#include "nxrRuntime/gs/GsLocalMemory.h"

namespace nxr {
namespace {

// Pixel i of a packed source run.
template <uint32_t Psm>
inline uint32_t sourcePixel(const uint8_t* src, uint32_t i) {
    constexpr uint32_t bits = gsFormat(Psm).bits;
    if constexpr (bits == 32) {
        return gs_detail::load32(src + size_t{i} * 4);
    } else if constexpr (bits == 24) {
        const uint8_t* p = src + size_t{i} * 3;
        return p[0] | p[1] << 8 | p[2] << 16;
    } else if constexpr (bits == 16) {
        uint16_t half;
        std::memcpy(&half, src + size_t{i} * 2, 2);
        return half;
    } else if constexpr (bits == 8) {
        return src[i];
    } else {
        return (src[i / 2] >> ((i & 1) * 4)) & 0xF;
    }
}

// Stores pixel i of a packed run. 4-bit runs fill a byte in two steps, low nibble first.
template <uint32_t Psm>
inline void packPixel(uint8_t* dst, uint32_t i, uint32_t value) {
    constexpr uint32_t bits = gsFormat(Psm).bits;
    if constexpr (bits == 4) {
        if (i & 1) {
            dst[i / 2] = static_cast<uint8_t>(dst[i / 2] | value << 4);
        } else {
            dst[i / 2] = static_cast<uint8_t>(value);
        }
    } else {
        std::memcpy(dst + size_t{i} * (bits / 8), &value, bits / 8);
    }
}

// Visits pixels (x + i, y) of one buffer row, i = 0 .. count - 1: visit(i, index) with each
// pixel's index, except that 4-bit formats hand the two pixels of one packed byte (i even) to
// visit.pair(i, index, next index) when both lie in the same page. The row's page row and swizzle
// row are found once; each page the run crosses costs one more multiply, each pixel one table load.
template <uint32_t Psm, class Visit>
inline void walkRow(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t count, Visit&& visit) {
    constexpr GsLayout layout = gsFormat(Psm).layout;
    constexpr GsLayoutGeometry g = gsLayoutGeometry(layout);
    constexpr uint32_t pixelsPerPage = g.pageWidth * g.pageHeight;
    const uint32_t pagesPerRow = g.pageWidth == 128 ? bw / 2 : bw;
    const uint32_t rowPage = bp / kGsBlocksPerPage + pagesPerRow * (y / g.pageHeight);
    const uint16_t* row = gsSwizzleTables + g.tableOffset +
                          ((bp % kGsBlocksPerPage) * g.pageHeight + y % g.pageHeight) * g.pageWidth;
    uint32_t i = 0;
    while (i < count) {
        const uint32_t column = x + i;
        const uint32_t px = column % g.pageWidth;
        const uint32_t end = i + std::min(count - i, g.pageWidth - px);
        const uint32_t pageBase = (rowPage + column / g.pageWidth) * pixelsPerPage;
        const uint16_t* entry = row + px;
        if constexpr (gsFormat(Psm).bits == 4) {
            if (i & 1) {
                visit(i++, pageBase + *entry++);
            }
            for (; i + 1 < end; i += 2, entry += 2) {
                visit.pair(i, pageBase + entry[0], pageBase + entry[1]);
            }
        }
        for (; i < end; ++i, ++entry) {
            visit(i, pageBase + *entry);
        }
    }
}

template <uint32_t Psm>
struct RowWriter {
    static constexpr GsLayout layout = gsFormat(Psm).layout;
    uint8_t* vram;
    const uint8_t* src;
    void store(uint32_t index, uint32_t value) const {
        gs_detail::storePixel<Psm>(vram + gsElementAddress<layout>(index), index, value);
    }
    void operator()(uint32_t i, uint32_t index) const { store(index, sourcePixel<Psm>(src, i)); }
    void pair(uint32_t i, uint32_t index, uint32_t next) const {
        const uint32_t b = src[i / 2];
        store(index, b & 0xF);
        store(next, b >> 4);
    }
};

template <uint32_t Psm>
struct RowReader {
    static constexpr GsLayout layout = gsFormat(Psm).layout;
    const uint8_t* vram;
    uint8_t* dst;
    uint32_t load(uint32_t index) const {
        return gs_detail::loadPixel<Psm>(vram + gsElementAddress<layout>(index), index);
    }
    void operator()(uint32_t i, uint32_t index) const { packPixel<Psm>(dst, i, load(index)); }
    void pair(uint32_t i, uint32_t index, uint32_t next) const {
        dst[i / 2] = static_cast<uint8_t>(load(index) | load(next) << 4);
    }
};

} // namespace

uint32_t readPixelPaged(GsPageCache* cache, const uint8_t* vram, uint32_t psm, uint32_t bp, uint32_t bw,
                        uint32_t x, uint32_t y) {
    return gsWithFormat(
        psm % kGsPsmTableSize,
        [&](auto format) { return gsReadPixelPaged<decltype(format)::value>(cache, vram, bp, bw, x, y); },
        [] { return 0u; });
}

bool writePixelRow(uint32_t psm, uint8_t* vram, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y,
                   const uint8_t* src, uint32_t count) {
    return gsWithFormat(
        psm,
        [&](auto format) {
            constexpr uint32_t Psm = decltype(format)::value;
            walkRow<Psm>(bp, bw, x, y, count, RowWriter<Psm>{vram, src});
            return true;
        },
        [] { return false; });
}

bool readPixelRow(uint32_t psm, const uint8_t* vram, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y,
                  uint8_t* dst, uint32_t count) {
    return gsWithFormat(
        psm,
        [&](auto format) {
            constexpr uint32_t Psm = decltype(format)::value;
            walkRow<Psm>(bp, bw, x, y, count, RowReader<Psm>{vram, dst});
            return true;
        },
        [] { return false; });
}

} // namespace nxr
