#pragma once

// The IRX loader: turns the bytes of a little-endian MIPS ELF32 image (an IRX module, or a plain
// executable linked for IOP RAM) into code and data in IOP memory. It checks the headers, works out
// the image's extent, places it at its own addresses or in the module arena, copies and zero-fills
// it, applies its relocations and finds its entry point and gp value. It keeps no state: the arena
// pointer goes in and comes back in the result.
//
// Also the two readers that fetch an image's bytes, from a host file or from EE memory.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "nxrRuntime/common/ElfRecords.h"

namespace nxr::iop {

class IopHost;
class IopMemory;

constexpr uint32_t kModuleArenaStart = 0x10000;
constexpr uint32_t kModuleArenaEnd = 0x120000;
constexpr uint32_t kMaxModuleImageBytes = 0x4000000; // 64 MiB

constexpr uint16_t kElfTypeExecutable = 2;
constexpr uint16_t kElfTypeIrx = 0xFF80;
constexpr uint16_t kElfTypeIrxAlternate = 0xFF81;
constexpr uint32_t kProgramIrxHeader = 0x70000080;
constexpr uint32_t kProgramMipsRegInfo = 0x70000000;
constexpr uint32_t kSectionMipsRegInfo = 0x70000006;

enum IrxLoadStatus : uint8_t {
    kIrxLoaded = 0,
    kIrxNotMips = 1,        // not a little-endian MIPS ELF32 image
    kIrxArenaExhausted = 2, // the module arena has no room for it
    kIrxMalformed = 3,      // a table or segment that does not hold, or no room in RAM
};

struct IrxLoadResult {
    uint8_t status = kIrxMalformed;
    uint32_t loadBase = 0;
    uint32_t imageSize = 0; // extent rounded up to 256 bytes
    uint32_t entry = 0;
    uint32_t gp = 0;
    uint32_t nextArena = 0;
    bool relocationsApplied = true;
};

// A range of IOP RAM that something already holds.
struct IopRange {
    uint32_t start = 0;
    uint32_t size = 0;
};

using IrxSection = elf::SectionHeader;

// Loads the image into RAM. `occupied` lists the ranges that an image placed at its own addresses
// must not touch and that arena placement steps over (images loaded at their own addresses); the
// used arena below the pointer and sysmem's blocks are refused as well.
IrxLoadResult loadIrxImage(std::span<const uint8_t> image, IopMemory& memory, uint32_t arenaPointer,
                           std::span<const IopRange> occupied = {});

// The relocation pass over every relocation section whose target is an allocated section. Patches
// are confined to [loadBase, loadBase + imageSize). True when every relocation was applied.
bool applyIrxRelocations(std::span<const uint8_t> image, std::span<const IrxSection> sections, int64_t delta,
                         uint32_t loadBase, uint32_t imageSize, bool irx, IopMemory& memory);

// Reads a whole host file of 1 byte to 64 MiB through the host's resolver and file slots. A path
// the resolver does not answer is refused. The file is always closed again.
bool readHostFileImage(IopHost& host, std::string_view path, std::vector<uint8_t>& bytes);
// Reads an ELF image from EE memory: its header, then its tables, then everything they cover.
bool readEeElfImage(IopHost& host, uint32_t address, std::vector<uint8_t>& bytes);

} // namespace nxr::iop
