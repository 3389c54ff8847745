/*
 * Maps a guest path to a host path beneath a root in two stages. guestRelativePath reduces the
 * text to plain segments without touching the disk, then confineGuestPath joins them to the
 * canonical root and checks where links lead. A missing optional is a refusal, whereas an empty
 * relative path is valid and means the root itself.
 */
#include "nxrRuntime/common/HostPathConfine.h"

#include <system_error>

namespace nxr {
namespace fs = std::filesystem;

namespace {

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when `path` is `root` or lies below it (both canonical).
bool isWithin(const fs::path& path, const fs::path& root) {
    // Compares whole components, not characters, so /data/rootX is not within /data/root.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) {
            return true; // a root written with a trailing separator
        }
        if (p == path.end() || *p != *r) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<fs::path> guestRelativePath(std::string_view guestPath) {
    std::string_view rest = guestPath;
    // Loops because prefixes can repeat or mix: "C:\D:/a" is stripped down to "a".
    for (;;) {
        if (!rest.empty() && isSeparator(rest.front())) {
            rest.remove_prefix(1);
        } else if (rest.size() >= 2 && isAsciiLetter(rest[0]) && rest[1] == ':') {
            rest.remove_prefix(2);
        } else {
            break;
        }
    }
    fs::path relative;
    while (!rest.empty()) {
        size_t end = 0;
        while (end < rest.size() && !isSeparator(rest[end])) {
            ++end;
        }
        const std::string_view segment = rest.substr(0, end);
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        if (segment == "..") {
            return std::nullopt;
        }
        if (!segment.empty() && segment != ".") {
            relative /= fs::path(std::string(segment));
        }
    }
    return relative;
}

std::optional<fs::path> confineGuestPath(const fs::path& root, std::string_view guestPath) {
    // An empty root would be "within" everything, the working folder's whole tree included.
    if (root.empty()) {
        return std::nullopt;
    }
    const std::optional<fs::path> relative = guestRelativePath(guestPath);
    if (!relative) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path canonicalRoot = fs::weakly_canonical(root, error);
    if (error) {
        return std::nullopt;
    }
    fs::path joined = canonicalRoot;
    for (const fs::path& segment : *relative) {
        joined /= segment;
        // symlink_status looks at the link itself and exists follows it, so both together single
        // out a link without a reachable target. Every prefix is tested because such a link may
        // sit in mid-path.
        const fs::file_status link = fs::symlink_status(joined, error);
        if (fs::is_symlink(link) && !fs::exists(joined, error)) {
            return std::nullopt;
        }
    }
    // Accepts a tail that does not exist yet, so a file about to be created can be confined too.
    const fs::path resolved = fs::weakly_canonical(joined, error);
    if (error || !isWithin(resolved, canonicalRoot)) {
        return std::nullopt;
    }
    return resolved;
}

} // namespace nxr
