#pragma once

// Traces of drawn primitives, each switch read once per process: NXR_TRACE_LOGO (a line per
// primitive, thinned per thread to the first 8 and powers of two, textured and untextured counted
// apart) and NXR_TRACE_SPRITES (the first N textured primitives in full, except those whose TBP0
// NXR_TRACE_SPRITES_SKIP_TBP lists).

#include "nxrRuntime/gs/GS.h"

namespace nxr {

void traceDrawnPrimitive(const GSPrimitive& prim);

} // namespace nxr
