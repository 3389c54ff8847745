// The I/O manager's file calls: descriptors over the registered drivers' guest operations and the
// built-in read-only host device.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "nxrRuntime/common/HostPathConfine.h"
#include "nxrRuntime/iop/IopGuestExecutor.h"
#include "nxrRuntime/iop/IopHost.h"
#include "nxrRuntime/iop/IopIoman.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop::detail {
namespace {

// Each descriptor has a record of this size in IOP memory, which is what a driver gets as its file
// argument: flags at +0, unit at +4 and device address at +8. The word at +12 starts as zero.
constexpr uint32_t kRecordBytes = 16;
constexpr std::string_view kHostDeviceName = "host";
// A read never moves more than IOP RAM holds.
constexpr uint64_t kMaxHostRead = 0x200000;

// "host0:dir/file" names the host folder's files only below it: no "..", no absolute path, no drive.
bool isConfinedHostPath(std::string_view rest) {
    // Refusing every ':' rules out drive prefixes such as "c:file", and the test of the first
    // character rules out absolute paths in both slash styles.
    if (rest.empty() || rest.front() == '/' || rest.front() == '\\' ||
        rest.find(':') != std::string_view::npos) {
        return false;
    }
    return nxr::guestRelativePath(rest).has_value();
}

} // namespace

// What resolve() makes of a path. Either hostDevice is true and device and gp stay 0, or both come
// from a registered driver. The host device works from rest, while drivers get restAddress.
struct IopIoman::Target {
    bool hostDevice = false;
    uint32_t device = 0;
    uint32_t gp = 0;
    uint32_t unit = 0;
    uint32_t restAddress = 0; // the guest's own text after the ':', handed to the driver
    std::string rest;
};

size_t IopIoman::openFileCount() const {
    return size_t(std::count_if(files_.begin(), files_.end(), [](const IopOpenFile& f) { return f.used; }));
}

// "name[unit]:rest": the device is found by its exact name; a registered driver comes before the
// built-in host device.
int32_t IopIoman::resolve(uint32_t path, Target& target) {
    const std::string text = memory_->readString(path, kIopIoPathBytes);
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return kIopIoNoDevice;
    }
    size_t nameEnd = colon;
    // Trailing digits are split off as the unit: "host0" gives the name "host" and unit 0. A
    // driver registered under a name that ends in a digit therefore cannot be reached through a
    // path, and a name made only of digits is refused.
    while (nameEnd > 0 && text[nameEnd - 1] >= '0' && text[nameEnd - 1] <= '9') {
        --nameEnd;
    }
    if (nameEnd == 0) {
        return kIopIoNoDevice;
    }
    target.unit = 0;
    // Stopping once the unit reaches 100000 keeps it below 1000000, so it cannot overflow.
    // "dev1234567" ends with unit 123456.
    for (size_t i = nameEnd; i < colon && target.unit < 100000; ++i) {
        target.unit = target.unit * 10 + uint32_t(text[i] - '0');
    }
    const std::string_view name = std::string_view(text).substr(0, nameEnd);
    if (const IopDeviceDriver* driver = findDriver(name)) {
        // The values are copied out of the driver entry because later guest calls may change the
        // driver table.
        target.device = driver->device;
        target.gp = driver->gp;
    } else if (name == kHostDeviceName) {
        target.hostDevice = true;
    } else {
        return kIopIoNoDevice;
    }
    // With path at 0x1000 and the text "host0:a", the colon is at offset 5 and the rest begins at
    // 0x1006.
    target.restAddress = path + uint32_t(colon) + 1;
    target.rest = text.substr(colon + 1);
    return 0;
}

int32_t IopIoman::claimDescriptor() {
    // One block for the records of all descriptors is allocated at the first claim and then kept,
    // so a descriptor number always maps to the same record.
    if (records_ == 0) {
        records_ = memory_->allocSysMemory(uint32_t(kIopMaxOpenFiles) * kRecordBytes, 16);
        if (records_ == 0) {
            return kIopIoNoMemory;
        }
    }
    // The lowest free slot wins. Slot and record are both cleared, so a driver finds no leftovers
    // from an earlier file. Callers take a negative result as the error to pass on.
    for (size_t fd = 0; fd < files_.size(); ++fd) {
        if (!files_[fd].used) {
            files_[fd] = {};
            files_[fd].used = true;
            memory_->zeroBlock(recordAddress(int32_t(fd)), kRecordBytes);
            return int32_t(fd);
        }
    }
    return kIopIoTooManyFiles;
}

