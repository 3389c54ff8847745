/*
 * Presents a host folder as an ISO 9660 disc without ever writing an image: descriptors,
 * directories and path tables are composed in memory, while file contents come from the host files
 * on demand. The first readSectors or findPath triggers build, which scans the tree into entries_,
 * obtains each file's sectors from the disc map and then lays out the metadata. Files must have
 * their LBNs before the layout, because directory records contain them. The outcome of build is
 * remembered, including a failure, until reset. The file map in CdState is shared with the other
 * CD functions, so both see a file at the same LBN.
 */
#include "nxrRuntime/storage/CdVirtualVolume.h"

#include "nxrRuntime/storage/CdDiscMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace ps2_storage {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSector = kCdSectorBytes;

void putLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}
void putBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (24 - 8 * i));
    }
}
// ISO 9660 stores many numbers in both byte orders, little-endian first: 0x1234 becomes 34 12 12
// 34.
void putBoth16(uint8_t* p, uint16_t v) {
    putLe16(p, v);
    putBe16(p + 2, v);
}
// Takes 8 bytes: the little-endian value and then the big-endian one.
void putBoth32(uint8_t* p, uint32_t v) {
    putLe32(p, v);
    putBe32(p + 4, v);
}
// Fills the field with spaces first; longer text is cut at the width and no NUL is added.
void putPadded(uint8_t* p, std::string_view text, size_t width) {
    std::memset(p, ' ', width);
    std::memcpy(p, text.data(), std::min(width, text.size()));
}

uint32_t recordLength(size_t nameLength) {
    // 33 fixed bytes plus the name, padded to an even total: a name of 1 byte gives 34, one of 12
    // bytes gives 33 + 12 + 1 = 46.
    return uint32_t(33 + nameLength + (nameLength % 2 == 0 ? 1 : 0));
}

// Rounds up: 2048 bytes take one sector, 2049 take two, and 0 take none.
uint32_t sectorsFor(uint64_t bytes) {
    return uint32_t((bytes + kSector - 1) / kSector);
}

// Writes only the fields that are not zero, so the target bytes must be zero already; layOut
// provides that by assigning metadata_ afresh. The name is passed separately because the records
// for a folder itself and for its parent use one-byte special names.
void writeRecord(uint8_t* p, const VirtualDiscEntry& target, std::string_view name) {
    p[0] = uint8_t(recordLength(name.size()));
    putBoth32(p + 2, target.lbn);
    putBoth32(p + 10, target.size);
    p[25] = target.isDirectory ? 2 : 0;
    putBoth16(p + 28, 1);
    p[32] = uint8_t(name.size());
    std::memcpy(p + 33, name.data(), name.size());
}

// Walks the records of a directory extent in order: each start offset, never across a sector.
template <typename Visit>
uint32_t layRecords(const VirtualDiscEntry& folder, const std::vector<VirtualDiscEntry>& entries,
                    Visit&& visit) {
    uint32_t offset = 0;
    // The second argument tells the visitor which record it is: -2 for the folder itself, -1 for
    // its parent, otherwise an index into its children.
    auto place = [&](size_t nameLength, int which) {
        const uint32_t length = recordLength(nameLength);
        // A record that would cross a sector boundary starts in the next sector: at offset 2030 a
        // record of 46 bytes moves to 2048. The skipped bytes stay zero.
        if (offset % kSector + length > kSector) {
            offset = (offset / kSector + 1) * kSector;
        }
        visit(offset, which);
        offset += length;
    };
    place(1, -2);
    place(1, -1);
    for (size_t i = 0; i < folder.children.size(); ++i) {
        place(entries[folder.children[i]].isoName.size(), int(i));
    }
    // The bytes used, including skipped gaps but not the unused rest of the last sector.
    return offset;
}

void logClash(const VirtualDiscClash& clash) {
    std::fprintf(stderr, "[virtual disc] %s and %s have one ISO name; %s is left off the disc\n",
                 clash.kept.c_str(), clash.dropped.c_str(), clash.dropped.c_str());
}

} // namespace

