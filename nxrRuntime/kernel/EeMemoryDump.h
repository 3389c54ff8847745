#pragma once

// RAM dumps every N vertical blanks (NXR_RAM_DUMP). Files go to a private folder: NXR_DUMP_DIR when
// set, else a per-user folder under the temporary directory that only its owner can enter. Each file
// is created new (never through a link, never over an existing file).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace nxr {

// The NXR_RAM_DUMP period, read once; 0 = off.
uint64_t ramDumpPeriod();

// The dump folder, created on first use; nothing when it cannot be made private.
std::optional<std::filesystem::path> memoryDumpFolder();

// Writes "<name>_<n>.bin" into the dump folder. A failure is reported once per process.
bool writeMemoryDump(const char* name, uint64_t n, const uint8_t* data, size_t size);

} // namespace nxr