// There is no range check here, so fd must come from a claim or from openFile(). A host handle is
// not closed either; close() does that first.
void IopIoman::releaseDescriptor(int32_t fd) {
    files_[size_t(fd)] = {};
    memory_->zeroBlock(recordAddress(fd), kRecordBytes);
}

IopOpenFile* IopIoman::openFile(int32_t fd, bool directory) {
    if (fd < 0 || size_t(fd) >= files_.size() || !files_[size_t(fd)].used) {
        return nullptr;
    }
    IopOpenFile& file = files_[size_t(fd)];
    // The kind must match: a descriptor from dopen is rejected by read or close, and one from open
    // is rejected by dread or dclose.
    return ((file.flags & kIopOpenDirectory) != 0) == directory ? &file : nullptr;
}

// Frees the descriptors without calling the driver's close operation. Host files are skipped
// because they belong to no driver.
void IopIoman::dropFilesOf(uint32_t device) {
    for (size_t fd = 0; fd < files_.size(); ++fd) {
        if (files_[fd].used && !files_[fd].hostDevice && files_[fd].device == device) {
            releaseDescriptor(int32_t(fd));
        }
    }
}

int32_t IopIoman::callDriver(uint32_t device, uint32_t gp, IopDriverOperation operation, uint32_t a0,
                             uint32_t a1, uint32_t a2, uint32_t a3, IopGuestExecutor& executor) {
    // The operations table is read afresh from guest memory for each call, and the operation's
    // value is its index in 4-byte entries. A missing table or a zero entry gives an error, not a
    // jump to address 0.
    const uint32_t operations = memory_->read32(device + 16);
    const uint32_t function = operations != 0 ? memory_->read32(operations + uint32_t(operation) * 4) : 0;
    if (function == 0) {
        return kIopIoError;
    }
    const IopGuestCallResult result =
        executor.callGuestChecked(function, a0, a1, a2, a3, gp, kIopDefaultGuestCallBudget);
    // Without a return v0 holds no result of the operation, so the guest gets a plain error.
    if (!result.returned()) {
        char line[112];
        std::snprintf(line, sizeof line, "[IOP] ioman: device operation %u at 0x%x did not return",
                      unsigned(operation), unsigned(function));
        host_->hostLog(kIopLogWarning, line);
        return kIopIoError;
    }
    return int32_t(result.v0);
}

int32_t IopIoman::open(uint32_t path, uint32_t flags, uint32_t mode, IopGuestExecutor& executor) {
    Target target;
    if (const int32_t r = resolve(path, target); r < 0) {
        return r;
    }
    // The descriptor is claimed before the device is opened, because a driver needs its record
    // during the call. Each failure after this point must give it back.
    const int32_t fd = claimDescriptor();
    if (fd < 0) {
        return fd;
    }
    IopOpenFile& file = files_[size_t(fd)];
    // The directory bit is reserved for dopen. If the guest could set it here, openFile() would
    // treat the descriptor as a folder and close() would reject it.
    file.flags = flags & ~uint32_t(kIopOpenDirectory);
    if (target.hostDevice) {
        const int32_t r = openHostFile(fd, target.rest, file.flags);
        if (r < 0) {
            releaseDescriptor(fd);
            return r;
        }
        return fd;
    }
    return startOnDriver(fd, target, IopDriverOperation::Open, mode, executor);
}

int32_t IopIoman::close(int32_t fd, IopGuestExecutor& executor) {
    IopOpenFile* file = openFile(fd, false);
    if (file == nullptr) {
        return kIopIoBadDescriptor;
    }
    if (!file->hostDevice) {
        return finishOnDriver(fd, IopDriverOperation::Close, executor);
    }
    // The handle must be closed first, since releasing the descriptor wipes the only stored copy
    // of it.
    host_->closeHostFile(file->hostHandle);
    releaseDescriptor(fd);
    return 0;
}

int32_t IopIoman::read(int32_t fd, uint32_t buffer, uint32_t count, IopGuestExecutor& executor) {
    IopOpenFile* file = openFile(fd, false);
    if (file == nullptr || (file->flags & kIopOpenRead) == 0) {
        return kIopIoBadDescriptor;
    }
    if (file->hostDevice) {
        return readHostFile(*file, buffer, count);
    }
    return callDriver(file->device, file->gp, IopDriverOperation::Read, recordAddress(fd), buffer, count, 0,
                      executor);
}

int32_t IopIoman::write(int32_t fd, uint32_t buffer, uint32_t count, IopGuestExecutor& executor) {
    IopOpenFile* file = openFile(fd, false);
    // There is no host branch here: openHostFile accepts no access bits other than kIopOpenRead,
    // so a host file is expected to stop at this check.
    if (file == nullptr || (file->flags & kIopOpenWrite) == 0) {
        return kIopIoBadDescriptor;
    }
    return callDriver(file->device, file->gp, IopDriverOperation::Write, recordAddress(fd), buffer, count, 0,
                      executor);
}

