#pragma once

// A guest file path split into its console device and the path on that device.

#include <filesystem>
#include <string>
#include <string_view>

namespace ps2_storage {

enum class GuestDeviceKind : int {
    None = 0,       // no device this system serves (and the empty path)
    Host = 1,       // "host0:", "host:"
    Cdrom = 2,      // "cdrom0:", "cdrom:" and bare paths
    MemoryCard = 3, // "mc0:"
    Rom0 = 4,       // "rom0:"
    Native = 5,     // a host drive path such as C:/x (never served: it would leave every root)
};

struct IopPath {
    GuestDeviceKind kind = GuestDeviceKind::None;
    std::string device;
    // '\' made '/', leading '/' dropped, a ";<digits>" suffix after the last ';' dropped.
    std::string relative;
};

IopPath parseIopPath(std::string_view path);

// The host folders of "host0:", "cdrom0:" and "mc0:"; an empty one means the device is absent.
struct GuestPathRoots {
    std::filesystem::path host0;
    std::filesystem::path cdrom0;
    std::filesystem::path mc0;
};

// The roots of the process's host path set, as they are now.
GuestPathRoots makeGuestPathRoots();

} // namespace ps2_storage
