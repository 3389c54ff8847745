/*
 * Packs display settings into the 64-bit register layouts and puts them in a snapshot, whose other
 * fields a test then sets itself.
 */
#pragma once

// Display register values (PMODE, DISPFBn, DISPLAYn) and a capture snapshot of circuit 1.

#include <cstdint>

#include "nxrRuntime/gs/GS.h"

namespace nxr::test {

inline uint64_t pmode(bool en1, bool en2, bool mmod = false, uint32_t alp = 0, bool slbg = false,
                      bool amod = false) {
    return uint64_t{en1} | uint64_t{en2} << 1 | uint64_t{mmod} << 5 | uint64_t{amod} << 6 |
           uint64_t{slbg} << 7 | uint64_t{alp & 0xFF} << 8;
}
// Only ALP is masked to its width in these helpers. A value too wide for its field here would run
// into the next one, so callers must keep within range.
inline uint64_t dispfb(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t dbx = 0, uint32_t dby = 0) {
    return fbp | uint64_t{fbw} << 9 | uint64_t{psm} << 15 | uint64_t{dbx} << 32 | uint64_t{dby} << 43;
}
inline uint64_t display(uint32_t dw, uint32_t dh, uint32_t magh = 0) {
    return uint64_t{magh} << 23 | uint64_t{dw} << 32 | uint64_t{dh} << 44;
}
// 2560 clocks at four per pixel give 640 columns.
inline uint64_t display640x448() {
    return display(2559, 447, 3);
}
inline GSDisplaySnapshot snapshot(uint64_t pmodeValue, uint64_t dispfb1, uint64_t display1) {
    GSDisplaySnapshot s;
    s.pmode = pmodeValue;
    s.dispfb1 = dispfb1;
    s.display1 = display1;
    return s;
}

} // namespace nxr::test
