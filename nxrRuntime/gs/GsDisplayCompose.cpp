/*
 * Builds one opaque RGBA8 frame from GS local memory, as a snapshot of the display registers
 * describes it. composeDisplay decodes the snapshot, sizes both read circuits and decides which
 * are on. With two it reads both and blends them in mergeCircuits; with one, or when a read for
 * the blend fails, it shows a single circuit. readDisplayCircuit chooses the surface and readRows
 * converts its pixel format. The picture buffers share one layout, kGsFrameStride pixels a row and
 * kFrameRows rows, so sizes must go through gsCircuitSize's clamp before they reach the row loops.
 */
#include "nxrRuntime/gs/GsDisplayCompose.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "nxrRuntime/gs/GsLocalMemory.h"
#include "nxrRuntime/gs/GsScanoutTrace.h"

namespace nxr {
namespace {

constexpr uint32_t kFrameRows = 512;
constexpr size_t kFramePixels = size_t{kGsFrameStride} * kFrameRows;
using Picture = std::vector<uint32_t>;

uint8_t red(uint32_t p) {
    return static_cast<uint8_t>(p);
}
uint8_t green(uint32_t p) {
    return static_cast<uint8_t>(p >> 8);
}
uint8_t blue(uint32_t p) {
    return static_cast<uint8_t>(p >> 16);
}
uint8_t alpha(uint32_t p) {
    return static_cast<uint8_t>(p >> 24);
}
// Channels must already be within 0..255, since nothing is masked here and a larger value would
// spill into the next channel. Red is the lowest byte, matching the helpers above.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

// Also guards the switch in readDisplaySurface, whose default case stands for CT16S alone. A
// format added here needs its own case there.
bool displayable(uint32_t psm) {
    return psm == kPsmCT32 || psm == kPsmCT24 || psm == kPsmCT16 || psm == kPsmCT16S;
}

// Each row comes packed from the format's row reader (one table load a pixel), then widens to RGBA8.
template <uint32_t Psm>
void readRows(const uint8_t* vram, uint32_t bp, uint32_t bw, uint32_t w, uint32_t h, bool keepAlpha,
              uint32_t xOffset, uint32_t yOffset, uint32_t* out) {
    // Holds one row at up to 4 bytes a pixel, so w must not exceed kGsFrameStride.
    uint8_t packed[kGsFrameStride * 4];
    for (uint32_t i = 0; i < h; ++i) {
        uint32_t* row = out + size_t{i} * kGsFrameStride;
        if constexpr (Psm == kPsmCT32) {
            // CT32 already has the output layout, so the row is read straight into place and at
            // most its alpha is overwritten.
            readPixelRow(Psm, vram, bp, bw, xOffset, yOffset + i, reinterpret_cast<uint8_t*>(row), w);
            if (!keepAlpha) {
                for (uint32_t j = 0; j < w; ++j) {
                    row[j] |= 0xFF000000u;
                }
            }
        } else if constexpr (Psm == kPsmCT24) {
            readPixelRow(Psm, vram, bp, bw, xOffset, yOffset + i, packed, w);
            for (uint32_t j = 0; j < w; ++j) {
                const uint8_t* p = packed + j * 3;
                row[j] = rgba(p[0], p[1], p[2], 255);
            }
        } else {
            readPixelRow(Psm, vram, bp, bw, xOffset, yOffset + i, packed, w);
            // Repeats the top bits in the low ones so that 5 bits span the full range: 31 becomes
            // 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
            const auto widen = [](uint32_t c) { return (c << 3) | (c >> 2); };
            for (uint32_t j = 0; j < w; ++j) {
                const uint32_t v = packed[j * 2] | packed[j * 2 + 1] << 8;
                // The single alpha bit becomes 0x80 or 0. mergeCircuits doubles alpha and caps it
                // at 255, so a set bit means fully opaque and a clear one fully transparent.
                const uint32_t a = keepAlpha ? ((v & 0x8000) ? 0x80 : 0) : 255;
                row[j] = rgba(widen(v & 0x1F), widen(v >> 5 & 0x1F), widen(v >> 10 & 0x1F), a);
            }
        }
    }
}

// w x h pixels of `surface` from (x offset, y offset) as RGBA8 rows of the frame's stride; false in
// a format the display cannot read.
bool readDisplaySurface(const uint8_t* vram, const GSSurfaceDesc& surface, uint32_t w, uint32_t h,
                        bool keepAlpha, bool baseInPages, uint32_t xOffset, uint32_t yOffset, Picture& out) {
    if (!displayable(surface.psm)) {
        out.clear();
        return false;
    }
    // Clears the whole buffer, not just w x h, so a reused picture keeps nothing from an earlier,
    // larger read.
    out.assign(kFramePixels, 0);
    // Frame buffer bases count pages and texture bases count blocks; the row readers take blocks.
    const uint32_t bp = baseInPages ? surface.base * kGsBlocksPerPage : surface.base;
    // A width of 0 is read as 10, which is 640 pixels in the GS's units of 64.
    const uint32_t bw = surface.width ? surface.width : 10;
    const auto read = [&](auto psm) {
        readRows<decltype(psm)::value>(vram, bp, bw, w, h, keepAlpha, xOffset, yOffset, out.data());
    };
    switch (surface.psm) {
        case kPsmCT32:
            read(std::integral_constant<uint32_t, kPsmCT32>{});
            break;
        case kPsmCT24:
            read(std::integral_constant<uint32_t, kPsmCT24>{});
            break;
        case kPsmCT16:
            read(std::integral_constant<uint32_t, kPsmCT16>{});
            break;
        default:
            read(std::integral_constant<uint32_t, kPsmCT16S>{});
            break;
    }
    return true;
}

bool anyColour(const Picture& picture, uint32_t w, uint32_t h) {
    for (uint32_t i = 0; i < h; ++i) {
        const uint32_t* row = picture.data() + size_t{i} * kGsFrameStride;
        for (uint32_t j = 0; j < w; ++j) {
            // Alpha is masked off, so an opaque black pixel such as 0xFF000000 still counts as
            // black.
            if (row[j] & 0xFFFFFF) {
                return true;
            }
        }
    }
    return false;
}

struct CircuitRead {
    GSSurfaceDesc chosen;
    bool overrideUsed = false;
    bool fallbackUsed = false;
};

// One circuit's pixels, with the display-source override and the black-frame fallback.
bool readDisplayCircuit(const uint8_t* vram, const GSDisplaySnapshot& s, const GsDispFb& fb, uint32_t w,
                        uint32_t h, bool allowOverride, bool keepAlpha, bool allowBlackFallback, Picture& out,
                        CircuitRead& read) {
    const GSSurfaceDesc surface = fb.surface();
    read = CircuitRead{surface};
    bool have = false;
    // Applies only while the noted copy went to the buffer this circuit displays. A note with
    // width 0 whose base equals fbp is ignored.
    if (allowOverride && s.displaySourceValid && s.displaySourceFbp == fb.fbp &&
        (s.displaySource.width != 0 || s.displaySource.base != fb.fbp)) {
        // The source of a full-screen copy onto the displayed buffer; its base counts blocks.
        if (readDisplaySurface(vram, s.displaySource, w, h, keepAlpha, false, 0, 0, out)) {
            read.chosen = s.displaySource;
            read.overrideUsed = have = true;
        }
    }
    // Also reached when the override's format cannot be displayed. Unlike the override, the
    // circuit's own buffer is read from the DBX/DBY offset.
    if (!have && !readDisplaySurface(vram, surface, w, h, keepAlpha, true, fb.dbx, fb.dby, out)) {
        return false;
    }
    if (read.overrideUsed || fb.fbp != 0 || !allowBlackFallback || anyColour(out, w, h)) {
        return true;
    }
    // A black buffer at page 0 while a context draws elsewhere: before the game's first displayed
    // picture this is its boot-time flip not reaching the display registers yet.
    Picture candidate;
    // Surfaces equal to the one just read are skipped, as they would be black again. The first
    // context buffer with any colour wins; if neither has any, the black picture is kept and still
    // counts as a successful read.
    for (const GSSurfaceDesc& frame : {s.frame1, s.frame2}) {
        if (frame.base == read.chosen.base && frame.width == read.chosen.width &&
            frame.psm == read.chosen.psm) {
            continue;
        }
        if (readDisplaySurface(vram, frame, w, h, keepAlpha, true, 0, 0, candidate) &&
            anyColour(candidate, w, h)) {
            read.chosen = frame;
            read.fallbackUsed = true;
            out.swap(candidate);
            return true;
        }
    }
    return true;
}

// Each pair of rows shows the field's row twice.
void doubleFieldLines(Picture& picture, uint32_t w, uint32_t h, uint32_t parity) {
    if (w == 0 || h <= 1) {
        return;
    }
    for (uint32_t pair = 0; pair < h; pair += 2) {
        // Parity picks the even or odd row of the pair, and the other is overwritten with it. With
        // an odd height the last pair has one row: for h = 5 and parity 1, pair 4 gives min(5, 4)
        // = 4, so that row stays as it is.
        const uint32_t source = std::min(pair | parity, h - 1);
        for (uint32_t row = pair; row < std::min(pair + 2, h); ++row) {
            if (row != source) {
                std::copy_n(picture.begin() + size_t{source} * kGsFrameStride, w,
                            picture.begin() + size_t{row} * kGsFrameStride);
            }
        }
    }
}

void makeOpaque(Picture& picture, uint32_t w, uint32_t h) {
    for (uint32_t i = 0; i < h; ++i) {
        uint32_t* row = picture.data() + size_t{i} * kGsFrameStride;
        for (uint32_t j = 0; j < w; ++j) {
            row[j] |= 0xFF000000u;
        }
    }
}

// out + (c1 - out) * a / 255, the division truncating toward zero; with a in 0..255 the result lies
// between out and c1, so it needs no clamp.
uint32_t mergeChannel(uint32_t out, uint32_t c1, int32_t a) {
    const int32_t o = static_cast<int32_t>(out);
    return static_cast<uint32_t>(o + (static_cast<int32_t>(c1) - o) * a / 255);
}

// Circuit 2 (unless SLBG) over BGCOLOR, then circuit 1 blended over that.
GSFrame mergeCircuits(const GSDisplaySnapshot& s, const GsPmode& pmode, const Picture& c1, GsCircuitSize s1,
                      const Picture& c2, GsCircuitSize s2) {
    // The frame covers the larger of the two sizes in each direction; whatever neither circuit
    // reaches shows the background colour.
    const uint32_t w = std::max(s1.width, s2.width);
    const uint32_t h = std::max(s1.height, s2.height);
    Picture picture(kFramePixels, 0);
    const uint32_t background =
        rgba(s.bgcolor & 0xFF, s.bgcolor >> 8 & 0xFF, s.bgcolor >> 16 & 0xFF, pmode.alp);
    for (uint32_t i = 0; i < h; ++i) {
        std::fill_n(picture.begin() + size_t{i} * kGsFrameStride, w, background);
    }
    if (!pmode.slbg) {
        for (uint32_t i = 0; i < s2.height; ++i) {
            std::copy_n(c2.begin() + size_t{i} * kGsFrameStride, s2.width,
                        picture.begin() + size_t{i} * kGsFrameStride);
        }
    }
    for (uint32_t i = 0; i < s1.height; ++i) {
        const uint32_t* from = c1.data() + size_t{i} * kGsFrameStride;
        uint32_t* to = picture.data() + size_t{i} * kGsFrameStride;
        for (uint32_t j = 0; j < s1.width; ++j) {
            const uint32_t p = from[j];
            const uint32_t q = to[j];
            // With MMOD the fixed ALP value applies to all pixels, otherwise each pixel's own
            // alpha, where 0x80 means opaque: 0x40 gives 128, about half, and 0x80 gives 256,
            // capped to 255 so that mergeChannel stays within its range.
            const int32_t a = pmode.mmod ? pmode.alp : std::min(2 * alpha(p), 255);
            to[j] = rgba(mergeChannel(red(q), red(p), a), mergeChannel(green(q), green(p), a),
                         mergeChannel(blue(q), blue(p), a), 0);
        }
    }
    // The merged alpha (AMOD) is not kept: the displayed picture is opaque.
    makeOpaque(picture, w, h);
    GSFrame frame;
    frame.pixels = std::move(picture);
    frame.width = w;
    frame.height = h;
    return frame;
}

} // namespace

GsCircuitSize gsCircuitSize(const GsDisplayArea& area) {
    // The width register counts video clocks, so it is divided by the magnification: dw 2559 with
    // magh 3 gives 2560 / 4 = 640.
    uint32_t w = (area.dw + 1) / (area.magh + 1);
    uint32_t h = area.dh + 1;
    // One side under 64 replaces both with 640 x 448, so a half-programmed display area still
    // yields a usable size.
    if (w < 64 || h < 64) {
        w = 640;
        h = 448;
    }
    // These limits keep the row loops inside a kFramePixels buffer and the packed row in readRows.
    return {std::min(w, kGsFrameStride), std::min(h, kFrameRows)};
}

bool gsFrameHasColour(const GSFrame& frame) {
    // The size test comes first because anyColour indexes rows unchecked. A frame with dimensions
    // but no pixels therefore reports no colour.
    return frame.pixels.size() >= size_t{frame.height} * kGsFrameStride &&
           anyColour(frame.pixels, frame.width, frame.height);
}

GsComposeResult composeDisplay(const uint8_t* vram, uint32_t bytes, const GSDisplaySnapshot& s,
                               bool allowBlackFallback) {
    GsComposeResult result;
    // The row readers get no size, so memory smaller than the full GS memory is refused here, with
    // an empty frame as the result.
    if (!vram || bytes < kGsMemoryBytes) {
        return result;
    }
    // SMODE2 bit 0 is interlace and bit 1 frame mode. Only interlace in field mode gets its lines
    // doubled, with the field chosen by the low bit of the vblank count.
    const bool interlacedField = (s.smode2 & 1) && !(s.smode2 & 2);
    const uint32_t parity = static_cast<uint32_t>(s.vblankCount & 1);
    const GsPmode pmode = GsPmode::of(s.pmode);
    const GsDispFb fb[2] = {GsDispFb::of(s.dispfb1), GsDispFb::of(s.dispfb2)};
    const GsDisplayArea area[2] = {GsDisplayArea::of(s.display1), GsDisplayArea::of(s.display2)};
    const GsCircuitSize size[2] = {gsCircuitSize(area[0]), gsCircuitSize(area[1])};
    bool on[2];
    for (int n = 0; n < 2; ++n) {
        const bool enabled = n == 0 ? pmode.en1 : pmode.en2;
        // An enabled circuit whose buffer width and display area are all zero has not been set up
        // and counts as off.
        on[n] = enabled && (fb[n].fbw | area[n].dw | area[n].dh | area[n].magh) != 0;
    }
    if (on[1]) {
        traceCircuit2Banks(vram, s, size[1].width, size[1].height);
    }
    if (!on[0] && !on[1]) {
        traceScanout(s, "off", 0, 0);
        return result;
    }

    if (on[0] && on[1]) {
        // These keep their allocation between calls on the same thread. Both are refilled by each
        // read and only lent to mergeCircuits, which builds a buffer of its own.
        thread_local Picture circuit1;
        thread_local Picture circuit2;
        CircuitRead read1, read2;
        // Alpha is kept because the blend may need it, and the display-source override is off for
        // both circuits. If either read fails, control falls through to the single-circuit path
        // below.
        if (readDisplayCircuit(vram, s, fb[0], size[0].width, size[0].height, false, true, allowBlackFallback,
                               circuit1, read1) &&
            readDisplayCircuit(vram, s, fb[1], size[1].width, size[1].height, false, true, allowBlackFallback,
                               circuit2, read2)) {
            GSFrame frame = mergeCircuits(s, pmode, circuit1, size[0], circuit2, size[1]);
            if (interlacedField) {
                doubleFieldLines(frame.pixels, frame.width, frame.height, parity);
            }
            traceScanout(s, "blend", read1.chosen.base, read2.chosen.base);
            frame.displayBase = fb[0].fbp;
            frame.sourceBase = read1.chosen.base;
            result.frame = std::move(frame);
            result.blackFallbackUsed = read1.fallbackUsed || read2.fallbackUsed;
            return result;
        }
    }

    // Circuit 1 is preferred, also after a failed blend. If circuit 2 was the unreadable one,
    // circuit 1 is shown alone.
    const int c = on[0] ? 0 : 1;
    const uint32_t w = size[c].width;
    const uint32_t h = size[c].height;
    // A local rather than a thread_local, because its storage moves into the result.
    Picture picture;
    CircuitRead read;
    // The only path that allows the override. Alpha is not kept, as nothing is blended. A failure
    // returns a result with an empty frame.
    if (!readDisplayCircuit(vram, s, fb[c], w, h, true, false, allowBlackFallback, picture, read)) {
        return result;
    }
    if (interlacedField) {
        doubleFieldLines(picture, w, h, parity);
    }
    makeOpaque(picture, w, h);
    traceScanout(s, c == 0 ? "crt1" : "crt2", c == 0 ? read.chosen.base : 0, c == 0 ? 0 : read.chosen.base);
    result.frame.pixels = std::move(picture);
    result.frame.width = w;
    result.frame.height = h;
    result.frame.displayBase = fb[c].fbp;
    result.frame.sourceBase = read.chosen.base;
    result.frame.sourceOverride = read.overrideUsed ? 1 : 0;
    result.blackFallbackUsed = read.fallbackUsed;
    return result;
}

} // namespace nxr
