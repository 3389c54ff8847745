#pragma once

// The facade's bookkeeping of loaded IOP modules: which module names are loaded under which ids,
// physically (an IRX file the emulator loaded) or by high-level emulation (a well-known module or a
// name an HLE service declares, stood in for when its file cannot be loaded).
//
// A module name is the base name of the module's path, lower-cased, without ".irx".

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nxrRuntime/iop/IopPath.h"

namespace nxr::iop {

// The answer to a module load. moduleId > 0 for a loaded module, -1 on failure; startResult is the
// module's start result (0 for HLE), -1 on failure.
struct IopModuleLoadResult {
    bool handled = false;
    int32_t moduleId = -1;
    int32_t startResult = -1;
};

struct IopModuleEntry {
    std::string name;
    uint32_t references = 0; // provisions not yet released (HLE); 1 for a physical module
    bool physical = false;
};

constexpr int32_t kFirstHleModuleId = 0x40000000;

class IopModuleRegistry {
public:
    IopModuleRegistry();

    // Forgets every module; HLE ids start again. The known and service names stay.
    void reset();
    void setServiceModules(std::vector<std::string> names);

    IopModuleLoadResult provideHleModule(std::string_view path);
    void markLoaded(int32_t moduleId, std::string_view path);
    // False (result untouched) for an unknown or physical id; else 0 through result when given.
    bool releaseHleModule(int32_t moduleId, int32_t* result);
    void forgetModule(int32_t moduleId);
    // True for an empty list, or when any name of it is loaded.
    bool anyModuleLoaded(const std::vector<std::string>& paths) const;

    const std::unordered_map<int32_t, IopModuleEntry>& modules() const { return modules_; }
    uint32_t loadedCount(std::string_view name) const;

private:
    void addLoadedName(const std::string& name);
    void releaseLoadedName(const std::string& name);

    std::unordered_set<std::string> knownModules_;
    std::unordered_set<std::string> serviceModules_;
    std::unordered_map<int32_t, IopModuleEntry> modules_;
    std::unordered_map<std::string, int32_t> hleIdsByName_;
    std::unordered_map<std::string, uint32_t> loadedNameCounts_;
    int32_t nextHleId_ = kFirstHleModuleId;
};

std::string moduleNameFromIopPath(const IopPath& path);
std::string moduleNameFromPath(std::string_view path);

} // namespace nxr::iop
