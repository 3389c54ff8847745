#pragma once

// Pictures compared exactly with PNGs committed under tests/ (small, reviewed once by looking at
// them). On a difference the actual and expected pictures are written as PNG into
// "picture-failures/" of the test's working folder. Running a test with
// NXR_UPDATE_REFERENCE_PICTURES set writes the actual picture as the new reference instead; look
// at it before committing it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nxr::test {

struct RgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // rows packed, top row first
};

// False when the file is missing or is no image.
bool readPng(const std::filesystem::path& path, RgbaPicture& picture);

// Where the reference named `name` lies in the source tree.
std::filesystem::path referencePath(const std::string& name);

// The reference named `name` (for example "tests/gs/reference/gouraud.png") from the source tree;
// empty when the two are equal, else what differs.
std::string compareWithReference(const RgbaPicture& actual, const std::string& name);

} // namespace nxr::test
