/*
 * Loads a boot program's ELF file into guest memory and prepares the runtime to start it. Host
 * paths and the IOP are set up before the load; its result then supplies the boot pc, the heap's
 * start, the ROM profile and the game overrides, in that order. A false return undoes none of the
 * steps already taken.
 */
#include <cstdio>
#include <string>

#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/runtime/ElfLoader.h"
#include "nxrRuntime/runtime/PS2MemoryElfTarget.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/storage/Rom0Device.h"
#include "nxrRuntime/stubs/GameOverrides.h"

namespace nxr {

bool PS2Runtime::loadELF(const std::string& path) {
    configureHostPathsForElf(path);
    resetIop();
    PS2MemoryElfTarget target(memory);
    const ElfLoadResult result = loadElfFile(path, target);
    // The entry is the boot program counter as soon as the header passed, as with a partial load.
    if (result.entryValid) {
        mainContext.pc = result.entry;
    }
    // Printed before the result is tested, so that a failed load still shows its messages.
    for (const std::string& line : result.messages) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (!result.ok) {
        return false;
    }
    placeGuestHeapAfterLoad(result.highestRdramEnd);
    const size_t slash = path.find_last_of("/\\");
    // Either separator ends the directory part: "disc\GAME.ELF" is looked up as "GAME.ELF". A CRC
    // that is not valid goes in as 0.
    const ps2_storage::RomProfileMatch query{slash == std::string::npos ? path : path.substr(slash + 1),
                                             result.entry, result.crcValid ? result.crc : 0};
    std::string romError;
    if (!ps2_storage::selectRomProfile(rom0, query, &romError)) {
        std::fprintf(stderr, "[ROM0] failed to configure profile: %s\n", romError.c_str());
        return false;
    }
    // Overrides come last, on a program that loaded whole.
    applyGameOverrides(*this, path, result.entry, result.crc, result.crcValid);
    return true;
}

void PS2Runtime::placeGuestHeapAfterLoad(uint32_t highestSegmentEnd) {
    heap.placeAfterLoad(suggestedHeapStart(highestSegmentEnd));
}

} // namespace nxr
