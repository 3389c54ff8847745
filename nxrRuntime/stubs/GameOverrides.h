#pragma once

// Game overrides: host code that adjusts the runtime for one game executable after it is loaded
// (replacing guest functions, installing hooks). Other areas register descriptors; the ELF loader
// applies every one that matches the loaded executable.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nxr {

class PS2Runtime;

struct GameOverrideDescriptor {
    const char* label = nullptr;   // for people; never matched
    const char* elfName = nullptr; // file name, any case; null or empty matches every executable
    uint32_t entryMatch = 0;       // entry address; 0 matches any
    uint32_t crcMatch = 0;         // CRC-32 of the file; 0 matches any, else never an unknown CRC
    void (*apply)(PS2Runtime& runtime) = nullptr;
};

// Stores a copy (the strings must outlive the run); a descriptor without apply is refused with a
// "[game_overrides]" line.
void registerGameOverride(const GameOverrideDescriptor& descriptor);

// Applies every matching descriptor in registration order. Works on a copy of the registry, so a
// descriptor that an apply callback registers takes effect at the next call.
void applyGameOverrides(PS2Runtime& runtime, const std::string& elfPath, uint32_t entry, uint32_t crc,
                        bool crcKnown);

// The file-name part of a path ("/" and "\" both separate; a drive designator is skipped); the whole
// path when that part is empty.
std::string elfFileNameOf(const std::string& path);

// A copy of the registry, in registration order.
std::vector<GameOverrideDescriptor> registeredGameOverrides();

} // namespace nxr
