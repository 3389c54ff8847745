/*
 * Opens a regular file, takes its size once and hands out its bytes in order through POSIX calls.
 * The constructor checks type and size on the open descriptor, read() then moves position_ towards
 * size_, and readTextInput() runs the whole sequence for one small file. Failures are thrown as
 * std::runtime_error with the path in front.
 */
#include "tools/generator/InputFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nxr::gen {

namespace {

// Side files (names, SDK list, probes) are a few hundred KiB at most.
constexpr uint64_t kMaxTextInput = 64ull << 20;

} // namespace

void InputFile::fail(const std::string& what) const {
    throw std::runtime_error(path_ + ": " + what);
}

// The destructor does not run when the constructor throws, so each failing check after the open
// closes the descriptor itself.
InputFile::InputFile(const std::string& path, uint64_t maxBytes) : path_(path) {
    // Non-blocking, so that opening a FIFO returns at once; the type is checked on the open file.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        fail(std::string("cannot open file (") + std::strerror(errno) + ")");
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // close() may overwrite errno, so it is saved for the message.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        fail(std::string("cannot read file (") + std::strerror(error) + ")");
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        fail(S_ISDIR(st.st_mode) ? "is a directory, not a file" : "is not a regular file");
    }
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ > maxBytes) {
        ::close(fd_);
        fd_ = -1;
        fail("file too large (" + std::to_string(size_) + " bytes, at most " + std::to_string(maxBytes) +
             ")");
    }
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<uint8_t> InputFile::read(size_t count) {
    // Cannot wrap below zero, as position_ grows only by bytes read within this cap. With size_ 10
    // and position_ 8, a count of 5 yields 2 bytes.
    const uint64_t left = size_ - position_;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(count, left)));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd_, bytes.data() + done, bytes.size() - done);
        // A signal came before any data did; the same range is asked for again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(std::string("read error (") + std::strerror(errno) + ")");
        }
        if (n == 0) {
            break; // the file shrank while it was read
        }
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    position_ += done;
    return bytes;
}

std::string readTextInput(const std::string& path, const char* what) {
    try {
        InputFile file(path, kMaxTextInput);
        const std::vector<uint8_t> bytes = file.readRest();
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::runtime_error& e) {
        // The message already starts with the path; the caller's label goes last.
        throw std::runtime_error(std::string(e.what()) + " (" + what + ")");
    }
}

} // namespace nxr::gen
