#include <cstdio>
#include <string>

#include "nxrRuntime/core/ElfLoader.h"
#include "nxrRuntime/core/HostPathSet.h"
#include "nxrRuntime/core/PS2MemoryElfTarget.h"
#include "nxrRuntime/core/PS2Runtime.h"
#include "nxrRuntime/stubs/GameOverrides.h"

namespace nxr {

bool PS2Runtime::loadELF(const std::string& path) {
    configureHostPathsForElf(path);
    PS2MemoryElfTarget target(memory);
    const ElfLoadResult result = loadElfFile(path, target);
    // The entry is the boot program counter as soon as the header passed, as with a partial load.
    if (result.entryValid) {
        mainContext.pc = result.entry;
    }
    for (const std::string& line : result.messages) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (!result.ok) {
        return false;
    }
    placeGuestHeapAfterLoad(result.highestRdramEnd);
    // Overrides come last, on a program that loaded whole.
    applyGameOverrides(*this, path, result.entry, result.crc, result.crcValid);
    return true;
}

} // namespace nxr
