#pragma once

// The EE side of the printf engine (nxrRuntime/common/PrintfEngine.h): argument sources that fetch
// each conversion's argument the way the guest passed it (argument slots, or a guest va_list).

#include "nxrRuntime/common/PrintfEngine.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace nxr {
struct R5900Context;
class PS2Runtime;
} // namespace nxr

namespace ps2_stubs {

using nxr::formatPrintf;
using nxr::kMaxPrintfField;
using nxr::kMaxPrintfOutput;
using nxr::PrintfArgSource;

// Slot form: slots 0..7 in a0-a3/t0-t3, later ones on the guest stack from sp + 16.
class GuestArgCursor final : public PrintfArgSource {
public:
    GuestArgCursor(const GuestMemoryView& memory, const nxr::R5900Context& ctx, int32_t firstSlot);
    uint32_t nextWord() override;
    uint64_t nextDoubleWord() override;
    std::string guestString(uint32_t address, uint32_t maxBytes) override;

private:
    uint32_t slotWord(int32_t slot) const;

    const GuestMemoryView& memory_;
    const nxr::R5900Context& ctx_;
    uint32_t stackBase_;
    int32_t nextSlot_;
};

// va_list form: arguments one after the other in guest memory, doubles 8-aligned.
class GuestVaListCursor final : public PrintfArgSource {
public:
    GuestVaListCursor(const GuestMemoryView& memory, uint32_t address) : memory_(memory), address_(address) {}
    uint32_t nextWord() override;
    uint64_t nextDoubleWord() override;
    std::string guestString(uint32_t address, uint32_t maxBytes) override;

private:
    const GuestMemoryView& memory_;
    uint32_t address_;
};

std::string formatGuestPrintf(uint8_t* rdram, const nxr::R5900Context* ctx, nxr::PS2Runtime* runtime,
                              std::string_view format, int32_t firstSlot);
std::string formatGuestVPrintf(uint8_t* rdram, nxr::PS2Runtime* runtime, std::string_view format,
                               uint32_t vaList);

} // namespace ps2_stubs
