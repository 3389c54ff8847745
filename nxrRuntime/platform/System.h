#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nxr::platform {

// An error message box with an OK button, waiting until it is dismissed. Without a display (or
// when the box cannot be shown) the text goes to standard error instead.
void showErrorMessage(const std::string& caption, const std::string& text);

// Names the calling thread for debuggers and profilers; the system keeps the first 15 bytes.
void setThreadName(std::string_view name);

// The running executable, and its folder; empty when the system cannot tell.
std::filesystem::path executablePath();
std::filesystem::path executableFolder();

} // namespace nxr::platform
