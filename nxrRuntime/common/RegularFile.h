#pragma once

// Host files that outside input names (the boot executable, settings.json) are read only when they
// are regular files: a directory, a FIFO or a device gives an error, never a stream exception or an
// open that waits forever for a writer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace nxr {

enum class RegularFileError {
    None,
    CannotOpen, // missing, no permission...: errno tells
    NotRegular, // a directory, FIFO, socket or device
    TooLarge,   // larger than the reader allows
    ReadFailed,
};

// "not a regular file", "too large", ...: the reason for a message.
const char* regularFileErrorText(RegularFileError error);

// A regular file opened for reading. The open itself does not block (it is non-blocking, and the type
// is checked on the opened file, so the path cannot be swapped for a FIFO in between).
class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // A closed file and the reason when `path` is not an openable regular file.
    static RegularFile open(const std::filesystem::path& path, RegularFileError& error);

    bool isOpen() const { return fd_ >= 0; }
    // The size when it was opened.
    uint64_t size() const { return size_; }
    // Exactly `size` bytes at `offset`; false on a read error or when the file ends first.
    bool readAt(uint64_t offset, void* destination, size_t size) const;
    // Up to `size` bytes at `offset`: the count read (0 at the end), or -1 on a read error.
    int64_t readSome(uint64_t offset, void* destination, size_t size) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The whole of a regular file of at most `maxBytes` into `out`.
RegularFileError readRegularFile(const std::filesystem::path& path, uint64_t maxBytes, std::string& out);

} // namespace nxr
