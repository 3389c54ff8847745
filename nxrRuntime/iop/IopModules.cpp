// Module loading and unloading: the image from a host file or EE memory, placement through the IRX
// loader, the argument vector, the start call, the module record and its log lines; and the
// unloading of a module by id, which removes what the module left registered.

#include <cstdio>
#include <string>
#include <vector>

#include "nxrRuntime/iop/IopEmulatorImpl.h"
#include "nxrRuntime/iop/IopHost.h"

namespace nxr::iop::detail {
namespace {

// A failed load still counts as handled; the two -1 values carry the failure.
constexpr IopModuleLoadResult kLoadFailed{true, -1, -1};
// Start results with a meaning here: 1 means the module does not stay, while 2, like 0, means it
// is resident.
constexpr int32_t kStartNoResident = 1;
constexpr int32_t kStartRemovableResident = 2;

// Keeps case, extension and version suffix, unlike the registry's names: "cdrom0:\X.IRX;1" gives
// "X.IRX;1". The colon is a separator, so "rom0:SIO2MAN" gives "SIO2MAN".
std::string moduleNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The argument bytes cut at every NUL; bytes after the last NUL form one more argument.
std::vector<std::pair<uint32_t, uint32_t>> splitArguments(const uint8_t* bytes, uint32_t length) {
    std::vector<std::pair<uint32_t, uint32_t>> arguments; // offset, length
    uint32_t start = 0;
    // Two NULs in a row give an empty argument: the 5 bytes "a", NUL, NUL, "bc" split into (0,1),
    // (2,0) and (3,2).
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] == 0) {
            arguments.emplace_back(start, i - start);
            start = i + 1;
        }
    }
    if (start < length) {
        arguments.emplace_back(start, length - start);
    }
    return arguments;
}

} // namespace

IopModuleLoadResult IopEmulator::Impl::loadModuleFile(std::string_view path, const void* arguments,
                                                      int32_t length) {
    std::vector<uint8_t> bytes;
    if (!readHostFileImage(host, path, bytes)) {
        host.hostLog(kIopLogWarning, "[IOP] failed to open IRX '" + std::string(path) + "'");
        return kLoadFailed;
    }
    // A negative length is taken as no arguments, because the cast to unsigned would turn it into
    // a huge one.
    return loadAndStartModule(std::string(path), bytes, arguments, length > 0 ? uint32_t(length) : 0);
}

IopModuleLoadResult IopEmulator::Impl::loadModuleImage(uint32_t eeAddress, const void* arguments,
                                                       int32_t length) {
    std::vector<uint8_t> bytes;
    if (!readEeElfImage(host, eeAddress, bytes)) {
        return kLoadFailed;
    }
    // An image from EE memory has no file name, so its address stands in for one in the record and
    // in argv[0]. The longest text, with 8 hex digits, takes 18 bytes with its NUL.
    char path[24];
    std::snprintf(path, sizeof path, "buffer@0x%x", unsigned(eeAddress));
    return loadAndStartModule(path, bytes, arguments, length > 0 ? uint32_t(length) : 0);
}

