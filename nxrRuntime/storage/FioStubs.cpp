// The SDK's fio calls over the runtime's guest file table. VAG sound files the game reads through
// fio are captured and handed to the host sound player when their descriptor closes.

#include "nxrRuntime/storage/GuestFileTable.h"
#include "nxrRuntime/storage/Rom0Device.h"
#include "nxrRuntime/storage/StorageHost.h"
#include "nxrRuntime/storage/StorageStubs.h"

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ps2_syscalls {

using nxr::PS2Runtime;
using nxr::R5900Context;
using ps2_stubs::argS32;
using ps2_stubs::argU32;
using ps2_stubs::GuestMemoryView;
using ps2_stubs::setReturnS32;

namespace {

constexpr uint32_t kMaxGuestPathBytes = 1024;
constexpr size_t kMaxVagCaptureBytes = 16u << 20;
// Captures of descriptors that are never closed would pile up; beyond this many none is started.
constexpr size_t kMaxLiveVagCaptures = 32;

struct VagCapture {
    std::vector<uint8_t> bytes;
    uint32_t guestAddress = 0;
    // A refused append or a seek leaves a hole: such a capture is dropped at close.
    bool broken = false;
};

struct VagCaptures {
    std::mutex mutex;
    std::unordered_map<int, VagCapture> byFd;
};

VagCaptures& vagCaptures() {
    static VagCaptures captures;
    return captures;
}

bool startsWithVagMagic(const uint8_t* data, size_t n) {
    return n >= 4 && (std::memcmp(data, "VAGp", 4) == 0 || std::memcmp(data, "pGAV", 4) == 0);
}

void line(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The guest path at a pointer argument; false for address 0 and addresses in no memory.
bool guestPathArg(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int slot, std::string& path) {
    const uint32_t address = argU32(ctx, slot);
    const GuestMemoryView view(rdram, runtime);
    if (address == 0 || !view.regionAt(address)) {
        return false;
    }
    path = view.readString(address, kMaxGuestPathBytes);
    return true;
}

// The path argument in `slot`, or the stub's error line and -1 in v0 when its address is not guest memory.
bool takeGuestPath(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int slot,
                   const std::string& errorLine, std::string& path) {
    if (guestPathArg(rdram, ctx, runtime, slot, path)) {
        return true;
    }
    line(errorLine);
    setReturnS32(ctx, -1);
    return false;
}

ps2_storage::StorageHost* hostOf(PS2Runtime* runtime) {
    return ps2_storage::storageHostOf(runtime);
}

// The guest's 8-byte time: 0, seconds, minutes, hours, day, month, year (u16), in local time.
void encodePs2Time(int64_t seconds, uint8_t out[8]) {
    std::memset(out, 0, 8);
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) {
        return;
    }
    const auto year = static_cast<uint16_t>(local.tm_year + 1900);
    out[1] = static_cast<uint8_t>(local.tm_sec);
    out[2] = static_cast<uint8_t>(local.tm_min);
    out[3] = static_cast<uint8_t>(local.tm_hour);
    out[4] = static_cast<uint8_t>(local.tm_mday);
    out[5] = static_cast<uint8_t>(local.tm_mon + 1);
    out[6] = static_cast<uint8_t>(year & 0xFF);
    out[7] = static_cast<uint8_t>(year >> 8);
}

// Removes a file (wantFolder false) or an empty folder (true); any other entry is refused.
bool removeEntry(const std::filesystem::path& hostPath, bool wantFolder, std::string& why) {
    struct stat info {};
    if (::lstat(hostPath.c_str(), &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode) != wantFolder) {
        why = std::strerror(wantFolder ? ENOTDIR : EISDIR);
        return false;
    }
    if ((wantFolder ? ::rmdir(hostPath.c_str()) : ::unlink(hostPath.c_str())) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

void removeStub(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool folder) {
    const std::string stub = folder ? "fioRmdir" : "fioRemove";
    std::string path;
    if (!takeGuestPath(rdram, ctx, runtime, 0,
                       stub + (folder ? " error: Invalid path address" : " error: Invalid path"), path)) {
        return;
    }
    ps2_storage::StorageHost* host = hostOf(runtime);
    std::filesystem::path hostPath;
    if (host == nullptr ||
        !host->guestFiles().translateGuestPath(path, ps2_storage::makeGuestPathRoots(), hostPath)) {
        line(folder ? "fioRmdir error: Failed to translate path '" + path + "'"
                    : "fioRemove error: Path translate fail");
        setReturnS32(ctx, -1);
        return;
    }
    std::string why;
    if (!removeEntry(hostPath, folder, why)) {
        line(stub + " error: remove failed for '" + hostPath.string() + "': " + why);
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, 0);
}

} // namespace

void fioOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::string path;
    if (!takeGuestPath(rdram, ctx, runtime, 0, "fioOpen error: Invalid path address", path)) {
        return;
    }
    ps2_storage::StorageHost* host = hostOf(runtime);
    if (host == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, host->guestFiles().openGuestFile(path, argU32(ctx, 1),
                                                       ps2_storage::makeGuestPathRoots(), host->rom0()));
}

void fioClose(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_storage::StorageHost* host = hostOf(runtime);
    const int fd = argS32(ctx, 0);
    if (host == nullptr || host->guestFiles().closeGuestFile(fd) != 0) {
        setReturnS32(ctx, -1);
        return;
    }
    VagCaptures& captures = vagCaptures();
    {
        std::lock_guard<std::mutex> lock(captures.mutex);
        const auto it = captures.byFd.find(fd);
        if (it != captures.byFd.end()) {
            const VagCapture& capture = it->second;
            if (!capture.broken && capture.bytes.size() >= 48 &&
                startsWithVagMagic(capture.bytes.data(), capture.bytes.size())) {
                host->registerSoundSample(capture.bytes.data(), static_cast<uint32_t>(capture.bytes.size()),
                                          capture.guestAddress);
            }
            captures.byFd.erase(it);
        }
    }
    setReturnS32(ctx, 0);
}

void fioRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int fd = argS32(ctx, 0);
    const uint32_t address = argU32(ctx, 1);
    const ps2_stubs::GuestSpan region = GuestMemoryView(rdram, runtime).regionAt(address);
    if (!region) {
        line("fioRead error: Invalid buffer address for fd " + std::to_string(fd));
        setReturnS32(ctx, -1);
        return;
    }
    ps2_storage::StorageHost* host = hostOf(runtime);
    if (host == nullptr) {
        line("fioRead error: Invalid file descriptor " + std::to_string(fd));
        setReturnS32(ctx, -1);
        return;
    }
    // A read never runs past the end of the memory that holds the buffer.
    const uint32_t length = std::min(argU32(ctx, 2), region.size);
    if (length == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    const int64_t n = host->guestFiles().readGuestFile(fd, region.data, length);
    if (n < 0) {
        setReturnS32(ctx, -1);
        return;
    }
    VagCaptures& captures = vagCaptures();
    {
        std::lock_guard<std::mutex> lock(captures.mutex);
        const auto it = captures.byFd.find(fd);
        const auto count = static_cast<size_t>(n);
        if (it != captures.byFd.end()) {
            VagCapture& capture = it->second;
            if (!capture.broken && capture.bytes.size() + count <= kMaxVagCaptureBytes) {
                capture.bytes.insert(capture.bytes.end(), region.data, region.data + count);
            } else {
                capture.broken = true;
                capture.bytes.clear();
            }
        } else if (startsWithVagMagic(region.data, count) && captures.byFd.size() < kMaxLiveVagCaptures) {
            VagCapture capture;
            capture.guestAddress = address;
            capture.bytes.assign(region.data, region.data + count);
            captures.byFd.emplace(fd, std::move(capture));
        }
    }
    setReturnS32(ctx, static_cast<int32_t>(n));
}

void fioWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const ps2_stubs::GuestSpan region = GuestMemoryView(rdram, runtime).regionAt(argU32(ctx, 1));
    ps2_storage::StorageHost* host = hostOf(runtime);
    if (!region || host == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint32_t length = std::min(argU32(ctx, 2), region.size);
    if (length == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    const int64_t n = host->guestFiles().writeGuestFile(argS32(ctx, 0), region.data, length);
    setReturnS32(ctx, n < 0 ? -1 : static_cast<int32_t>(n));
}

void fioLseek(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const int fd = argS32(ctx, 0);
    const int whence = argS32(ctx, 2);
    ps2_storage::StorageHost* host = hostOf(runtime);
    if (host == nullptr) {
        line("fioLseek error: Invalid file descriptor " + std::to_string(fd));
        setReturnS32(ctx, -1);
        return;
    }
    if (whence < 0 || whence > 2) {
        line("fioLseek error: Invalid whence value " + std::to_string(whence) + " for fd " +
             std::to_string(fd));
        setReturnS32(ctx, -1);
        return;
    }
    const int64_t position = host->guestFiles().seekGuestFile(fd, argS32(ctx, 1), whence);
    if (position >= 0) {
        // A captured sound file read out of order would be registered with a hole in it.
        VagCaptures& captures = vagCaptures();
        std::lock_guard<std::mutex> lock(captures.mutex);
        if (const auto it = captures.byFd.find(fd); it != captures.byFd.end()) {
            it->second.broken = true;
            it->second.bytes.clear();
        }
    }
    if (position < 0) {
        setReturnS32(ctx, -1);
    } else if (position > INT32_MAX) {
        line("fioLseek warning: New position exceeds 32-bit for fd " + std::to_string(fd));
        setReturnS32(ctx, -1);
    } else {
        setReturnS32(ctx, static_cast<int32_t>(position));
    }
}

void fioGetstat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::string path;
    if (!takeGuestPath(rdram, ctx, runtime, 0, "fioGetstat error: Invalid path addr", path)) {
        return;
    }
    const uint32_t recordAddress = argU32(ctx, 1);
    uint8_t* record = recordAddress != 0 ? GuestMemoryView(rdram, runtime).span(recordAddress, 40) : nullptr;
    if (record == nullptr) {
        line("fioGetstat error: Invalid buffer addr");
        setReturnS32(ctx, -1);
        return;
    }
    ps2_storage::StorageHost* host = hostOf(runtime);
    ps2_storage::GuestStatInfo info;
    if (host == nullptr ||
        !host->guestFiles().statGuestPath(path, ps2_storage::makeGuestPathRoots(), host->rom0(), info)) {
        setReturnS32(ctx, -1);
        return;
    }
    ps2_storage::encodeGuestStatus(info, record);
    setReturnS32(ctx, 0);
}

void fioChdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::string path;
    if (!takeGuestPath(rdram, ctx, runtime, 0, "fioChdir error: Invalid path address", path)) {
        return;
    }
    ps2_storage::StorageHost* host = hostOf(runtime);
    ps2_storage::GuestStatInfo info;
    const bool folder =
        host != nullptr &&
        host->guestFiles().statGuestPath(path, ps2_storage::makeGuestPathRoots(), host->rom0(), info) &&
        info.isDirectory;
    setReturnS32(ctx, folder ? 0 : -1);
}

void fioMkdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::string path;
    if (!takeGuestPath(rdram, ctx, runtime, 0, "fioMkdir error: Invalid path address", path)) {
        return;
    }
    ps2_storage::StorageHost* host = hostOf(runtime);
    std::filesystem::path hostPath;
    if (host == nullptr ||
        !host->guestFiles().translateGuestPath(path, ps2_storage::makeGuestPathRoots(), hostPath)) {
        line("fioMkdir error: Failed to translate path '" + path + "'");
        setReturnS32(ctx, -1);
        return;
    }
    if (::mkdir(hostPath.c_str(), 0777) != 0) {
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            setReturnS32(ctx, 0);
            return;
        }
        line("fioMkdir error: create_directory failed for '" + hostPath.string() +
             "': " + std::strerror(error));
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, 0);
}

void fioRemove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    removeStub(rdram, ctx, runtime, false);
}

void fioRmdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    removeStub(rdram, ctx, runtime, true);
}

} // namespace ps2_syscalls

void ps2_storage::encodeGuestStatus(const GuestStatInfo& info, uint8_t* record) {
    const uint32_t mode = (info.isDirectory ? 0x20u : 0x10u) | (info.readOnly ? 5u : 7u);
    const uint32_t attributes = 0;
    const auto sizeLow = static_cast<uint32_t>(info.size);
    const auto sizeHigh = static_cast<uint32_t>(info.size >> 32);
    std::memcpy(record, &mode, 4);
    std::memcpy(record + 4, &attributes, 4);
    std::memcpy(record + 8, &sizeLow, 4);
    ps2_syscalls::encodePs2Time(info.createTime, record + 12);
    ps2_syscalls::encodePs2Time(info.accessTime, record + 20);
    ps2_syscalls::encodePs2Time(info.modifyTime, record + 28);
    std::memcpy(record + 36, &sizeHigh, 4);
}
