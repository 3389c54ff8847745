/*
 * Feeds guest arguments to the host printf engine. One cursor walks argument slots, the other a
 * guest va_list; each fetch moves its cursor on, so arguments must be asked for in format order.
 * The two format functions build a memory view and a cursor over it, then run formatPrintf to get
 * the whole text as a host string. The cursors hold references, so the view must outlive them.
 */
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/stubs/GuestPrintf.h"
#include "nxrRuntime/stubs/StubConventions.h"

namespace ps2_stubs {

GuestArgCursor::GuestArgCursor(const GuestMemoryView& memory, const nxr::R5900Context& ctx, int32_t firstSlot)
    : memory_(memory), ctx_(ctx), stackBase_(ctx.gpr32(nxr::kRegSp) + 16),
      nextSlot_(firstSlot < 0 ? 0 : firstSlot) {}

uint32_t GuestArgCursor::slotWord(int32_t slot) const {
    if (slot < kRegisterSlotCount) {
        return argU32(&ctx_, slot);
    }
    uint32_t word = 0;
    // Slot 8 is read at sp + 16 and slot 9 at sp + 20; a word that cannot be read counts as 0.
    if (!memory_.readWord(stackBase_ + 4u * static_cast<uint32_t>(slot - kRegisterSlotCount), word)) {
        return 0;
    }
    return word;
}

uint32_t GuestArgCursor::nextWord() {
    return slotWord(nextSlot_++);
}

uint64_t GuestArgCursor::nextDoubleWord() {
    // 64-bit values take an even slot pair, which may span t3 and the first stack word.
    if (nextSlot_ & 1) {
        // With firstSlot 1, a leading 64-bit value skips slot 1 and takes slots 2 and 3.
        ++nextSlot_;
    }
    const uint64_t low = slotWord(nextSlot_);
    const uint64_t high = slotWord(nextSlot_ + 1);
    nextSlot_ += 2;
    return low | high << 32;
}

std::string GuestArgCursor::guestString(uint32_t address, uint32_t maxBytes) {
    return memory_.readString(address, maxBytes);
}

uint32_t GuestVaListCursor::nextWord() {
    uint32_t word = 0;
    if (!memory_.readWord(address_, word)) {
        word = 0;
    }
    // Moves on even after a failed read, so later arguments keep their places.
    address_ += 4;
    return word;
}

uint64_t GuestVaListCursor::nextDoubleWord() {
    // Rounds up to a multiple of 8: 0x1004 becomes 0x1008, while 0x1008 stays.
    address_ = (address_ + 7u) & ~7u;
    const uint64_t low = nextWord();
    const uint64_t high = nextWord();
    return low | high << 32;
}

std::string GuestVaListCursor::guestString(uint32_t address, uint32_t maxBytes) {
    return memory_.readString(address, maxBytes);
}

std::string formatGuestPrintf(uint8_t* rdram, const nxr::R5900Context* ctx, nxr::PS2Runtime* runtime,
                              std::string_view format, int32_t firstSlot) {
    const GuestMemoryView memory(rdram, runtime);
    GuestArgCursor args(memory, *ctx, firstSlot);
    return formatPrintf(format, args);
}

std::string formatGuestVPrintf(uint8_t* rdram, nxr::PS2Runtime* runtime, std::string_view format,
                               uint32_t vaList) {
    const GuestMemoryView memory(rdram, runtime);
    GuestVaListCursor args(memory, vaList);
    return formatPrintf(format, args);
}

} // namespace ps2_stubs
