#pragma once

// Read-only host files kept open between reads, at most a fixed number at once: the least recently
// used one is closed to make room, so a disc of many files never runs out of descriptors.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace ps2_storage {

class HostFileLru {
public:
    explicit HostFileLru(size_t limit) : limit_(limit == 0 ? 1 : limit) {}
    ~HostFileLru() { closeAll(); }
    HostFileLru(const HostFileLru&) = delete;
    HostFileLru& operator=(const HostFileLru&) = delete;

    // Reads exactly byteCount bytes at offset; false when the file cannot be opened or holds fewer.
    bool readExactly(const std::filesystem::path& path, uint64_t offset, uint8_t* destination,
                     uint64_t byteCount);
    void closeAll();
    size_t openCount() const { return open_.size(); }
    size_t limit() const { return limit_; }

private:
    struct OpenFile {
        std::filesystem::path path;
        int fd = -1;
        uint64_t lastUse = 0;
    };
    int descriptorFor(const std::filesystem::path& path);
    void drop(const std::filesystem::path& path);

    size_t limit_;
    uint64_t useClock_ = 0;
    std::vector<OpenFile> open_;
};

} // namespace ps2_storage
