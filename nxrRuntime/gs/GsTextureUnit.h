#pragma once

// The CPU backend's texture unit: texel fetches with the wrap modes, palette lookups in the CLUT
// buffer, TEXA, point and bilinear sampling and the four texture functions. A GsTextureUnit is set
// up once per primitive from its registers; a texel costs one indirect call to the fetch of the
// texture's format chosen at setup, or none in loops that pick the format once (readTexel). Colours are
// RGBA words: R in bits 0-7, A in 24-31.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <emmintrin.h>

#include "nxrRuntime/gs/GS.h"
#include "nxrRuntime/gs/GsLocalMemory.h"

namespace nxr {

// Slots of the CLUT buffer: a 16-bit palette uses all 512, a 32-bit one keeps each entry's low
// half in slot k and its high half in slot k + 256.
inline constexpr uint32_t kGsClutSlots = 512;

// The colour of texels the unit cannot decode: opaque magenta.
inline constexpr uint32_t kGsUndecodableTexel = 0xFFFF00FF;

struct GsTexa {
    uint8_t ta0 = 0;
    uint8_t aem = 0;
    uint8_t ta1 = 0;
};

enum GsWrapMode : uint8_t {
    kGsWrapRepeat = 0,
    kGsWrapClamp = 1,
    kGsWrapRegionClamp = 2,
    kGsWrapRegionRepeat = 3
};

// One texel coordinate wrapped into the texture (size a power of two).
[[gnu::always_inline]] inline int32_t gsWrapCoordinate(uint32_t mode, int32_t coord, int32_t size,
                                                       int32_t min, int32_t max) {
    switch (mode & 3) {
        case kGsWrapRepeat:
            return coord & (size - 1);
        case kGsWrapClamp:
            return coord < 0 ? 0 : (coord > size - 1 ? size - 1 : coord);
        case kGsWrapRegionClamp: {
            const int32_t low = coord < min ? min : coord;
            return low > max ? max : low;
        }
        default:
            return (coord & min) | max;
    }
}

inline bool gsIsPalettised(uint32_t psm) {
    return psm == kPsmT8 || psm == kPsmT8H || psm == kPsmT4 || psm == kPsmT4HL || psm == kPsmT4HH;
}
inline bool gsIsFourBitTexture(uint32_t psm) {
    return psm == kPsmT4 || psm == kPsmT4HL || psm == kPsmT4HH;
}
inline bool gsIsThirtyTwoBitClut(uint32_t cpsm) {
    return cpsm == kPsmCT32 || cpsm == kPsmCT24;
}
inline bool gsIsSixteenBitClut(uint32_t cpsm) {
    return cpsm == kPsmCT16 || cpsm == kPsmCT16S;
}

// A 16-bit colour widened: five bits a channel in the top of each byte, bit 15 to bit 31.
inline uint32_t gsExpand16(uint32_t value) {
    return (value & 0x1F) << 3 | ((value >> 5) & 0x1F) << 11 | ((value >> 10) & 0x1F) << 19 |
           (value & 0x8000) << 16;
}

// TEXA's alpha for the formats that have no full alpha of their own.
uint32_t gsApplyTexa(uint32_t psm, uint32_t colour, const GsTexa& texa);

// Palette entry `index` of a texture in format `psm` under the CLUT fields of TEX0.
uint32_t gsLookupClut(const uint16_t* clut, uint32_t index, uint32_t cpsm, uint32_t csm, uint32_t csa,
                      uint32_t psm, const GsTexa& texa);

// The texture function TFX with TCC: vertex colour `vertex`, texel `texel`. The colour channels
// are worked on together: a product of two bytes fits 16 bits, and the pack saturates at 255.
inline uint32_t gsApplyTextureFunction(uint32_t tcc, uint32_t tfx, uint32_t vertex, uint32_t texel) {
    const uint32_t va = vertex >> 24, ta = texel >> 24;
    uint32_t out = texel & 0x00FFFFFF;
    if ((tfx & 3) != 1) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i cv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(vertex)), zero);
        const __m128i ct = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(texel)), zero);
        __m128i c = _mm_srli_epi16(_mm_mullo_epi16(ct, cv), 7);
        if (tfx & 2) {
            c = _mm_add_epi16(c, _mm_set1_epi16(static_cast<int16_t>(va)));
        }
        out = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(c, c))) & 0x00FFFFFF;
    }
    uint32_t alpha = va;
    if (tcc & 1) {
        switch (tfx & 3) {
            case 0:
                alpha = std::min<uint32_t>(ta * va >> 7, 255);
                break;
            case 2:
                alpha = std::min<uint32_t>(va + ta, 255);
                break;
            default:
                alpha = ta;
                break;
        }
    }
    return out | alpha << 24;
}

