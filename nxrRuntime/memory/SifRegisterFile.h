#pragma once

// The SIF registers as the EE sees them, one store for both roads to them: the SIF library's
// register calls (sceSifGetReg/sceSifSetReg, by number) and EE loads and stores of the SIF hardware
// registers (numbers 1 to 4: MSCOM, SMCOM, MSFLG and SMFLG). The IOP here is booted before the game
// starts, so SMFLG holds the SIF-initialised and boot-ended bits from the start, and a start-up poll
// for either ends. Any thread; guarded by its own mutex.

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace nxr {

inline constexpr uint32_t kSifRegMainAddress = 1; // MSCOM, 0x1000F200
inline constexpr uint32_t kSifRegSubAddress = 2;  // SMCOM, 0x1000F210
inline constexpr uint32_t kSifRegMainFlag = 3;    // MSFLG, 0x1000F220
inline constexpr uint32_t kSifRegSubFlag = 4;     // SMFLG, 0x1000F230
inline constexpr uint32_t kSifSubFlagAtBoot = 0x60000;

class SifRegisterFile {
public:
    SifRegisterFile() { reset(); }
    // 4 -> the boot flags, 0x80000000..0x80000002 -> 0, nothing else.
    void reset();
    uint32_t read(uint32_t number);
    // The old value (0 when absent).
    uint32_t write(uint32_t number, uint32_t value);

    // The hardware window 0x1000F200..0x1000F23F: a register number, 0 for other addresses.
    static uint32_t numberOfHardwareAddress(uint32_t address);
    uint32_t readHardware(uint32_t address);
    // MSFLG stores set bits, SMFLG stores clear them, as on the console.
    void writeHardware(uint32_t address, uint32_t value);

private:
    std::mutex mutex_;
    std::unordered_map<uint32_t, uint32_t> registers_;
};

// The process's SIF registers.
SifRegisterFile& sifRegisters();

} // namespace nxr
