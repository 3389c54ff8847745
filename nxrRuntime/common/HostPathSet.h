#pragma once

// The host folders from which the guest's devices are rooted, derived from the boot executable's
// place when it is loaded. Written on the main thread before the game thread exists; only read after.

#include <filesystem>
#include <string>

namespace nxr {

struct HostPathSet {
    std::filesystem::path elfPath;       // absolute, normal path of the boot ELF
    std::filesystem::path elfDirectory;  // its folder; the fallback root of every device
    std::filesystem::path host0Root;     // "host0:"
    std::filesystem::path cdrom0Root;    // "cdrom0:", the unpacked disc
    std::filesystem::path mc0Root;       // memory cards
    std::filesystem::path discImagePath; // disc image read by sector, optional
};

// The process's set, made on first use: the working folder (or ".") for every root, cards in "mc0".
HostPathSet& hostPathSet();

// Makes each given slot absolute and lexically normal, fills the missing roots from the ELF's
// folder, and stores the set.
void setHostPathSet(HostPathSet set);

// Roots the devices at the boot ELF's folder; memory cards go to the settings' saves folder when it
// can be created. The disc image path is kept.
void configureHostPathsForElf(const std::string& elfPath);

} // namespace nxr
