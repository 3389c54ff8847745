#pragma once

// The IOP's console output library "stdio": printf and its relatives formatted by the shared printf
// engine with their arguments taken the way IOP code passes them, each call one line of the host
// log at information level.

#include <cstdint>
#include <string>
#include <string_view>

#include "nxrRuntime/common/PrintfEngine.h"

namespace nxr::iop {

class IopHost;
class IopMemory;
struct IopCpuState;

// Format strings and %s arguments are read up to this many bytes.
constexpr uint32_t kIopFormatBytes = 2048;

// Arguments of an IOP call: word slots a0-a3, then the stack from sp + 16; a 64-bit argument takes
// an even pair of slots.
class IopArgumentSlots final : public PrintfArgSource {
public:
    IopArgumentSlots(IopMemory& memory, const IopCpuState& cpu, uint32_t firstSlot);
    uint32_t nextWord() override;
    uint64_t nextDoubleWord() override;
    std::string guestString(uint32_t address, uint32_t maxBytes) override;

private:
    IopMemory& memory_;
    const IopCpuState& cpu_;
    uint32_t slot_;
};

// Arguments from a va_list in IOP memory: words one after the other, 64-bit values 8-aligned.
class IopVaList final : public PrintfArgSource {
public:
    IopVaList(IopMemory& memory, uint32_t address) : memory_(memory), address_(address) {}
    uint32_t nextWord() override;
    uint64_t nextDoubleWord() override;
    std::string guestString(uint32_t address, uint32_t maxBytes) override;

private:
    IopMemory& memory_;
    uint32_t address_;
};

// The text of a printf-family call whose format string is at `format`.
std::string formatIopText(IopMemory& memory, uint32_t format, uint32_t formatBytes, PrintfArgSource& args);

class IopStdio {
public:
    IopStdio(IopHost& host, IopMemory& memory) : host_(&host), memory_(&memory) {}
    bool dispatchImport(uint16_t index, IopCpuState& cpu);

private:
    void log(std::string_view prefix, const std::string& text);

    IopHost* host_;
    IopMemory* memory_;
};

} // namespace nxr::iop
