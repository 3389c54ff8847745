// sceMcGetDir: the entries of a card folder that match a name pattern, as the 64-byte records the
// game builds its save menus from.

#include "nxrRuntime/storage/McDirectory.h"

#include "nxrRuntime/storage/McState.h"
#include "nxrRuntime/storage/StorageStubs.h"

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <system_error>

namespace ps2_storage {
namespace fs = std::filesystem;

namespace {

constexpr uint16_t kAttributesFile = 0x8093;
constexpr uint16_t kAttributesFolder = 0x80A3;

McDirEntry makeEntry(std::string_view name, std::time_t time, uint32_t size, uint16_t attributes) {
    // Zeroing the record first clears the reserved bytes and ends the name with a NUL, since at
    // most 31 of its 32 bytes are copied. A longer name is cut.
    McDirEntry entry{};
    toMcDateTime(time, entry.created);
    std::memcpy(entry.modified, entry.created, sizeof entry.modified);
    entry.size = size;
    entry.attributes = attributes;
    std::memcpy(entry.name, name.data(), std::min<size_t>(name.size(), sizeof entry.name - 1));
    return entry;
}

// The records of a folder's host entries that match, in name order; false when the folder cannot be
// listed to its end.
bool listHostEntries(const fs::path& folder, const std::string& pattern, std::time_t now,
                     std::vector<McDirEntry>& records) {
    std::error_code error;
    std::vector<fs::path> names;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) {
        return true; // a folder that cannot be opened lists nothing
    }
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return false;
        }
        // Names are collected before any record is made, so a listing that breaks off adds nothing
        // to the records.
        names.push_back(it->path().filename());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // finished; only this check tells the two apart.
    if (error) {
        return false;
    }
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
        return mcDirEntryNameLess(a.string(), b.string());
    });
    for (const fs::path& name : names) {
        const std::string text = name.string();
        // Names with the temporary prefix stay hidden from the game, even when the pattern is "*".
        if (text.rfind(kMcTemporaryPrefix, 0) == 0 || !mcWildcardMatch(pattern, text)) {
            continue;
        }
        struct stat info {};
        const fs::path full = folder / name;
        // stat follows links, so a link to a folder is listed as a folder. An entry that cannot be
        // examined is still listed, as a file with the current time and a size of all one bits.
        const bool known = ::stat(full.c_str(), &info) == 0;
        if (known && S_ISDIR(info.st_mode)) {
            records.push_back(makeEntry(text, info.st_mtime, 0, kAttributesFolder));
        } else {
            records.push_back(makeEntry(text, known ? info.st_mtime : now,
                                        known ? static_cast<uint32_t>(info.st_size) : 0xFFFFFFFFu,
                                        kAttributesFile));
        }
    }
    return true;
}

} // namespace

void toMcDateTime(std::time_t seconds, uint8_t out[8]) {
    // Cleared first, so a time that cannot be converted yields eight zero bytes.
    std::memset(out, 0, 8);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return;
    }
    out[1] = static_cast<uint8_t>(local.tm_sec);
    out[2] = static_cast<uint8_t>(local.tm_min);
    out[3] = static_cast<uint8_t>(local.tm_hour);
    out[4] = static_cast<uint8_t>(local.tm_mday);
    out[5] = static_cast<uint8_t>(local.tm_mon + 1);
    // tm_year counts from 1900 and tm_mon from 0, hence both corrections. The year 2004 is 0x07D4,
    // stored on a little-endian host as D4 07.
    const uint16_t year = static_cast<uint16_t>(local.tm_year + 1900);
    std::memcpy(out + 6, &year, 2);
}

bool mcWildcardMatch(std::string_view pattern, std::string_view name) {
    // Scans greedily and remembers only the last '*': star is its place and mark the name position
    // its run reaches. On a mismatch the run grows by one byte and matching restarts after the
    // star. For "a*bc" and "abbc", the star first takes nothing, "b" matches, "c" fails against
    // the second "b", so the run becomes "b" and the rest "bc" matches.
    size_t i = 0, j = 0, mark = 0;
    size_t star = std::string_view::npos;
    while (i < name.size()) {
        if (j < pattern.size() && (pattern[j] == '?' || pattern[j] == name[i])) {
            ++i;
            ++j;
        } else if (j < pattern.size() && pattern[j] == '*') {
            star = j++;
            mark = i;
        } else if (star == std::string_view::npos) {
            return false;
        } else {
            i = ++mark;
            j = star + 1;
        }
    }
    // The name is used up, so only stars, which can match nothing, may remain in the pattern.
    while (j < pattern.size() && pattern[j] == '*') {
        ++j;
    }
    return j == pattern.size();
}

