#pragma once

// Traces of the image transfers, each switch read once per process: NXR_TRACE_LOGO (a line per
// transfer start, thinned to the first 16 and powers of two per thread), NXR_TRACE_UPLOADS (the
// first N starts in full), NXR_TRACE_ROWS (a file that receives every single-row 512-pixel upload).

#include <cstdint>

#include "nxrRuntime/gs/GS.h"

namespace nxr {

void traceTransferStart(const GSTransferRegs& regs);

// One record of the row dump: the destination, the pixels done before this piece, and its bytes.
void traceUploadPiece(const GSTransferRegs& regs, uint32_t doneBefore, const uint8_t* data, uint32_t bytes);

} // namespace nxr