// Keeps the last path component, raises only a to z and turns each byte from 0x80 up into an
// underscore, so a two-byte UTF-8 letter becomes two. Files get a version suffix after the length
// cut, so the limit does not include it. "data/Movie.bin" becomes "MOVIE.BIN;1".
std::string isoNameFromHost(const fs::path& hostPath, bool isDirectory) {
    std::string text = hostPath.string();
    const size_t cut = text.find_last_of("/\\");
    std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        c = byte >= 0x80 ? '_' : (byte >= 'a' && byte <= 'z' ? char(byte - 'a' + 'A') : c);
    }
    if (name.size() > kIsoNameLimit) {
        name.resize(kIsoNameLimit);
    }
    if (!isDirectory && name.find(';') == std::string::npos) {
        name += ";1";
    }
    return name;
}

std::string normalizeIsoName(std::string_view name) {
    std::string out(name);
    const size_t semicolon = out.rfind(';');
    // Strips a version only if nothing but digits follows the last semicolon: "A.BIN;1" becomes
    // "A.BIN", while "A;" and "A;X" stay.
    if (semicolon != std::string::npos && semicolon + 1 < out.size() &&
        std::all_of(out.begin() + std::ptrdiff_t(semicolon) + 1, out.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        out.resize(semicolon);
    }
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return out;
}

// The volume is created on first use and belongs to CdState; the reference holds only as long as
// that volume is kept there.
CdVirtualVolume& cdVirtualVolume() {
    CdState& cd = cdState();
    if (!cd.volume) {
        cd.volume = std::make_shared<CdVirtualVolume>();
    }
    return *cd.volume;
}

// Returns to the state before the first build, so the next access scans the host folder again.
// lastFile_ is dropped because it points to an entry obtained from the disc map.
void CdVirtualVolume::reset() {
    files_.closeAll();
    lastFile_ = nullptr;
    attempted_ = false;
    succeeded_ = false;
    totalSectors_ = 0;
    entries_.clear();
    clashes_.clear();
    metadata_.clear();
}

bool CdVirtualVolume::build() {
    if (attempted_) {
        return succeeded_;
    }
    // Set before the work starts, so a failed build is not repeated on each read.
    attempted_ = true;
    try {
        succeeded_ = buildFrom(cdDiscRoot());
    } catch (const std::exception& e) {
        // A file-system failure means no disc, never an exception in the caller.
        std::fprintf(stderr, "[virtual disc] cannot build the volume: %s\n", e.what());
        succeeded_ = false;
    }
    // Drops partial results so that no half-built tree remains.
    if (!succeeded_) {
        entries_.clear();
        metadata_.clear();
        totalSectors_ = 0;
    }
    return succeeded_;
}

bool CdVirtualVolume::buildFrom(const fs::path& root) {
    std::error_code error;
    // With the error code a failing query yields false instead of an exception.
    if (root.empty() || !fs::is_directory(root, error)) {
        return false;
    }
    entries_.clear();
    clashes_.clear();
    VirtualDiscEntry top;
    top.hostPath = root;
    top.isDirectory = true;
    // The root is always entry 0; scanDirectory and layOut rely on that.
    entries_.push_back(std::move(top));
    scanDirectory(0, root);
    for (const VirtualDiscClash& clash : clashes_) {
        logClash(clash);
    }
    layOut();
    // Metadata has to end before the first LBN given to files. readSectors checks the metadata
    // range first, so an overlap would hide file data.
    if (metadataEnd() > kCdFirstMappedLbn) {
        std::fprintf(stderr, "[virtual disc] the folder tree of %s needs more directory sectors than fit\n",
                     root.c_str());
        return false;
    }
    return true;
}

// Lists one folder, sorts it, adds its members and descends into subfolders as they are added. An
// entry that cannot be examined is left out without failing the build.
void CdVirtualVolume::scanDirectory(uint32_t parentIndex, const fs::path& folder) {
    struct Member {
        fs::path path;
        std::string isoName;
        bool isDirectory;
    };
    std::vector<Member> members;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return; // denied or gone: nothing of it is on the disc
    }
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break; // keep what was listed
        }
        // Symbolic links are not followed. They count as neither folder nor regular file and are
        // skipped, so a link cannot lead the recursion in circles.
        const fs::file_status status = fs::symlink_status(it->path(), error);
        if (error || !(fs::is_directory(status) || fs::is_regular_file(status))) {
            continue;
        }
        const bool directory = fs::is_directory(status);
        members.push_back({it->path(), isoNameFromHost(it->path(), directory), directory});
    }
    // Directory records have to be in name order, and the grouping below needs equal names side by
    // side. The host path breaks ties, so the result does not depend on the order in which the
    // host lists the folder.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return a.isoName != b.isoName ? a.isoName < b.isoName : a.path.native() < b.path.native();
    });

    const fs::path root = entries_[0].hostPath; // a copy: the table grows below
    CdState& cd = cdState();
    for (size_t i = 0; i < members.size();) {
        // Members whose ISO names are equal: the one the disc map already holds stays, else the first.
        size_t groupEnd = i + 1;
        while (groupEnd < members.size() && members[groupEnd].isoName == members[i].isoName) {
            ++groupEnd;
        }
        size_t kept = i;
        // "a.bin" and "A.BIN" both become "A.BIN;1", but the disc can show only one. Preferring
        // the file already in the map keeps an LBN handed out earlier tied to the same host file.
        if (groupEnd - i > 1) {
            const std::string key = cdCacheKey(members[i].path.lexically_relative(root).generic_string());
            if (const auto known = cd.mappedFiles.find(key); known != cd.mappedFiles.end()) {
                for (size_t j = i; j < groupEnd; ++j) {
                    if (members[j].path == known->second.hostPath) {
                        kept = j;
                    }
                }
            }
            for (size_t j = i; j < groupEnd; ++j) {
                if (j != kept) {
                    clashes_.push_back({members[kept].path, members[j].path});
                }
            }
        }
        const Member member = members[kept];
        i = groupEnd;

        // The host folder may have changed since it was listed, so a member that vanished or
        // changed its kind is skipped.
        const fs::file_status status = fs::symlink_status(member.path, error);
        if (error || fs::is_directory(status) != member.isDirectory) {
            continue;
        }
        VirtualDiscEntry entry;
        entry.hostPath = member.path;
        entry.isoName = member.isoName;
        entry.parent = parentIndex;
        entry.isDirectory = member.isDirectory;
        if (!member.isDirectory) {
            const uint64_t size = fs::file_size(member.path, error);
            if (error) {
                continue;
            }
            CdMappedFile range;
            const std::string key = cdCacheKey(member.path.lexically_relative(root).generic_string());
            // The map assigns the sectors, or refuses when none are left; the file is then missing
            // from the disc but the build goes on.
            if (!cdMapVolumeFile(key, member.path, size, range)) {
                std::fprintf(stderr, "[virtual disc] no sectors left for %s\n", member.path.c_str());
                continue;
            }
            entry.lbn = range.firstLbn;
            entry.size = range.size;
            entry.sectorCount = range.sectorCount;
        }
        const auto index = uint32_t(entries_.size());
        entries_.push_back(std::move(entry));
        // The parent is addressed by index because adding the entry may have moved the table.
        // Children are appended in sorted order, which layRecords and the path tables depend on.
        entries_[parentIndex].children.push_back(index);
        if (member.isDirectory) {
            scanDirectory(index, member.path);
        }
    }
}

