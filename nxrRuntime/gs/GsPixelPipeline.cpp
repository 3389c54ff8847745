// Decoding a primitive's registers for the pixel pipeline, and its steps that do not fit inline.

#include "nxrRuntime/gs/GsPixelPipeline.h"

#include <algorithm>

#include "nxrRuntime/gs/GsTextureUnit.h"

namespace nxr {
namespace {

uint32_t field(uint64_t value, uint32_t at, uint32_t width) {
    return static_cast<uint32_t>((value >> at) & ((uint64_t{1} << width) - 1));
}

bool alphaPasses(uint32_t func, int32_t a, int32_t ref) {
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

} // namespace

GsPixelPipeline::GsPixelPipeline(const GSPrimitive& prim, uint8_t* vram, const GsPixelReader* readers,
                                 const GsPixelWriter* writers)
    : vram(vram) {
    const GSContextRegs& c = prim.context;
    framePsm = c.psm;
    frame16 = framePsm == kPsmCT16 || framePsm == kPsmCT16S;
    frame24 = framePsm == kPsmCT24;
    readFrame = readers[framePsm % kGsPsmTableSize];
    writeFrame = writers[framePsm % kGsPsmTableSize];
    readDepth = readers[c.zpsm % kGsPsmTableSize];
    writeDepth = writers[c.zpsm % kGsPsmTableSize];
    frameBase = c.fbp * kGsBlocksPerPage;
    depthBase = c.zbp * kGsBlocksPerPage;
    bufferWidth = std::max<uint32_t>(c.fbw, 1);
    scissorX0 = c.scissorX0;
    scissorX1 = c.scissorX1;
    scissorY0 = c.scissorY0;
    scissorY1 = c.scissorY1;
    fog = prim.attributes.fge != 0;
    fogR = prim.fogColR;
    fogG = prim.fogColG;
    fogB = prim.fogColB;

    const uint64_t test = c.test;
    alphaTest = field(test, 0, 1) != 0;
    alphaFunc = field(test, 1, 3);
    alphaRef = field(test, 4, 8);
    alphaFail = field(test, 12, 2);
    const bool date = field(test, 14, 1) != 0;
    datm = field(test, 15, 1);
    dateBit = !date ? 0 : framePsm == kPsmCT32 ? 0x80000000u : frame16 ? 0x8000u : 0;
    // With ZTE clear the GS does not test depth at all; ZTST then has no say.
    depthTested = field(test, 16, 1) != 0;
    depthFunc = field(test, 17, 2);

    abe = prim.attributes.abe != 0;
    pabe = prim.pabe != 0;
    blendA = field(c.alpha, 0, 2);
    blendB = field(c.alpha, 2, 2);
    blendC = field(c.alpha, 4, 2);
    blendD = field(c.alpha, 6, 2);
    blendFix = static_cast<int32_t>(field(c.alpha, 32, 8));
    colourClamp = (prim.colclamp & 1) != 0;
    fba = (c.fba & 1) != 0;
    fbmsk = c.fbmsk;
    zmsk = c.zmsk != 0;
}

GsPixelWrites GsPixelPipeline::alphaTestWrites(int32_t a) const {
    if (!alphaTest || alphaPasses(alphaFunc, a, static_cast<int32_t>(alphaRef))) {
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

uint32_t GsPixelPipeline::destColour(uint32_t stored) const {
    if (frame16) {
        return gsExpand16(stored);
    }
    if (frame24) {
        return (stored & 0x00FFFFFF) | 0x80000000u;
    }
    return stored;
}

uint32_t GsPixelPipeline::frameValue(GsColour c, uint32_t dest, bool keepDestAlpha, bool writeAlpha) const {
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
