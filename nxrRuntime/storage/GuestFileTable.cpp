/*
 * Opens, reads, writes, seeks and closes guest files by descriptor, and answers path lookups and
 * stats. A path is parsed for its device first: "rom0:" files are loaded whole into memory, while
 * other served paths go through translateGuestPath, which must succeed before the host is touched.
 * Both kinds sit behind one file interface, so the descriptor calls need not know which they hold.
 * The mutex guards the descriptor map and counter, and is held during reads, writes and seeks but
 * not while a host file is opened.
 */
#include "nxrRuntime/storage/GuestFileTable.h"

#include "nxrRuntime/common/HostPathConfine.h"
#include "nxrRuntime/storage/Rom0Device.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace ps2_storage {
namespace fs = std::filesystem;

namespace {

// A host file through stdio. Every write reaches the host at once, so that nothing the guest wrote
// is lost when the process ends without closing it.
class HostOpenFile final : public IPS2OpenFile {
public:
    // Takes over the stream: the destructor closes it, so the caller must not.
    explicit HostOpenFile(std::FILE* stream) : stream_(stream) {}
    ~HostOpenFile() override {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
    }

    int64_t read(void* buffer, size_t length) override {
        if ((buffer == nullptr && length != 0) || stream_ == nullptr || !turnTo(Direction::Reading)) {
            return -1;
        }
        const size_t n = std::fread(buffer, 1, length, stream_);
        // A short count without the error flag is the end of the file and is returned as it is, 0
        // included. The flag is cleared after a failure so that a later short read is not taken
        // for an error.
        if (n < length && std::ferror(stream_)) {
            std::clearerr(stream_);
            return -1;
        }
        return static_cast<int64_t>(n);
    }

    int64_t write(const void* buffer, size_t length) override {
        if ((buffer == nullptr && length != 0) || stream_ == nullptr || !turnTo(Direction::Writing)) {
            return -1;
        }
        const size_t n = std::fwrite(buffer, 1, length, stream_);
        // fwrite may only fill the stdio buffer, so the host's refusal can first show in fflush;
        // both are checked before the count is reported.
        if ((n < length && std::ferror(stream_)) || std::fflush(stream_) != 0) {
            std::clearerr(stream_);
            return -1;
        }
        return static_cast<int64_t>(n);
    }

    int64_t seek(int64_t offset, int whence) override {
        // Limiting the offset to 32 bits keeps base + offset from overflowing 64 bits. With a
        // 100-byte file, offset -30 from the end gives 70, and -101 is refused.
        if (stream_ == nullptr || offset < INT32_MIN || offset > INT32_MAX) {
            return -1;
        }
        int64_t base = 0;
        if (whence == SEEK_CUR) {
            base = ::ftello(stream_);
        } else if (whence == SEEK_END) {
            // The size comes from fstat, which finds the end without moving the stream. The flush
            // comes first so that buffered bytes count towards it.
            struct stat info {};
            std::fflush(stream_);
            base = ::fstat(::fileno(stream_), &info) == 0 ? info.st_size : -1;
        } else if (whence != SEEK_SET) {
            return -1;
        }
        // The target is checked before the stream moves: a refused seek leaves the position.
        const int64_t target = base + offset;
        if (base < 0 || target < 0 || target > INT32_MAX) {
            return -1;
        }
        if (::fseeko(stream_, static_cast<off_t>(target), SEEK_SET) != 0) {
            return -1;
        }
        // The successful seek is itself the positioning call that stdio asks for, so the next
        // transfer may go either way without another one.
        direction_ = Direction::Either;
        return target;
    }

private:
    enum class Direction { Either, Reading, Writing };

    // Reads and writes of an update stream must be separated by a positioning call.
    bool turnTo(Direction wanted) {
        // A seek by 0 satisfies stdio without changing the position. It happens only on a change
        // of direction: read, read, write seeks once, before the write.
        if (direction_ != Direction::Either && direction_ != wanted && ::fseeko(stream_, 0, SEEK_CUR) != 0) {
            return false;
        }
        direction_ = wanted;
        return true;
    }

