#pragma once

// Guest, disc and archive paths resolved under a host root folder, never leaving it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace nxr {

// Splits a guest path into its segments: backslashes count as separators, leading separators and a
// drive designator ("C:") are dropped, empty and "." segments vanish. Empty when any segment is "..".
std::optional<std::filesystem::path> guestRelativePath(std::string_view guestPath);

// root / the guest path (canonical), or empty when the root is empty, when the path names "..", or
// when the result (with every symbolic link that exists resolved) lies outside the root. A dangling
// link inside the root is refused too, since creating a file through it would land wherever it points.
std::optional<std::filesystem::path> confineGuestPath(const std::filesystem::path& root,
                                                      std::string_view guestPath);

} // namespace nxr