int32_t IopIoman::lseek(int32_t fd, int32_t offset, uint32_t whence, IopGuestExecutor& executor) {
    IopOpenFile* file = openFile(fd, false);
    if (file == nullptr) {
        return kIopIoBadDescriptor;
    }
    if (file->hostDevice) {
        return seekHostFile(*file, offset, whence);
    }
    // The signed offset travels as its bit pattern, so -4 reaches the driver as 0xFFFFFFFC.
    return callDriver(file->device, file->gp, IopDriverOperation::Lseek, recordAddress(fd), uint32_t(offset),
                      whence, 0, executor);
}

int32_t IopIoman::ioctl(int32_t fd, uint32_t command, uint32_t argument, IopGuestExecutor& executor) {
    IopOpenFile* file = openFile(fd, false);
    if (file == nullptr) {
        return kIopIoBadDescriptor;
    }
    if (file->hostDevice) {
        return kIopIoError;
    }
    return callDriver(file->device, file->gp, IopDriverOperation::Ioctl, recordAddress(fd), command, argument,
                      0, executor);
}

int32_t IopIoman::dopen(uint32_t path, IopGuestExecutor& executor) {
    Target target;
    if (const int32_t r = resolve(path, target); r < 0) {
        return r;
    }
    if (target.hostDevice) {
        return kIopIoError; // the host device lists no folders
    }
    const int32_t fd = claimDescriptor();
    if (fd < 0) {
        return fd;
    }
    // Only the directory bit is set, and startOnDriver passes it on both in the record and as the
    // flags argument.
    files_[size_t(fd)].flags = kIopOpenDirectory;
    return startOnDriver(fd, target, IopDriverOperation::Dopen, 0, executor);
}

// The descriptor's record, then the driver's open or dopen; a refusal gives the descriptor back.
int32_t IopIoman::startOnDriver(int32_t fd, const Target& target, IopDriverOperation operation, uint32_t mode,
                                IopGuestExecutor& executor) {
    IopOpenFile& file = files_[size_t(fd)];
    file.device = target.device;
    file.gp = target.gp;
    const uint32_t record = recordAddress(fd);
    // The record must be filled in before the call, since its address is the driver's first
    // argument.
    memory_->write32(record, file.flags);
    memory_->write32(record + 4, target.unit);
    memory_->write32(record + 8, target.device);
    const int32_t r = callDriver(target.device, target.gp, operation, record, target.restAddress, file.flags,
                                 mode, executor);
    // Only the sign of the driver's answer counts. If it returns 5 for descriptor 2, the guest
    // still gets 2.
    if (r < 0) {
        releaseDescriptor(fd);
        return r;
    }
    return fd;
}

// A driver without a close (or dclose) operation has nothing to release.
int32_t IopIoman::finishOnDriver(int32_t fd, IopDriverOperation operation, IopGuestExecutor& executor) {
    // A copy is used so that guest code run by the close operation cannot change the values in use
    // here.
    const IopOpenFile file = files_[size_t(fd)];
    const uint32_t operations = memory_->read32(file.device + 16);
    int32_t result = 0;
    if (operations != 0 && memory_->read32(operations + uint32_t(operation) * 4) != 0) {
        result = callDriver(file.device, file.gp, operation, recordAddress(fd), 0, 0, 0, executor);
    }
    // The descriptor is freed even if the driver reports an error, so the guest sees the failure
    // but cannot close the same file again.
    releaseDescriptor(fd);
    return result;
}

int32_t IopIoman::dclose(int32_t fd, IopGuestExecutor& executor) {
    IopOpenFile* file = openFile(fd, true);
    if (file == nullptr) {
        return kIopIoBadDescriptor;
    }
    return finishOnDriver(fd, IopDriverOperation::Dclose, executor);
}

int32_t IopIoman::dread(int32_t fd, uint32_t entry, IopGuestExecutor& executor) {
    IopOpenFile* file = openFile(fd, true);
    if (file == nullptr) {
        return kIopIoBadDescriptor;
    }
    return callDriver(file->device, file->gp, IopDriverOperation::Dread, recordAddress(fd), entry, 0, 0,
                      executor);
}