    std::FILE* stream_;
    Direction direction_ = Direction::Either;
};

// A read-only file held entirely in memory, used for "rom0:". It owns its bytes, so reads need
// nothing from the device after the open.
class MemoryOpenFile final : public IPS2OpenFile {
public:
    explicit MemoryOpenFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    int64_t read(void* buffer, size_t length) override {
        if (buffer == nullptr && length != 0) {
            return -1;
        }
        // The position stays within 0 to the size, because seek refuses anything beyond it and a
        // read advances by no more than what is left. At the end n is 0, which also skips the copy
        // when a null buffer comes with length 0.
        const uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        const uint64_t n = std::min<uint64_t>(length, left);
        if (n != 0) {
            std::memcpy(buffer, bytes_.data() + position_, n);
        }
        position_ += n;
        return static_cast<int64_t>(n);
    }
    int64_t write(const void*, size_t) override { return -1; }
    int64_t seek(int64_t offset, int whence) override {
        int64_t base = 0;
        if (whence == SEEK_CUR) {
            base = static_cast<int64_t>(position_);
        } else if (whence == SEEK_END) {
            base = static_cast<int64_t>(bytes_.size());
        } else if (whence != SEEK_SET) {
            return -1;
        }
        const int64_t target = base + offset;
        // The end itself is a valid position: with 10 bytes, 10 is accepted and 11 refused. Host
        // files differ, since they may be positioned past their end.
        if (target < 0 || static_cast<uint64_t>(target) > bytes_.size()) {
            return -1;
        }
        position_ = static_cast<uint64_t>(target);
        return target;
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
};

// The stdio mode of an open. Write-only with create keeps an existing file's content (only
// truncate empties it); read-only never creates.
const char* stdioMode(uint32_t flags, bool exists) {
    // For example, write-only with create (0x202) gives "r+b" for an existing file, keeping its
    // bytes, and "wb" for a missing one. Read-write with create (0x203) gives "r+b" even when the
    // file is missing; that open fails and openGuestFile then retries with a creating mode.
    const uint32_t access = flags & kGuestOpenAccessMask;
    const bool append = flags & kGuestOpenAppend, truncate = flags & kGuestOpenTruncate,
               create = flags & kGuestOpenCreate;
    if (access == kGuestOpenReadWrite) {
        return truncate ? "w+b" : append ? "a+b" : "r+b";
    }
    if (access == kGuestOpenWriteOnly) {
        if (append) {
            return "ab";
        }
        if (truncate || (create && !exists)) {
            return "wb";
        }
        return "r+b";
    }
    return "rb";
}

// Points into the caller's roots, so the result is valid only as long as they are. Null stands for
// kinds without a host folder, which translateGuestPath refuses just like an empty root.
const fs::path* rootFor(const IopPath& parsed, const GuestPathRoots& roots) {
    switch (parsed.kind) {
        case GuestDeviceKind::Host:
            return &roots.host0;
        case GuestDeviceKind::Cdrom:
            return &roots.cdrom0;
        case GuestDeviceKind::MemoryCard:
            return &roots.mc0;
        default:
            return nullptr;
    }
}

} // namespace

bool GuestFileTable::translateGuestPath(std::string_view guestPath, const GuestPathRoots& roots,
                                        fs::path& hostPath) {
    // Cleared before any check, so a refused path leaves the output empty instead of holding an
    // earlier result.
    hostPath.clear();
    const IopPath parsed = parseIopPath(guestPath);
    const fs::path* root = rootFor(parsed, roots);
    if (root == nullptr || root->empty()) {
        return false;
    }
    const std::optional<fs::path> relative = nxr::guestRelativePath(parsed.relative);
    // guestRelativePath also drops a drive designator; a relative part that carries one is refused.
    if (!relative || parsed.relative.find(':') != std::string::npos) {
        return false;
    }
    const fs::path walked =
        resolver_.resolveForCreate(root->lexically_normal(), *relative).lexically_normal();
    // Both sides are normalised alike, so this yields the part under the root: root /g/host and
    // walked path /g/host/Data/a.bin give Data/a.bin. The root itself comes out as "." and is
    // passed on as an empty string.
    const fs::path below = walked.lexically_relative(root->lexically_normal());
    // The walked path may pass through links: it is taken only when they all stay under the root.
    if (!nxr::confineGuestPath(*root, below == "." ? std::string() : below.generic_string())) {
        return false;
    }
    hostPath = walked;
    return true;
}

int GuestFileTable::openGuestFile(std::string_view guestPath, uint32_t flags, const GuestPathRoots& roots,
                                  const Rom0Device& rom0) {
    const IopPath parsed = parseIopPath(guestPath);
    std::unique_ptr<IPS2OpenFile> file;
    if (parsed.kind == GuestDeviceKind::Rom0) {
        // ROM files accept only plain reading; a create or truncate flag is refused even with
        // read-only access.
        if ((flags & kGuestOpenAccessMask) != kGuestOpenReadOnly ||
            (flags & (kGuestOpenCreate | kGuestOpenTruncate))) {
            return -1;
        }
        std::vector<uint8_t> bytes;
        if (!rom0.readFile(parsed.relative, bytes)) {
            return -1;
        }
        file = std::make_unique<MemoryOpenFile>(std::move(bytes));
    } else {
        fs::path hostPath;
        if (!translateGuestPath(guestPath, roots, hostPath)) {
            return -1;
        }
        struct stat info {};
        bool exists = false;
        // These three errors mean that the name does not exist, which a creating open can still
        // deal with. Other failures, such as a denied folder, leave it unknown whether the file
        // exists, so the open stops.
        if (::stat(hostPath.c_str(), &info) == 0) {
            exists = true;
        } else if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) {
            return -1;
        }
        // Folders cannot be opened, and a FIFO or device would stall the game thread.
        if (exists && !S_ISREG(info.st_mode)) {
            return -1;
        }
        // Exclusive counts only together with create; on its own it has no effect.
        if (exists && (flags & kGuestOpenCreate) && (flags & kGuestOpenExclusive)) {
            return -1;
        }
        std::FILE* stream = std::fopen(hostPath.c_str(), stdioMode(flags, exists));
        // "r+b" cannot create, so a read-write open with create is tried again with "w+b".
        // Requiring that the file was missing keeps this mode, which empties a file, away from
        // existing content.
        if (stream == nullptr && !exists && (flags & kGuestOpenCreate) &&
            (flags & kGuestOpenAccessMask) == kGuestOpenReadWrite &&
            !(flags & (kGuestOpenAppend | kGuestOpenTruncate))) {
            stream = std::fopen(hostPath.c_str(), "w+b");
        }
        if (stream == nullptr) {
            return -1;
        }
        file = std::make_unique<HostOpenFile>(stream);
    }
    // Taken only now, so a slow host open does not hold up calls on other descriptors. If the
    // counter is used up, the local owner closes the new file on return.
    std::lock_guard<std::mutex> lock(mutex_);
    if (nextFd_ == INT32_MAX) {
        return -1; // descriptors are never reused: the counter stops at its end
    }
    const int fd = nextFd_ < 3 ? 3 : nextFd_;
    nextFd_ = fd + 1;
    files_.emplace(fd, GuestFileEntry{std::move(file), parsed.device, std::string(guestPath)});
    return fd;
}

