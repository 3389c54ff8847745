/*
 * Turns disc paths into host files and sector ranges, and sector reads into reads of those files
 * or of a disc image. A search normalizes the path to a key, looks in the mapped-file table, then
 * walks the disc folder and last consults an index of the whole tree; a hit receives the next free
 * range. Reads go the other way, from LBN to mapped file and then to the image. All of it shares
 * the single CdState, whose lastError is set by searches and reads, and whose table of ranges only
 * grows here.
 */
#include "nxrRuntime/storage/CdDiscMap.h"

#include "nxrRuntime/common/HostPathConfine.h"
#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/stubs/StubLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ps2_storage {
namespace fs = std::filesystem;

namespace {

bool isSpace(char c) {
    // std::isspace is undefined for negative values, which a plain char above 0x7F may have, hence
    // the cast.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Cuts a ";<digits>" suffix at the first ';' when only digits, at least one, follow it.
void dropVersionSuffix(std::string& text) {
    const size_t semicolon = text.find(';');
    if (semicolon == std::string::npos || semicolon + 1 == text.size()) {
        return;
    }
    // "A.BIN;1" becomes "A.BIN", while "A.BIN;" and "A;1;2" stay whole, the latter because the
    // second ';' is not a digit.
    if (std::all_of(text.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, text.end(), isDigit)) {
        text.resize(semicolon);
    }
}

// Builds the file name part of the loose key by copying other characters and shortening digit
// runs: "FILE007.BIN;1" becomes "file7.bin".
std::string looseFileName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    dropVersionSuffix(name);
    name = asciiLower(name);
    std::string out;
    for (size_t i = 0; i < name.size();) {
        if (!isDigit(name[i])) {
            out += name[i++];
            continue;
        }
        size_t end = i;
        while (end < name.size() && isDigit(name[end])) {
            ++end;
        }
        size_t keep = i;
        // Stops one short of the end, so a run of zeros keeps its last digit: "000" becomes "0",
        // not nothing.
        while (end - keep > 1 && name[keep] == '0') {
            ++keep;
        }
        // A lone digit is not a run: it stays, zero or not.
        out.append(name, end - i >= 2 ? keep : i, end - (end - i >= 2 ? keep : i));
        i = end;
    }
    return out;
}

bool isPlainRegularFile(const fs::path& path) {
    std::error_code error;
    // The status is taken without following links, so a link is refused even when it points at a
    // regular file.
    return fs::is_regular_file(fs::symlink_status(path, error));
}

// A walked path is taken only when it still lies under the disc folder with its links resolved.
bool staysUnderRoot(const fs::path& root, const fs::path& walked) {
    std::error_code error;
    const fs::path relative = walked.lexically_relative(root);
    return !relative.empty() && nxr::confineGuestPath(root, relative.generic_string()).has_value();
}

// Every regular file under the root, folders in sorted order; folders that cannot be listed are
// skipped and links to folders are not followed. False when an entry's status cannot be read.
bool indexFolder(CdHostIndex& index, const fs::path& root, const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return true; // denied or gone: nothing of it is on the disc
    }
    std::vector<fs::path> entries;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return false;
        }
        entries.push_back(it->path());
    }
    // The maps keep the first entry for a key, so this order decides which of several equal names
    // wins. With DATA/A.BIN and MOVIE/a.bin, the key "a.bin" stays with the file in DATA however
    // the file system lists them.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        const fs::file_status status = fs::symlink_status(entry, error);
        if (error) {
            // A file deleted between the listing and this check is passed over instead of failing
            // the whole index.
            if (error == std::errc::no_such_file_or_directory) {
                continue;
            }
            return false;
        }
        if (fs::is_directory(status)) {
            if (!indexFolder(index, root, entry)) {
                return false;
            }
            continue;
        }
        if (!fs::is_regular_file(status)) {
            continue;
        }
        index.byFileName.emplace(asciiLower(entry.filename().string()), entry);
        const fs::path relative = entry.lexically_relative(root);
        // The key function throws on an empty normal path, which a real file can produce: ";1" is
        // nothing but a version suffix. Such a file stays reachable by file name alone.
        if (!relative.empty() && !cdNormalizeDiscPath(relative.generic_string()).empty()) {
            index.byLooseKey.emplace(cdLoosePathKeyFromRelative(relative), entry);
        }
    }
    return true;
}

