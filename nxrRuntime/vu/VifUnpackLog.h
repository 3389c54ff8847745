#pragma once

// The VIF1 UNPACK diagnostics: NXR_VIF_LOG (split UNPACKs and those that cover quadword 0x3F4),
// NXR_VIF_UNPACK_STATS (a count per kind of UNPACK) and NXR_VU1_CHECK34 (quadword 0x3F4 left equal
// to 0x3F1). Each switch is read once; without them this costs three tests.

#include <cstdint>

namespace nxr {

class PS2Memory;
struct VifUnpackShape;

// After an UNPACK whose data starts at `source` (`whole`: all of it lay in the run).
void logVif1Unpack(const PS2Memory& memory, const VifUnpackShape& shape, const uint8_t* source, bool whole,
                   uint32_t dataPos, uint32_t bytes);

} // namespace nxr