// Places an image, builds its argument block in IOP RAM, runs its start code and records it. The
// record is entered only after the start call returns, so modules has no entry for it while that
// code runs.
IopModuleLoadResult IopEmulator::Impl::loadAndStartModule(const std::string& path,
                                                          std::span<const uint8_t> image,
                                                          const void* arguments, uint32_t length) {
    std::vector<IopRange> occupied;
    for (const auto& [id, record] : modules) {
        // Only modules placed at their own address are listed as occupied; the space of the others
        // is accounted for by arenaNext.
        if (record.ownAddress) {
            occupied.push_back({record.loadBase, record.imageSize});
        }
    }
    const uint32_t arenaBefore = arenaNext;
    const IrxLoadResult r = loadIrxImage(image, memory, arenaNext, occupied);
    // Taken over before the status is looked at, so the loader's arena position holds for failed
    // loads as well.
    arenaNext = r.nextArena;
    switch (r.status) {
        case kIrxLoaded:
            break;
        case kIrxNotMips:
            host.hostLog(kIopLogError, "[IOP] rejected invalid/non-MIPS IRX ELF");
            return kLoadFailed;
        case kIrxArenaExhausted:
            host.hostLog(kIopLogError, "[IOP] module arena exhausted");
            return kLoadFailed;
        default:
            return kLoadFailed;
    }
    // Not fatal: the module is started all the same.
    if (!r.relocationsApplied) {
        host.hostLog(kIopLogWarning, "[IOP] one or more IRX relocations were unsupported");
    }

    const uint8_t* const argumentBytes =
        arguments != nullptr ? static_cast<const uint8_t*>(arguments) : nullptr;
    // With null arguments the length given is meaningless; setting it to 0 keeps the split and the
    // copy below from touching the pointer.
    if (argumentBytes == nullptr) {
        length = 0;
    }
    const auto split = splitArguments(argumentBytes, length);
    const uint32_t k = uint32_t(split.size());
    const uint32_t argc = k + 1;
    std::string line = "[iop:args] " + path + " argc=" + std::to_string(argc);
    for (const auto& [offset, size] : split) {
        line += " [" + std::string(reinterpret_cast<const char*>(argumentBytes) + offset, size) + "]";
    }
    std::fprintf(stderr, "%s\n", line.c_str());

    // Layout: argv[0..k], a zero word, the path with its NUL, the argument bytes, a final NUL.
    const uint64_t pathLength = path.size();
    // The 10 covers argv[0] and the zero word (8 bytes) plus two NULs. A 5-character path with the
    // 4 argument bytes "x", NUL, "yz" has k = 2 and needs 16 + 6 + 5 = 27 = 5 + 4 + 8 + 10.
    const uint64_t blockSize = pathLength + length + 4ull * k + 10;
    uint32_t block = 0;
    // Checked in 64 bits before the size is cut to 32, so an oversized request cannot turn into a
    // small one.
    if (blockSize <= kIopRamSize) {
        block = memory.allocSysMemory(uint32_t(blockSize), 16);
    }
    if (block != 0) {
        // The argv table takes k + 2 words. With k = 2 and a 5-character path, the path lies at
        // block + 16 and the argument bytes at block + 22.
        const uint32_t pathAt = block + 8 + 4 * k;
        const uint32_t bytesAt = pathAt + uint32_t(pathLength) + 1;
        memory.writeBlock(pathAt, path.c_str(), pathLength + 1);
        if (length > 0) {
            memory.writeBlock(bytesAt, argumentBytes, length);
        }
        // Ends a last argument that came without a NUL; the earlier ones are ended by the NULs
        // copied along with them.
        memory.write8(bytesAt + length, 0);
        memory.write32(block, pathAt);
        for (uint32_t i = 0; i < k; ++i) {
            // The split offsets count from the start of the argument bytes, so they apply
            // unchanged to the copy in IOP RAM.
            memory.write32(block + 4 + 4 * i, bytesAt + split[i].first);
        }
        memory.write32(block + 4 + 4 * k, 0);
    }

    // When no block could be allocated the module still starts, with argc 0 and a null argv.
    const IopGuestCallResult start =
        callGuest(r.entry, block != 0 ? argc : 0, block, 0, 0, r.gp, kIopDefaultGuestCallBudget);
    if (!start.returned()) {
        // A start cut off at its budget (or ended by a fault) is no loaded module: what it set up
        // in its image is taken down again and the caller may fall back.
        char message[128];
        std::snprintf(message, sizeof message,
                      "[IOP] IRX start did not return: entry=0x%x base=0x%x path=", unsigned(r.entry),
                      unsigned(r.loadBase));
        host.hostLog(kIopLogError, message + path);
        removeModuleResidue(r.loadBase, r.imageSize);
        if (block != 0) {
            memory.freeSysMemory(block);
        }
        return kLoadFailed;
    }
    const int32_t startResult = int32_t(start.v0);

    // Ids are drawn only after a start that returned, so failed loads use none up.
    const int32_t id = nextModuleId++;
    IopModuleRecord record;
    record.id = id;
    record.path = path;
    record.name = moduleNameOf(path);
    record.loadBase = r.loadBase;
    record.imageSize = r.imageSize;
    record.entry = r.entry;
    record.gp = r.gp;
    // Results other than 0 and 2 leave the module non-resident, yet only 1 has its registrations
    // removed below.
    record.resident = startResult == 0 || startResult == kStartRemovableResident;
    record.argumentBlock = block;
    // An arena that did not move means the image was placed at its own address; later loads then
    // pass its range to the loader as occupied.
    record.ownAddress = r.nextArena == arenaBefore;
    if (startResult == kStartNoResident) {
        // The module asked not to stay: it keeps its record, but nothing of it stays registered.
        removeModuleResidue(r.loadBase, r.imageSize);
        if (block != 0) {
            memory.freeSysMemory(block);
        }
        // Cleared so that a later unloadModule() does not free the block a second time.
        record.argumentBlock = 0;
    }
    modules[id] = std::move(record);

    char message[160];
    std::snprintf(message, sizeof message, "[IOP] loaded IRX id=%d entry=0x%x base=0x%x start=%d", int(id),
                  unsigned(r.entry), unsigned(r.loadBase), int(startResult));
    host.hostLog(kIopLogInfo, message);
    return {true, id, startResult};
}

// Removes what a module registered, matched by address inside its image rather than by id. That
// makes it usable for a failed start too, which has no id or record yet.
void IopEmulator::Impl::removeModuleResidue(uint32_t address, uint32_t size) {
    kernel.deleteThreadsInRange(address, size);
    sif.removeServersInRange(address, size);
    linker.removeLibrariesInRange(address, size);
    intrman.removeHandlersInRange(address, size);
    rootCounters.removeHandlersInRange(address, size);
    kernel.alarms().removeHandlersInRange(address, size);
    vblank.removeHandlersInRange(address, size);
    ioman.removeDriversInRange(address, size);
    // Timed callbacks are matched by the address of their function, so none is left pointing into
    // the removed image.
    std::erase_if(timedCallbacks,
                  [&](const auto& entry) { return iopAddressInRange(entry.second.function, address, size); });
    // Deleted threads are reaped last, once the other tables have dropped their entries for the
    // range.
    kernel.reapDeletedThreads();
}

bool IopEmulator::Impl::unloadModule(int32_t id, int32_t* result) {
    const auto it = modules.find(id);
    if (it == modules.end()) {
        return false;
    }
    // Copied because the erase below destroys the original, while its range and argument block are
    // still needed. arenaNext does not move back, so space taken from the arena is not reused by
    // an unload.
    const IopModuleRecord record = it->second;
    modules.erase(it);
    removeModuleResidue(record.loadBase, record.imageSize);
    if (record.argumentBlock != 0) {
        memory.freeSysMemory(record.argumentBlock);
    }
    if (result != nullptr) {
        *result = 0;
    }
    return true;
}

} // namespace nxr::iop::detail
