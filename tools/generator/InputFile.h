#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nxr::gen {

// A regular file opened for reading. A directory, a FIFO or a device is refused before anything
// is read (a FIFO would otherwise block the generator for ever), and so is a file larger than
// the limit. Every error is a std::runtime_error of `Error`'s type whose message names the file.
class InputFile {
public:
    InputFile(const std::string& path, uint64_t maxBytes);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    uint64_t size() const { return size_; }
    // Up to `count` bytes from the current position; fewer only at the end of the file.
    std::vector<uint8_t> read(size_t count);
    // The rest of the file.
    std::vector<uint8_t> readRest() { return read(static_cast<size_t>(size_ - position_)); }

private:
    [[noreturn]] void fail(const std::string& what) const;

    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

// The whole of a small text input (a side file): its bytes as a string.
std::string readTextInput(const std::string& path, const char* what);

} // namespace nxr::gen
