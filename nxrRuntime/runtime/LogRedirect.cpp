/*
 * Sends console output to a log file by replacing the descriptors under stdout and stderr, so code
 * that prints needs no change. The environment value picks the path, the file is opened, and only
 * then are the streams touched.
 */
#include "nxrRuntime/runtime/LogRedirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "nxrRuntime/common/EnvSwitch.h"

namespace nxr {

namespace fs = std::filesystem;

std::optional<fs::path> logFilePath(const char* envValue, const fs::path& logFolder) {
    if (envValue && std::string_view(envValue) == "off") {
        return std::nullopt;
    }
    // An empty value counts as unset and falls through to the default file.
    if (envValue && *envValue) {
        return fs::path(envValue);
    }
    return logFolder / "kestrune.log";
}

bool redirectStreamsToLog(const fs::path& path, std::FILE* out, std::FILE* err) {
    // Open before touching either stream: a failed open must leave both where they were.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(err, "[main] cannot open log file %s (%s), logging to the console\n",
                     path.string().c_str(), std::strerror(errno));
        return false;
    }
    // Text buffered so far belongs to the old destination; unflushed, it would come out in the
    // log.
    std::fflush(out);
    std::fflush(err);
    // Both descriptors share the one open file with O_APPEND: every write lands at the end.
    const bool redirected = ::dup2(fd, fileno(err)) >= 0 && ::dup2(fd, fileno(out)) >= 0;
    ::close(fd);
    if (!redirected) {
        std::fprintf(err, "[main] cannot redirect the console to %s (%s)\n", path.string().c_str(),
                     std::strerror(errno));
        return false;
    }
    // Error text is written at once and normal output by the line, so the log stays close to
    // current.
    std::setvbuf(err, nullptr, _IONBF, 0);
    std::setvbuf(out, nullptr, _IOLBF, 4096);
    return true;
}

bool redirectConsoleToLog(const fs::path& executableFolder) {
    const std::optional<std::string> value = envString("NXR_LOG_FILE");
    const std::optional<fs::path> path = logFilePath(value ? value->c_str() : nullptr, executableFolder);
    // False means either that logging to a file is off or that the redirect failed.
    return path && redirectStreamsToLog(*path, stdout, stderr);
}

} // namespace nxr
