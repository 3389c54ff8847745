#pragma once

// The per-pixel half of drawing: scissor, fog, alpha test with its fail modes, destination alpha
// test, depth test, blending, FBA, the frame and depth masks and the store. Everything the registers
// decide is decoded once per primitive into a GsPixelPipeline; drawPixel then costs a few compares
// and the frame and depth accesses through the per-format tables.

#include <cstdint>

#include "nxrRuntime/gs/GS.h"
#include "nxrRuntime/gs/GsLocalMemory.h"
#include "nxrRuntime/gs/GsTextureUnit.h"

namespace nxr {

// Colour of a pixel on its way through the pipeline.
struct GsColour {
    int32_t r, g, b, a;
};

// What the alpha test leaves of a pixel.
struct GsPixelWrites {
    bool rgb, alpha, z, keepDestAlpha;
};

struct GsPixelPipeline {
    // Decodes `prim`'s registers; `readers` and `writers` are the backend's per-format tables.
    GsPixelPipeline(const GSPrimitive& prim, uint8_t* vram, const GsPixelReader* readers,
                    const GsPixelWriter* writers);

    uint8_t* vram;
    GsPixelReader readFrame, readDepth;
    GsPixelWriter writeFrame, writeDepth;
    uint32_t frameBase, depthBase, bufferWidth;
    int32_t scissorX0, scissorX1, scissorY0, scissorY1;
    uint32_t framePsm;
    bool frame16, frame24;
    bool fog;
    int32_t fogR, fogG, fogB;
    bool alphaTest;
    uint32_t alphaFunc, alphaRef, alphaFail;
    uint32_t dateBit; // the frame bit the destination alpha test reads; 0 when it does not apply
    uint32_t datm;
    bool depthTested; // false when the test passes every pixel
    uint32_t depthFunc;
    bool abe; // the primitive's ABE, which also asks for the destination
    bool pabe;
    uint32_t blendA, blendB, blendC, blendD;
    int32_t blendFix;
    bool colourClamp;
    bool fba;
    uint32_t fbmsk;
    bool zmsk;

    bool inScissor(int32_t x, int32_t y) const {
        return x >= scissorX0 && x <= scissorX1 && y >= scissorY0 && y <= scissorY1;
    }
    GsPixelWrites alphaTestWrites(int32_t a) const;
    // The word the frame gets for colour `c` over the stored pixel `dest` (as read, packed).
    uint32_t frameValue(GsColour c, uint32_t destColour, bool keepDestAlpha, bool writeAlpha) const;
    // The stored frame pixel as a colour word.
    uint32_t destColour(uint32_t stored) const;
    GsColour applyFog(GsColour c, uint32_t f) const {
        if (fog) {
            const int32_t k = static_cast<int32_t>(f);
            c.r = ((fogR * (255 - k) >> 8) + (c.r * k >> 8)) & 0xFF;
            c.g = ((fogG * (255 - k) >> 8) + (c.g * k >> 8)) & 0xFF;
            c.b = ((fogB * (255 - k) >> 8) + (c.b * k >> 8)) & 0xFF;
        }
        return c;
    }
    [[gnu::always_inline]] bool depthPasses(int32_t x, int32_t y, uint32_t z) const {
        if (!depthTested) {
            return true;
        }
        switch (depthFunc) {
            case 0:
                return false;
            case 1:
                return true;
            case 2:
                return z >= readDepth(vram, depthBase, bufferWidth, x, y);
            default:
                return z > readDepth(vram, depthBase, bufferWidth, x, y);
        }
    }

