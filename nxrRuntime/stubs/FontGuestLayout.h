#pragma once

// Where the font library keeps its state in guest memory, and the two ways its stubs reach it.

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/memory/PS2Memory.h"

#include <cstdint>

namespace ps2_stubs::font {

// FontState words, at these distances below the caller's gp.
inline constexpr uint32_t kModeBelowGp = 0x7C98;
inline constexpr uint32_t kClutBelowGp = 0x7B64;
inline constexpr uint32_t kWidthBelowGp = 0x7B60;
inline constexpr uint32_t kHeightBelowGp = 0x7B5C;
inline constexpr uint32_t kFontIndexBelowGp = 0x7B58;
inline constexpr uint32_t kXScaleBelowGp = 0x7B54;
inline constexpr uint32_t kYScaleBelowGp = 0x7B50;
inline constexpr uint32_t kColourBelowGp = 0x7B4C;

inline uint32_t stateAddress(const nxr::R5900Context* ctx, uint32_t below) {
    return ctx->gpr32(nxr::kRegGp) - below;
}

// Font slots: 36 bytes each from a fixed guest address.
inline constexpr uint32_t kSlotTable = 0x00176148;
inline constexpr uint32_t kSlotBytes = 36;
enum SlotWord : uint32_t {
    kSlotGlyphs = 0,
    kSlotTbp = 8,
    kSlotTbw = 12,
    kSlotTw = 16,
    kSlotTh = 20,
    kSlotBaseline = 24,
    kSlotSpace = 28,
    kSlotKerningOff = 32,
};
inline uint32_t slotAddress(uint32_t index) {
    return kSlotTable + kSlotBytes * index;
}

inline constexpr uint32_t kGlyphBlockBytes = 8208;
inline constexpr uint32_t kKerningWordInGlyphs = 0x2000;
inline constexpr uint32_t kKerningBytes = 0xC400;

// Words through the direct translation; an unmapped word is skipped (false).
bool readMappedWord(uint8_t* rdram, uint32_t address, uint32_t& out);
void writeMappedWord(uint8_t* rdram, uint32_t address, uint32_t value);

// Plain RDRAM at the address modulo 32 MiB: a value that crosses the end wraps to the start.
inline uint8_t& wrappedByte(uint8_t* rdram, uint32_t address) {
    return rdram[address & (nxr::kRdramSize - 1)];
}
uint32_t readWrapped32(uint8_t* rdram, uint32_t address);
uint16_t readWrapped16(uint8_t* rdram, uint32_t address);
void writeWrapped(uint8_t* rdram, uint32_t address, uint64_t value, int bytes);

} // namespace ps2_stubs::font
