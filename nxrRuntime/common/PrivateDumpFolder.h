#pragma once

// The folder that debug dumps (RAM, VRAM, GIF packets, VU1 memory) go to: NXR_DUMP_DIR when set,
// else a per-user folder under the temporary directory. Only its owner may enter it, and every
// file in it is created new: never through a link, never over an existing file.

#include <filesystem>
#include <optional>
#include <string>

namespace nxr {

struct PrivateDumpFolder {
    std::optional<std::filesystem::path> path; // nothing when it cannot be made private
    std::string problem;                       // why not
};

// Made on first use and kept for the process.
const PrivateDumpFolder& privateDumpFolder();

// Creates `name` in the dump folder for writing (mode 0600). A file descriptor, or -1 with
// `problem` saying why (no folder, the name exists, a link).
int createDumpFile(const std::string& name, std::string& problem);

} // namespace nxr