// Loads the palette that `tex0` names into `clut` (CBP0/CBP1 and CLD are the caller's); reads go
// through `cache`. Changes nothing for a CPSM the unit cannot load.
void gsLoadClutEntries(uint16_t* clut, GsPageCache* cache, const uint8_t* vram, const GSTex0& tex0,
                       const GSTexClut& texClut);

namespace gs_texture_detail {

// A float texel position as an integer, saturated so that wild coordinates stay defined.
inline int32_t texelInt(float value) {
    constexpr float kLimit = 1 << 30;
    if (!(value > -kLimit)) {
        return value != value ? 0 : -(1 << 30);
    }
    return value < kLimit ? static_cast<int32_t>(value) : (1 << 30);
}

// floor() as an integer, saturated like texelInt.
inline int32_t floorInt(float value) {
    const int32_t whole = texelInt(value);
    return static_cast<float>(whole) > value ? whole - 1 : whole;
}

// The four channels of a colour word as floats.
inline __m128 channels(uint32_t colour) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int32_t>(colour));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}

// top = c00 + (c10 - c00) fu, bottom likewise, then top + (bottom - top) fv, each channel rounded
// with halves away from zero and clamped to a byte: the four channels at once, each step the same
// single-precision operation a channel on its own would take.
// The same on colours already widened by channels().
[[gnu::always_inline]] inline uint32_t blendChannels(__m128 a, __m128 b, __m128 c, __m128 d, float fu,
                                                     float fv) {
    const __m128 wu = _mm_set1_ps(fu), wv = _mm_set1_ps(fv);
    const __m128 top = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), wu));
    const __m128 bottom = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(d, c), wu));
    __m128 value = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), wv));
    value = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f)); // also drops NaN to 0
    const __m128i whole = _mm_cvttps_epi32(value);
    const __m128 fraction = _mm_sub_ps(value, _mm_cvtepi32_ps(whole));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    const __m128i rounded = _mm_sub_epi32(whole, up); // up is -1 where the half rounds up
    const __m128i halves = _mm_packs_epi32(rounded, rounded);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(halves, halves)));
}

[[gnu::always_inline]] inline uint32_t blendBilinear(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11,
                                                     float fu, float fv) {
    return blendChannels(channels(c00), channels(c10), channels(c01), channels(c11), fu, fv);
}

// Texel positions in sixteenths of a texel, as UV coordinates give them (FST sprites): the weights
// of a bilinear blend are then sixteenths too, and every step of blendChannels is exact in single
// precision (a product of a byte difference and a sixteenth, a sum of such, a product of that and a
// sixteenth all fit the significand). So integers give the same bytes: with a column blended
// vertically as 16 top + (bottom - top) jv, a pixel is (16 - ju) left + ju right, rounded from
// 256ths with halves up.

// A texel's four channels as 16-bit lanes in the low half.
[[gnu::always_inline]] inline __m128i widenTexel(uint32_t colour) {
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(colour)), _mm_setzero_si128());
}

// (16 - j) a + j b on the 16-bit lanes of a and b (at most 255 each, or 4080 when both are already
// sixteenfold), as 32-bit lanes.
[[gnu::always_inline]] inline __m128i weighSixteenths(__m128i a, __m128i b, uint32_t j) {
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(j << 16 | (16 - j)));
    return _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights);
}

// 32-bit lanes of 256ths rounded to bytes, halves up.
[[gnu::always_inline]] inline uint32_t roundSixteenthsSquared(__m128i value) {
    const __m128i whole = _mm_srli_epi32(_mm_add_epi32(value, _mm_set1_epi32(128)), 8);
    const __m128i halves = _mm_packs_epi32(whole, whole);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(halves, halves)));
}

