// Decoding a primitive's registers for the pixel pipeline, once per primitive.

#include "nxrRuntime/gs/GsPixelPipeline.h"

#include <algorithm>

namespace nxr {
namespace {

// The 64-bit one keeps the mask valid for widths up to 63; field(test, 4, 8) takes bits 4 to 11.
uint32_t field(uint64_t value, uint32_t at, uint32_t width) {
    return static_cast<uint32_t>((value >> at) & ((uint64_t{1} << width) - 1));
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
    // Page numbers become the block numbers the pixel accessors expect: page 2 gives block 64.
    frameBase = c.fbp * kGsBlocksPerPage;
    depthBase = c.zbp * kGsBlocksPerPage;
    // A width of 0 would put every row of pages on the same pages, so it counts as 1.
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
    // drawPixel tests this bit on the stored word before destColour expands it, hence bit 15 for
    // 16-bit frames. Formats without stored alpha get 0, which switches the test off.
    dateBit = !date ? 0 : framePsm == kPsmCT32 ? 0x80000000u : frame16 ? 0x8000u : 0;
    // With ZTE clear the GS does not test depth at all; ZTST then has no say.
    depthTested = field(test, 16, 1) != 0;
    depthFunc = field(test, 17, 2);

    abe = prim.attributes.abe != 0;
    pabe = prim.pabe != 0;
    // Selectors A, B and D take 0 as source, 1 as destination and the rest as zero; for C the rest
    // mean blendFix, where 128 is a factor of one.
    blendA = field(c.alpha, 0, 2);
    blendB = field(c.alpha, 2, 2);
    blendC = field(c.alpha, 4, 2);
    blendD = field(c.alpha, 6, 2);
    blendFix = static_cast<int32_t>(field(c.alpha, 32, 8));
    colourClamp = (prim.colclamp & 1) != 0;
    fba = (c.fba & 1) != 0;
    fbmsk = c.fbmsk;
    // Masks only the depth store; the depth test still runs.
    zmsk = c.zmsk != 0;
}

} // namespace nxr
