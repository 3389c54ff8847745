#include "nxrRuntime/vu/VifFifoStream.h"

#include <cstring>

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/VifSharedCodes.h"

namespace nxr {

void VifFifoStream::startRun(const VifRegisters& regs, const uint8_t* data, uint32_t bytes) {
    run.clear();
    uint32_t heldCode = 0;
    if (!held.empty()) {
        std::memcpy(&heldCode, held.data(), 4); // a held code has its word
        if (heldCode == regs.code) {
            run.swap(held); // the held code starts the run, as it started the one that cut it
        }
    }
    held.clear();
    run.insert(run.end(), data, data + bytes);
}

void VifFifoStream::hold(VifRegisters& regs, const uint8_t* data, uint32_t bytes, uint32_t pos) {
    uint32_t code;
    std::memcpy(&code, data + pos, 4);
    regs.code = code;
    regs.num = (code >> 16) & 0xFF;
    held.assign(data + pos, data + bytes);
}

uint64_t vifCodeLength(uint32_t code, uint32_t unpackDataBytes) {
    const uint32_t command = vifCommandOf(code);
    if (command >= 0x60) {
        return 4 + uint64_t{unpackDataBytes};
    }
    switch (command) {
        case 0x20: // STMASK
            return 8;
        case 0x30: // STROW
        case 0x31: // STCOL
            return 20;
        case 0x4A: { // MPG
            const uint32_t num = (code >> 16) & 0xFF;
            return 4 + uint64_t{num ? num : 256} * 8;
        }
        default:
            return 4;
    }
}

} // namespace nxr