// Works in passes: folder sizes and LBNs, path table order and size, then the contents. Records
// refer to the LBNs of parents and children, so all of these must be known before anything is
// written.
void CdVirtualVolume::layOut() {
    uint32_t lbn = kIsoFirstDirectoryLbn;
    std::vector<uint32_t> folders;
    for (uint32_t i = 0; i < entries_.size(); ++i) {
        VirtualDiscEntry& folder = entries_[i];
        if (!folder.isDirectory) {
            continue;
        }
        // A dry run of the same walk that later writes the records, so the measured size fits the
        // written layout.
        const uint32_t used = layRecords(folder, entries_, [](uint32_t, int) {});
        folder.size = std::max(kSector, sectorsFor(used) * kSector);
        folder.sectorCount = folder.size / kSector;
        folder.lbn = lbn;
        lbn += folder.sectorCount;
        folders.push_back(i);
    }

    // Path tables list the folders by level, then by parent, then by name: breadth first over the
    // sorted children.
    std::vector<uint32_t> order{0};
    // Path table numbers start at 1 for the root. If the root holds A and B, and A holds X, they
    // get 2, 3 and 4. The field has 16 bits, so numbers are capped at 0xFFFF.
    std::vector<uint16_t> number(entries_.size(), 0);
    number[0] = 1;
    for (size_t at = 0; at < order.size(); ++at) {
        for (uint32_t child : entries_[order[at]].children) {
            if (entries_[child].isDirectory) {
                order.push_back(child);
                number[child] = uint16_t(std::min<size_t>(order.size(), 0xFFFF));
            }
        }
    }
    uint32_t tableBytes = 0;
    for (uint32_t index : order) {
        const size_t n = index == 0 ? 1 : entries_[index].isoName.size();
        // An entry has 8 fixed bytes plus the name padded to even length: 10 for the root's
        // one-byte name, 12 for a name of 4.
        tableBytes += uint32_t(8 + n + n % 2);
    }
    const uint32_t tableSectors = std::max(1u, sectorsFor(tableBytes));
    const uint32_t littleTable = lbn;
    const uint32_t bigTable = lbn + tableSectors;
    const uint32_t end = bigTable + tableSectors;

    // All mapped files count, not just those found by this scan, so the disc's size covers each
    // LBN in the map.
    uint32_t fileEnd = 0;
    for (const auto& [key, file] : cdState().mappedFiles) {
        fileEnd = std::max(fileEnd, file.firstLbn + file.sectorCount);
    }
    totalSectors_ = std::max({end, kIsoMinimumSectors, fileEnd});

    // The buffer starts at the primary descriptor and ends behind the second path table. The zero
    // fill supplies every field that is not written explicitly.
    metadata_.assign(size_t(end - kIsoPrimaryDescriptorLbn) * kSector, 0);
    auto sector = [&](uint32_t at) {
        return metadata_.data() + size_t(at - kIsoPrimaryDescriptorLbn) * kSector;
    };

    uint8_t* pvd = sector(kIsoPrimaryDescriptorLbn);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    putPadded(pvd + 8, "NXRVANTREX", 32);
    putPadded(pvd + 40, "NXR VIRTUAL DISC", 32);
    putBoth32(pvd + 80, totalSectors_);
    putBoth16(pvd + 120, 1);
    putBoth16(pvd + 124, 1);
    putBoth16(pvd + 128, uint16_t(kSector));
    putBoth32(pvd + 132, tableBytes);
    putLe32(pvd + 140, littleTable);
    putBe32(pvd + 148, bigTable);
    // The explicit length of 1 is needed: built from the literal alone, the view would end at the
    // NUL and be empty.
    writeRecord(pvd + 156, entries_[0], std::string_view("\0", 1));
    pvd[881] = 1;

    uint8_t* terminator = sector(kIsoTerminatorLbn);
    terminator[0] = 255;
    std::memcpy(terminator + 1, "CD001", 5);
    terminator[6] = 1;

    for (uint32_t index : folders) {
        const VirtualDiscEntry& folder = entries_[index];
        uint8_t* extent = sector(folder.lbn);
        // Must use the same walk as the measuring pass, because the offsets are written without a
        // further bounds check.
        layRecords(folder, entries_, [&](uint32_t offset, int which) {
            if (which == -2) {
                writeRecord(extent + offset, folder, std::string_view("\0", 1));
            } else if (which == -1) {
                writeRecord(extent + offset, entries_[folder.parent], std::string_view("\1", 1));
            } else {
                const VirtualDiscEntry& child = entries_[folder.children[size_t(which)]];
                writeRecord(extent + offset, child, child.isoName);
            }
        });
    }

    uint8_t* little = sector(littleTable);
    uint8_t* big = sector(bigTable);
    for (uint32_t index : order) {
        const VirtualDiscEntry& folder = entries_[index];
        const std::string_view name =
            index == 0 ? std::string_view("\0", 1) : std::string_view(folder.isoName);
        const uint16_t parentNumber = number[folder.parent];
        // Both tables hold the same entries at the same offsets and differ only in the byte order
        // of the numbers.
        for (uint8_t* p : {little, big}) {
            p[0] = uint8_t(name.size());
            std::memcpy(p + 8, name.data(), name.size());
        }
        putLe32(little + 2, folder.lbn);
        putBe32(big + 2, folder.lbn);
        putLe16(little + 6, parentNumber);
        putBe16(big + 6, parentNumber);
        const size_t step = 8 + name.size() + name.size() % 2;
        little += step;
        big += step;
    }
}

