/*
 * Settles on one dump folder at the first request, proves it private to the current user and
 * creates new files inside it; the outcome, path or failure, is kept, so later calls neither retry
 * nor reread the environment.
 */
#include "nxrRuntime/common/PrivateDumpFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nxrRuntime/common/EnvSwitch.h"

namespace nxr {

namespace {

PrivateDumpFolder makeDumpFolder() {
    std::filesystem::path path;
    if (const auto configured = envString("NXR_DUMP_DIR"); configured && !configured->empty()) {
        path = *configured;
    } else {
        std::error_code ec;
        path = std::filesystem::temp_directory_path(ec);
        if (ec) {
            path = "/tmp";
        }
        path /= "kestrune-dumps-" + std::to_string(static_cast<unsigned long>(::getuid()));
    }
    // An existing folder is accepted here because the check below judges it; a missing parent
    // still fails, as mkdir makes one level.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return {std::nullopt, "cannot create " + path.string() + ": " + std::strerror(errno)};
    }
    struct stat st {};
    // Mode 0750 leaves 0050 under the mask and is refused; 0700 leaves 0.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0) {
        return {std::nullopt, path.string() + " is not a private folder of this user"};
    }
    return {path, {}};
}

} // namespace

const PrivateDumpFolder& privateDumpFolder() {
    static const PrivateDumpFolder folder = makeDumpFolder();
    return folder;
}

int createDumpFile(const std::string& name, std::string& problem) {
    const PrivateDumpFolder& folder = privateDumpFolder();
    if (!folder.path) {
        problem = folder.problem;
        return -1;
    }
    const std::filesystem::path file = *folder.path / name;
    // On success the caller owns the descriptor and must close it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = "cannot create " + file.string() + ": " + std::strerror(errno);
    }
    return fd;
}

} // namespace nxr
