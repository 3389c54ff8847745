/*
 * Carries out the codes whose effect is the same on both VIFs, working on whichever registers and
 * micro memory the caller passes in. Register codes store a masked immediate or copy operand
 * words, and MPG goes through loadMicroProgram. The answer is the next code's position, the run's
 * end when operands are cut, or kVifCodeNotShared, which leaves the code to the caller.
 */
#include "nxrRuntime/vu/VifSharedCodes.h"

#include <algorithm>
#include <cstring>

#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

namespace {

// Copies an MPG's `count` pairs to `pairAddress`, clipped at the memory's end; nothing when the
// address lies beyond it or the run does not hold the clipped program.
bool loadMicroProgram(const VifMicroMemory& micro, uint32_t pairAddress, uint32_t count,
                      const uint8_t* source, uint64_t available) {
    const uint64_t start = uint64_t{pairAddress} * 8;
    if (!micro.bytes || start >= micro.size) {
        return false;
    }
    // In a 4096-byte memory, 4 pairs at pair address 510 start at byte 4080, so 16 of the 32 bytes
    // are copied.
    const uint64_t copy = std::min<uint64_t>(uint64_t{count} * 8, micro.size - start);
    if (copy > available) {
        return false;
    }
    std::memcpy(micro.bytes + start, source, copy);
    return true;
}

} // namespace

uint32_t executeSharedVifCode(VifRegisters& r, const VifMicroMemory& micro, const uint8_t* data,
                              uint32_t bytes, uint32_t pos, uint32_t code) {
    const uint32_t immediate = code & 0xFFFF;
    const uint32_t command = vifCommandOf(code);
    switch (command) {
        case 0x00: // NOP
        case 0x10: // FLUSHE
        case 0x11: // FLUSH
        case 0x13: // FLUSHA
            return pos + 4;
        case 0x01: // STCYCL
            r.cycle = immediate;
            return pos + 4;
        case 0x04: // ITOP
            // Written to ITOPS, not ITOP: on VIF1, startStep moves it across when a program
            // starts.
            r.itops = immediate & 0x3FF;
            return pos + 4;
        case 0x05: // STMOD
            r.mode = immediate & 3;
            return pos + 4;
        case 0x07: // MARK
            r.mark = immediate;
            r.stat |= 0x40;
            return pos + 4;
        case 0x20: // STMASK
            // A cut operand leaves the register as it was.
            if (pos + 8 > bytes) {
                return bytes;
            }
            std::memcpy(&r.mask, data + pos + 4, 4);
            return pos + 8;
        case 0x30: // STROW
        case 0x31: // STCOL
            if (pos + 20 > bytes) {
                return bytes;
            }
            std::memcpy(command == 0x30 ? r.r : r.c, data + pos + 4, 16);
            return pos + 20;
        case 0x4A: { // MPG
            const uint32_t num = (code >> 16) & 0xFF;
            const uint32_t count = num ? num : 256;
            if (loadMicroProgram(micro, immediate & micro.addressMask, count, data + pos + 4,
                                 bytes - (pos + 4))) {
                // Raised after the copy and only if it took place, so a refused load does not look
                // like new code.
                micro.generation.fetch_add(1);
            }
            // Counts the full program, not the clipped copy, so the next code is found even when
            // part of the program was left out.
            const uint64_t end = uint64_t{pos} + 4 + uint64_t{count} * 8;
            return end > bytes ? bytes : static_cast<uint32_t>(end);
        }
        default:
            return kVifCodeNotShared;
    }
}

} // namespace nxr
