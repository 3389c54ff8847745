/*
 * Serves exact reads at an offset from a small pool of open descriptors. readExactly asks
 * descriptorFor for one, which reuses or opens it, and then loops over pread until all bytes have
 * arrived. Each use stamps the entry from a growing clock, and the smallest stamp is closed first.
 * There is no lock, and a descriptor is good only until the next eviction or drop, so calls must
 * not overlap.
 */
#include "nxrRuntime/storage/HostFileLru.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace ps2_storage {

int HostFileLru::descriptorFor(const std::filesystem::path& path) {
    for (OpenFile& file : open_) {
        if (file.path == path) {
            file.lastUse = ++useClock_;
            return file.fd;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1; // tried again on the next read
    }
    // Makes room only after the open succeeded, so a missing file never costs a cached one its
    // place.
    if (open_.size() >= limit_) {
        const auto oldest =
            std::min_element(open_.begin(), open_.end(),
                             [](const OpenFile& a, const OpenFile& b) { return a.lastUse < b.lastUse; });
        ::close(oldest->fd);
        open_.erase(oldest);
    }
    open_.push_back(OpenFile{path, fd, ++useClock_});
    return fd;
}

void HostFileLru::drop(const std::filesystem::path& path) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->path == path) {
            ::close(it->fd);
            open_.erase(it);
            return;
        }
    }
}

bool HostFileLru::readExactly(const std::filesystem::path& path, uint64_t offset, uint8_t* destination,
                              uint64_t byteCount) {
    if (byteCount == 0) {
        return true;
    }
    // Keeps offset + byteCount within the signed range of a file offset.
    if (destination == nullptr || offset > uint64_t(INT64_MAX) - byteCount) {
        return false;
    }
    const int fd = descriptorFor(path);
    if (fd < 0) {
        return false;
    }
    uint64_t got = 0;
    while (got < byteCount) {
        const ssize_t n = ::pread(fd, destination + got, byteCount - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 is the end of the file: too few bytes is a failure too.
        if (n <= 0) {
            // A failing descriptor is not kept: the file may have been replaced since it was opened.
            drop(path);
            return false;
        }
        got += uint64_t(n);
    }
    return true;
}

void HostFileLru::closeAll() {
    for (const OpenFile& file : open_) {
        ::close(file.fd);
    }
    open_.clear();
}

} // namespace ps2_storage
