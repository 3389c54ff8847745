#pragma once

// UNPACK, shared by VIF0 and VIF1: packed vector elements from a VIF stream expanded to quadwords
// of a VU's data memory, placed by the write cycle (CL/WL), filtered by the write mask with ROW and
// COL, and offset by the addition mode. VIF1 writes 1,024 quadwords of VU1 memory, VIF0 256 of VU0.

#include <cstdint>

namespace nxr {

struct VifRegisters;

// What one UNPACK code word asks for, worked out before any data is read.
struct VifUnpackShape {
    uint32_t vn;           // components minus one
    uint32_t vl;           // 0 32-bit, 1 16-bit, 2 8-bit, 3 V4-5 (vn 3) or no format
    bool masked;           // the m bit: MASK decides each component
    bool unsignedValues;   // USN: 16- and 8-bit values are zero-extended
    uint32_t num;          // quadwords written (NUM, 0 meaning 256)
    uint32_t cl, wl;       // CYCLE's fields, 0 read as 1
    uint32_t elementBytes; // bytes of one source element
    uint32_t elements;     // source elements read
    uint32_t dataBytes;    // bytes after the code word, a multiple of 4
    uint32_t address;      // first quadword, TOPS added for FLG, wrapped to the memory
};

inline constexpr uint32_t kVifUnpackFlg = 0x8000, kVifUnpackUsn = 0x4000;

// The shape of `code` under the VIF's CYCLE and TOPS. singleCycle overrides CL and WL with 1.
VifUnpackShape vifUnpackShape(uint32_t code, const VifRegisters& regs, uint32_t memoryQwords,
                              bool singleCycle = false);

// Writes the UNPACK into `memory` (memoryQwords quadwords) from `source` (shape.dataBytes long).
// MODE 2 updates ROW in `regs`.
void vifUnpackWrite(const VifUnpackShape& shape, VifRegisters& regs, const uint8_t* source, uint8_t* memory,
                    uint32_t memoryQwords);

} // namespace nxr