bool mcDirEntryNameLess(std::string_view a, std::string_view b) {
    // Bytes compare as unsigned, so those from 0x80 up sort after ASCII whatever the sign of char.
    // Names that differ only in letter case count as equal here, and their order among themselves
    // is not fixed.
    const std::string la = asciiLower(a), lb = asciiLower(b);
    return std::lexicographical_compare(la.begin(), la.end(), lb.begin(), lb.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

int32_t listMcDirectory(int port, const std::string& patternText, std::vector<McDirEntry>& records) {
    ensureMcPortFolder(port);
    const std::string path = normalizeMcPath(port, patternText.empty() ? std::string(".") : patternText);
    const bool wildcard = path.find_first_of("*?") != std::string::npos;
    // Splits at the last slash: "/SAVE/A*" becomes folder "/SAVE" and pattern "A*". For "/A*" the
    // folder comes out empty and is read as "/" below.
    const size_t slash = path.rfind('/');
    std::string folder = path.substr(0, slash);
    std::string pattern = path.substr(slash + 1);
    // Without wildcards the path may name a folder, whose contents are then listed: "/SAVE"
    // becomes folder "/SAVE" with pattern "*". If it is no folder, the split above stands and the
    // last part is matched as a single name.
    if (!wildcard) {
        const std::optional<fs::path> whole = mcCardHostPath(port, path);
        std::error_code error;
        if (whole && fs::is_directory(*whole, error)) {
            folder = path;
            pattern = "*";
        }
    }
    if (pattern.empty()) {
        pattern = "*";
    }
    const std::optional<fs::path> listed = mcCardHostPath(port, folder.empty() ? "/" : folder);
    struct stat info {};
    if (!listed || ::stat(listed->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return kMcNoEntry;
    }
    const std::time_t now = std::time(nullptr);
    // The pseudo entries are made here because directory_iterator skips "." and "..". They go in
    // before the sorted host entries and bear the current time.
    for (const char* pseudo : {".", ".."}) {
        if (mcWildcardMatch(pattern, pseudo)) {
            records.push_back(makeEntry(pseudo, now, 0, kAttributesFolder));
        }
    }
    return listHostEntries(*listed, pattern, now, records) ? kMcOk : kMcRefused;
}

} // namespace ps2_storage

namespace ps2_stubs {

void sceMcGetDir(uint8_t* rdram, nxr::R5900Context* ctx, nxr::PS2Runtime* runtime) {
    using namespace ps2_storage;
    const int32_t port = argS32(ctx, 0), slot = argS32(ctx, 1);
    const std::string pattern = readMcGuestString(rdram, nullptr, argU32(ctx, 2));
    const int32_t maximum = argS32(ctx, 4);
    const uint32_t table = argU32(ctx, 5);
    std::lock_guard<std::mutex> lock(mcStateMutex());
    // The order matters: the port must be known to be valid before it indexes the port table.
    int32_t result = !isValidMcPortSlot(port, slot)     ? kMcNoEntry
                     : !mcState().ports[port].formatted ? kMcUnformatted
                                                        : kMcOk;
    std::vector<McDirEntry> records;
    if (result == kMcOk) {
        result = listMcDirectory(port, pattern, records);
    }
    if (result == kMcOk) {
        // A negative maximum counts as 0, and the result is the number of records handed over: 5
        // matches with a maximum of 3 give 3. With a null table the same count is reported but
        // nothing is copied.
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(std::max(maximum, 0), records.size()));
        result = static_cast<int32_t>(n);
        if (n > 0 && table != 0) {
            uint8_t* out = GuestMemoryView(rdram, runtime).span(table, n * sizeof(McDirEntry));
            if (out == nullptr) {
                result = kMcRefused;
            } else {
                std::memcpy(out, records.data(), n * sizeof(McDirEntry));
            }
        }
    }
    // The outcome, a count or an error code, goes into the recorded command; the call itself
    // returns 0 even when the listing failed.
    recordMcCommand(kMcCmdGetDir, result);
    setReturnS32(ctx, 0);
}

} // namespace ps2_stubs
