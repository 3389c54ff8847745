#pragma once

// The guest's open files: descriptors from 3 up over host files (under the device roots, never
// outside them) and over in-memory "rom0:" files, with POSIX-like read, write, seek and close.

#include "nxrRuntime/storage/CaseInsensitivePath.h"
#include "nxrRuntime/storage/GuestDevicePath.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ps2_storage {

class Rom0Device;

class IPS2OpenFile {
public:
    virtual ~IPS2OpenFile() = default;
    virtual int64_t read(void* buffer, size_t length) = 0;
    virtual int64_t write(const void* buffer, size_t length) = 0;
    // whence 0 start, 1 current, 2 end; the new position or -1 (the position unchanged).
    virtual int64_t seek(int64_t offset, int whence) = 0;
};

struct GuestFileEntry {
    std::unique_ptr<IPS2OpenFile> file;
    std::string device;
    std::string guestPath;
};

// Seconds since 1970-01-01 00:00 UTC; the host keeps one time per entry, its last write.
struct GuestStatInfo {
    bool isDirectory = false;
    bool readOnly = false;
    uint64_t size = 0;
    int64_t createTime = 0;
    int64_t accessTime = 0;
    int64_t modifyTime = 0;
};

// Open flags, the SDK's values.
inline constexpr uint32_t kGuestOpenAccessMask = 3;
inline constexpr uint32_t kGuestOpenReadOnly = 1;
inline constexpr uint32_t kGuestOpenWriteOnly = 2;
inline constexpr uint32_t kGuestOpenReadWrite = 3;
inline constexpr uint32_t kGuestOpenAppend = 0x100;
inline constexpr uint32_t kGuestOpenCreate = 0x200;
inline constexpr uint32_t kGuestOpenTruncate = 0x400;
inline constexpr uint32_t kGuestOpenExclusive = 0x800;

class GuestFileTable {
public:
    // A descriptor (3 or more) or -1.
    int openGuestFile(std::string_view guestPath, uint32_t flags, const GuestPathRoots& roots,
                      const Rom0Device& rom0);
    int closeGuestFile(int fd);
    int64_t readGuestFile(int fd, void* buffer, uint64_t length);
    int64_t writeGuestFile(int fd, const void* buffer, uint64_t length);
    int64_t seekGuestFile(int fd, int64_t offset, int whence);

    // The host path a guest path names, under its device's root: false for paths this system does
    // not serve, paths with "..", host drive paths, and paths that lead out of the root through a
    // link. Existing folders and files are matched case-insensitively; a new name keeps the
    // guest's spelling.
    bool translateGuestPath(std::string_view guestPath, const GuestPathRoots& roots,
                            std::filesystem::path& hostPath);
    bool statGuestPath(std::string_view guestPath, const GuestPathRoots& roots, const Rom0Device& rom0,
                       GuestStatInfo& info);
    // The guest path an open descriptor was opened with; false for a descriptor that is not open.
    bool guestPathOf(int fd, std::string& guestPath);

private:
    std::mutex mutex_;
    std::unordered_map<int, GuestFileEntry> files_;
    int32_t nextFd_ = 3;
    CaseInsensitiveResolver resolver_;
};

} // namespace ps2_storage
