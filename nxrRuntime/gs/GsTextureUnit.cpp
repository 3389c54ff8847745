// The texture unit: TEXA, palette lookups and loads, and its setup from a primitive.

#include "nxrRuntime/gs/GsTextureUnit.h"

#include <algorithm>
#include <cmath>

namespace nxr {
namespace {

uint32_t withAlpha(uint32_t colour, uint32_t alpha) {
    return (colour & 0x00FFFFFF) | alpha << 24;
}

// Gives each format's readTexel the plain function signature that GsTexelFetch needs.
template <uint32_t Psm>
uint32_t fetchAs(const GsTextureUnit& unit, uint32_t u, uint32_t v) {
    return unit.readTexel<Psm>(u, v);
}

// Doubles as a marker: the constructor compares fetch_ with this address to set decodable_.
uint32_t fetchUndecodable(const GsTextureUnit&, uint32_t, uint32_t) {
    return kGsUndecodableTexel;
}

} // namespace

// Expects 16-bit colours already widened by gsExpand16, so that their alpha bit sits in bit 31.
// Formats other than CT16, CT16S and CT24 come back unchanged.
uint32_t gsApplyTexa(uint32_t psm, uint32_t colour, const GsTexa& texa) {
    const bool sixteen = psm == kPsmCT16 || psm == kPsmCT16S;
    if (!sixteen && psm != kPsmCT24) {
        return colour;
    }
    if (sixteen && (colour & 0x80000000u)) {
        return withAlpha(colour, texa.ta1);
    }
    // AEM makes only black with a clear alpha bit transparent: with it set, a stored 0x0000 gets
    // alpha 0, while 0x8000 has already taken TA1 above.
    const bool black = (colour & 0x00FFFFFF) == 0;
    return withAlpha(colour, texa.aem && black ? 0 : texa.ta0);
}

uint32_t gsLookupClut(const uint16_t* clut, uint32_t index, uint32_t cpsm, uint32_t csm, uint32_t csa,
                      uint32_t psm, const GsTexa& texa) {
    const bool fourBit = gsIsFourBitTexture(psm);
    const uint32_t i = index & (fourBit ? 0xF : 0xFF);
    if (gsIsSixteenBitClut(cpsm)) {
        // Wraps over all 512 slots: CSA 31 with index 255 gives 751, which lands in slot 239.
        const uint32_t slot = (i + (csa & 31) * 16) & 511;
        return gsApplyTexa(cpsm, gsExpand16(clut[slot]), texa);
    }
    if (!gsIsThirtyTwoBitClut(cpsm)) {
        return kGsUndecodableTexel;
    }
    uint32_t slot = (i + (csa & 15) * 16) & 255;
    // Here the row of 16 saturates instead of wrapping, and the low four bits survive: CSA 8 with
    // index 0x95 gives min(128 + 144, 240) | 5 = slot 245.
    if (csm == 0 && !fourBit) {
        slot = std::min<uint32_t>((csa & 15) * 16 + (i & 0xF0), 0xF0) | (i & 0xF);
    }
    const uint32_t colour = clut[slot] | uint32_t{clut[slot + 256]} << 16;
    return cpsm == kPsmCT32 ? colour : gsApplyTexa(kPsmCT24, colour & 0x00FFFFFF, texa);
}

// Stores palette values raw; expansion and TEXA wait until gsLookupClut, so a later TEXA change
// needs no reload.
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
    // With CSA 8 an in-place load reads entries 128-255 into slots 128-255 and leaves the slots
    // below as they were.
    const uint32_t first = inPlace ? offset : 0;
    const uint32_t last = inPlace ? 256 : count;
    const uint32_t width = tex0.csm == 0 ? 1 : std::max<uint32_t>(texClut.cbw, 1);
    for (uint32_t i = first; i < last; ++i) {
        uint32_t x, y;
        if (tex0.csm == 0) {
            // CSM1 stores entries 8-15 of every 32 after entries 16-23.
            const uint32_t j = ((i >> 1) & 8) | ((i & 8) << 1) | (i & ~0x18u);
            // j is i with bits 3 and 4 swapped, laid out 16 to a row: entry 8 is read from (0, 1)
            // and entry 16 from (8, 0).
            x = j & 15;
            y = j >> 4;
        } else {
            // CSM2 keeps the palette in one pixel row, with COU counting steps of 16 pixels: COU 2
            // starts at x = 32.
            x = texClut.cou * 16u + i;
            y = texClut.cov;
        }
        const uint32_t value = readPixelPaged(cache, vram, cpsm, tex0.cbp, width, x, y);
        const uint32_t slot = inPlace ? i : (i + offset) & mask;
        clut[slot] = static_cast<uint16_t>(value);
        if (wide) {
            // A wide load keeps slot at 255 or less, so the high half stays inside the 512-slot
            // buffer.
            clut[slot + 256] = static_cast<uint16_t>(value >> 16);
        }
    }
}