    // One pixel through the whole pipeline; false when nothing was stored.
    [[gnu::always_inline]] bool drawPixel(int32_t x, int32_t y, uint32_t z, GsColour c, uint32_t f) const {
        if (!inScissor(x, y)) {
            return false;
        }
        c = applyFog(c, f);
        const GsPixelWrites w = alphaTestWrites(c.a);
        if (!(w.rgb || w.alpha || w.z)) {
            return false;
        }
        const bool frameWrite = w.rgb || w.alpha;
        uint32_t stored = 0;
        if (dateBit != 0 || (frameWrite && (w.keepDestAlpha || abe || fbmsk != 0))) {
            stored = readFrame(vram, frameBase, bufferWidth, x, y);
        }
        if (dateBit != 0 && ((stored & dateBit) != 0) != (datm != 0)) {
            return false;
        }
        if (!depthPasses(x, y, z)) {
            return false;
        }
        if (frameWrite) {
            writeFrame(vram, frameBase, bufferWidth, x, y,
                       frameValue(c, destColour(stored), w.keepDestAlpha, w.alpha));
        }
        if (w.z && !zmsk) {
            writeDepth(vram, depthBase, bufferWidth, x, y, z);
        }
        return true;
    }
};

// Blend of one channel: ((a - b) * alpha >> 7) + d, clamped to a byte or wrapped into one.
inline int32_t gsBlendChannel(int32_t a, int32_t b, int32_t alpha, int32_t d, bool clamp) {
    const int32_t v = ((a - b) * alpha >> 7) + d;
    if (!clamp) {
        return v & 0xFF;
    }
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// A colour word in a 16-bit frame: the top five bits of each channel and bit 7 of alpha.
inline uint32_t gsPack16(uint32_t value) {
    return ((value >> 3) & 0x1F) | ((value >> 6) & 0x3E0) | ((value >> 9) & 0x7C00) |
           ((value >> 16) & 0x8000);
}

// ATST against AREF.
inline bool gsAlphaPasses(uint32_t func, int32_t a, int32_t ref) {
    switch (func) {
        case 0:
            return false;
        case 1:
            return true;
        case 2:
            return a < ref;
        case 3:
            return a <= ref;
        case 4:
            return a == ref;
        case 5:
            return a >= ref;
        case 6:
            return a > ref;
        default:
            return a != ref;
    }
}

inline GsPixelWrites GsPixelPipeline::alphaTestWrites(int32_t a) const {
    if (!alphaTest || gsAlphaPasses(alphaFunc, a, static_cast<int32_t>(alphaRef))) {
        return {true, true, true, false};
    }
    switch (alphaFail) {
        case 0:
            return {false, false, false, false};
        case 1:
            return {true, true, false, false};
        case 2:
            return {false, false, true, false};
        default:
            // RGB only: a 32-bit frame keeps its stored alpha; smaller ones store the whole pixel.
            return framePsm == kPsmCT32 ? GsPixelWrites{true, false, false, true}
                                        : GsPixelWrites{true, true, false, false};
    }
}

inline uint32_t GsPixelPipeline::destColour(uint32_t stored) const {
    if (frame16) {
        return gsExpand16(stored);
    }
    if (frame24) {
        return (stored & 0x00FFFFFF) | 0x80000000u;
    }
    return stored;
}

[[gnu::always_inline]] inline uint32_t
GsPixelPipeline::frameValue(GsColour c, uint32_t dest, bool keepDestAlpha, bool writeAlpha) const {
    if (abe && (!pabe || c.a >= 128)) {
        const int32_t cd[3] = {static_cast<int32_t>(dest & 0xFF), static_cast<int32_t>((dest >> 8) & 0xFF),
                               static_cast<int32_t>((dest >> 16) & 0xFF)};
        const int32_t cs[3] = {c.r, c.g, c.b};
        const int32_t alpha = blendC == 0 ? c.a : blendC == 1 ? static_cast<int32_t>(dest >> 24) : blendFix;
        auto operand = [&](uint32_t select, int i) { return select == 0 ? cs[i] : select == 1 ? cd[i] : 0; };
        int32_t out[3];
        for (int i = 0; i < 3; ++i) {
            out[i] = gsBlendChannel(operand(blendA, i), operand(blendB, i), alpha, operand(blendD, i),
                                    colourClamp);
        }
        c.r = out[0];
        c.g = out[1];
        c.b = out[2];
    }
    uint32_t a = static_cast<uint32_t>(c.a) & 0xFF;
    if (writeAlpha && fba && !frame24) {
        a |= 0x80;
    }
    uint32_t value = static_cast<uint32_t>(c.r) | static_cast<uint32_t>(c.g) << 8 |
                     static_cast<uint32_t>(c.b) << 16 | a << 24;
    if (fbmsk != 0) {
        value = (value & ~fbmsk) | (dest & fbmsk);
    }
    if (keepDestAlpha) {
        value = (value & 0x00FFFFFF) | (dest & 0xFF000000u);
    }
    return frame16 ? gsPack16(value) : value;
}

} // namespace nxr