// A column blended vertically: 16 top + (bottom - top) jv as 16-bit lanes in the low half.
[[gnu::always_inline]] inline __m128i blendColumn(uint32_t top, uint32_t bottom, uint32_t jv) {
    const __m128i sum = weighSixteenths(widenTexel(top), widenTexel(bottom), jv);
    return _mm_packs_epi32(sum, sum);
}

// The pixel between two vertically blended columns.
[[gnu::always_inline]] inline uint32_t blendColumns(__m128i left, __m128i right, uint32_t ju) {
    return roundSixteenthsSquared(weighSixteenths(left, right, ju));
}

} // namespace gs_texture_detail

class GsTextureUnit;
using GsTexelFetch = uint32_t (*)(const GsTextureUnit& unit, uint32_t u, uint32_t v);

// One row v of a buffer in format Psm (texels or frame pixels): the row's page and its place in the
// swizzle table are worked out once, so that a pixel costs a table load and its memory access.
template <uint32_t Psm>
class GsBufferRow {
public:
    GsBufferRow(const uint8_t* vram, uint32_t bp, uint32_t bw, uint32_t v)
        : vram_(const_cast<uint8_t*>(vram)) {
        const uint32_t pagesPerRow = kGeometry.pageWidth == 128 ? bw / 2 : bw;
        rowIndex_ = (bp / kGsBlocksPerPage + pagesPerRow * (v / kGeometry.pageHeight)) * kPageElements;
        entries_ =
            gsSwizzleTables + kGeometry.tableOffset +
            ((bp % kGsBlocksPerPage) * kGeometry.pageHeight + v % kGeometry.pageHeight) * kGeometry.pageWidth;
    }
    // What gsReadPixel<Psm> reads at (u, v).
    uint32_t read(uint32_t u) const {
        const uint32_t i = index(u);
        return gs_detail::loadPixel<Psm>(vram_ + gsElementAddress<kLayout>(i), i);
    }
    // What gsWritePixel<Psm> stores at (u, v); only for a row made on writable memory.
    void write(uint32_t u, uint32_t value) const {
        const uint32_t i = index(u);
        gs_detail::storePixel<Psm>(vram_ + gsElementAddress<kLayout>(i), i, value);
    }

private:
    static constexpr GsLayout kLayout = gsFormat(Psm).layout;
    static constexpr GsLayoutGeometry kGeometry = gsLayoutGeometry(kLayout);
    static constexpr uint32_t kPageElements = kGeometry.pageWidth * kGeometry.pageHeight;
    uint32_t index(uint32_t u) const {
        return rowIndex_ + (u / kGeometry.pageWidth) * kPageElements + entries_[u % kGeometry.pageWidth];
    }
    uint8_t* vram_;
    const uint16_t* entries_;
    uint32_t rowIndex_;
};

// Texels are read straight from local memory, so a texture always shows what was last stored.
class GsTextureUnit {
public:
    // The texture of `prim`'s context.
    GsTextureUnit(const GSPrimitive& prim, const uint8_t* vram, const uint16_t* clut);

    // The converted texel at integer coordinates, wrapped.
    uint32_t fetchTexel(int32_t u, int32_t v) const { return readWrapped(wrapU(u), wrapV(v)); }
    // The converted texel at coordinates already wrapped.
    uint32_t readWrapped(uint32_t u, uint32_t v) const { return fetch_(*this, u, v); }
    // The texel for STQ (FST 0) or UV (FST 1, 4 fraction bits) coordinates, point or bilinear.
    uint32_t sampleTexture(float s, float t, float q, uint16_t u, uint16_t v) const;
    // Sampling at a texel-space position (u, v), texel centres at +0.5.
    uint32_t sampleAt(float u, float v) const {
        return sampleWith(u, v, [this](uint32_t wu, uint32_t wv) { return readWrapped(wu, wv); });
    }
    // The same with `read(u, v)` giving the texels at wrapped coordinates, for loops that pick the
    // format once (readTexel<Psm>).
    template <class Read>
    uint32_t sampleWith(float u, float v, Read&& read) const {
        using namespace gs_texture_detail;
        if (!linear_) {
            return read(wrapU(texelInt(u)), wrapV(texelInt(v)));
        }
        const int32_t iu = floorInt(u - 0.5f), iv = floorInt(v - 0.5f);
        const float fu = (u - 0.5f) - static_cast<float>(iu), fv = (v - 0.5f) - static_cast<float>(iv);
        const uint32_t u0 = wrapU(iu), u1 = wrapU(iu + 1), v0 = wrapV(iv), v1 = wrapV(iv + 1);
        return blendBilinear(read(u0, v0), read(u1, v0), read(u0, v1), read(u1, v1), fu, fv);
    }
    // Texel-space position of STQ coordinates.
    float texelU(float s, float q) const { return (1.0f / nonZeroQ(q)) * s * static_cast<float>(width_); }
    float texelV(float t, float q) const { return (1.0f / nonZeroQ(q)) * t * static_cast<float>(height_); }

