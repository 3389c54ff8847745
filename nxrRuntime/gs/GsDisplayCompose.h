#pragma once

// The displayed picture composed from a copy of local memory: the two read circuits' frame
// buffers (DISPFBn, DISPLAYn), merged as PMODE asks over BGCOLOR, with the line doubling of an
// interlaced field. Pure functions of the memory and the display registers, so that the capture
// thread composes while drawing goes on in the shared memory.

#include <cstdint>

#include "nxrRuntime/gs/GS.h"

namespace nxr {

// Display register fields.
struct GsPmode {
    bool en1, en2, mmod, amod, slbg;
    uint8_t alp;
    static GsPmode of(uint64_t pmode) {
        return {(pmode & 1) != 0,      (pmode >> 1 & 1) != 0, (pmode >> 5 & 1) != 0,
                (pmode >> 6 & 1) != 0, (pmode >> 7 & 1) != 0, static_cast<uint8_t>(pmode >> 8)};
    }
};
struct GsDispFb {
    uint32_t fbp, fbw, psm, dbx, dby;
    static GsDispFb of(uint64_t dispfb) {
        return {static_cast<uint32_t>(dispfb & 0x1FF), static_cast<uint32_t>(dispfb >> 9 & 0x3F),
                static_cast<uint32_t>(dispfb >> 15 & 0x1F), static_cast<uint32_t>(dispfb >> 32 & 0x7FF),
                static_cast<uint32_t>(dispfb >> 43 & 0x7FF)};
    }
    GSSurfaceDesc surface() const { return {fbp, fbw, static_cast<uint8_t>(psm), 0}; }
};
struct GsDisplayArea {
    uint32_t magh, dw, dh;
    static GsDisplayArea of(uint64_t display) {
        return {static_cast<uint32_t>(display >> 23 & 0xF), static_cast<uint32_t>(display >> 32 & 0xFFF),
                static_cast<uint32_t>(display >> 44 & 0x7FF)};
    }
};

// The pixels a circuit shows: (DW + 1) / (MAGH + 1) by DH + 1, 640 x 448 when either side is below
// 64, at most 640 x 512.
struct GsCircuitSize {
    uint32_t width, height;
};
GsCircuitSize gsCircuitSize(const GsDisplayArea& area);

struct GsComposeResult {
    GSFrame frame;
    // The picture is a context's frame buffer shown in place of a black display buffer at page 0.
    bool blackFallbackUsed = false;
};

// `vram` is a copy of the whole local memory (`bytes` of at least 4 MiB). The black-frame fallback
// (a black display buffer at frame page 0 replaced by the first context frame buffer that holds a
// picture) is tried only when `allowBlackFallback`.
GsComposeResult composeDisplay(const uint8_t* vram, uint32_t bytes, const GSDisplaySnapshot& snapshot,
                               bool allowBlackFallback);

// True when any of the frame's width x height pixels has a non-zero R, G or B.
bool gsFrameHasColour(const GSFrame& frame);

} // namespace nxr