// Keeps the vram and clut pointers without copying what they point to, so both must outlive the
// unit; TEX0 is copied.
GsTextureUnit::GsTextureUnit(const GSPrimitive& prim, const uint8_t* vram, const uint16_t* clut)
    : vram_(vram), clut_(clut), tex0_(prim.context.tex0) {
    texa_ = {prim.ta0, prim.aem, prim.ta1};
    tbp_ = tex0_.tbp0;
    tbw_ = tex0_.tbw;
    // A size of at least 1 keeps size - 1, the repeat mask and clamp limit, from going negative.
    width_ = std::max<int32_t>(prim.texWidth, 1);
    height_ = std::max<int32_t>(prim.texHeight, 1);
    const uint64_t clamp = prim.context.clamp;
    wms_ = clamp & 3;
    wmt_ = (clamp >> 2) & 3;
    minU_ = static_cast<int32_t>((clamp >> 4) & 0x3FF);
    maxU_ = static_cast<int32_t>((clamp >> 14) & 0x3FF);
    minV_ = static_cast<int32_t>((clamp >> 24) & 0x3FF);
    maxV_ = static_cast<int32_t>((clamp >> 34) & 0x3FF);
    switch (wms_) {
        case kGsWrapRepeat:
        case kGsWrapClamp:
            identityLowU_ = 0;
            identityHighU_ = width_ - 1;
            break;
        case kGsWrapRegionClamp:
            identityLowU_ = minU_;
            identityHighU_ = maxU_;
            break;
        default:
            // Region repeat combines bits as (coord & min) | max, so no range is assumed to map to
            // itself; low above high sends every U through wrapU.
            identityLowU_ = 1;
            identityHighU_ = 0;
            break;
    }
    fst_ = prim.attributes.fst != 0;
    linear_ = prim.linearFilter != 0;
    fetch_ = gsWithFormat(
        tex0_.psm, [](auto format) -> GsTexelFetch { return fetchAs<decltype(format)::value>; },
        []() -> GsTexelFetch { return fetchUndecodable; });
    // Without a loadable CPSM each lookup would give the undecodable colour anyway; choosing that
    // fetch here lets decodable() report it before any texel is read.
    if (gsIsPalettised(tex0_.psm) && !gsIsThirtyTwoBitClut(tex0_.cpsm) && !gsIsSixteenBitClut(tex0_.cpsm)) {
        fetch_ = fetchUndecodable;
    }
    decodable_ = fetch_ != fetchUndecodable;
}

uint32_t GsTextureUnit::sampleTexture(float s, float t, float q, uint16_t u, uint16_t v) const {
    if (fst_) {
        // UV carries four fraction bits, so u = 24 becomes 1.5, the centre of texel 1.
        return sampleAt(u * 0.0625f, v * 0.0625f);
    }
    // The divide by q happens per call, and a q within 1e-8 of zero counts as 1.
    return sampleAt(texelU(s, q), texelV(t, q));
}

} // namespace nxr
