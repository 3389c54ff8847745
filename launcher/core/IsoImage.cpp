/*
 * Reads directory listings out of a disc image without mounting it; file contents are not read
 * here, only their positions and sizes. readIsoVolume finds the root, readIsoDirectory decodes one
 * directory, and collectIsoFiles descends through Walk, whose running totals stop looping or
 * inflated trees. Damage is reported by exceptions, except in isoRootHasFile, which turns them
 * into false.
 */
#include "launcher/core/IsoImage.h"

#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

#include "launcher/platform/LauncherOs.h"

namespace nxr::launcher {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kVolumeDescriptorOffset = 16 * kIsoBlockBytes;
// 33 fixed bytes and at least one byte of name.
constexpr size_t kMinRecordBytes = 34;
// Far more than any console disc holds, few enough that a hostile image cannot make the walk or the
// file list huge.
constexpr size_t kMaxIsoFiles = 200000;
constexpr uint64_t kMaxDirectoryBytesInAll = 64u << 20;

// Assembling single bytes avoids any need for alignment or a particular host byte order: 00 08 00
// 00 gives 2048.
uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Names become path components, so separators and ".." would lead out of the target folder.
// Reading them as unsigned char lets bytes from 0x80 up pass instead of comparing as negative.
bool usableName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

// The totals cover the whole walk, not one directory, and the image must outlive it.
struct Walk {
    const RegularFile& image;
    std::vector<IsoFile> files;
    std::set<uint32_t> visited;
    uint64_t directoryBytes = 0;
    uint64_t fileBytes = 0;

    void collect(const IsoEntry& directory, const fs::path& relative, int depth) {
        // The root is depth 0, so directories at depth 16 are still read and those at 17 are
        // skipped.
        if (depth > kMaxIsoDepth)
            return;
        directoryBytes += directory.size;
        if (!visited.insert(directory.lba).second || directoryBytes > kMaxDirectoryBytesInAll)
            throw std::runtime_error(std::string(kIsoDamagedText));
        for (const IsoEntry& entry : readIsoDirectory(image, directory)) {
            if (!usableName(entry.name))
                throw std::runtime_error(std::string(kIsoDamagedText));
            const fs::path child = relative / entry.name;
            if (entry.isDirectory) {
                collect(entry, child, depth + 1);
                continue;
            }
            // The sum may reach four times the image size plus 1 MiB: a 700 MiB image allows 2801
            // MiB.
            fileBytes += entry.size;
            // Extents may be shared (hard links), but not without bound.
            if (files.size() >= kMaxIsoFiles || fileBytes > 4 * image.size() + (1u << 20))
                throw std::runtime_error(std::string(kIsoDamagedText));
            files.push_back({child, entry});
        }
    }
};

} // namespace

void readIsoExact(const RegularFile& image, uint64_t offset, void* buffer, size_t count) {
    if (!image.readAt(offset, buffer, count))
        throw std::runtime_error(std::string(kIsoTooShortText));
}

IsoEntry readIsoVolume(const RegularFile& image) {
    uint8_t descriptor[kIsoBlockBytes];
    readIsoExact(image, kVolumeDescriptorOffset, descriptor, sizeof descriptor);
    if (descriptor[0] != 1 || std::memcmp(descriptor + 1, "CD001", 5) != 0)
        throw std::runtime_error(std::string(kNotAnIsoText));
    IsoEntry root;
    // The root's own directory record is embedded at byte 156, so these are the same offsets 2 and
    // 10 that readIsoDirectory uses.
    root.lba = readLe32(descriptor + 158);
    root.size = readLe32(descriptor + 166);
    root.isDirectory = true;
    return root;
}

std::vector<IsoEntry> readIsoDirectory(const RegularFile& image, const IsoEntry& directory) {
    if (directory.size > kMaxIsoDirectoryBytes)
        throw std::runtime_error(std::string(kIsoDamagedText));
    // Widened before multiplying, since the product passes 32 bits from block 2097152 on.
    const uint64_t offset = uint64_t{directory.lba} * kIsoBlockBytes;
    if (offset + directory.size > image.size())
        throw std::runtime_error(std::string(kIsoTooShortText));
    std::vector<uint8_t> extent(directory.size);
    readIsoExact(image, offset, extent.data(), extent.size());

    std::vector<IsoEntry> entries;
    const size_t size = extent.size();
    size_t p = 0;
    while (p < size) {
        const size_t length = extent[p];
        // Records do not cross blocks, and the unused tail of a block is zero. A zero at p = 2000
        // moves on to 2048, one at 2048 to 4096.
        if (length == 0) {
            p = (p / kIsoBlockBytes + 1) * kIsoBlockBytes;
            continue;
        }
        // A malformed record ends the listing but keeps the entries read so far.
        if (length < kMinRecordBytes || p + length > size)
            break;
        const uint8_t* record = extent.data() + p;
        const size_t nameLength = record[32];
        if (33 + nameLength > length)
            break;
        p += length;
        const char* name = reinterpret_cast<const char*>(record + 33);
        // A one-byte name of 0 is the directory itself and 1 its parent; following them would
        // revisit directories.
        if (nameLength == 1 && (name[0] == 0 || name[0] == 1))
            continue;
        IsoEntry entry;
        entry.name.assign(name, nameLength);
        // "SLUS_990.17;1" becomes "SLUS_990.17", which the exact comparison in isoRootHasFile
        // relies on.
        if (const size_t semicolon = entry.name.find(';'); semicolon != std::string::npos)
            entry.name.resize(semicolon);
        entry.lba = readLe32(record + 2);
        entry.size = readLe32(record + 10);
        entry.isDirectory = (record[25] & 2) != 0;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<IsoFile> collectIsoFiles(const RegularFile& image, const IsoEntry& root) {
    Walk walk{image, {}, {}, 0, 0};
    walk.collect(root, fs::path(), 0);
    // A member of a local is not moved implicitly on return, so without std::move the list would
    // be copied.
    return std::move(walk.files);
}

bool isoRootHasFile(const fs::path& imagePath, std::string_view name) {
    try {
        RegularFileError error = RegularFileError::None;
        const RegularFile image = RegularFile::open(imagePath, error);
        if (!image.isOpen())
            return false;
        for (const IsoEntry& entry : readIsoDirectory(image, readIsoVolume(image))) {
            if (!entry.isDirectory && entry.name == name)
                return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

// A size or time that cannot be read becomes an extreme value instead of an exception, so the text
// keeps its form.
std::string isoFingerprint(const fs::path& imagePath) {
    std::error_code error;
    const uintmax_t size = fs::file_size(imagePath, error);
    const std::optional<int64_t> ticks = fileWriteTicks(imagePath);
    return imagePath.string() + "\n" +
           std::to_string(error ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(size)) + "\n" +
           std::to_string(ticks ? *ticks : std::numeric_limits<int64_t>::min()) + "\n";
}

} // namespace nxr::launcher