// Builds the index for the root unless it is built for it; false after a file-system error, with
// the index left unbuilt so that a later search tries again.
bool buildHostIndex(CdHostIndex& index, const fs::path& root) {
    if (index.built && index.root == root) {
        return true;
    }
    // Starts from nothing, so that no entry of a former root or a failed attempt survives.
    index = CdHostIndex{};
    index.root = root;
    std::error_code error;
    if (!fs::exists(root, error)) {
        // A root that is not there yields an empty but finished index, which is kept as long as
        // the root stays the same.
        index.built = true;
        return true;
    }
    if (!indexFolder(index, root, root)) {
        index.byFileName.clear();
        index.byLooseKey.clear();
        return false;
    }
    index.built = true;
    return true;
}

void logFallback(const char* how, std::string_view discPath, const fs::path& hostPath) {
    std::fprintf(stderr, "[sceCdSearchFile] %.*s found by %s: %s\n", static_cast<int>(discPath.size()),
                 discPath.data(), how, hostPath.c_str());
}

// Tries the strictest match first: the path itself in any letter case, then the bare file name
// anywhere on the disc, then the loose key. The second step ignores folders, so a request for
// A/X.BIN can be answered by B/x.bin; the third still requires the same folder. Both fallbacks are
// logged, because the file found may not be the one meant.
std::optional<fs::path> findHostFile(CdState& cd, std::string_view discPath, const std::string& rel) {
    const fs::path root = cdDiscRoot();
    // A disc path that climbs out of the disc folder names nothing on the disc.
    const std::optional<fs::path> relative = nxr::guestRelativePath(rel);
    if (!relative || relative->empty()) {
        return std::nullopt;
    }
    if (const std::optional<fs::path> walked = cd.resolver.findExisting(root, *relative)) {
        // A folder, a link or a path that leaves the root is not an error here; the search goes on
        // to the index.
        if (isPlainRegularFile(*walked) && staysUnderRoot(root, *walked)) {
            return walked;
        }
    }
    if (!buildHostIndex(cd.hostIndex, root)) {
        std::fprintf(stderr, "[sceCdSearchFile] cannot index the disc folder %s\n", root.c_str());
        return std::nullopt;
    }
    const auto byName = cd.hostIndex.byFileName.find(asciiLower(relative->filename().string()));
    if (byName != cd.hostIndex.byFileName.end()) {
        logFallback("file name", discPath, byName->second);
        return byName->second;
    }
    const auto byLoose = cd.hostIndex.byLooseKey.find(cdLoosePathKeyFromRelative(*relative));
    if (byLoose != cd.hostIndex.byLooseKey.end()) {
        logFallback("loose name", discPath, byLoose->second);
        return byLoose->second;
    }
    return std::nullopt;
}

bool fail(CdState& cd) {
    cd.lastError = -1;
    return false;
}

// The next free range for a file: sizes of 4 GiB or more are clamped, and a range that would run
// past the last LBN is refused rather than wrapped onto the start of the map.
bool assignRange(CdState& cd, const std::string& key, const fs::path& hostPath, uint64_t size,
                 CdMappedFile& out) {
    CdMappedFile file;
    file.hostPath = hostPath;
    file.size = static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
    file.firstLbn = cd.nextLbn;
    // Rounds up to whole sectors: 2049 bytes give (2049 + 2047) / 2048 = 2, and an empty file is
    // raised from 0 to 1. The sum is made in 64 bits because it would overflow 32 bits for sizes
    // near the clamp.
    file.sectorCount = std::max<uint32_t>(1, (uint64_t{file.size} + kCdSectorBytes - 1) / kCdSectorBytes);
    if (uint64_t{file.firstLbn} + file.sectorCount + 1 > 0xFFFFFFFFu) {
        return false;
    }
    // The extra 1 leaves the gap between files: a first file of two sectors takes 0x100000 and
    // 0x100001, and the next one starts at 0x100003.
    cd.nextLbn = file.firstLbn + file.sectorCount + 1;
    cd.mappedFiles.emplace(key, file);
    out = file;
    return true;
}

} // namespace

CdState& cdState() {
    static CdState state;
    return state;
}

