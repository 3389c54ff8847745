#pragma once

// The lifter's input: the images a VU1 census recorded ("manifest.json" and the "vu1_<crc>.bin"
// files beside it) with the start addresses the game used.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nxr::vulifter {

struct CensusImage {
    std::string name;           // 16 hex digits of the whole micro memory's FNV-1a hash
    std::vector<uint8_t> bytes; // the image file
    uint32_t codeHi = 0;        // the end of the last non-zero pair
    std::vector<uint32_t> entries;
};

// Reads the manifest of `folder` and every image it lists. False with `error` saying why.
bool readCensusManifest(const std::filesystem::path& folder, std::vector<CensusImage>& images,
                        std::string& error);

} // namespace nxr::vulifter
