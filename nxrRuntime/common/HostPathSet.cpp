/*
 * Keeps one process-wide set of host folders. configureHostPathsForElf copies the current set,
 * re-roots the copy at the ELF's folder and passes it to setHostPathSet, which normalises it,
 * fills the gaps and assigns it over the stored set. References returned earlier by hostPathSet
 * therefore see the new values.
 */
#include "nxrRuntime/common/HostPathSet.h"

#include <system_error>

#include "nxrRuntime/common/RuntimeSettings.h"

namespace nxr {

namespace fs = std::filesystem;

namespace {

HostPathSet defaultHostPathSet() {
    HostPathSet set;
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    set.elfDirectory = error || cwd.empty() ? fs::path(".") : cwd.lexically_normal();
    set.host0Root = set.elfDirectory;
    set.cdrom0Root = set.elfDirectory;
    set.mc0Root = set.elfDirectory / "mc0";
    return set;
}

fs::path absoluteNormal(const fs::path& path) {
    // Empty stays empty, because setHostPathSet takes it as the sign of a slot to fill.
    if (path.empty()) {
        return path;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

} // namespace

HostPathSet& hostPathSet() {
    static HostPathSet set = defaultHostPathSet();
    return set;
}

void setHostPathSet(HostPathSet set) {
    for (fs::path* slot : {&set.elfPath, &set.elfDirectory, &set.host0Root, &set.cdrom0Root, &set.mc0Root,
                           &set.discImagePath}) {
        *slot = absoluteNormal(*slot);
    }
    // Settled before the device roots, since all three fall back to this folder.
    if (set.elfDirectory.empty() && !set.elfPath.empty()) {
        set.elfDirectory = set.elfPath.parent_path();
    }
    if (set.host0Root.empty()) {
        set.host0Root = set.elfDirectory;
    }
    if (set.cdrom0Root.empty()) {
        set.cdrom0Root = set.elfDirectory;
    }
    if (set.mc0Root.empty()) {
        set.mc0Root = set.elfDirectory / "mc0";
    }
    hostPathSet() = std::move(set);
}

void configureHostPathsForElf(const std::string& elfPath) {
    HostPathSet set = hostPathSet();
    set.elfPath = absoluteNormal(fs::path(elfPath));
    if (!set.elfPath.empty()) {
        set.elfDirectory = set.elfPath.parent_path();
    }
    // With an empty elfPath this is still the previous folder, and the device roots are derived
    // from it again.
    if (!set.elfDirectory.empty()) {
        set.host0Root = set.elfDirectory;
        set.cdrom0Root = set.elfDirectory;
        set.mc0Root = set.elfDirectory / "mc0";
    }
    const fs::path& saves = RuntimeSettings::instance().savesDirectory;
    if (!saves.empty()) {
        std::error_code error;
        fs::create_directories(saves / "mc0", error);
        // When the saves folder cannot be made, the cards stay in the root chosen above.
        if (!error) {
            set.mc0Root = saves / "mc0";
        }
    }
    setHostPathSet(std::move(set));
}

} // namespace nxr
