/*
 * Implements the launcher's system services for Linux with POSIX calls and std::filesystem. A
 * durable write runs in a fixed order, from temporary file through flush and close to rename and
 * folder flush, each step relying on the one before it. Temporary names carry the writer's process
 * id, which the stale-file sweep parses back to ask whether that writer still runs. Spawned
 * programs inherit the launcher's environment, and the ids returned for them are what the reaping
 * function later polls.
 */
#include "launcher/platform/LauncherOs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "nxrRuntime/platform/System.h"

extern char** environ;

namespace nxr::launcher {

namespace fs = std::filesystem;

namespace {

// The code is a parameter because the posix_spawn calls return their error, while the file
// functions leave theirs in errno.
std::system_error systemError(int code, const std::string& context) {
    return std::system_error(code, std::generic_category(), context);
}

void writeAll(int fd, std::string_view bytes, const std::string& context) {
    // write may accept fewer bytes than asked: if 4096 of 10000 go out, the view shrinks to the
    // remaining 5904 and the loop goes on. A call interrupted by a signal wrote nothing and is
    // repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw systemError(errno, context);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void syncFolder(const fs::path& folder) {
    // An empty folder means the target was a bare file name, so the current folder is flushed.
    // Failures here are ignored: the rename has already taken effect.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The pointers lead into the caller's strings, so `arguments` must stay alive and unchanged until
// the spawn call has returned.
std::vector<char*> argumentPointers(const std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    // The spawn functions find the end of the argument vector by this null pointer.
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

fs::path runningExecutable() {
    return platform::executablePath();
}

fs::path temporaryFileFor(const fs::path& target) {
    return fs::path(target.native() + "." + std::to_string(::getpid()) + ".tmp");
}

void replaceFileDurably(const fs::path& target, const fs::path& temporary, std::string_view bytes,
                        const std::string& writeContext, const std::string& replaceContext) {
    try {
        // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, and O_CLOEXEC
        // keeps the descriptor out of programs started meanwhile.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            throw systemError(errno, writeContext);
        try {
            writeAll(fd, bytes, writeContext);
            // The data must reach the disk before the rename, or a crash could leave the target's
            // name on incomplete contents.
            if (::fsync(fd) != 0)
                throw systemError(errno, writeContext);
        } catch (...) {
            ::close(fd);
            throw;
        }
        // This close stands outside the inner try, so that its failure does not lead to closing
        // the same descriptor twice.
        if (::close(fd) != 0)
            throw systemError(errno, writeContext);
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            throw systemError(errno, replaceContext);
        syncFolder(target.parent_path());
    } catch (...) {
        // The error_code form keeps a failed removal from replacing the exception being rethrown.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

void removeStaleTemporaryFiles(const fs::path& target) {
    const std::string prefix = target.filename().string() + ".";
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The 4 is the length of ".tmp". For "settings.json.1234.tmp" the prefix has 14 of the 22
        // characters, which leaves the 4 digits "1234".
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            !name.ends_with(".tmp"))
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        // Nine digits give at most 999999999, which fits a 32-bit process id, so neither the
        // conversion nor the cast can overflow.
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t writer = static_cast<pid_t>(std::stol(digits));
        // Signal 0 only asks whether the process exists, and EPERM means it does but belongs to
        // another user. This process's own id counts as not running, so the sweep must not run
        // between writing and renaming its own temporary file.
        const bool alive = writer != ::getpid() && (::kill(writer, 0) == 0 || errno == EPERM);
        if (!alive) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

ProcessId startProcess(const fs::path& program, const std::vector<std::string>& arguments,
                       const fs::path& workingFolder, const std::string& context) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder change happens in the child, so the launcher's own working folder stays as it is.
    int result = posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = -1;
    if (result == 0) {
        std::vector<char*> argv = argumentPointers(arguments);
        result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        throw systemError(result, context);
    return pid;
}

ProcessId startProgramOnPath(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv = argumentPointers(arguments);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (result != 0)
        throw systemError(result, "Start " + program);
    return pid;
}

void reapEndedChildren(std::vector<ProcessId>& children) {
    // With WNOHANG, waitpid returns 0 for a child still running, which keeps it in the list.
    // ECHILD means there is no such child left to wait for, so that id is dropped too.
    std::erase_if(children, [](ProcessId pid) {
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        return result == pid || (result < 0 && errno == ECHILD);
    });
}

std::optional<int64_t> fileWriteTicks(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    // 369 years of days from 1601 to 1970.
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    // Seconds become ticks by a factor of 10000000 and nanoseconds by dividing by 100, rounding
    // down: 250 ns adds 2 ticks. The Unix epoch itself gives 116444736000000000.
    return (static_cast<int64_t>(info.st_mtim.tv_sec) + kSecondsFrom1601To1970) * 10000000 +
           info.st_mtim.tv_nsec / 100;
}

std::optional<uint64_t> availableSpace(const fs::path& folder) {
    std::error_code error;
    const fs::space_info info = fs::space(folder, error);
    if (error)
        return std::nullopt;
    // `available` leaves out space reserved for privileged users, which `free` would include.
    return info.available;
}

} // namespace nxr::launcher
