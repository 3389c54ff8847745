#pragma once

// A copy of the whole card state, for the IOP side's card service, which runs the card functions
// and needs their result at once rather than through sceMcSync.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ps2_storage {

struct McPortSnapshot {
    int port = 0;
    std::string currentDirectory;
    bool formatted = false;
    std::filesystem::path hostFolder;
};

struct McOpenFileSnapshot {
    int descriptor = 0;
    int port = 0;
    std::filesystem::path hostPath;
};

struct McStateSnapshot {
    int nextDescriptor = 0;
    int command = 0;
    int result = 0;
    int fileSelectCursor = 0;
    McPortSnapshot ports[2];
    std::vector<McOpenFileSnapshot> openFiles; // by descriptor, ascending
};

// Taken under the card lock; the pending flag is neither copied nor changed.
McStateSnapshot snapshotMemoryCardState();

} // namespace ps2_storage
