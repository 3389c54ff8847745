/*
 * Expands UNPACK data into quadwords of VU memory in two steps. vifUnpackShape turns the code word
 * and the CYCLE and TOPS registers into sizes and a start address, and vifUnpackWrite then walks
 * the target quadwords using that shape. MODE, MASK, ROW and COL are read during the write, and
 * MODE 2 also changes ROW. The caller must make sure that dataBytes of source are present before
 * writing.
 */
#include "nxrRuntime/vu/VifUnpack.h"

#include <algorithm>
#include <cstring>

#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

namespace {

// Indexed by vl, then vn.
constexpr uint32_t kElementBytes[4][4] = {
    {4, 8, 12, 16},
    {2, 4, 6, 8},
    {1, 2, 3, 4},
    {2, 4, 6, 2},
};

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Component k of an element of 32-, 16- or 8-bit values, widened to 32 bits.
uint32_t componentValue(const uint8_t* element, uint32_t vl, uint32_t k, bool unsignedValues) {
    switch (vl) {
        case 0:
            return load32(element + k * 4);
        case 1: {
            uint16_t v;
            std::memcpy(&v, element + k * 2, 2);
            return unsignedValues ? v : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
        }
        // Only 8-bit values get here, as the caller handles vl 3 itself. 0xFF widens to 0xFFFFFFFF
        // when signed and to 0xFF when unsigned.
        default: {
            const uint8_t v = element[k];
            return unsignedValues ? v : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
        }
    }
}

} // namespace

VifUnpackShape vifUnpackShape(uint32_t code, const VifRegisters& regs, uint32_t memoryQwords,
                              bool singleCycle) {
    VifUnpackShape s{};
    const uint32_t command = (code >> 24) & 0x7F;
    s.vl = command & 3;
    s.vn = (command >> 2) & 3;
    s.masked = (command & 0x10) != 0;
    s.unsignedValues = (code & kVifUnpackUsn) != 0;
    const uint32_t numField = (code >> 16) & 0xFF;
    s.num = numField ? numField : 256;
    s.cl = singleCycle ? 1 : std::max(regs.cycle & 0xFFu, 1u);
    // Raising 0 to 1 also keeps the divisions by wl valid.
    s.wl = singleCycle ? 1 : std::max((regs.cycle >> 8) & 0xFFu, 1u);
    s.elementBytes = kElementBytes[s.vl][s.vn];
    // When wl exceeds cl, only cl of every wl writes consume an element. For num 10, wl 4 and cl 2
    // that is 2 * 2 + min(2, 2) = 6 elements.
    s.elements = s.cl < s.wl ? (s.num / s.wl) * s.cl + std::min(s.num % s.wl, s.cl) : s.num;
    // Codes start on word boundaries, so 5 elements of 3 bytes take 16 bytes, not 15.
    s.dataBytes = (s.elements * s.elementBytes + 3) & ~3u;
    uint32_t address = code & 0x3FF;
    if (code & kVifUnpackFlg) {
        address += regs.tops;
    }
    s.address = address % memoryQwords;
    return s;
}

void vifUnpackWrite(const VifUnpackShape& s, VifRegisters& regs, const uint8_t* source, uint8_t* memory,
                    uint32_t memoryQwords) {
    const bool rawCopy = s.vl == 3 && s.vn < 3 && !s.masked && (regs.mode == 0 || regs.mode == 3);
    const bool noFormat = s.vl == 3 && s.vn < 3;
    const bool v45 = s.vl == 3 && s.vn == 3;
    const bool skipping = s.cl >= s.wl;
    uint32_t next = 0;
    for (uint32_t i = 0; i < s.num; ++i) {
        const uint32_t r = i % s.wl;
        const bool sourceCycle = skipping || r < s.cl;
        // With cl 3 and wl 2, writes land at offsets 0, 1, 3 and 4, leaving every third quadword
        // untouched. When filling, they are consecutive.
        const uint32_t offset = skipping ? (i / s.wl) * s.cl + r : i;
        uint8_t* target = memory + size_t{(s.address + offset) % memoryQwords} * 16;
        uint32_t words[4];
        std::memcpy(words, target, 16);

        const bool hasValue = sourceCycle && next < s.elements;
        const uint8_t* element = source + size_t{next} * s.elementBytes;
        if (hasValue) {
            ++next;
        }
        if (hasValue && rawCopy) {
            std::memcpy(target, element, s.elementBytes);
            continue;
        }
        // Starts from memory's words, so components that a shorter element lacks keep their
        // contents when MODE adds nothing.
        uint32_t value[4] = {words[0], words[1], words[2], words[3]};
        bool applyMode = hasValue && !noFormat && !v45;
        if (hasValue && !noFormat) {
            if (v45) {
                uint16_t v;
                std::memcpy(&v, element, 2);
                // Each 5-bit field moves to the top of a byte and the last bit becomes 0x80, so
                // 0xFFFF gives 0xF8, 0xF8, 0xF8, 0x80.
                value[0] = (v & 0x1Fu) << 3;
                value[1] = (v >> 2) & 0xF8u;
                value[2] = (v >> 7) & 0xF8u;
                value[3] = (v >> 8) & 0x80u;
            } else if (s.vn == 0) {
                value[0] = value[1] = value[2] = value[3] =
                    componentValue(element, s.vl, 0, s.unsignedValues);
            } else {
                for (uint32_t k = 0; k <= s.vn; ++k) {
                    value[k] = componentValue(element, s.vl, k, s.unsignedValues);
                }
            }
        }
        const uint32_t row = std::min(r, 3u);
        for (uint32_t k = 0; k < 4; ++k) {
            // MASK has 8 bits per write cycle and 2 per component: cycle 1, component 2 sits at
            // bit 12. Cycles after the fourth reuse its row.
            uint32_t sel = s.masked ? (regs.mask >> (row * 8 + k * 2)) & 3 : 0;
            if (sel == 0 && !hasValue) {
                sel = 1; // nothing to write: ROW fills
            } else if (sel == 0 && noFormat) {
                sel = 3; // a no-format element supplies no value: the component keeps memory's
            }
            switch (sel) {
                case 0:
                    if (applyMode && regs.mode == 1) {
                        value[k] += regs.r[k];
                    } else if (applyMode && regs.mode == 2) {
                        value[k] += regs.r[k];
                        // Keeps a running sum: with ROW at 10, inputs 1, 2, 3 write 11, 13, 16,
                        // and 16 stays in ROW for the next UNPACK.
                        regs.r[k] = value[k];
                    }
                    words[k] = value[k];
                    break;
                case 1:
                    words[k] = regs.r[k];
                    break;
                case 2:
                    // COL is chosen by write cycle, whereas ROW is chosen by component.
                    words[k] = regs.c[row];
                    break;
                default:
                    break;
            }
        }
        std::memcpy(target, words, 16);
    }
}

} // namespace nxr
