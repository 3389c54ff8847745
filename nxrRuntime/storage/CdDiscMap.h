#pragma once

// The disc as the game's CD library sees it: the unpacked disc folder on the host, each file the
// game locates given a range of pseudo sector numbers (LBNs) of its own, in the order the game
// first locates them, with one unused LBN between two files. Sectors are read from the mapped host
// files, or from a raw disc image for LBNs no file covers. Game thread only.

#include "nxrRuntime/storage/CaseInsensitivePath.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nxr {
class EeKernel;
}

namespace ps2_storage {

class CdVirtualVolume;

inline constexpr uint32_t kCdSectorBytes = 2048;
inline constexpr uint32_t kCdFirstMappedLbn = 0x00100000;

struct CdMappedFile {
    std::filesystem::path hostPath;
    uint32_t size = 0; // clamped to 0xFFFFFFFF
    uint32_t firstLbn = 0;
    uint32_t sectorCount = 0; // an empty file still has one sector

    bool covers(uint32_t lbn) const { return lbn >= firstLbn && lbn - firstLbn < sectorCount; }
};

// Every regular file of the disc tree by lower-case file name and by loose key, built at the first
// search that neither the path nor the case-insensitive walk resolves.
struct CdHostIndex {
    std::filesystem::path root;
    bool built = false;
    std::unordered_map<std::string, std::filesystem::path> byFileName;
    std::unordered_map<std::string, std::filesystem::path> byLooseKey;
};

struct CdDiscImageInfo {
    std::filesystem::path path;
    uint64_t size = ~uint64_t{0};
    bool known = false;
};

struct CdState {
    bool discInitialised = false;
    int32_t lastError = 0;
    int32_t mediaMode = 0;
    uint32_t readPosition = 0;
    uint32_t streamEndLbn = 0xFFFFFFFFu;
    uint32_t nextLbn = kCdFirstMappedLbn;
    uint32_t callbackAddress = 0;
    uint32_t callbackGp = 0;
    bool streamActive = false;
    bool streamPaused = false;
    uint32_t bufferSectors = 64;
    uint32_t bankSectors = 16;
    uint16_t rateSectorsPerSecond = 2700;
    uint64_t filledSectors = 0;
    uint64_t consumedSectors = 0;
    uint64_t fillRemainder = 0;
    uint64_t lastVblank = 0;

    std::unordered_map<std::string, CdMappedFile> mappedFiles; // by cache key
    CdHostIndex hostIndex;
    CdDiscImageInfo image;
    CaseInsensitiveResolver resolver;
    // The folder as an ISO 9660 volume over these mappings (CdVirtualVolume.h); made on first use.
    std::shared_ptr<CdVirtualVolume> volume;

    // Log counters of the sceCd stubs.
    uint32_t readLinesWritten = 0;
    uint32_t streamReadLinesWritten = 0; // since the last sceCdStStart
    uint32_t notableReads = 0;
    uint32_t emptyPathCalls = 0;
    uint32_t emptyKeyCalls = 0;
    uint32_t repeatCount = 0;
    std::string lastFailedPath;
};

// The process's CD state.
CdState& cdState();

// Device prefix, leading separators and white space, trailing white space and a ";<digits>"
// version suffix removed; backslashes become '/'. Letter case is kept.
std::string cdNormalizeDiscPath(std::string_view discPath);
// The lower-cased normal path: the key of the mapped-file table.
std::string cdCacheKey(std::string_view discPath);
// Lower case with the leading zeros of every run of two or more digits in the file name dropped
// (FILE007.BIN and file7.bin share a key). Throws std::runtime_error for an empty normal path.
std::string cdLoosePathKeyFromRelative(const std::filesystem::path& relative);

// The host folder that stands for the disc.
std::filesystem::path cdDiscRoot();

// Finds or makes the mapping of a disc path; false (lastError -1) when no host file answers it or
// the path leaves the disc folder.
bool cdSearchMappedFile(std::string_view discPath, CdMappedFile& out);

// The mapping of a host file the virtual volume lists under key: the one the key already has, else
// the range of another key naming the same host file, else a new range. False when no LBN is left.
bool cdMapVolumeFile(const std::string& key, const std::filesystem::path& hostPath, uint64_t size,
                     CdMappedFile& out);

// Reads byteCount bytes from sector lbn on; bytes past a host file's end arrive as zeros. The
// destination is written only once the file behind the sectors has been opened.
bool cdReadLbn(uint32_t lbn, uint32_t sectors, uint8_t* destination, uint64_t byteCount);
bool cdReadHostFile(const std::filesystem::path& path, uint64_t offset, uint8_t* destination,
                    uint64_t byteCount);
// The configured disc image's size in whole sectors; nothing without an image or when its size
// cannot be read.
std::optional<uint64_t> cdImageSectorCount();
bool cdIsKnownLbn(uint32_t lbn);
// The mapped file covering lbn, null when none does.
const CdMappedFile* cdMappedFileAt(uint32_t lbn);
// Sets the read position and the stream window; returns the vertical-blank count it starts from.
uint64_t cdSeekLbn(uint32_t lbn, const nxr::EeKernel* kernel);

} // namespace ps2_storage