    // The converted texel at wrapped coordinates, in format Psm.
    template <uint32_t Psm>
    uint32_t readTexel(uint32_t u, uint32_t v) const {
        return convertTexel<Psm>(gsReadPixelPaged<Psm>(nullptr, vram_, tbp_, tbw_, u, v));
    }
    // A texel as stored in format Psm, converted to a colour word.
    template <uint32_t Psm>
    uint32_t convertTexel(uint32_t value) const {
        if constexpr (Psm == kPsmCT32 || Psm == kPsmZ32 || Psm == kPsmZ24) {
            return value;
        } else if constexpr (Psm == kPsmCT24) {
            return gsApplyTexa(Psm, value, texa_);
        } else if constexpr (Psm == kPsmCT16 || Psm == kPsmCT16S) {
            return gsApplyTexa(Psm, gsExpand16(value), texa_);
        } else if constexpr (Psm == kPsmZ16 || Psm == kPsmZ16S) {
            return gsExpand16(value);
        } else {
            return gsLookupClut(clut_, value & 0xFF, tex0_.cpsm, tex0_.csm, tex0_.csa, Psm, texa_);
        }
    }
    // False when every texel is the undecodable colour.
    bool decodable() const { return decodable_; }
    uint32_t psm() const { return tex0_.psm; }

    // Samples `count` texels of one row at V position `v` and the U positions posU(0), posU(1), ...
    // and hands each to out(i, texel), with the results of sampleWith. `row(v)` gives the texels of
    // a wrapped row v as row.read(u) for wrapped u. V is wrapped once for the row, and U only where
    // it leaves the range that wraps to itself. With `reuse`, texels fetched for one position serve
    // the next ones that need them again; the caller allows it only when nothing stored during the
    // row can change a texel.
    template <class MakeRow, class PosU, class Out>
    [[gnu::always_inline]] void sampleRow(float v, int32_t count, bool reuse, MakeRow&& row, PosU&& posU,
                                          Out&& out) const {
        using namespace gs_texture_detail;
        const auto wrapped = [this](int32_t u) {
            return u >= identityLowU_ && u <= identityHighU_ ? static_cast<uint32_t>(u) : wrapU(u);
        };
        if (!linear_) {
            const auto texels = row(wrapV(texelInt(v)));
            for (int32_t i = 0; i < count; ++i) {
                out(i, texels.read(wrapped(texelInt(posU(i)))));
            }
            return;
        }
        const int32_t iv = floorInt(v - 0.5f);
        const float fv = (v - 0.5f) - static_cast<float>(iv);
        const auto top = row(wrapV(iv)), bottom = row(wrapV(iv + 1));
        // The four texels as blendChannels takes them.
        uint32_t lastU0 = 0, lastU1 = 0;
        __m128 c00 = _mm_setzero_ps(), c10 = c00, c01 = c00, c11 = c00;
        bool held = false;
        for (int32_t i = 0; i < count; ++i) {
            const float u = posU(i);
            const int32_t iu = floorInt(u - 0.5f);
            const float fu = (u - 0.5f) - static_cast<float>(iu);
            const uint32_t u0 = wrapped(iu), u1 = wrapped(iu + 1);
            if (!(held && u0 == lastU0 && u1 == lastU1)) {
                if (held && u0 == lastU1) {
                    c00 = c10;
                    c01 = c11;
                } else {
                    c00 = channels(top.read(u0));
                    c01 = channels(bottom.read(u0));
                }
                c10 = channels(top.read(u1));
                c11 = channels(bottom.read(u1));
                lastU0 = u0;
                lastU1 = u1;
                held = reuse;
            }
            out(i, blendChannels(c00, c10, c01, c11, fu, fv));
        }
    }

