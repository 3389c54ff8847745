#pragma once

// The VIF0 command processor: the codes that load VU0's memories (register settings, MPG into the
// 4 KiB micro memory, UNPACK into the 256 quadwords of data memory, which wrap). VIF0 starts no
// program and has no GIF path: the codes that would (and undefined ones) are skipped as one word,
// each kind reported once. Between runs it keeps only a code cut by the end of a FIFO store; it
// runs on the thread that calls it.

#include <cstdint>

#include "nxrRuntime/vu/VifFifoStream.h"

namespace nxr {

class PS2Memory;
struct VifUnpackShape;

class Vif0Codes {
public:
    explicit Vif0Codes(PS2Memory& memory) : memory(memory) {}

    // A run of RDRAM from a guest address, cut at the end of RDRAM.
    void processTransfer(uint32_t address, uint32_t bytes);
    void processCodes(const uint8_t* data, uint32_t bytes);
    // One store to the VIF0 FIFO: a code whose operands run past the store waits for the next stores.
    void processFifoStore(const uint8_t* data, uint32_t bytes);

private:
    uint32_t execute(const uint8_t* data, uint32_t bytes, uint32_t pos, uint32_t code);
    VifUnpackShape unpackShape(uint32_t code) const;
    uint64_t codeLength(uint32_t code) const;
    void reportSkipped(uint32_t command);

    PS2Memory& memory;
    uint64_t reported[2] = {}; // one bit per command already reported as skipped
    VifFifoStream fifo;
};

} // namespace nxr