// Serves each part of the range from metadata, a mapped file or zeros, in runs as long as the
// source allows. On failure, sectors already copied stay in the destination.
bool CdVirtualVolume::readSectors(uint32_t lbn, uint32_t count, uint8_t* destination) {
    if (!build() || (count != 0 && destination == nullptr)) {
        return false;
    }
    for (uint32_t i = 0; i < count;) {
        const uint32_t at = lbn + i;
        if (at < lbn) {
            return false; // past the last LBN
        }
        uint8_t* out = destination + size_t(i) * kSector;
        if (at >= kIsoPrimaryDescriptorLbn && at < metadataEnd()) {
            // Stops at the end of the metadata; the loop then looks for another source for the
            // rest.
            const uint32_t run = std::min(count - i, metadataEnd() - at);
            std::memcpy(out, metadata_.data() + size_t(at - kIsoPrimaryDescriptorLbn) * kSector,
                        size_t(run) * kSector);
            i += run;
            continue;
        }
        // Sequential reads stay in one file: the map is searched only when they leave it.
        if (lastFile_ == nullptr || !lastFile_->covers(at)) {
            lastFile_ = cdMappedFileAt(at);
        }
        if (const CdMappedFile* file = lastFile_) {
            const uint32_t run = std::min(count - i, file->firstLbn + file->sectorCount - at);
            const uint64_t offset = uint64_t(at - file->firstLbn) * kSector;
            const uint64_t bytes = uint64_t(run) * kSector;
            // Limits the host read to real file bytes, and the rest of the run is zeroed. For a
            // file of 5000 bytes, sector 2 starts at 4096, so 904 bytes are read and 1144 cleared.
            const uint64_t data = offset < file->size ? std::min<uint64_t>(file->size - offset, bytes) : 0;
            if (!files_.readExactly(file->hostPath, offset, out, data)) {
                return false;
            }
            std::memset(out + data, 0, bytes - data);
            i += run;
            continue;
        }
        // A sector that belongs to nothing reads as zeros inside the disc and fails beyond its
        // end.
        if (at >= totalSectors_) {
            return false;
        }
        std::memset(out, 0, kSector);
        ++i;
    }
    return true;
}

