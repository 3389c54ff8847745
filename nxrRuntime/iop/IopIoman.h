#pragma once

// The IOP I/O manager "ioman": the device table, where modules register guest device drivers (at
// most 16) whose initialisation runs as a guest call and which they delete by name, running their
// de-initialisation; and the file calls (open, read, write, seek, directories, path operations)
// over a table of descriptors, each served by the driver whose name the path's device part names,
// or by the built-in read-only "host" device over the runtime's host files.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nxr::iop {
class IopHost;
class IopMemory;
struct IopCpuState;
} // namespace nxr::iop

namespace nxr::iop::detail {

class IopGuestExecutor;

constexpr size_t kIopMaxDeviceDrivers = 16;
constexpr uint32_t kIopDeviceNameBytes = 64;
constexpr size_t kIopMaxOpenFiles = 32;
constexpr uint32_t kIopIoPathBytes = 1024;

// File call results: the guest C library's error numbers, negated.
enum IopIoResult : int32_t {
    kIopIoNotFound = -2,
    kIopIoError = -5, // also: the device has no such operation, or it did not return
    kIopIoBadDescriptor = -9,
    kIopIoNoMemory = -12,
    kIopIoAccessDenied = -13, // a host path that would leave the device's folder
    kIopIoFault = -14,
    kIopIoNoDevice = -19,
    kIopIoInvalid = -22,
    kIopIoTooManyFiles = -24,
    kIopIoReadOnly = -30,
};

// Open flags as modules pass them.
enum IopOpenFlags : uint32_t {
    kIopOpenRead = 0x1,
    kIopOpenWrite = 0x2,
    kIopOpenAccessMask = 0x3,
    kIopOpenDirectory = 0x8, // set by the manager on a descriptor from dopen
    kIopOpenAppend = 0x100,
    kIopOpenCreate = 0x200,
    kIopOpenTruncate = 0x400,
};

// Guest device descriptor: +0 address of the NUL-terminated name, +16 address of the operations
// table. Operations table, one word each (0 = none): init, deinit, format, open, close, read,
// write, lseek, ioctl, remove, mkdir, rmdir, dopen, dclose, dread, getstat, chstat.
struct IopDeviceDriver {
    uint32_t device = 0; // IOP address of the descriptor
    uint32_t gp = 0;     // the registering caller's gp
    std::string name;    // 1 to 64 bytes
};

enum class IopDriverOperation : uint32_t {
    Init = 0,
    Deinit,
    Format,
    Open,
    Close,
    Read,
    Write,
    Lseek,
    Ioctl,
    Remove,
    Mkdir,
    Rmdir,
    Dopen,
    Dclose,
    Dread,
    Getstat,
    Chstat,
};

// One descriptor. A driver's file has its 16-byte record in IOP memory, which the driver's
// operations receive: +0 open flags, +4 unit, +8 device descriptor, +12 the driver's own word.
struct IopOpenFile {
    bool used = false;
    bool hostDevice = false; // the built-in read-only host device
    uint32_t flags = 0;
    uint32_t device = 0; // driver descriptor
    uint32_t gp = 0;
    uint64_t hostHandle = 0;
    uint64_t position = 0;
    uint64_t size = 0;
};

class IopIoman {
public:
    IopIoman(IopMemory& memory, IopHost& host) : memory_(&memory), host_(&host) {}
    ~IopIoman();
    IopIoman(const IopIoman&) = delete;
    IopIoman& operator=(const IopIoman&) = delete;

    bool dispatchImport(uint16_t index, IopCpuState& cpu, IopGuestExecutor& executor);
    // Empties the device table without de-initialising any driver and forgets every descriptor
    // (host files are closed; drivers are not called).
    void reset();

    // 0 on success, -1 on failure, as the register export answers.
    int32_t addDriver(uint32_t device, uint32_t gp, IopGuestExecutor& executor);
    // 0 on success, -1 when no driver bears the name (case matters).
    int32_t deleteDriver(std::string_view name, IopGuestExecutor& executor);
    // Drops the drivers whose descriptor lies in an unloaded module's image, without calling them.
    void removeDriversInRange(uint32_t address, uint32_t size);

    const std::vector<IopDeviceDriver>& drivers() const { return drivers_; }
    const IopDeviceDriver* findDriver(std::string_view name) const;
    size_t openFileCount() const;

    // The file calls, with the guest's arguments; each answers what the export puts in v0.
    int32_t open(uint32_t path, uint32_t flags, uint32_t mode, IopGuestExecutor& executor);
    int32_t close(int32_t fd, IopGuestExecutor& executor);
    int32_t read(int32_t fd, uint32_t buffer, uint32_t count, IopGuestExecutor& executor);
    int32_t write(int32_t fd, uint32_t buffer, uint32_t count, IopGuestExecutor& executor);
    int32_t lseek(int32_t fd, int32_t offset, uint32_t whence, IopGuestExecutor& executor);
    int32_t ioctl(int32_t fd, uint32_t command, uint32_t argument, IopGuestExecutor& executor);
    int32_t dopen(uint32_t path, IopGuestExecutor& executor);
    int32_t dclose(int32_t fd, IopGuestExecutor& executor);
    int32_t dread(int32_t fd, uint32_t entry, IopGuestExecutor& executor);
    // remove, mkdir, rmdir, getstat, chstat and format: a path and up to two more words.
    int32_t pathCall(IopDriverOperation operation, uint32_t path, uint32_t a2, uint32_t a3,
                     IopGuestExecutor& executor);

private:
    struct Target; // the device a path names

    int32_t resolve(uint32_t path, Target& target);
    int32_t claimDescriptor();
    void releaseDescriptor(int32_t fd);
    IopOpenFile* openFile(int32_t fd, bool directory);
    uint32_t recordAddress(int32_t fd) const { return records_ + uint32_t(fd) * 16; }
    int32_t startOnDriver(int32_t fd, const Target& target, IopDriverOperation operation, uint32_t mode,
                          IopGuestExecutor& executor);
    int32_t finishOnDriver(int32_t fd, IopDriverOperation operation, IopGuestExecutor& executor);
    int32_t callDriver(uint32_t device, uint32_t gp, IopDriverOperation operation, uint32_t a0, uint32_t a1,
                       uint32_t a2, uint32_t a3, IopGuestExecutor& executor);
    int32_t openHostFile(int32_t fd, std::string_view rest, uint32_t flags);
    int32_t readHostFile(IopOpenFile& file, uint32_t buffer, uint32_t count);
    int32_t seekHostFile(IopOpenFile& file, int32_t offset, uint32_t whence);
    void dropFilesOf(uint32_t device);

    IopMemory* memory_;
    IopHost* host_;
    std::vector<IopDeviceDriver> drivers_; // in registration order
    std::array<IopOpenFile, kIopMaxOpenFiles> files_{};
    uint32_t records_ = 0; // the descriptors' records in IOP memory, allocated on first open
};

} // namespace nxr::iop::detail
