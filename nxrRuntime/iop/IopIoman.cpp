// The I/O manager's device table.

#include "nxrRuntime/iop/IopIoman.h"

#include <algorithm>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopGuestExecutor.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop::detail {

int32_t IopIoman::addDriver(uint32_t device, uint32_t gp, IopGuestExecutor& executor) {
    // The checks come before anything is stored, so a refused descriptor leaves the table
    // unchanged. Duplicate names are accepted, and lookups by name then find the earliest.
    if (device == 0 || drivers_.size() >= kIopMaxDeviceDrivers) {
        return -1;
    }
    const uint32_t nameAddress = memory_->read32(device);
    const uint32_t operations = memory_->read32(device + 16);
    if (nameAddress == 0 || operations == 0) {
        return -1;
    }
    std::string name = memory_->readString(nameAddress, kIopDeviceNameBytes);
    if (name.empty()) {
        return -1;
    }
    // The driver enters the table before its initialisation runs, so guest code called from there
    // can already find it by name.
    drivers_.push_back({device, gp, std::move(name)});
    const uint32_t initialise = memory_->read32(operations);
    if (initialise == 0) {
        return 0;
    }
    const int32_t result = int32_t(executor.callGuestFunction(initialise, device, 0, 0, 0, gp));
    if (result < 0) {
        // The initialisation may have registered more drivers: remove this one by its descriptor.
        const auto it = std::find_if(drivers_.rbegin(), drivers_.rend(),
                                     [device](const IopDeviceDriver& d) { return d.device == device; });
        // The initialisation may also have deleted its own driver, in which case there is nothing
        // left to remove.
        if (it != drivers_.rend()) {
            // A reverse iterator's base() points one element past its target, hence the step
            // first: for a match at index 1, it.base() is index 2 and std::next(it).base() is
            // index 1.
            drivers_.erase(std::next(it).base());
        }
        return -1;
    }
    return 0;
}

int32_t IopIoman::deleteDriver(std::string_view name, IopGuestExecutor& executor) {
    const auto it = std::find_if(drivers_.begin(), drivers_.end(),
                                 [name](const IopDeviceDriver& d) { return d.name == name; });
    if (it == drivers_.end()) {
        return -1;
    }
    // The entry is copied and erased before the guest call, because de-initialisation may change
    // the table and make the iterator invalid. Its result is ignored.
    const IopDeviceDriver driver = *it;
    drivers_.erase(it);
    const uint32_t operations = memory_->read32(driver.device + 16);
    if (operations != 0) {
        if (const uint32_t deinitialise = memory_->read32(operations + 4)) {
            executor.callGuestFunction(deinitialise, driver.device, 0, 0, 0, driver.gp);
        }
    }
    return 0;
}

void IopIoman::removeDriversInRange(uint32_t address, uint32_t size) {
    std::erase_if(drivers_,
                  [&](const IopDeviceDriver& d) { return iopAddressInRange(d.device, address, size); });
}

// The pointer leads into the vector, so it must not be kept across adding or removing a driver, or
// across a guest call that might do so.
const IopDeviceDriver* IopIoman::findDriver(std::string_view name) const {
    for (const IopDeviceDriver& d : drivers_) {
        if (d.name == name) {
            return &d;
        }
    }
    return nullptr;
}

bool IopIoman::dispatchImport(uint16_t index, IopCpuState& cpu, IopGuestExecutor& executor) {
    uint32_t* const r = cpu.gpr;
    switch (index) {
        case 20: // AddDrv
            r[kIopV0] = uint32_t(addDriver(r[kIopA0], r[kIopGp], executor));
            return true;
        case 21: // DelDrv
            r[kIopV0] = uint32_t(deleteDriver(memory_->readString(r[kIopA0], kIopDeviceNameBytes), executor));
            return true;
        default:
            return false;
    }
}

} // namespace nxr::iop::detail