// Works in a fixed order, for example "cdrom0:\DATA\FILE.BIN;1" loses its prefix, then its leading
// separator, then its suffix, and ends as "DATA/FILE.BIN". The prefix is compared in lower case
// but cut from the original text, which works because lowering keeps the length.
std::string cdNormalizeDiscPath(std::string_view discPath) {
    std::string text(discPath);
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::string lower = asciiLower(text);
    if (lower.rfind("cdrom0:", 0) == 0) {
        text.erase(0, 7);
    } else if (lower.rfind("cdrom:", 0) == 0) {
        text.erase(0, 6);
    }
    size_t start = 0;
    while (start < text.size() && text[start] == '/') {
        ++start;
    }
    while (start < text.size() && isSpace(text[start])) {
        ++start;
    }
    text.erase(0, start);
    while (!text.empty() && isSpace(text.back())) {
        text.pop_back();
    }
    // Comes after the trimming, since a trailing blank behind ";1" would otherwise count as a
    // non-digit and keep the suffix.
    dropVersionSuffix(text);
    return text;
}

std::string cdCacheKey(std::string_view discPath) {
    return asciiLower(cdNormalizeDiscPath(discPath));
}

// Only the last component is loosened; folders are merely lower-cased. "DISC01/FILE007.BIN" gives
// "disc01/file7.bin", so DISC1 and DISC01 remain different folders.
std::string cdLoosePathKeyFromRelative(const fs::path& relative) {
    const std::string normal = cdNormalizeDiscPath(relative.generic_string());
    if (normal.empty()) {
        throw std::runtime_error("cdLoosePathKeyFromRelative: normalized path is empty");
    }
    const size_t slash = normal.rfind('/');
    if (slash == std::string::npos) {
        return looseFileName(normal);
    }
    std::string parent = normal.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') {
        parent.pop_back();
    }
    const std::string name = looseFileName(normal.substr(slash + 1));
    return parent.empty() ? name : asciiLower(parent) + "/" + name;
}

// Takes the first that is set: the configured disc root, the folder of the ELF, the current
// folder. When even the last cannot be read, "." stands in.
fs::path cdDiscRoot() {
    const nxr::HostPathSet& paths = nxr::hostPathSet();
    if (!paths.cdrom0Root.empty()) {
        return paths.cdrom0Root;
    }
    if (!paths.elfDirectory.empty()) {
        return paths.elfDirectory;
    }
    std::error_code error;
    const fs::path current = fs::current_path(error);
    return error ? fs::path(".") : current.lexically_normal();
}

bool cdSearchMappedFile(std::string_view discPath, CdMappedFile& out) {
    CdState& cd = cdState();
    const std::string key = cdCacheKey(discPath);
    if (key.empty()) {
        return fail(cd);
    }
    // A known key is answered without looking at the disk, so a file keeps the LBN the game was
    // first given.
    if (const auto known = cd.mappedFiles.find(key); known != cd.mappedFiles.end()) {
        out = known->second;
        cd.lastError = 0;
        return true;
    }
    std::optional<fs::path> hostPath;
    try {
        hostPath = findHostFile(cd, discPath, cdNormalizeDiscPath(discPath));
    } catch (const std::exception&) {
        hostPath.reset(); // a file-system failure is a failed search, never an exception in the game
    }
    if (!hostPath) {
        return fail(cd);
    }
    std::error_code error;
    const uint64_t size = fs::file_size(*hostPath, error);
    if (error || !assignRange(cd, key, *hostPath, size, out)) {
        return fail(cd);
    }
    cd.lastError = 0;
    return true;
}

// Unlike cdSearchMappedFile, this leaves lastError alone and takes the path and size from the
// caller.
bool cdMapVolumeFile(const std::string& key, const fs::path& hostPath, uint64_t size, CdMappedFile& out) {
    CdState& cd = cdState();
    if (const auto known = cd.mappedFiles.find(key); known != cd.mappedFiles.end()) {
        out = known->second;
        return true;
    }
    // Two keys may name one host file, as after a fallback match in a search. Sharing the range
    // keeps that file at one LBN.
    for (const auto& [otherKey, file] : cd.mappedFiles) {
        if (file.hostPath == hostPath) {
            out = file;
            // Inserting may rehash the table and invalidate the loop's iterators, so the function
            // must return right after it.
            cd.mappedFiles.emplace(key, file);
            return true;
        }
    }
    return assignRange(cd, key, hostPath, size, out);
}

// Ranges of different files do not overlap, and keys that share a file hold the same range, so the
// unordered walk gives an equal answer whichever entry comes first. Later insertions leave the
// returned pointer valid.
const CdMappedFile* cdMappedFileAt(uint32_t lbn) {
    for (const auto& [key, file] : cdState().mappedFiles) {
        if (file.covers(lbn)) {
            return &file;
        }
    }
    return nullptr;
}

