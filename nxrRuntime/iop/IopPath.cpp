/*
 * Splits an IOP path text into a device kind, a device name and the path on that device.
 * parseIopPath() tries the known device prefixes first, then a host drive path, and takes text
 * without a colon as a disc path. Device paths end in normalizeIopPath(), so different spellings
 * of one file compare equal in slashes and version suffix; letter case is kept. No state is held
 * between calls.
 */
#include "nxrRuntime/iop/IopPath.h"

namespace nxr::iop {

namespace {

struct DevicePrefix {
    // Must be lower case, because startsWithIgnoringCase() lowers only the text it is given.
    std::string_view prefix;
    IopPathKind kind;
    std::string_view device;
};

// In match order: "host0:" before "host:", "cdrom0:" before "cdrom:".
constexpr DevicePrefix kPrefixes[] = {
    {"host0:", IopPathKind::Host, "host0"},    {"host:", IopPathKind::Host, "host"},
    {"cdrom0:", IopPathKind::Cdrom, "cdrom0"}, {"cdrom:", IopPathKind::Cdrom, "cdrom"},
    {"mc0:", IopPathKind::Mc0, "mc0"},         {"rom0:", IopPathKind::Rom0, "rom0"},
};

constexpr char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
constexpr bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool isSlash(char c) {
    return c == '/' || c == '\\';
}

bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) {
        return false;
    }
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (asciiLower(text[i]) != lowerPrefix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

void normalizeIopPath(std::string& path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    const size_t firstKept = path.find_first_not_of('/');
    // A path made up of slashes alone becomes empty.
    path.erase(0, firstKept == std::string::npos ? path.size() : firstKept);
    const size_t semicolon = path.rfind(';');
    // Only digits after the last semicolon count as a version: "X.IRX;1" becomes "X.IRX" and
    // "A;1;2" becomes "A;1", while "X.IRX;" and "X;1a" stay as they are.
    if (semicolon == std::string::npos || semicolon + 1 == path.size()) {
        return;
    }
    for (size_t i = semicolon + 1; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') {
            return;
        }
    }
    path.resize(semicolon);
}

IopPath parseIopPath(std::string_view text) {
    IopPath result;
    if (text.empty()) {
        return result;
    }
    size_t start = 0;
    bool matched = false;
    for (const DevicePrefix& p : kPrefixes) {
        if (startsWithIgnoringCase(text, p.prefix)) {
            result.kind = p.kind;
            result.device = p.device;
            start = p.prefix.size();
            matched = true;
            break;
        }
    }
    if (!matched) {
        // The slash is required: "C:/X" is a drive path, but "C:X" falls through to the colon
        // check and is invalid.
        if (text.size() >= 3 && isAsciiLetter(text[0]) && text[1] == ':' && isSlash(text[2])) {
            result.kind = IopPathKind::Native;
            result.device = "native";
            result.path = std::string(text);
            return result;
        }
        // A colon left at this point belongs to no known device, as in "mc1:/SAVE"; the result
        // stays Invalid with empty device and path.
        if (text.find(':') != std::string_view::npos) {
            return result;
        }
        result.kind = IopPathKind::Cdrom;
        result.device = "cdrom0";
    }
    // For "cdrom0:\MODULES\X.IRX;1" start is 7, and the rest normalises to "MODULES/X.IRX". A
    // prefix with nothing after it is valid and gives an empty path.
    result.path = std::string(text.substr(start));
    normalizeIopPath(result.path);
    return result;
}

} // namespace nxr::iop