bool GuestFileTable::guestPathOf(int fd, std::string& guestPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(fd);
    if (it == files_.end()) {
        return false;
    }
    guestPath = it->second.guestPath;
    return true;
}

int GuestFileTable::closeGuestFile(int fd) {
    // Declared outside the locked block so that the file is destroyed, and its stream closed,
    // after the mutex is released. By then the entry is gone and no other call can find it.
    std::unique_ptr<IPS2OpenFile> closing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = files_.find(fd);
        if (it == files_.end()) {
            return -1;
        }
        closing = std::move(it->second.file);
        files_.erase(it);
    }
    return 0;
}

int64_t GuestFileTable::readGuestFile(int fd, void* buffer, uint64_t length) {
    // Held through the transfer, as in write and seek, so that another thread's close cannot
    // destroy the file in the middle of it.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(fd);
    return it == files_.end() ? -1 : it->second.file->read(buffer, length);
}

int64_t GuestFileTable::writeGuestFile(int fd, const void* buffer, uint64_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(fd);
    return it == files_.end() ? -1 : it->second.file->write(buffer, length);
}

int64_t GuestFileTable::seekGuestFile(int fd, int64_t offset, int whence) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(fd);
    return it == files_.end() ? -1 : it->second.file->seek(offset, whence);
}

bool GuestFileTable::statGuestPath(std::string_view guestPath, const GuestPathRoots& roots,
                                   const Rom0Device& rom0, GuestStatInfo& info) {
    info = GuestStatInfo{};
    const IopPath parsed = parseIopPath(guestPath);
    if (parsed.kind == GuestDeviceKind::None) {
        return false;
    }
    if (parsed.kind == GuestDeviceKind::Rom0) {
        // ROM entries carry no times, so those fields stay 0.
        uint64_t size = 0;
        if (!rom0.fileSize(parsed.relative, size)) {
            return false;
        }
        info.size = size;
        info.readOnly = true;
        return true;
    }
    fs::path hostPath;
    if (!translateGuestPath(guestPath, roots, hostPath)) {
        return false;
    }
    struct stat host {};
    if (::stat(hostPath.c_str(), &host) != 0) {
        return false;
    }
    info.isDirectory = S_ISDIR(host.st_mode);
    info.size = info.isDirectory ? 0 : static_cast<uint64_t>(host.st_size);
    info.createTime = info.accessTime = info.modifyTime = static_cast<int64_t>(host.st_mtime);
    // Looks at the owner's write bit alone, not at whether this process may really write the file.
    info.readOnly = (host.st_mode & S_IWUSR) == 0;
    return true;
}

} // namespace ps2_storage