    // sampleRow for positions given in sixteenths of a texel: v16 and u16[i] are the positions times
    // 16, as UV coordinates hold them; the results are those of sampleRow at the positions v16 / 16
    // and u16[i] / 16, with integer blends. u16 must be monotonic (a sprite's row is); with `reuse`,
    // each texel column of the row is blended vertically once.
    template <class MakeRow, class Out>
    [[gnu::always_inline]] void sampleRowSixteenths(uint32_t v16, const uint16_t* u16, int32_t count,
                                                    bool reuse, MakeRow&& row, Out&& out) const {
        using namespace gs_texture_detail;
        const auto wrapped = [this](int32_t u) {
            return u >= identityLowU_ && u <= identityHighU_ ? static_cast<uint32_t>(u) : wrapU(u);
        };
        if (!linear_) {
            const auto texels = row(wrapV(static_cast<int32_t>(v16 >> 4)));
            for (int32_t i = 0; i < count; ++i) {
                out(i, texels.read(wrapped(u16[i] >> 4)));
            }
            return;
        }
        const int32_t mv = static_cast<int32_t>(v16) - 8;
        const int32_t iv = mv >> 4;
        const uint32_t jv = static_cast<uint32_t>(mv) & 15;
        const auto top = row(wrapV(iv)), bottom = row(wrapV(iv + 1));
        if (reuse && count > 0) {
            const int32_t first = (u16[0] - 8) >> 4, last = (u16[count - 1] - 8) >> 4;
            const int32_t low = std::min(first, last), span = std::max(first, last) + 2 - low;
            if (span <= kColumnCacheSize && span <= 2 * count + 2) {
                alignas(16) uint64_t columns[kColumnCacheSize];
                for (int32_t c = 0; c < span; ++c) {
                    const uint32_t u = wrapped(low + c);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(columns + c),
                                     blendColumn(top.read(u), bottom.read(u), jv));
                }
                for (int32_t i = 0; i < count; ++i) {
                    const int32_t m = u16[i] - 8;
                    const uint64_t* at = columns + ((m >> 4) - low);
                    out(i, blendColumns(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 1)),
                                        static_cast<uint32_t>(m) & 15));
                }
                return;
            }
        }
        for (int32_t i = 0; i < count; ++i) {
            const int32_t m = u16[i] - 8;
            const uint32_t u0 = wrapped(m >> 4), u1 = wrapped((m >> 4) + 1);
            out(i,
                blendColumns(blendColumn(top.read(u0), bottom.read(u0), jv),
                             blendColumn(top.read(u1), bottom.read(u1), jv), static_cast<uint32_t>(m) & 15));
        }
    }

private:
    // Texel columns of one row that sampleRowSixteenths blends ahead.
    static constexpr int32_t kColumnCacheSize = 1026;
    static float nonZeroQ(float q) { return std::fabs(q) <= 1e-8f ? 1.0f : q; }
    [[gnu::always_inline]] uint32_t wrapU(int32_t u) const {
        return static_cast<uint32_t>(gsWrapCoordinate(wms_, u, width_, minU_, maxU_));
    }
    [[gnu::always_inline]] uint32_t wrapV(int32_t v) const {
        return static_cast<uint32_t>(gsWrapCoordinate(wmt_, v, height_, minV_, maxV_));
    }

    GsTexelFetch fetch_;
    const uint8_t* vram_;
    const uint16_t* clut_;
    GSTex0 tex0_;
    GsTexa texa_;
    uint32_t tbp_, tbw_;
    int32_t width_, height_;
    uint32_t wms_, wmt_;
    int32_t minU_, maxU_, minV_, maxV_;
    // The U coordinates that wrap to themselves (none when the low end is above the high one).
    int32_t identityLowU_, identityHighU_;
    bool fst_, linear_, decodable_;
};

} // namespace nxr
