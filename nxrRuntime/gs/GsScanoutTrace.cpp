/*
 * Prints diagnostic lines about the displayed picture to stderr, one from the registers of a
 * snapshot and one from a pixel count over local memory. Both traces pass two gates, an
 * environment switch looked up on the first call and then firstAtTick on the snapshot's
 * vertical-blank count. Each function keeps its own thread-local tick state, so printing one trace
 * doesn't use up the other's turn.
 */
#include "nxrRuntime/gs/GsScanoutTrace.h"

#include <cstdio>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/gs/GsDisplayCompose.h"
#include "nxrRuntime/gs/GsLocalMemory.h"

namespace nxr {
namespace {

// Once per count value on this thread; `early` lets the first 13 counts through as well.
bool firstAtTick(uint64_t& last, bool& any, uint64_t tick, bool early) {
    // With `early`, ticks 0-12, 30, 31, 60, 61 and so on pass; without it, 0, 1, 30, 31 and so on.
    if (!(early && tick <= 12) && tick % 30 > 1) {
        return false;
    }
    // `last` starts at 0, so without `any` tick 0 would look already printed.
    if (any && last == tick) {
        return false;
    }
    any = true;
    last = tick;
    return true;
}

} // namespace

void traceScanout(const GSDisplaySnapshot& s, const char* path, uint32_t source1, uint32_t source2) {
    static const bool on = envFlag("NXR_TRACE_SCANOUT");
    thread_local uint64_t last = 0;
    thread_local bool any = false;
    if (!on || !firstAtTick(last, any, s.vblankCount, true)) {
        return;
    }
    const GsPmode pmode = GsPmode::of(s.pmode);
    std::fprintf(stderr,
                 "[scanout] tick=%llu path=%s pmode=%#llx dispfb1=%#llx display1=%#llx dispfb2=%#llx "
                 "display2=%#llx valid=%u/%u src1=%u src2=%u draw=%u/%u\n",
                 static_cast<unsigned long long>(s.vblankCount), path,
                 static_cast<unsigned long long>(s.pmode), static_cast<unsigned long long>(s.dispfb1),
                 static_cast<unsigned long long>(s.display1), static_cast<unsigned long long>(s.dispfb2),
                 static_cast<unsigned long long>(s.display2), unsigned{pmode.en1}, unsigned{pmode.en2},
                 source1, source2, s.frame1.base, s.frame2.base);
}

void traceCircuit2Banks(const uint8_t* vram, const GSDisplaySnapshot& s, uint32_t width2, uint32_t height2) {
    static const bool on = envFlag("NXR_TRACE_LOGO");
    thread_local uint64_t last = 0;
    thread_local bool any = false;
    if (!on || !firstAtTick(last, any, s.vblankCount, false)) {
        return;
    }
    const GsDispFb fb = GsDispFb::of(s.dispfb2);
    uint32_t coloured[2] = {0, 0};
    // These block bases stand in for the one in DISPFB2; format, width and offsets still come from
    // that register.
    const uint32_t bases[2] = {0, 2048};
    for (int b = 0; b < 2; ++b) {
        for (uint32_t y = 0; y < height2; ++y) {
            for (uint32_t x = 0; x < width2; ++x) {
                const uint32_t value =
                    readPixelPaged(nullptr, vram, fb.psm, bases[b], fb.fbw, fb.dbx + x, fb.dby + y);
                // Bits 24-31 are ignored: 0x80000000 adds 0, 0x80000001 adds 1.
                coloured[b] += (value & 0xFFFFFF) != 0;
            }
        }
    }
    std::fprintf(stderr, "[banks] tick=%llu rgbPixels=%u/%u size=%ux%u psm=%u\n",
                 static_cast<unsigned long long>(s.vblankCount), coloured[0], coloured[1], width2, height2,
                 fb.psm);
}

} // namespace nxr
