/*
 * Reads host files through a descriptor that is accepted only once fstat has shown a regular file.
 * RegularFile::open gives it to a move-only object that closes it on destruction. readSome does
 * the actual reading: readAt loops over it for an exact count, readRegularFile until the file
 * ends. Reads pass their own offset, so they share no file position.
 */
#include "nxrRuntime/common/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nxr {

const char* regularFileErrorText(RegularFileError error) {
    switch (error) {
        case RegularFileError::None:
            return "no error";
        case RegularFileError::CannotOpen:
            return "cannot be opened";
        case RegularFileError::NotRegular:
            return "not a regular file";
        case RegularFileError::TooLarge:
            return "too large";
        case RegularFileError::ReadFailed:
            return "read failed";
    }
    return "unknown error";
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before being overwritten, or it would leak; the
        // test above keeps a self-move from closing its own.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

RegularFile RegularFile::open(const std::filesystem::path& path, RegularFileError& error) {
    RegularFile file;
    // Non-blocking, so that a FIFO without a writer does not hold the open; it means nothing for the
    // reads of a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = RegularFileError::CannotOpen;
        return file;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // close may change errno, so the earlier value is put back for the caller.
        const int saved = errno;
        ::close(fd);
        error = RegularFileError::NotRegular;
        errno = saved;
        return file;
    }
    file.fd_ = fd;
    file.size_ = static_cast<uint64_t>(status.st_size);
    error = RegularFileError::None;
    return file;
}

int64_t RegularFile::readSome(uint64_t offset, void* destination, size_t size) const {
    if (fd_ < 0) {
        return -1;
    }
    for (;;) {
        const ssize_t n = ::pread(fd_, destination, size, static_cast<off_t>(offset));
        if (n >= 0) {
            return n;
        }
        // A signal that interrupts the read before data arrives is no failure: the same read is
        // tried again.
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool RegularFile::readAt(uint64_t offset, void* destination, size_t size) const {
    auto* out = static_cast<char*>(destination);
    while (size > 0) {
        const int64_t n = readSome(offset, out, size);
        // Zero means the file ended early, say after 6 of 10 bytes; those 6 are already in the
        // destination.
        if (n <= 0) {
            return false;
        }
        out += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

RegularFileError readRegularFile(const std::filesystem::path& path, uint64_t maxBytes, std::string& out) {
    RegularFileError error = RegularFileError::None;
    const RegularFile file = RegularFile::open(path, error);
    if (!file.isOpen()) {
        return error;
    }
    if (file.size() > maxBytes) {
        return RegularFileError::TooLarge;
    }
    // The file may change under us: read to its real end, never past the limit.
    std::string text(static_cast<size_t>(file.size()), '\0');
    size_t length = 0;
    for (;;) {
        // A full buffer does not prove the end of the file, so it grows until a read returns 0. A
        // 10-byte file fills 10 bytes, the buffer becomes 4106, the next read gives 0 and the text
        // is cut back to 10.
        if (length == text.size()) {
            if (text.size() > maxBytes) {
                return RegularFileError::TooLarge;
            }
            text.resize(text.size() + 4096);
        }
        const int64_t n = file.readSome(length, text.data() + length, text.size() - length);
        if (n < 0) {
            return RegularFileError::ReadFailed;
        }
        if (n == 0) {
            break;
        }
        length += static_cast<size_t>(n);
    }
    text.resize(length);
    // Reached only on success, so `out` keeps its old content after an error.
    out = std::move(text);
    return RegularFileError::None;
}

} // namespace nxr
