/*
 * Tracks which IOP modules count as loaded and gives ids to those that emulation stands in for.
 * Every path is first reduced to a bare lower-case name, and a load count per name is shared by
 * physical and emulated modules. provideHleModule() and markLoaded() add to that count together
 * with a module record; releaseHleModule() and forgetModule() take both back, each for its own
 * sort of module. Records and counts must change together, or anyModuleLoaded() answers wrongly.
 */
#include "nxrRuntime/iop/IopModuleRegistry.h"

namespace nxr::iop {

namespace {

constexpr const char* kKnownModules[] = {
    "sysmem",  "loadcore", "intrman",  "sifman",   "sifcmd",  "sifinit", "ioman",   "iomanx",
    "modload", "stdio",    "sysclib",  "thbase",   "thevent", "thsemap", "thmsgbx", "timrman",
    "vblank",  "secrman",  "sio2man",  "xsio2man", "sio2d",   "padman",  "xpadman", "mcman",
    "xmcman",  "mcserv",   "libsd",    "cdvdman",  "cdvdfsv", "dev9",    "usbd",    "usbhdfsd",
    "udnl",    "fileio",   "poweroff", "netman",   "ps2ip",   "dbcman",  "dbcm",
};

} // namespace

// Reduces a parsed path to the registry's key: "cdrom0:\MODULES\SIO2MAN.IRX;1" arrives as
// "MODULES/SIO2MAN.IRX" and becomes "sio2man". An invalid path gives an empty name, which callers
// treat as no module.
std::string moduleNameFromIopPath(const IopPath& path) {
    if (path.kind == IopPathKind::Invalid) {
        return {};
    }
    std::string name = path.path;
    for (char& c : name) {
        // Most kinds arrive with slashes already, but a host drive path is kept byte for byte and
        // may still hold backslashes.
        if (c == '\\') {
            c = '/';
        }
    }
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    // Tested after lower-casing so that ".IRX" matches too. A name that is only ".irx" is kept,
    // since cutting it would leave nothing.
    if (name.size() > 4 && name.ends_with(".irx")) {
        name.resize(name.size() - 4);
    }
    return name;
}

std::string moduleNameFromPath(std::string_view path) {
    return moduleNameFromIopPath(parseIopPath(path));
}

IopModuleRegistry::IopModuleRegistry() : knownModules_(std::begin(kKnownModules), std::end(kKnownModules)) {}

void IopModuleRegistry::reset() {
    modules_.clear();
    hleIdsByName_.clear();
    loadedNameCounts_.clear();
    nextHleId_ = kFirstHleModuleId;
}

// Replaces the whole set. Names pass through the same reduction as load requests, so an entry may
// be a full path or a bare name.
void IopModuleRegistry::setServiceModules(std::vector<std::string> names) {
    serviceModules_.clear();
    for (const std::string& path : names) {
        std::string name = moduleNameFromPath(path);
        if (!name.empty()) {
            serviceModules_.insert(std::move(name));
        }
    }
}

void IopModuleRegistry::addLoadedName(const std::string& name) {
    ++loadedNameCounts_[name];
}

void IopModuleRegistry::releaseLoadedName(const std::string& name) {
    const auto it = loadedNameCounts_.find(name);
    if (it == loadedNameCounts_.end()) {
        return;
    }
    // The last release erases the entry rather than leaving a 0, so the map holds just the names
    // that are loaded now.
    if (it->second >= 2) {
        --it->second;
    } else {
        loadedNameCounts_.erase(it);
    }
}

uint32_t IopModuleRegistry::loadedCount(std::string_view name) const {
    const auto it = loadedNameCounts_.find(std::string(name));
    return it == loadedNameCounts_.end() ? 0 : it->second;
}

IopModuleLoadResult IopModuleRegistry::provideHleModule(std::string_view path) {
    // A refusal is still marked as handled; callers tell it from success by the id of -1.
    const IopModuleLoadResult failed{true, -1, -1};
    const std::string name = moduleNameFromPath(path);
    if (name.empty() || (!knownModules_.contains(name) && !serviceModules_.contains(name))) {
        return failed;
    }
    // A module provided again keeps its id and gains a reference, so two provisions need two
    // releases before the record goes.
    if (const auto it = hleIdsByName_.find(name); it != hleIdsByName_.end()) {
        ++modules_[it->second].references;
        addLoadedName(name);
        return {true, it->second, 0};
    }
    // 0 marks the id range as used up; it is set once INT32_MAX has been given out, which also
    // avoids overflowing the signed counter.
    if (nextHleId_ <= 0) {
        return failed;
    }
    const int32_t id = nextHleId_;
    // Ids are not reused before the next reset; past the last one no further module is provided.
    nextHleId_ = id == INT32_MAX ? 0 : id + 1;
    modules_[id] = IopModuleEntry{name, 1, false};
    hleIdsByName_[name] = id;
    addLoadedName(name);
    return {true, id, 0};
}

// Records a physical module under an id chosen by the caller. The id must not be in use: a second
// call for it would replace the record while the earlier name stayed counted.
void IopModuleRegistry::markLoaded(int32_t moduleId, std::string_view path) {
    if (moduleId <= 0) {
        return;
    }
    std::string name = moduleNameFromPath(path);
    if (name.empty()) {
        return;
    }
    // Must come before the next line, which moves name away.
    addLoadedName(name);
    modules_[moduleId] = IopModuleEntry{std::move(name), 1, true};
}

bool IopModuleRegistry::releaseHleModule(int32_t moduleId, int32_t* result) {
    const auto it = modules_.find(moduleId);
    if (it == modules_.end() || it->second.physical) {
        return false;
    }
    releaseLoadedName(it->second.name);
    if (it->second.references < 2) {
        // The name is read through it, so this map entry has to go before the record itself is
        // erased.
        hleIdsByName_.erase(it->second.name);
        modules_.erase(it);
    } else {
        --it->second.references;
    }
    if (result != nullptr) {
        *result = 0;
    }
    return true;
}

void IopModuleRegistry::forgetModule(int32_t moduleId) {
    const auto it = modules_.find(moduleId);
    // The counterpart of the check in releaseHleModule(): emulated modules are left alone here,
    // because they end by reference count.
    if (it == modules_.end() || !it->second.physical) {
        return;
    }
    releaseLoadedName(it->second.name);
    modules_.erase(it);
}

bool IopModuleRegistry::anyModuleLoaded(const std::vector<std::string>& paths) const {
    if (paths.empty()) {
        return true;
    }
    for (const std::string& path : paths) {
        // A path that gives an empty name counts as not loaded, since no empty name is ever added.
        if (loadedCount(moduleNameFromPath(path)) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace nxr::iop
