#pragma once

// Disc images for the launcher's tests: ones made from a folder by the distribution's tools, and
// hand-made ones (a small writer of the few ISO 9660 structures the reader looks at) for the damaged
// and hostile cases.

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace nxr::launcher::test {

namespace fs = std::filesystem;

// Builds `image` from `source` with genisoimage or xorriso, keeping names and case as they are and
// deep folders in place. False when the tool failed.
inline bool makeToolImage(const std::string& tool, const fs::path& source, const fs::path& image) {
    std::string command;
    if (tool == "genisoimage") {
        command = "genisoimage -quiet -o '" + image.string() +
                  "' -l -allow-lowercase -allow-multidot -relaxed-filenames -d -N -D '" + source.string() +
                  "'";
    } else {
        command = "xorriso -as mkisofs -quiet -o '" + image.string() + "' -untranslated-filenames -D '" +
                  source.string() + "'";
    }
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Relative path -> content of every file below `root` (folders implied), skipping the marker.
inline std::map<std::string, std::string> treeContents(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().filename() != ".extracted_from_iso")
            files[fs::relative(entry.path(), root).string()] = nxr::test::readWholeFile(entry.path());
    }
    return files;
}

// Every path below `root`, folders included.
inline std::vector<std::string> treePaths(const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.push_back(fs::relative(entry.path(), root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

struct RawRecord {
    std::string name; // raw bytes, ";1" and all
    uint32_t lba = 0;
    uint32_t size = 0;
    bool directory = false;
};

// An image of `blocks` 2048-byte blocks with a primary volume descriptor in block 16 naming the root
// directory (rootLba, rootSize); put() places bytes at a block.
class RawIsoWriter {
public:
    RawIsoWriter(uint32_t blocks, uint32_t rootLba, uint32_t rootSize) : bytes_(size_t{blocks} * 2048, '\0') {
        char* pvd = bytes_.data() + 16 * 2048;
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        putLe32(pvd + 158, rootLba);
        putLe32(pvd + 166, rootSize);
    }

    static std::string record(const RawRecord& r) {
        size_t length = 33 + r.name.size();
        length += length & 1;
        std::string bytes(length, '\0');
        bytes[0] = static_cast<char>(length);
        putLe32(bytes.data() + 2, r.lba);
        putLe32(bytes.data() + 10, r.size);
        bytes[25] = r.directory ? 2 : 0;
        bytes[32] = static_cast<char>(r.name.size());
        std::memcpy(bytes.data() + 33, r.name.data(), r.name.size());
        return bytes;
    }

    // A directory extent: its "." and ".." records, then `records`.
    static std::string directory(uint32_t self, uint32_t parent, const std::vector<RawRecord>& records) {
        std::string bytes = record({std::string(1, '\0'), self, 2048, true}) +
                            record({std::string(1, '\1'), parent, 2048, true});
        for (const RawRecord& r : records)
            bytes += record(r);
        return bytes;
    }

    void put(uint32_t lba, const std::string& data) { bytes_.replace(size_t{lba} * 2048, data.size(), data); }
    void truncate(size_t size) { bytes_.resize(size); }
    const std::string& bytes() const { return bytes_; }

private:
    static void putLe32(char* p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<char>(v >> (8 * i));
    }
    std::string bytes_;
};

} // namespace nxr::launcher::test
