#include <cstdio>
#include <string>

#include "nxrRuntime/core/ElfLoader.h"
#include "nxrRuntime/core/HostPathSet.h"
#include "nxrRuntime/core/PS2MemoryElfTarget.h"
#include "nxrRuntime/core/PS2Runtime.h"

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
    return true;
}

} // namespace nxr
