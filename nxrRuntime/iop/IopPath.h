#pragma once

// IOP device paths ("cdrom0:\MODULES\X.IRX;1", "host0:dir/file", "mc0:/SAVE", "rom0:NAME", bare
// relative paths and host drive paths): the one parser every consumer shares, so that module
// loading, the module registry, the virtual disc and the guest file layer agree on what a path
// means.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nxr::iop {

enum class IopPathKind : int32_t {
    Invalid = 0,
    Host = 1,  // host0: or host:
    Cdrom = 2, // cdrom0:, cdrom:, or a text without any ':'
    Mc0 = 3,
    Rom0 = 4,
    Native = 5, // a host drive path: a letter, ':', then a slash or backslash
};

struct IopPath {
    IopPathKind kind = IopPathKind::Invalid;
    std::string device; // the matched prefix without ':' ("cdrom0" for a bare path, "native")
    std::string path;   // normalised; a drive path is kept byte for byte
};

// Never fails: an unusable text gives kind Invalid.
IopPath parseIopPath(std::string_view text);
inline IopPath parseIopPath(const char* text, size_t length) {
    return parseIopPath(std::string_view(text, length));
}

// Backslashes become slashes, leading slashes go, and a purely numeric version suffix after the
// last ';' is cut.
void normalizeIopPath(std::string& path);

} // namespace nxr::iop