int32_t IopIoman::pathCall(IopDriverOperation operation, uint32_t path, uint32_t a2, uint32_t a3,
                           IopGuestExecutor& executor) {
    Target target;
    if (const int32_t r = resolve(path, target); r < 0) {
        return r;
    }
    if (target.hostDevice) {
        // The host device offers no status, and the other path operations are answered as attempts
        // to change a read-only device.
        return operation == IopDriverOperation::Getstat ? kIopIoError : kIopIoReadOnly;
    }
    // The driver gets a record of its own for the call, as for an open file.
    const int32_t fd = claimDescriptor();
    // The temporary descriptor comes from the same table as open files, so a path call fails when
    // all slots are in use.
    if (fd < 0) {
        return fd;
    }
    // The flags word at +0 stays zero from the claim, since a path call has no open flags.
    const uint32_t record = recordAddress(fd);
    memory_->write32(record + 4, target.unit);
    memory_->write32(record + 8, target.device);
    const int32_t r =
        callDriver(target.device, target.gp, operation, record, target.restAddress, a2, a3, executor);
    releaseDescriptor(fd);
    return r;
}

int32_t IopIoman::openHostFile(int32_t fd, std::string_view rest, uint32_t flags) {
    // No access bits at all is an invalid request; anything beyond plain reading is refused as
    // read-only. Both are settled before the host is asked.
    if ((flags & kIopOpenAccessMask) == 0) {
        return kIopIoInvalid;
    }
    if ((flags & kIopOpenAccessMask) != kIopOpenRead ||
        (flags & (kIopOpenAppend | kIopOpenCreate | kIopOpenTruncate)) != 0) {
        return kIopIoReadOnly;
    }
    if (!isConfinedHostPath(rest)) {
        host_->hostLog(kIopLogWarning, "[IOP] ioman: host path refused: " + std::string(rest));
        return kIopIoAccessDenied;
    }
    // The path is rebuilt with unit 0 whatever unit the guest gave, so "host3:a" and "host0:a"
    // name the same file. The optional can be dereferenced because isConfinedHostPath() has just
    // found a value in it.
    const std::string hostPath = host_->resolveHostPath(
        std::string(kHostDeviceName) + "0:" + nxr::guestRelativePath(rest)->generic_string());
    if (hostPath.empty()) {
        return kIopIoNotFound;
    }
    const uint64_t handle = host_->openHostFile(hostPath);
    if (handle == 0) {
        return kIopIoNotFound;
    }
    uint64_t size = 0;
    if (!host_->hostFileSize(handle, size)) {
        // The handle is not in the slot yet and the caller only releases the descriptor, so it has
        // to be closed here.
        host_->closeHostFile(handle);
        return kIopIoError;
    }
    IopOpenFile& file = files_[size_t(fd)];
    file.hostDevice = true;
    file.hostHandle = handle;
    // The size is taken once at opening, and later reads and seeks from the end use this value.
    file.size = size;
    file.position = 0;
    return 0;
}

int32_t IopIoman::readHostFile(IopOpenFile& file, uint32_t buffer, uint32_t count) {
    // A seek may have gone past the end. Testing that first keeps the unsigned subtraction below
    // from wrapping round.
    if (file.position >= file.size || count == 0) {
        return 0;
    }
    // With size 1000, position 900 and count 400, the length is 100. The cap also keeps the result
    // within int32_t.
    const uint64_t length = std::min({uint64_t(count), file.size - file.position, kMaxHostRead});
    std::vector<uint8_t> bytes(length);
    uint64_t got = 0;
    if (!host_->readHostFile(file.hostHandle, file.position, bytes.data(), length, got)) {
        return kIopIoError;
    }
    // The count reported by the host is limited to the buffer's length, so the copy cannot run
    // past the end of bytes.
    got = std::min(got, length);
    if (!memory_->writeBlock(buffer, bytes.data(), got)) {
        return kIopIoFault;
    }
    // The position moves only once the data is in guest memory, so after a failed read or copy the
    // same bytes can be read again.
    file.position += got;
    return int32_t(got);
}

int32_t IopIoman::seekHostFile(IopOpenFile& file, int32_t offset, uint32_t whence) {
    int64_t base = 0;
    // The base is the start for 0, the current position for 1 and the end for 2. With size 1000,
    // whence 2 and offset -100 the new position is 900.
    switch (whence) {
        case 0:
            break;
        case 1:
            base = int64_t(file.position);
            break;
        case 2:
            base = int64_t(file.size);
            break;
        default:
            return kIopIoInvalid;
    }
    // The sum is done in 64 bits so it cannot overflow. The upper limit exists because the
    // position is returned as an int32_t, where a negative value means an error. Positions past
    // the end are allowed, and a refused seek leaves the old one in place.
    const int64_t position = base + offset;
    if (position < 0 || position > INT32_MAX) {
        return kIopIoInvalid;
    }
    file.position = uint64_t(position);
    return int32_t(position);
}

} // namespace nxr::iop::detail
