#pragma once

// Files a hostile or careless user names where a regular file belongs: a FIFO (whose open waits for a
// writer), a huge sparse file, and a bound on work that might wait on such a file, so that a
// regression fails instead of hanging the suite.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string_view>

namespace nxr::test {

inline std::filesystem::path makeFifo(const std::filesystem::path& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

// A file of `size` bytes that starts with `head`; the rest is a hole that takes no disk space.
inline std::filesystem::path makeSparseFile(const std::filesystem::path& path, uint64_t size,
                                            std::string_view head = {}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) {
        EXPECT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    }
    return path;
}

// Runs `work` on a thread of its own and reports whether it ended within `bound`. Work stuck opening
// `fifo` for reading is released by opening its writing end, so that the thread can always be joined.
template <typename Work>
bool finishesWithin(std::chrono::milliseconds bound, const std::filesystem::path& fifo, Work work) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(bound) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    done.get();
    return false;
}

} // namespace nxr::test
