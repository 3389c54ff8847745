#pragma once

// Loading code through the SIF: an EE program (or part of one) read from a host folder into EE
// memory, and an IOP module whose image lies in EE memory.

#include <cstdint>
#include <string>
#include <string_view>

#include "nxrRuntime/sif/EeSifStubs.h"

namespace nxr {
class PS2Memory;
}

namespace ps2_syscalls {
NXR_SIF_STUB(SifLoadElfPart);
NXR_SIF_STUB(sceSifLoadElfPart);
NXR_SIF_STUB(sceSifLoadElf);
NXR_SIF_STUB(sceSifLoadModuleBuffer);
} // namespace ps2_syscalls

namespace nxr::sif {

// The guest's record of a loaded program: entry, gp, sp and a zero word.
struct ElfExecData {
    uint32_t entry = 0;
    uint32_t gp = 0;
    uint32_t sp = 0;
    uint32_t reserved = 0;
};

// The host file a guest path names under its device's root; empty for paths that lead out of the
// root, host drive paths, rom0 and unknown devices.
std::string resolveSifHostPath(std::string_view guestPath);

// Copies the loadable segments into RDRAM or the scratchpad; false with the reason.
bool loadElfImage(const std::string& hostPath, uint8_t* rdram, PS2Memory& memory, std::string_view partName,
                  ElfExecData& record, std::string& reason);

// Backslashes become slashes, a ";digits" version suffix goes, leading separators go.
std::string normalizeSifPath(std::string_view text);

} // namespace nxr::sif
