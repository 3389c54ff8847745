#pragma once

#include <cstdint>
#include <filesystem>

namespace nxr::platform {

// Writes width x height RGBA8 pixels (rows packed, top row first) as a PNG file. False when the
// sizes are not positive, the pixels are missing or the file cannot be written.
bool writePng(const std::filesystem::path& path, const std::uint8_t* rgba, int width, int height);

} // namespace nxr::platform
