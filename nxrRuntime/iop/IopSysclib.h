#pragma once

// The IOP C library "sysclib": string, memory and character functions working on IOP memory
// through the bus, the printf family into guest buffers, setjmp and longjmp, strtol and strtoul.
// Scans that find no terminator stop at a fixed limit.

#include <cstdint>

namespace nxr::iop {

class IopMemory;
struct IopCpuState;

constexpr uint32_t kSysclibScanLimit = 0x100000;
constexpr uint32_t kSysclibSetBytes = 4096;
// setjmp's buffer: ra, sp, fp, s0-s7, gp.
constexpr uint32_t kSysclibJumpBufferWords = 12;

// Character class flags of index 8.
enum SysclibCharClass : uint32_t {
    kCharUpper = 0x01,
    kCharLower = 0x02,
    kCharDigit = 0x04,
    kCharSpace = 0x08,
    kCharPunct = 0x10,
    kCharControl = 0x20,
    kCharHexLetter = 0x40,
    kCharBlank = 0x80,
};
uint32_t sysclibCharClass(uint32_t c);

class IopSysclib {
public:
    explicit IopSysclib(IopMemory& memory) : memory_(&memory) {}
    bool dispatchImport(uint16_t index, IopCpuState& cpu);

private:
    uint32_t stringLength(uint32_t address, uint32_t limit);

    IopMemory* memory_;
};

} // namespace nxr::iop
