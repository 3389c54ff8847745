#include "nxrRuntime/common/FileCrc32.h"

#include <array>
#include <fstream>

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

bool computeFileCrc32(const std::string& path, uint32_t& crc) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    uint32_t c = 0xFFFFFFFFu;
    char buffer[0x4000];
    while (file.good()) {
        file.read(buffer, sizeof(buffer));
        c = crc32Update(c, reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(file.gcount()));
    }
    if (file.bad()) {
        return false;
    }
    crc = c ^ 0xFFFFFFFFu;
    return true;
}

} // namespace nxr
