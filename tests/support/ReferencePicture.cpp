/*
 * Loads PNGs as RGBA and checks a picture against its stored reference byte for byte, with no
 * tolerance. The check either overwrites the reference or reads it and sorts the outcome into
 * unreadable, other size, other pixels or equal. Equal pictures return at once; the other outcomes
 * share the tail that saves the pictures and completes the message.
 */
#include "tests/support/ReferencePicture.h"

#include <cstdlib>
#include <sstream>

#include "nxrRuntime/platform/ImageExport.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace nxr::test {

namespace fs = std::filesystem;

bool readPng(const fs::path& path, RgbaPicture& picture) {
    int w = 0, h = 0, channels = 0;
    // The 4 makes stb_image deliver RGBA whatever the file holds; channels receives the file's own
    // count.
    stbi_uc* pixels = stbi_load(path.string().c_str(), &w, &h, &channels, 4);
    if (!pixels) {
        return false;
    }
    picture.width = w;
    picture.height = h;
    picture.rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return true;
}

fs::path referencePath(const std::string& name) {
    const char* source = std::getenv("NXR_TEST_SOURCE_DIR");
    return fs::path(source ? source : ".") / name;
}

std::string compareWithReference(const RgbaPicture& actual, const std::string& name) {
    const fs::path reference = referencePath(name);
    // Being set is enough: even "0" selects the update.
    if (std::getenv("NXR_UPDATE_REFERENCE_PICTURES")) {
        fs::create_directories(reference.parent_path());
        return platform::writePng(reference, actual.rgba.data(), actual.width, actual.height)
                   ? std::string()
                   : "cannot write " + reference.string();
    }
    RgbaPicture expected;
    std::ostringstream difference;
    if (!readPng(reference, expected)) {
        difference << "no reference picture " << reference.string();
    } else if (expected.width != actual.width || expected.height != actual.height) {
        difference << "size " << actual.width << "x" << actual.height << ", reference " << expected.width
                   << "x" << expected.height;
    } else if (expected.rgba != actual.rgba) {
        size_t differing = 0, first = 0;
        for (size_t i = 0; i < actual.rgba.size(); i += 4) {
            if (std::equal(actual.rgba.begin() + i, actual.rgba.begin() + i + 4, expected.rgba.begin() + i)) {
                continue;
            }
            // Keeps the pixel index of the first difference only; in a picture 320 wide, index 650
            // is reported as (10, 2).
            first = differing++ == 0 ? i / 4 : first;
        }
        difference << differing << " pixels differ, the first at (" << first % actual.width << ", "
                   << first / actual.width << ")";
    } else {
        return {};
    }
    const fs::path folder = fs::path("picture-failures");
    fs::create_directories(folder);
    // Drops folder and extension: "tests/gs/reference/gouraud.png" gives "gouraud-actual.png".
    const std::string stem = fs::path(name).stem().string();
    platform::writePng(folder / (stem + "-actual.png"), actual.rgba.data(), actual.width, actual.height);
    // Still empty when readPng failed, as it fills the picture only on success.
    if (!expected.rgba.empty()) {
        platform::writePng(folder / (stem + "-expected.png"), expected.rgba.data(), expected.width,
                           expected.height);
    }
    difference << "; pictures in " << fs::absolute(folder).string();
    return difference.str();
}

} // namespace nxr::test
