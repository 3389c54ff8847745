#pragma once

// Traces of the display composition, each switch read once per process: NXR_TRACE_SCANOUT (the
// path, the display registers and the source bases of a compose) and NXR_TRACE_LOGO (how many
// pixels of circuit 2's area hold colour at block bases 0 and 2048). Each prints at most once per
// vertical-blank count and thread: the first 13 counts, then the first two of every 30.

#include <cstdint>

#include "nxrRuntime/gs/GS.h"

namespace nxr {

void traceScanout(const GSDisplaySnapshot& snapshot, const char* path, uint32_t source1, uint32_t source2);

// Circuit 2's w2 x h2 area at (DBX2, DBY2); only while circuit 2 is on.
void traceCircuit2Banks(const uint8_t* vram, const GSDisplaySnapshot& snapshot, uint32_t width2,
                        uint32_t height2);

} // namespace nxr
