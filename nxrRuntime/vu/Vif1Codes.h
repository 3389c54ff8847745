#pragma once

// The VIF1 command processor: decodes a run of VIF1 codes and carries each out at once and
// completely. It sets the VIF1 registers, loads VU1 micro memory (MPG), unpacks into VU1 data
// memory, passes DIRECT/DIRECTHL data to GIF path 2, masks path 3 and starts VU1 programs through
// the start hooks, which return when the program has ended. Only a DIRECT cut by the end of a run is
// carried into the next; any other code a run cuts off is dropped, except from the FIFO.
//
// Runs on the VIF1 worker thread when it is on, never twice at once; it takes no lock.

#include <cstdint>
#include <functional>
#include <vector>

#include "nxrRuntime/vu/VifFifoStream.h"

namespace nxr {

class GifPaths;
class PS2Memory;
struct VifUnpackShape;

// How VIF1 starts VU1: MSCAL/MSCALF at a byte address, MSCNT from where the program stopped.
struct Vu1StartHooks {
    std::function<void(uint32_t startByte, uint32_t top, uint32_t itop)> mscal;
    std::function<void(uint32_t top, uint32_t itop)> mscnt;
};

class Vif1Codes {
public:
    Vif1Codes(PS2Memory& memory, GifPaths& gif);

    void setStartHooks(Vu1StartHooks hooks) { startHooks = std::move(hooks); }

    // A run of RDRAM from a guest address, cut at the end of RDRAM.
    void processTransfer(uint32_t address, uint32_t bytes);
    void processCodes(const uint8_t* data, uint32_t bytes);
    // One store to the VIF1 FIFO. The FIFO is a stream, so a code whose operands run past the store
    // (an MPG's program, an UNPACK's data, STMASK's, STROW's or STCOL's words) waits for the next
    // stores and runs once they have brought all of it.
    void processFifoStore(const uint8_t* data, uint32_t bytes);

    // The last 24 code words, oldest first; for the matrix diagnostic.
    static constexpr uint32_t kCodeRingSize = 24;

private:
    // Steps of processCodes; each answers the position of the next code, or `bytes` to end the run.
    uint32_t continueDirect(const uint8_t* data, uint32_t bytes);
    bool takeOpenImage(const uint8_t* data, uint32_t bytes, uint32_t& pos);
    uint32_t execute(const uint8_t* data, uint32_t bytes, uint32_t pos, uint32_t code);
    uint32_t direct(const uint8_t* data, uint32_t bytes, uint32_t pos, uint32_t code);
    uint32_t unpack(const uint8_t* data, uint32_t bytes, uint32_t pos, uint32_t code);
    VifUnpackShape unpackShape(uint32_t code) const;
    // Bytes `code` takes with its operands. DIRECT counts its word only: its data goes on by itself.
    uint64_t codeLength(uint32_t code) const;
    void startStep();
    void setPath3Mask(bool masked);
    // DIRECT quadwords to path 2: first as the rest of an open IMAGE, then as packets of their own.
    // `more`: the DIRECT goes on in a later run.
    void sendDirect(const uint8_t* data, uint32_t qwords, bool highLow, bool more);
    void noteInterruptBit(uint32_t code, uint32_t pos, uint32_t bytes);
    void checkMatrixRing(uint32_t code, uint32_t pos, uint32_t bytes);

    PS2Memory& memory;
    GifPaths& gif;
    Vu1StartHooks startHooks;
    uint32_t codeRing[kCodeRingSize] = {};
    uint32_t codeRingCount = 0;
    // The start of a PACKED or REGLIST tag that a cut DIRECT left without all its data: the GS reads
    // every packet from a tag, so it waits here for the rest. Valid only while the DIRECT is pending.
    std::vector<uint8_t> heldDirect;
    std::vector<uint8_t> spareDirect;
    VifFifoStream fifo;
};

} // namespace nxr
