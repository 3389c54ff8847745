/*
 * Computes a file's CRC-32 by reading it in 16 KiB blocks and folding each into a running value
 * through a table built at compile time. The path overload opens the file and hands it to the
 * RegularFile overload, which applies the starting value and the final inversion.
 */
#include "nxrRuntime/common/FileCrc32.h"

#include <array>

#include "nxrRuntime/common/RegularFile.h"

namespace nxr {

namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

} // namespace

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

bool computeFileCrc32(const RegularFile& file, uint32_t& crc) {
    uint32_t c = 0xFFFFFFFFu;
    uint8_t buffer[0x4000];
    for (uint64_t offset = 0;;) {
        const int64_t n = file.readSome(offset, buffer, sizeof buffer);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        c = crc32Update(c, buffer, static_cast<size_t>(n));
        // Advances by the count actually read, so a short read continues at the right byte.
        offset += static_cast<uint64_t>(n);
    }
    // Written only on success; a failed read leaves the caller's value untouched.
    crc = c ^ 0xFFFFFFFFu;
    return true;
}

bool computeFileCrc32(const std::string& path, uint32_t& crc) {
    RegularFileError error = RegularFileError::None;
    const RegularFile file = RegularFile::open(path, error);
    return file.isOpen() && computeFileCrc32(file, crc);
}

} // namespace nxr