// Walks the tree one component at a time. Case and version suffix do not matter, so "dir/a.bin"
// and "DIR/A.BIN;1" find the same entry. The pointer refers into entries_ and is invalid after
// reset.
const VirtualDiscEntry* CdVirtualVolume::findPath(std::string_view relativePath) {
    if (!build()) {
        return nullptr;
    }
    uint32_t current = 0;
    size_t start = 0;
    while (start <= relativePath.size()) {
        size_t slash = relativePath.find('/', start);
        if (slash == std::string_view::npos) {
            slash = relativePath.size();
        }
        const std::string_view part = relativePath.substr(start, slash - start);
        start = slash + 1;
        // Empty parts are skipped, so leading, doubled and trailing slashes do no harm and an
        // empty path gives the root.
        if (part.empty() || part == ".") {
            continue;
        }
        // Going up is refused rather than resolved, and so is descending into a file.
        if (part == ".." || !entries_[current].isDirectory) {
            return nullptr;
        }
        const std::string wanted = normalizeIsoName(part);
        const auto& children = entries_[current].children;
        const auto match = std::find_if(children.begin(), children.end(), [&](uint32_t child) {
            return normalizeIsoName(entries_[child].isoName) == wanted;
        });
        if (match == children.end()) {
            return nullptr;
        }
        current = *match;
    }
    return &entries_[current];
}

} // namespace ps2_storage
