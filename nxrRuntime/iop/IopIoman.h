#pragma once

// The device table of the IOP I/O manager "ioman": modules register guest device drivers (at most
// 16), whose initialisation operation runs as a guest call, and delete them by name, which runs
// their de-initialisation. Host code adds drivers through the same path (a descriptor in IOP
// memory). File operations through the drivers are not served here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nxr::iop {
class IopMemory;
struct IopCpuState;
} // namespace nxr::iop

namespace nxr::iop::detail {

class IopGuestExecutor;

constexpr size_t kIopMaxDeviceDrivers = 16;
constexpr uint32_t kIopDeviceNameBytes = 64;

// Guest device descriptor: +0 address of the NUL-terminated name, +16 address of the operations
// table. Operations table: +0 initialisation, +4 de-initialisation (0 = none).
struct IopDeviceDriver {
    uint32_t device = 0; // IOP address of the descriptor
    uint32_t gp = 0;     // the registering caller's gp
    std::string name;    // 1 to 64 bytes
};

class IopIoman {
public:
    explicit IopIoman(IopMemory& memory) : memory_(&memory) {}

    bool dispatchImport(uint16_t index, IopCpuState& cpu, IopGuestExecutor& executor);
    // Empties the table without de-initialising any driver.
    void reset() { drivers_.clear(); }

    // 0 on success, -1 on failure, as the register export answers.
    int32_t addDriver(uint32_t device, uint32_t gp, IopGuestExecutor& executor);
    // 0 on success, -1 when no driver bears the name (case matters).
    int32_t deleteDriver(std::string_view name, IopGuestExecutor& executor);
    // Drops the drivers whose descriptor lies in an unloaded module's image, without calling them.
    void removeDriversInRange(uint32_t address, uint32_t size);

    const std::vector<IopDeviceDriver>& drivers() const { return drivers_; }
    const IopDeviceDriver* findDriver(std::string_view name) const;

private:
    IopMemory* memory_;
    std::vector<IopDeviceDriver> drivers_; // in registration order
};

} // namespace nxr::iop::detail
