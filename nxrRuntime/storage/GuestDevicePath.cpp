#include "nxrRuntime/storage/GuestDevicePath.h"

#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/storage/CaseInsensitivePath.h"

#include <algorithm>

namespace ps2_storage {
namespace {

struct DevicePrefix {
    std::string_view prefix;
    GuestDeviceKind kind;
    std::string_view device;
};

constexpr DevicePrefix kPrefixes[] = {
    {"host0:", GuestDeviceKind::Host, "host0"},    {"host:", GuestDeviceKind::Host, "host"},
    {"cdrom0:", GuestDeviceKind::Cdrom, "cdrom0"}, {"cdrom:", GuestDeviceKind::Cdrom, "cdrom"},
    {"mc0:", GuestDeviceKind::MemoryCard, "mc0"},  {"rom0:", GuestDeviceKind::Rom0, "rom0"},
};

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string normaliseRelative(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    out.erase(0, out.find_first_not_of('/') == std::string::npos ? out.size() : out.find_first_not_of('/'));
    const size_t semicolon = out.rfind(';');
    if (semicolon != std::string::npos && semicolon + 1 < out.size() &&
        std::all_of(out.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, out.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        out.resize(semicolon);
    }
    return out;
}

} // namespace

IopPath parseIopPath(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    const std::string lower = asciiLower(path);
    for (const DevicePrefix& p : kPrefixes) {
        if (lower.rfind(p.prefix, 0) == 0) {
            return {p.kind, std::string(p.device), normaliseRelative(path.substr(p.prefix.size()))};
        }
    }
    if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) {
        return {GuestDeviceKind::Native, "native", std::string(path)};
    }
    if (path.find(':') == std::string_view::npos) {
        return {GuestDeviceKind::Cdrom, "cdrom0", normaliseRelative(path)};
    }
    return {};
}

GuestPathRoots makeGuestPathRoots() {
    const nxr::HostPathSet& paths = nxr::hostPathSet();
    return {paths.host0Root, paths.cdrom0Root, paths.mc0Root};
}

} // namespace ps2_storage
