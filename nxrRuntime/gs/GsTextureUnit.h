#pragma once

// The CPU backend's texture unit: texel fetches with the wrap modes, palette lookups in the CLUT
// buffer, TEXA, point and bilinear sampling and the four texture functions. A GsTextureUnit is set
// up once per primitive from its registers; its per-texel work is one indirect call to the fetch
// of the texture's format, chosen at setup. Colours are RGBA words: R in bits 0-7, A in 24-31.

#include <cstdint>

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
inline int32_t gsWrapCoordinate(uint32_t mode, int32_t coord, int32_t size, int32_t min, int32_t max) {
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

// The texture function TFX with TCC: vertex colour `vertex`, texel `texel`.
uint32_t gsApplyTextureFunction(uint32_t tcc, uint32_t tfx, uint32_t vertex, uint32_t texel);

// Loads the palette that `tex0` names into `clut` (CBP0/CBP1 and CLD are the caller's); reads go
// through `cache`. Changes nothing for a CPSM the unit cannot load.
void gsLoadClutEntries(uint16_t* clut, GsPageCache* cache, const uint8_t* vram, const GSTex0& tex0,
                       const GSTexClut& texClut);

class GsTextureUnit;
using GsTexelFetch = uint32_t (*)(const GsTextureUnit& unit, uint32_t u, uint32_t v);

class GsTextureUnit {
public:
    // The texture of `prim`'s context; `cache` is the backend's page cache, known to be current.
    GsTextureUnit(const GSPrimitive& prim, const uint8_t* vram, GsPageCache* cache, const uint16_t* clut);

    // The converted texel at integer coordinates, wrapped.
    uint32_t fetchTexel(int32_t u, int32_t v) const {
        const int32_t wu = gsWrapCoordinate(wms_, u, width_, minU_, maxU_);
        const int32_t wv = gsWrapCoordinate(wmt_, v, height_, minV_, maxV_);
        return fetch_(*this, static_cast<uint32_t>(wu), static_cast<uint32_t>(wv));
    }
    // The texel for STQ (FST 0) or UV (FST 1, 4 fraction bits) coordinates, point or bilinear.
    uint32_t sampleTexture(float s, float t, float q, uint16_t u, uint16_t v) const;
    // Sampling at a texel-space position (u, v), texel centres at +0.5.
    uint32_t sampleAt(float u, float v) const;

    const uint8_t* vram() const { return vram_; }
    GsPageCache* cache() const { return cache_; }
    const uint16_t* clut() const { return clut_; }
    uint32_t tbp() const { return tbp_; }
    uint32_t tbw() const { return tbw_; }
    const GSTex0& tex0() const { return tex0_; }
    const GsTexa& texa() const { return texa_; }

private:
    GsTexelFetch fetch_;
    const uint8_t* vram_;
    GsPageCache* cache_;
    const uint16_t* clut_;
    GSTex0 tex0_;
    GsTexa texa_;
    uint32_t tbp_, tbw_;
    int32_t width_, height_;
    uint32_t wms_, wmt_;
    int32_t minU_, maxU_, minV_, maxV_;
    bool fst_, linear_;
};

} // namespace nxr
