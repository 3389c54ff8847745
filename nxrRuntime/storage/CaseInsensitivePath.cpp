/*
 * Resolves a relative path below a root one component at a time, trying the given spelling on disk
 * first and falling back to a cached, sorted listing of the folder. Both public walks share
 * matchInFolder, which guards the cache with the mutex; the disk checks for the exact spelling run
 * outside that lock. They differ in what a missing component does: findExisting gives up, while
 * resolveForCreate carries on with the spelling it was given.
 */
#include "nxrRuntime/storage/CaseInsensitivePath.h"

#include <algorithm>
#include <system_error>

namespace ps2_storage {
namespace fs = std::filesystem;

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

namespace {

// The link itself is examined, not its target, so a dangling link counts as existing. A status
// that cannot be read counts as absent, without an exception.
bool entryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

// Nothing is read from the other resolver, so its mutex need not be taken; self-assignment keeps
// the cache.
CaseInsensitiveResolver& CaseInsensitiveResolver::operator=(const CaseInsensitiveResolver& other) {
    if (this != &other) {
        std::lock_guard<std::mutex> lock(mutex_);
        listings_.clear();
    }
    return *this;
}

CaseInsensitiveResolver::Listing CaseInsensitiveResolver::listFolder(const fs::path& folder) {
    Listing listing;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return listing;
    }
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        const std::string name = it->path().filename().string();
        listing.emplace_back(asciiLower(name), name);
    }
    // Pairs sort by lower-case name, then by real name, which the binary search in lookup relies
    // on.
    std::sort(listing.begin(), listing.end());
    return listing;
}

std::optional<std::string> CaseInsensitiveResolver::lookup(const Listing& listing,
                                                           const std::string& lowerName) {
    // An empty second string sorts before any real name, so the search lands on the first of
    // several equal names: with "A.TXT" and "a.txt" present, "a.txt" yields "A.TXT".
    const auto it =
        std::lower_bound(listing.begin(), listing.end(), std::make_pair(lowerName, std::string()));
    if (it == listing.end() || it->first != lowerName) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> CaseInsensitiveResolver::matchInFolder(const fs::path& folder,
                                                                  const std::string& lowerName) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = folder.string();
    auto cached = listings_.find(key);
    if (cached != listings_.end()) {
        const std::optional<std::string> hit = lookup(cached->second, lowerName);
        // A cached hit is checked on disk, since the file may have been deleted or renamed since
        // the listing was made.
        if (hit && entryExists(folder / *hit)) {
            return hit;
        }
    }
    Listing fresh = listFolder(folder);
    std::optional<std::string> hit = lookup(fresh, lowerName);
    listings_[key] = std::move(fresh);
    return hit;
}

std::optional<fs::path> CaseInsensitiveResolver::findExisting(const fs::path& root,
                                                              const fs::path& relative) {
    fs::path current = root;
    for (const fs::path& component : relative) {
        const fs::path exact = current / component;
        if (entryExists(exact)) {
            current = exact;
            continue;
        }
        const std::optional<std::string> match = matchInFolder(current, asciiLower(component.string()));
        if (!match) {
            return std::nullopt;
        }
        current /= *match;
    }
    return current;
}

fs::path CaseInsensitiveResolver::resolveForCreate(const fs::path& root, const fs::path& relative) {
    fs::path current = root;
    bool missing = false;
    for (const fs::path& component : relative) {
        const fs::path exact = current / component;
        // Once one component is missing, nothing below it can exist, so the rest is appended
        // without touching the disk.
        if (missing || entryExists(exact)) {
            current = exact;
            continue;
        }
        const std::optional<std::string> match = matchInFolder(current, asciiLower(component.string()));
        if (match) {
            current /= *match;
        } else {
            missing = true;
            current = exact;
        }
    }
    return current;
}

} // namespace ps2_storage
