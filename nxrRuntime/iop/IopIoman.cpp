// The I/O manager's device table and its exports.

#include "nxrRuntime/iop/IopIoman.h"

#include <algorithm>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopGuestExecutor.h"
#include "nxrRuntime/iop/IopHost.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop::detail {

IopIoman::~IopIoman() {
    for (const IopOpenFile& file : files_) {
        if (file.used && file.hostDevice) {
            host_->closeHostFile(file.hostHandle);
        }
    }
}

void IopIoman::reset() {
    // IOP memory has been reset already: the records went with it.
    for (IopOpenFile& file : files_) {
        if (file.used && file.hostDevice) {
            host_->closeHostFile(file.hostHandle);
        }
        file = {};
    }
    records_ = 0;
    drivers_.clear();
}

int32_t IopIoman::addDriver(uint32_t device, uint32_t gp, IopGuestExecutor& executor) {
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
        if (it != drivers_.rend()) {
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
    const IopDeviceDriver driver = *it;
    drivers_.erase(it);
    const uint32_t operations = memory_->read32(driver.device + 16);
    if (operations != 0) {
        if (const uint32_t deinitialise = memory_->read32(operations + 4)) {
            executor.callGuestFunction(deinitialise, driver.device, 0, 0, 0, driver.gp);
        }
    }
    // Descriptors on a driver that is gone would call into whatever the memory holds next.
    // (The same descriptor may be registered twice: its files stay while one entry is left.)
    if (std::none_of(drivers_.begin(), drivers_.end(),
                     [&](const IopDeviceDriver& d) { return d.device == driver.device; })) {
        dropFilesOf(driver.device);
    }
    return 0;
}

void IopIoman::removeDriversInRange(uint32_t address, uint32_t size) {
    for (const IopDeviceDriver& d : drivers_) {
        if (iopAddressInRange(d.device, address, size)) {
            dropFilesOf(d.device);
        }
    }
    std::erase_if(drivers_,
                  [&](const IopDeviceDriver& d) { return iopAddressInRange(d.device, address, size); });
}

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
    const uint32_t a0 = r[kIopA0];
    const uint32_t a1 = r[kIopA1];
    const uint32_t a2 = r[kIopA2];
    const int32_t fd = int32_t(a0);
    int32_t result = 0;
    switch (index) {
        case 4:
            result = open(a0, a1, a2, executor);
            break;
        case 5:
            result = close(fd, executor);
            break;
        case 6:
            result = read(fd, a1, a2, executor);
            break;
        case 7:
            result = write(fd, a1, a2, executor);
            break;
        case 8:
            result = lseek(fd, int32_t(a1), a2, executor);
            break;
        case 9:
            result = ioctl(fd, a1, a2, executor);
            break;
        case 10:
            result = pathCall(IopDriverOperation::Remove, a0, 0, 0, executor);
            break;
        case 11:
            result = pathCall(IopDriverOperation::Mkdir, a0, a1, 0, executor);
            break;
        case 12:
            result = pathCall(IopDriverOperation::Rmdir, a0, 0, 0, executor);
            break;
        case 13:
            result = dopen(a0, executor);
            break;
        case 14:
            result = dclose(fd, executor);
            break;
        case 15:
            result = dread(fd, a1, executor);
            break;
        case 16:
            result = pathCall(IopDriverOperation::Getstat, a0, a1, 0, executor);
            break;
        case 17:
            result = pathCall(IopDriverOperation::Chstat, a0, a1, a2, executor);
            break;
        case 18:
            result = pathCall(IopDriverOperation::Format, a0, 0, 0, executor);
            break;
        case 20: // AddDrv
            result = addDriver(a0, r[kIopGp], executor);
            break;
        case 21: // DelDrv
            result = deleteDriver(memory_->readString(a0, kIopDeviceNameBytes), executor);
            break;
        default:
            return false;
    }
    r[kIopV0] = uint32_t(result);
    return true;
}

} // namespace nxr::iop::detail
