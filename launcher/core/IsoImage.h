#pragma once

// The ISO 9660 reader the launcher needs for a console disc image: the primary volume descriptor,
// directory records and file extents in 2048-byte blocks. Joliet, Rock Ridge and every other
// descriptor are ignored. Every size and position read from the image is bounded before use.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "nxrRuntime/common/RegularFile.h"

namespace nxr::launcher {

inline constexpr uint64_t kIsoBlockBytes = 2048;
// No console disc has a directory this large; a bigger one is a damaged or hostile image.
inline constexpr uint32_t kMaxIsoDirectoryBytes = 16u << 20;
// Directories deeper than this below the root are left out silently.
inline constexpr int kMaxIsoDepth = 16;

inline constexpr std::string_view kNotAnIsoText = "This file is not a PS2 disc image (no ISO 9660 volume).";
inline constexpr std::string_view kIsoTooShortText = "The ISO file is shorter than its directory says.";
inline constexpr std::string_view kIsoDamagedText = "The disc image's directory is damaged.";

struct IsoEntry {
    std::string name; // without the ";1" version suffix, case kept
    uint32_t lba = 0;
    uint32_t size = 0;
    bool isDirectory = false;
};

struct IsoFile {
    std::filesystem::path relativePath;
    IsoEntry entry;
};

// Exactly `count` bytes at `offset`; throws kIsoTooShortText when the image ends first.
void readIsoExact(const RegularFile& image, uint64_t offset, void* buffer, size_t count);

// The root directory's entry; throws kNotAnIsoText when block 16 is no primary volume descriptor.
IsoEntry readIsoVolume(const RegularFile& image);

// The records of one directory in on-disc order, without those for itself and its parent. Throws
// kIsoDamagedText for a directory larger than kMaxIsoDirectoryBytes and kIsoTooShortText for one
// that does not lie inside the image. A record whose name runs past its end ends the walk.
std::vector<IsoEntry> readIsoDirectory(const RegularFile& image, const IsoEntry& directory);

// Every file below the root, depth first in record order. Throws kIsoDamagedText for a directory
// reached twice (a listing that contains itself or an ancestor), for more files or bytes than a
// disc can hold, and for a name that cannot be a path component here ("..", "a/b", control bytes).
std::vector<IsoFile> collectIsoFiles(const RegularFile& image, const IsoEntry& root);

// True when the image's root holds a file (not a folder) named exactly `name`; false on any error.
bool isoRootHasFile(const std::filesystem::path& imagePath, std::string_view name);

// Path, size and last-write time of the image, one line each: what the unpack marker holds.
std::string isoFingerprint(const std::filesystem::path& imagePath);

} // namespace nxr::launcher
