/*
 * Walks a run of VIF0 code words. processCodes reads the word at the current position, lets the
 * FIFO stream hold it if its operands are cut, and otherwise has execute act on it and answer
 * where the next code starts. UNPACK is handled here and the rest goes to executeSharedVifCode.
 * Settings persist in memory.vif0Registers, so order matters: an earlier STCYCL changes how long a
 * later UNPACK is.
 */
#include "nxrRuntime/vu/Vif0Codes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/VifSharedCodes.h"
#include "nxrRuntime/vu/VifUnpack.h"

namespace nxr {

namespace {

constexpr uint32_t kVu0DataQwords = kVu0MemorySize / 16;

uint32_t wordAt(const uint8_t* data, uint32_t pos) {
    uint32_t v;
    std::memcpy(&v, data + pos, 4);
    return v;
}

} // namespace

void Vif0Codes::processTransfer(uint32_t address, uint32_t bytes) {
    if (bytes == 0 || address >= kRdramSize || !memory.rdram) {
        return;
    }
    processCodes(memory.rdram + address, std::min(bytes, kRdramSize - address));
}

void Vif0Codes::processCodes(const uint8_t* data, uint32_t bytes) {
    uint32_t pos = 0;
    while (pos + 4 <= bytes) {
        const uint32_t code = wordAt(data, pos);
        // Holds only inside a FIFO store. In any other run this answers false without asking for
        // the length, and execute deals with the cut.
        if (fifo.holdIfCut(memory.vif0Registers, data, bytes, pos, [&] { return codeLength(code); })) {
            return;
        }
        pos = execute(data, bytes, pos, code);
    }
}

void Vif0Codes::processFifoStore(const uint8_t* data, uint32_t bytes) {
    fifo.store(memory.vif0Registers, data, bytes, *this);
}

VifUnpackShape Vif0Codes::unpackShape(uint32_t code) const {
    return vifUnpackShape(code, memory.vif0Registers, kVu0DataQwords);
}

uint64_t Vif0Codes::codeLength(uint32_t code) const {
    return vifCodeLength(code, vifCommandOf(code) >= 0x60 ? unpackShape(code).dataBytes : 0);
}

uint32_t Vif0Codes::execute(const uint8_t* data, uint32_t bytes, uint32_t pos, uint32_t code) {
    VifRegisters& r = memory.vif0Registers;
    r.code = code;
    r.num = (code >> 16) & 0xFF;
    if (code & 0x80000000u) {
        r.stat |= 0x800;
    }
    const uint32_t command = vifCommandOf(code);
    if (command >= 0x60) {
        const VifUnpackShape shape = unpackShape(code);
        const uint64_t end = uint64_t{pos} + 4 + shape.dataBytes;
        // A cut UNPACK writes nothing and ends the run, so its data is not decoded as codes.
        if (end > bytes) {
            return bytes;
        }
        if (memory.vu0DataMemory) {
            vifUnpackWrite(shape, r, data + pos + 4, memory.vu0DataMemory, kVu0DataQwords);
        }
        return static_cast<uint32_t>(end);
    }
    // Nine address bits reach 512 pairs of 8 bytes, the whole 4 KiB, so pair address 0x200 wraps
    // to 0.
    const VifMicroMemory micro{memory.vu0MicroMemory, kVu0MemorySize, 0x1FF, memory.vu0MicroGeneration};
    const uint32_t next = executeSharedVifCode(r, micro, data, bytes, pos, code);
    if (next != kVifCodeNotShared) {
        return next;
    }
    reportSkipped(command);
    return pos + 4;
}

void Vif0Codes::reportSkipped(uint32_t command) {
    // A command has seven bits, so two words cover it: 0x50 is bit 16 of reported[1].
    uint64_t& seen = reported[command / 64];
    const uint64_t bit = uint64_t{1} << (command % 64);
    if (seen & bit) {
        return;
    }
    seen |= bit;
    std::fprintf(stderr, "[vif0] code 0x%02x is not one VIF0 carries out: skipped as one word\n", command);
}

} // namespace nxr
