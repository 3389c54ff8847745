#pragma once

// The unpacked disc folder as an ISO 9660 volume, for code that reads the disc by sector: volume
// descriptors, path tables and one directory extent per folder are generated once, in memory; file
// extents are the ranges of the process's disc map (CdDiscMap.h), so an LBN that sceCdSearchFile
// hands out reads the same bytes here. File data are read from the host on demand through a bounded
// set of open files. Game thread only.

#include "nxrRuntime/storage/CdDiscMap.h"
#include "nxrRuntime/storage/HostFileLru.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ps2_storage {

inline constexpr uint32_t kIsoPrimaryDescriptorLbn = 16;
inline constexpr uint32_t kIsoTerminatorLbn = 17;
inline constexpr uint32_t kIsoFirstDirectoryLbn = 20;
inline constexpr uint32_t kIsoMinimumSectors = 32;
inline constexpr size_t kIsoNameLimit = 200;
inline constexpr size_t kVolumeOpenFileLimit = 16;

struct VirtualDiscEntry {
    std::filesystem::path hostPath;
    std::string isoName; // empty for the root
    uint32_t parent = 0; // the root is its own parent
    bool isDirectory = false;
    uint32_t lbn = 0;
    uint32_t size = 0;              // a directory's extent size: a multiple of 2,048
    uint32_t sectorCount = 0;       // a file's sectors on the disc map
    std::vector<uint32_t> children; // sorted by ISO name
};

// Two members of one folder whose ISO names are equal: the first stays on the volume.
struct VirtualDiscClash {
    std::filesystem::path kept;
    std::filesystem::path dropped;
};

// The last path component, upper-cased (bytes of 0x80 and above become '_'), cut to 200 bytes;
// a file gets ";1" unless its name holds a ';'.
std::string isoNameFromHost(const std::filesystem::path& hostPath, bool isDirectory);
// A name as look-ups compare it: a ";<digits>" version cut at the last ';', upper-cased.
std::string normalizeIsoName(std::string_view name);

class CdVirtualVolume {
public:
    CdVirtualVolume() : files_(kVolumeOpenFileLimit) {}

    // Scans the disc folder on the first call; later calls answer the first outcome until reset.
    bool build();
    // Sectors of 2,048 bytes from lbn on into destination. False (destination then undefined) for a
    // sector beyond the volume that no mapped file covers, or a file that cannot be read in full.
    bool readSectors(uint32_t lbn, uint32_t count, uint8_t* destination);
    // A path relative to the disc's root ('/' separated; empty and "." parts skipped, ".." fails),
    // compared by normalizeIsoName. Null when nothing answers it or the volume cannot be built.
    const VirtualDiscEntry* findPath(std::string_view relativePath);
    // Forgets the scan and closes the open files; the disc map keeps its ranges.
    void reset();

    bool built() const { return succeeded_; }
    uint32_t totalSectors() const { return totalSectors_; }
    // The first LBN after the generated sectors (descriptors, directories, path tables).
    uint32_t metadataEnd() const { return kIsoPrimaryDescriptorLbn + uint32_t(metadata_.size() / 2048); }
    const std::vector<VirtualDiscEntry>& entries() const { return entries_; }
    const std::vector<VirtualDiscClash>& clashes() const { return clashes_; }
    size_t openFileCount() const { return files_.openCount(); }

private:
    bool buildFrom(const std::filesystem::path& root);
    void scanDirectory(uint32_t parentIndex, const std::filesystem::path& folder);
    void layOut();
    bool readFileSector(uint32_t lbn, uint8_t* sector);

    bool attempted_ = false;
    bool succeeded_ = false;
    uint32_t totalSectors_ = 0;
    std::vector<VirtualDiscEntry> entries_;
    std::vector<VirtualDiscClash> clashes_;
    std::vector<uint8_t> metadata_; // sectors from the primary descriptor on
    HostFileLru files_;
    // The mapping the last file read came from; the map's entries live as long as this volume.
    const CdMappedFile* lastFile_ = nullptr;
};

// The volume over the process's disc map (held in the CD state).
CdVirtualVolume& cdVirtualVolume();

} // namespace ps2_storage
