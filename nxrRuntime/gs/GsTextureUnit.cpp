// The texture unit: palette loads, texel fetches per format, sampling and the texture functions.

#include "nxrRuntime/gs/GsTextureUnit.h"

#include <algorithm>
#include <cmath>

namespace nxr {
namespace {

uint32_t withAlpha(uint32_t colour, uint32_t alpha) {
    return (colour & 0x00FFFFFF) | alpha << 24;
}

uint32_t channel(uint32_t colour, int i) {
    return (colour >> (8 * i)) & 0xFF;
}

template <uint32_t Psm>
uint32_t fetchAs(const GsTextureUnit& unit, uint32_t u, uint32_t v) {
    const uint32_t value = gsReadPixelPaged<Psm>(unit.cache(), unit.vram(), unit.tbp(), unit.tbw(), u, v);
    if constexpr (Psm == kPsmCT32 || Psm == kPsmZ32 || Psm == kPsmZ24) {
        return value;
    } else if constexpr (Psm == kPsmCT24) {
        return gsApplyTexa(Psm, value, unit.texa());
    } else if constexpr (Psm == kPsmCT16 || Psm == kPsmCT16S) {
        return gsApplyTexa(Psm, gsExpand16(value), unit.texa());
    } else if constexpr (Psm == kPsmZ16 || Psm == kPsmZ16S) {
        return gsExpand16(value);
    } else {
        const GSTex0& t = unit.tex0();
        return gsLookupClut(unit.clut(), value & 0xFF, t.cpsm, t.csm, t.csa, Psm, unit.texa());
    }
}

uint32_t fetchUndecodable(const GsTextureUnit&, uint32_t, uint32_t) {
    return kGsUndecodableTexel;
}

// A float texel position as an integer, saturated so that wild coordinates stay defined.
int32_t texelInt(float value) {
    constexpr float kLimit = 1 << 30;
    if (!(value > -kLimit)) {
        return value != value ? 0 : -(1 << 30);
    }
    return value < kLimit ? static_cast<int32_t>(value) : (1 << 30);
}

// Halves away from zero, then into a byte.
uint32_t roundToByte(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    auto whole = static_cast<uint32_t>(std::min(value, 255.0f));
    if (value - static_cast<float>(whole) >= 0.5f) {
        ++whole;
    }
    return std::min<uint32_t>(whole, 255);
}

} // namespace

uint32_t gsApplyTexa(uint32_t psm, uint32_t colour, const GsTexa& texa) {
    const bool sixteen = psm == kPsmCT16 || psm == kPsmCT16S;
    if (!sixteen && psm != kPsmCT24) {
        return colour;
    }
    if (sixteen && (colour & 0x80000000u)) {
        return withAlpha(colour, texa.ta1);
    }
    const bool black = (colour & 0x00FFFFFF) == 0;
    return withAlpha(colour, texa.aem && black ? 0 : texa.ta0);
}

uint32_t gsLookupClut(const uint16_t* clut, uint32_t index, uint32_t cpsm, uint32_t csm, uint32_t csa,
                      uint32_t psm, const GsTexa& texa) {
    const bool fourBit = gsIsFourBitTexture(psm);
    const uint32_t i = index & (fourBit ? 0xF : 0xFF);
    if (gsIsSixteenBitClut(cpsm)) {
        const uint32_t slot = (i + (csa & 31) * 16) & 511;
        return gsApplyTexa(cpsm, gsExpand16(clut[slot]), texa);
    }
    if (!gsIsThirtyTwoBitClut(cpsm)) {
        return kGsUndecodableTexel;
    }
    uint32_t slot = (i + (csa & 15) * 16) & 255;
    if (csm == 0 && !fourBit) {
        slot = std::min<uint32_t>((csa & 15) * 16 + (i & 0xF0), 0xF0) | (i & 0xF);
    }
    const uint32_t colour = clut[slot] | uint32_t{clut[slot + 256]} << 16;
    return cpsm == kPsmCT32 ? colour : gsApplyTexa(kPsmCT24, colour & 0x00FFFFFF, texa);
}

uint32_t gsApplyTextureFunction(uint32_t tcc, uint32_t tfx, uint32_t vertex, uint32_t texel) {
    const uint32_t va = vertex >> 24, ta = texel >> 24;
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t cv = channel(vertex, i), ct = channel(texel, i);
        uint32_t c;
        switch (tfx & 3) {
            case 0:
                c = std::min<uint32_t>(ct * cv >> 7, 255);
                break;
            case 1:
                c = ct;
                break;
            default:
                c = std::min<uint32_t>((ct * cv >> 7) + va, 255);
                break;
        }
        out |= c << (8 * i);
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

void gsLoadClutEntries(uint16_t* clut, GsPageCache* cache, const uint8_t* vram, const GSTex0& tex0,
                       const GSTexClut& texClut) {
    const uint32_t cpsm = tex0.cpsm;
    const bool wide = gsIsThirtyTwoBitClut(cpsm);
    if (!wide && !gsIsSixteenBitClut(cpsm)) {
        return;
    }
    const bool fourBit = gsIsFourBitTexture(tex0.psm);
    const uint32_t count = fourBit ? 16 : 256;
    const uint32_t mask = wide ? 255 : 511;
    const uint32_t offset = (tex0.csa & (wide ? 15 : 31)) * 16;
    // A 32-bit palette of an 8-bit texture in CSM1 keeps its entries in their own slots, from the
    // offset on; every other load fills count slots from the offset, wrapping in the buffer.
    const bool inPlace = tex0.csm == 0 && wide && !fourBit;
    const uint32_t first = inPlace ? offset : 0;
    const uint32_t last = inPlace ? 256 : count;
    const uint32_t width = tex0.csm == 0 ? 1 : std::max<uint32_t>(texClut.cbw, 1);
    for (uint32_t i = first; i < last; ++i) {
        uint32_t x, y;
        if (tex0.csm == 0) {
            // CSM1 stores entries 8-15 of every 32 after entries 16-23.
            const uint32_t j = ((i >> 1) & 8) | ((i & 8) << 1) | (i & ~0x18u);
            x = j & 15;
            y = j >> 4;
        } else {
            x = texClut.cou * 16u + i;
            y = texClut.cov;
        }
        const uint32_t value = readPixelPaged(cache, vram, cpsm, tex0.cbp, width, x, y);
        const uint32_t slot = inPlace ? i : (i + offset) & mask;
        clut[slot] = static_cast<uint16_t>(value);
        if (wide) {
            clut[slot + 256] = static_cast<uint16_t>(value >> 16);
        }
    }
}

GsTextureUnit::GsTextureUnit(const GSPrimitive& prim, const uint8_t* vram, GsPageCache* cache,
                             const uint16_t* clut)
    : vram_(vram), cache_(cache), clut_(clut), tex0_(prim.context.tex0) {
    texa_ = {prim.ta0, prim.aem, prim.ta1};
    tbp_ = tex0_.tbp0;
    tbw_ = tex0_.tbw;
    width_ = std::max<int32_t>(prim.texWidth, 1);
    height_ = std::max<int32_t>(prim.texHeight, 1);
    const uint64_t clamp = prim.context.clamp;
    wms_ = clamp & 3;
    wmt_ = (clamp >> 2) & 3;
    minU_ = static_cast<int32_t>((clamp >> 4) & 0x3FF);
    maxU_ = static_cast<int32_t>((clamp >> 14) & 0x3FF);
    minV_ = static_cast<int32_t>((clamp >> 24) & 0x3FF);
    maxV_ = static_cast<int32_t>((clamp >> 34) & 0x3FF);
    fst_ = prim.attributes.fst != 0;
    linear_ = prim.linearFilter != 0;
    fetch_ = gsWithFormat(
        tex0_.psm, [](auto format) -> GsTexelFetch { return fetchAs<decltype(format)::value>; },
        []() -> GsTexelFetch { return fetchUndecodable; });
    if (gsIsPalettised(tex0_.psm) && !gsIsThirtyTwoBitClut(tex0_.cpsm) && !gsIsSixteenBitClut(tex0_.cpsm)) {
        fetch_ = fetchUndecodable;
    }
}

uint32_t GsTextureUnit::sampleTexture(float s, float t, float q, uint16_t u, uint16_t v) const {
    if (fst_) {
        return sampleAt(u * 0.0625f, v * 0.0625f);
    }
    const float qq = std::fabs(q) <= 1e-8f ? 1.0f : q;
    const float inverse = 1.0f / qq;
    return sampleAt(inverse * s * static_cast<float>(width_), inverse * t * static_cast<float>(height_));
}

uint32_t GsTextureUnit::sampleAt(float u, float v) const {
    if (!linear_) {
        return fetchTexel(texelInt(u), texelInt(v));
    }
    const float iuf = std::floor(u - 0.5f), ivf = std::floor(v - 0.5f);
    const float fu = (u - 0.5f) - iuf, fv = (v - 0.5f) - ivf;
    const int32_t iu = texelInt(iuf), iv = texelInt(ivf);
    const uint32_t c00 = fetchTexel(iu, iv), c10 = fetchTexel(iu + 1, iv);
    const uint32_t c01 = fetchTexel(iu, iv + 1), c11 = fetchTexel(iu + 1, iv + 1);
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const float a = static_cast<float>(channel(c00, i)), b = static_cast<float>(channel(c10, i));
        const float c = static_cast<float>(channel(c01, i)), d = static_cast<float>(channel(c11, i));
        const float top = a + (b - a) * fu;
        const float bottom = c + (d - c) * fu;
        out |= roundToByte(top + (bottom - top) * fv) << (8 * i);
    }
    return out;
}

} // namespace nxr
