/*
 * Writes PNG files through stb_image_write, whose implementation is compiled in here with static
 * linkage.
 */
#include "nxrRuntime/platform/ImageExport.h"

#include <climits>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace nxr::platform {

bool writePng(const std::filesystem::path& path, const std::uint8_t* rgba, int width, int height) {
    // The upper bound keeps the row stride, width * 4 bytes, within int.
    if (!rgba || width <= 0 || height <= 0 || width > INT_MAX / 4)
        return false;
    return stbi_write_png(path.c_str(), width, height, 4, rgba, width * 4) != 0;
}

} // namespace nxr::platform
