#pragma once

// Libraries between IRX modules: the export tables that loaded modules registered, the recognition
// of an import stub when the processor reaches one, and the host loadcore library through which
// modules register and query their libraries.
//
// Export table (little-endian): magic 0x41C00000, a word not read, version (16 bits, major in the
// high byte), flags (16 bits), the name (8 bytes, NUL-padded), then one function address per export
// index, ended by a zero word.
// Import table: magic 0x41E00000, a word not read, version, 16 bits not read, the name, then one stub
// per import: jr ra (0x03E00008) and addiu $zero, $zero, index (0x2400xxxx); two zero words end it.
// Stubs are never patched: every call through one is recognised and served as it happens, so an
// export registered after the importer was loaded is found by its next call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop {

constexpr uint32_t kExportTableMagic = 0x41C00000;
constexpr uint32_t kImportTableMagic = 0x41E00000;
constexpr uint32_t kImportStubJump = 0x03E00008;  // jr ra
constexpr uint32_t kImportStubIndexHigh = 0x2400; // addiu $zero, $zero, index
constexpr uint32_t kLibraryHeaderSize = 20;       // the function or stub list starts here
constexpr size_t kMaxExportFunctions = 1024;
// In a version spec, any of bits 16-23 asks for the same major version.
constexpr uint32_t kVersionSpecSameMajor = 0x10000;

struct ExportLibrary {
    uint32_t tableAddress = 0; // physical; the registry key
    uint16_t version = 0;
    std::string name;
    std::vector<uint32_t> functions; // by export index
};

struct ImportReference {
    std::string name;
    uint16_t index = 0;
    uint16_t version = 0;
};

class IopLinker {
public:
    explicit IopLinker(IopMemory& memory) : memory_(&memory) {}

    // False (and nothing changes) for a table outside RAM, with a wrong magic, or of more than
    // 1024 functions. Registering a table again replaces its entry.
    bool registerLibrary(uint32_t tableAddress);
    bool releaseLibrary(uint32_t tableAddress);
    void removeLibrariesInRange(uint32_t address, uint32_t size);
    void reset() { libraries_.clear(); }

    // Names compare without case; the highest version wins, then the lowest table address.
    const ExportLibrary* findLibrary(std::string_view name, uint32_t versionSpec) const;
    uint32_t lookupLibraryTable(std::string_view name, uint32_t versionSpec) const;
    // 0 when the library is unknown or the index lies past its functions.
    uint32_t lookupExportFunction(std::string_view name, uint16_t index, uint32_t versionSpec) const;
    // Replaces flag bits 1 and 2 of a table; 0, or -214 for address 0, -213 for no table there.
    int32_t setLibraryFlags(uint32_t tableAddress, uint32_t mode);

    // The import that the stub at pc calls, when pc is a stub inside an import table. Asked before
    // every step, so the common answer (no stub word at pc) is inline. Stubs lie in RAM, word-aligned.
    std::optional<ImportReference> resolveImportStub(uint32_t pc) const {
        const uint32_t p = iopPhysicalAddress(pc);
        if (p >= kIopRamSize - 4 || (p & 3) != 0) {
            return std::nullopt;
        }
        uint32_t word;
        std::memcpy(&word, memory_->ram() + p, 4);
        if (word != kImportStubJump) [[likely]] {
            return std::nullopt;
        }
        return resolveStubAt(pc);
    }

    const std::map<uint32_t, ExportLibrary>& libraries() const { return libraries_; }

private:
    std::optional<ImportReference> resolveStubAt(uint32_t pc) const;

    IopMemory* memory_;
    std::map<uint32_t, ExportLibrary> libraries_; // by table address
};

// Library names in tables are at most 8 characters, NUL-padded.
std::string readLibraryName(IopMemory& memory, uint32_t address);

// The host loadcore library.
class IopLoadcore {
public:
    IopLoadcore(IopMemory& memory, IopLinker& linker) : memory_(&memory), linker_(&linker) {}
    // True when the export index is served (result in v0).
    bool dispatchImport(uint16_t index, IopCpuState& state);

private:
    IopMemory* memory_;
    IopLinker* linker_;
};

} // namespace nxr::iop
