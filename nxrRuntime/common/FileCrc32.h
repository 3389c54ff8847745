#pragma once

// CRC-32 of the ISO-HDLC / zlib kind (reflected, polynomial 0xEDB88320), used to tell builds of the
// boot executable apart.

#include <cstddef>
#include <cstdint>
#include <string>

namespace nxr {

class RegularFile;

// Folds `size` bytes into a running CRC that starts at 0xFFFFFFFF; the final CRC is the result
// xor 0xFFFFFFFF.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size);

// The CRC-32 of a whole file. False when it is not a regular file that can be opened, or a read
// fails before its end.
bool computeFileCrc32(const std::string& path, uint32_t& crc);
bool computeFileCrc32(const RegularFile& file, uint32_t& crc);

} // namespace nxr