bool cdReadHostFile(const fs::path& path, uint64_t offset, uint8_t* destination, uint64_t byteCount) {
    CdState& cd = cdState();
    if (destination == nullptr) {
        return fail(cd);
    }
    if (byteCount == 0) {
        cd.lastError = 0;
        return true;
    }
    // One open, positioned reads and a close per request: no handle outlives the call, and nothing
    // is allocated on the way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Keeps offset + byteCount within a signed 64-bit file offset; the subtraction form cannot
    // overflow itself.
    if (fd < 0 || offset > static_cast<uint64_t>(INT64_MAX) - byteCount) {
        if (fd >= 0) {
            ::close(fd);
        }
        return fail(cd);
    }
    uint64_t got = 0;
    while (got < byteCount) {
        // pread may return fewer bytes than asked, so the loop continues from what has arrived. An
        // error midway fails the call but leaves the earlier bytes in the destination.
        const ssize_t n = ::pread(fd, destination + got, byteCount - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return fail(cd);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<uint64_t>(n);
    }
    ::close(fd);
    // Fills what lies past the end of the file: reading the second sector of a 2049-byte file
    // gives 1 byte and 2047 zeros.
    std::memset(destination + got, 0, byteCount - got);
    cd.lastError = 0;
    return true;
}

std::optional<uint64_t> cdImageSectorCount() {
    CdState& cd = cdState();
    const fs::path& imagePath = nxr::hostPathSet().discImagePath;
    if (imagePath.empty()) {
        return std::nullopt;
    }
    // The size is read once per image path; a failed attempt leaves known false, so the next call
    // tries again.
    if (!cd.image.known || cd.image.path != imagePath) {
        std::error_code error;
        const uint64_t size = fs::file_size(imagePath, error);
        cd.image.path = imagePath;
        cd.image.size = error ? ~uint64_t{0} : size;
        cd.image.known = !error;
    }
    if (!cd.image.known) {
        return std::nullopt;
    }
    // The division drops an incomplete last sector.
    return cd.image.size / kCdSectorBytes;
}

// Mapped files take precedence over the image. The amount read is set by byteCount; sectors serves
// the image's bounds check and the log line. A read that runs past a mapped file's range gets
// zeros, not the next file's data.
bool cdReadLbn(uint32_t lbn, uint32_t sectors, uint8_t* destination, uint64_t byteCount) {
    CdState& cd = cdState();
    if (const CdMappedFile* file = cdMappedFileAt(lbn)) {
        return cdReadHostFile(file->hostPath, uint64_t{lbn - file->firstLbn} * kCdSectorBytes, destination,
                              byteCount);
    }
    const fs::path& imagePath = nxr::hostPathSet().discImagePath;
    if (!imagePath.empty()) {
        const std::optional<uint64_t> count = cdImageSectorCount();
        // The sum is widened to 64 bits so that a high LBN cannot wrap round and pass. With an
        // unreadable size the check is skipped and the read itself decides.
        if (count && (lbn >= *count || uint64_t{lbn} + sectors > *count)) {
            return fail(cd);
        }
        return cdReadHostFile(imagePath, uint64_t{lbn} * kCdSectorBytes, destination, byteCount);
    }
    static nxr::LogRateLimiter unresolvedLines(ps2_stubs::kStubLogEvery);
    if (unresolvedLines.shouldLog()) {
        std::fprintf(stderr,
                     "sceCdRead unresolved LBN 0x%x sectors=%u (no mapped file and no configured CD image, "
                     "%llu so far)\n",
                     lbn, sectors, static_cast<unsigned long long>(unresolvedLines.count()));
    }
    return fail(cd);
}

bool cdIsKnownLbn(uint32_t lbn) {
    if (cdMappedFileAt(lbn) != nullptr) {
        return true;
    }
    const std::optional<uint64_t> count = cdImageSectorCount();
    return count && lbn < *count;
}

// Moves the position and clears the stream's fill counters together, so sectors counted before the
// seek do not carry over. The LBN is not checked for being known.
uint64_t cdSeekLbn(uint32_t lbn, const nxr::EeKernel* kernel) {
    CdState& cd = cdState();
    cd.readPosition = lbn;
    const CdMappedFile* file = cdMappedFileAt(lbn);
    // One past the file's last sector; outside mapped files the window is left open up to the
    // highest value.
    cd.streamEndLbn = file ? file->firstLbn + file->sectorCount : 0xFFFFFFFFu;
    cd.filledSectors = 0;
    cd.consumedSectors = 0;
    cd.fillRemainder = 0;
    cd.lastVblank = kernel ? kernel->vblankCount() : 0;
    return cd.lastVblank;
}

} // namespace ps2_storage
