/*
 * Keeps register values in one map behind one mutex, so access by number and access by hardware
 * address meet in the same slots. The address path first turns the address into a number, then
 * differs from the number path in how the two flag registers take a store.
 */
#include "nxrRuntime/memory/SifRegisterFile.h"

namespace nxr {

void SifRegisterFile::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    registers_.clear();
    registers_[kSifRegSubFlag] = kSifSubFlagAtBoot;
    registers_[0x80000000u] = 0;
    registers_[0x80000001u] = 0;
    registers_[0x80000002u] = 0;
}

uint32_t SifRegisterFile::read(uint32_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = registers_.find(number);
    return found == registers_.end() ? 0 : found->second;
}

uint32_t SifRegisterFile::write(uint32_t number, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t& slot = registers_[number];
    const uint32_t old = slot;
    slot = value;
    return old;
}

uint32_t SifRegisterFile::numberOfHardwareAddress(uint32_t address) {
    if (address < 0x1000F200u || address >= 0x1000F240u || (address & 0xF) != 0) {
        return 0;
    }
    // Registers sit 16 bytes apart and count from 1, so 0x1000F230 gives (0x30 >> 4) + 1 = 4, and
    // 0 stays free to mean no register.
    return ((address - 0x1000F200u) >> 4) + 1;
}

uint32_t SifRegisterFile::readHardware(uint32_t address) {
    const uint32_t number = numberOfHardwareAddress(address);
    // The lock is left to read, because the mutex is not recursive.
    return number ? read(number) : 0;
}

void SifRegisterFile::writeHardware(uint32_t address, uint32_t value) {
    const uint32_t number = numberOfHardwareAddress(address);
    if (number == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t& slot = registers_[number];
    if (number == kSifRegMainFlag) {
        slot |= value;
    } else if (number == kSifRegSubFlag) {
        // With 0x60000 held, storing 0x20000 leaves 0x40000.
        slot &= ~value;
    } else {
        slot = value;
    }
}

SifRegisterFile& sifRegisters() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static SifRegisterFile* file = new SifRegisterFile();
    return *file;
}

} // namespace nxr
