#include "nxrRuntime/kernel/EeMemoryDump.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "nxrRuntime/common/EnvSwitch.h"

namespace nxr {

namespace {

std::atomic<bool> dumpFailureReported{false};

void reportDumpFailure(const std::string& what) {
    if (!dumpFailureReported.exchange(true)) {
        std::fprintf(stderr, "[kernel] RAM dump disabled: %s\n", what.c_str());
    }
}

} // namespace

uint64_t ramDumpPeriod() {
    return envUnsigned("NXR_RAM_DUMP", 0);
}

std::optional<std::filesystem::path> memoryDumpFolder() {
    static const std::optional<std::filesystem::path> folder = []() -> std::optional<std::filesystem::path> {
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
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            reportDumpFailure("cannot create " + path.string() + ": " + std::strerror(errno));
            return std::nullopt;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
            (st.st_mode & 0077) != 0) {
            reportDumpFailure(path.string() + " is not a private folder of this user");
            return std::nullopt;
        }
        return path;
    }();
    return folder;
}

bool writeMemoryDump(const char* name, uint64_t n, const uint8_t* data, size_t size) {
    const auto folder = memoryDumpFolder();
    if (!folder) {
        return false;
    }
    const std::filesystem::path file =
        *folder / (std::string(name) + "_" + std::to_string(static_cast<unsigned long long>(n)) + ".bin");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        reportDumpFailure("cannot create " + file.string() + ": " + std::strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            reportDumpFailure("write to " + file.string() + " failed");
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(written);
    }
    ::close(fd);
    return true;
}

} // namespace nxr
