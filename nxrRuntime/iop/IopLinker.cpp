// The registry of export libraries and the recognition of import stubs.

#include "nxrRuntime/iop/IopLinker.h"

namespace nxr::iop {

namespace {

// Keeps the export tables that modules register, keyed by physical address, and answers lookups by
// name, version and export index. Registration copies a table's version, name and functions out of
// RAM, so lookups see later changes to the table only after it is registered again. Recognising a
// stub does not use the registry: it reads the import table around the program counter and returns
// the name, index and version to look up.
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string readLibraryName(IopMemory& memory, uint32_t address) {
    return memory.readString(address, 8);
}

bool IopLinker::registerLibrary(uint32_t tableAddress) {
    const uint32_t p = iopPhysicalAddress(tableAddress);
    if (uint64_t(p) + kLibraryHeaderSize > kIopRamSize || memory_->read32(p) != kExportTableMagic) {
        return false;
    }
    ExportLibrary library;
    library.tableAddress = p;
    library.version = memory_->read16(p + 8);
    library.name = readLibraryName(*memory_, p + 12);
    // The list ends at its zero word or at the end of RAM. The limit is tested before each push,
    // so 1024 functions pass and one more refuses the table. The entry is stored after the loop,
    // which leaves an earlier registration intact on refusal.
    for (uint64_t at = uint64_t(p) + kLibraryHeaderSize; at + 3 < kIopRamSize; at += 4) {
        const uint32_t function = memory_->read32(uint32_t(at));
        if (function == 0) {
            break;
        }
        if (library.functions.size() == kMaxExportFunctions) {
            return false;
        }
        library.functions.push_back(function);
    }
    libraries_[p] = std::move(library);
    return true;
}

bool IopLinker::releaseLibrary(uint32_t tableAddress) {
    return libraries_.erase(iopPhysicalAddress(tableAddress)) != 0;
}

void IopLinker::removeLibrariesInRange(uint32_t address, uint32_t size) {
    const uint32_t start = iopPhysicalAddress(address);
    // Tables count by their start address and the end is exclusive: address 0x10000 with size
    // 0x100 removes a table at 0x100F0 but not one at 0x10100.
    const uint64_t end = uint64_t(start) + size;
    for (auto it = libraries_.lower_bound(start); it != libraries_.end() && it->first < end;) {
        it = libraries_.erase(it);
    }
}

const ExportLibrary* IopLinker::findLibrary(std::string_view name, uint32_t versionSpec) const {
    // Spec 0x10102 asks for major 1, so version 0x0105 fits and 0x0201 does not. The spec's low
    // byte plays no part.
    const bool sameMajor = (versionSpec & 0xFF0000) != 0;
    const uint32_t major = (versionSpec & 0xFFFF) >> 8;
    const ExportLibrary* best = nullptr;
    for (const auto& [address, library] : libraries_) {
        if (!sameNameIgnoringCase(library.name, name)) {
            continue;
        }
        if (sameMajor && uint32_t(library.version >> 8) != major) {
            continue;
        }
        // The map runs in ascending address order, so the strict comparison keeps the lowest table
        // among equal versions.
        if (best == nullptr || library.version > best->version) {
            best = &library;
        }
    }
    return best;
}

uint32_t IopLinker::lookupLibraryTable(std::string_view name, uint32_t versionSpec) const {
    const ExportLibrary* library = findLibrary(name, versionSpec);
    return library ? library->tableAddress : 0;
}

uint32_t IopLinker::lookupExportFunction(std::string_view name, uint16_t index, uint32_t versionSpec) const {
    const ExportLibrary* library = findLibrary(name, versionSpec);
    return library && index < library->functions.size() ? library->functions[index] : 0;
}

int32_t IopLinker::setLibraryFlags(uint32_t tableAddress, uint32_t mode) {
    if (tableAddress == 0) {
        return -214;
    }
    const uint32_t p = iopPhysicalAddress(tableAddress);
    if (uint64_t(p) + 12 > kIopRamSize) {
        return -213;
    }
    if (!libraries_.contains(p) && memory_->read32(p) != kExportTableMagic) {
        return -213;
    }
    const uint16_t flags = memory_->read16(p + 10);
    // Flags 0x9 with mode 0x3 become 0xB: bit 1 comes from mode, and the bits outside the mask
    // stay.
    memory_->write16(p + 10, uint16_t((flags & ~6u) | (mode & 6u)));
    return 0;
}

std::optional<ImportReference> IopLinker::resolveStubAt(uint32_t pc) const {
    const uint32_t stub = iopPhysicalAddress(pc) & ~3u;
    const uint32_t indexWord = memory_->read32(stub + 4);
    if ((indexWord >> 16) != kImportStubIndexHigh) {
        return std::nullopt;
    }
    // The owning table's header lies at most 64 KiB before the stub: walk candidate stub-list
    // starts downwards, and accept the first whose list reaches the stub before its end marker.
    const uint32_t lowest = stub <= 0x10000 ? kLibraryHeaderSize : stub - 0xFFEC;
    for (int64_t s = stub; s >= int64_t(lowest); s -= 4) {
        const uint32_t start = uint32_t(s);
        if (memory_->read32(start - kLibraryHeaderSize) != kImportTableMagic || (stub - start) % 8 != 0) {
            continue;
        }
        bool reached = false;
        for (uint64_t pair = start; pair + 8 <= kIopRamSize; pair += 8) {
            if (pair == stub) {
                reached = true;
                break;
            }
            if (memory_->read32(uint32_t(pair)) == 0 && memory_->read32(uint32_t(pair + 4)) == 0) {
                break;
            }
        }
        // A zero pair came before the stub, so this table ended earlier and a lower one may still
        // own the stub.
        if (!reached) {
            continue;
        }
        ImportReference reference;
        reference.name = readLibraryName(*memory_, start - 8);
        reference.index = uint16_t(indexWord);
        reference.version = memory_->read16(start - 12);
        return reference;
    }
    return std::nullopt;
}

} // namespace nxr::iop
