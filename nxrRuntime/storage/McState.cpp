/*
 * Turns guest card paths into host paths, loads card files into memory and stores them back,
 * around one process-wide state object. A path goes through normalizeMcPath and mcCardHostPath,
 * then openMcHostFile fills a McOpenFile from it and registerMcOpenFile gives that a descriptor.
 * Content returns to the host through replaceFileDurably, called directly with new bytes or by
 * commitMcOpenFile for a truncation not yet stored. Nothing here locks mcStateMutex(), so a caller
 * must hold it around whatever touches mcState().
 */
#include "nxrRuntime/storage/McState.h"

#include "nxrRuntime/common/HostPathConfine.h"
#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

namespace ps2_storage {
namespace fs = std::filesystem;

namespace {

constexpr int kDescriptorTries = 65536;

bool isDriveDesignator(std::string_view component) {
    return component.size() == 2 && component[1] == ':' &&
           ((component[0] >= 'a' && component[0] <= 'z') || (component[0] >= 'A' && component[0] <= 'Z'));
}

// Both separators split and empty pieces are dropped: "/A//b/" gives "A" and "b", while "" and "/"
// give no parts, which mcCardHostPath takes as the card root.
std::vector<std::string> splitMcPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string joinMcPath(const std::vector<std::string>& parts) {
    if (parts.empty()) {
        return "/";
    }
    std::string out;
    for (const std::string& part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

// Repeats after short writes and interrupted calls until everything is out. With size 0 the loop
// does not run, so bytes may be null, as when openMcHostFile creates an empty file.
bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A rename changes the folder, not the file, so syncing the file alone would not make the new name
// last through a power loss.
bool syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool readWholeHostFile(const fs::path& path, std::vector<uint8_t>& out) {
    // Not blocking: a FIFO on the card is refused below rather than waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    try {
        out.assign(ok ? static_cast<size_t>(info.st_size) : 0, 0);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // pread may return fewer bytes than asked, so reading continues at got. The size was fixed by
    // fstat: bytes added to the file meanwhile are not read.
    size_t got = 0;
    while (ok && got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
        } else if (n == 0) {
            out.resize(got); // shrank meanwhile
        } else {
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

McState& mcState() {
    static McState state;
    return state;
}

std::mutex& mcStateMutex() {
    static std::mutex mutex;
    return mutex;
}

int32_t& mcFileSelectCursor() {
    static int32_t cursor = 0;
    return cursor;
}

bool isValidMcPortSlot(int32_t port, int32_t slot) {
    // The unsigned cast rejects negatives with the same test: -1 becomes 4294967295, which is
    // above 1. Code that indexes ports[] relies on this check.
    return static_cast<uint32_t>(port) <= 1 && slot == 0;
}

// With no configured root, port 0 falls back to "mc0" beside the ELF, then in the working
// directory. Port 1 is derived from that path: "/g/mc0" gives "/g/mc1", and "/g/card" gives
// "/g/card_slot1".
fs::path memoryCardPortFolder(int port) {
    const nxr::HostPathSet& paths = nxr::hostPathSet();
    fs::path root = paths.mc0Root;
    if (root.empty()) {
        if (!paths.elfDirectory.empty()) {
            root = paths.elfDirectory / "mc0";
        } else {
            std::error_code error;
            const fs::path current = fs::current_path(error);
            root = error ? fs::path("mc0") : current / "mc0";
        }
    }
    root = root.lexically_normal();
    if (port < 1) {
        return root;
    }
    const std::string leaf = root.filename().string();
    if (leaf.empty()) {
        return (root / "mc1").lexically_normal();
    }
    if (asciiLower(leaf) == "mc0") {
        return (root.parent_path() / "mc1").lexically_normal();
    }
    return (root.parent_path() / (leaf + "_slot" + std::to_string(port))).lexically_normal();
}

void ensureMcPortFolder(int port) {
    std::error_code error;
    fs::create_directories(memoryCardPortFolder(port), error);
}

// With "/SAVE" as the current directory, "mc0:..\A//b" loses its prefix, starts from SAVE, drops
// that at ".." and ends as "/A/b". An empty path gives the current directory. The prefix does not
// choose the port; the argument does.
std::string normalizeMcPath(int port, std::string_view cardPath) {
    std::string path(cardPath);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (path.size() > 3) {
        const std::string prefix = asciiLower(path.substr(0, 4));
        if (prefix == "mc0:" || prefix == "mc1:") {
            path.erase(0, 4);
        }
    }
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> parts;
    if (!absolute && isValidMcPortSlot(port, 0)) {
        parts = splitMcPath(mcState().ports[port].currentDirectory);
    }
    for (std::string& part : splitMcPath(path)) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(std::move(part));
    }
    return joinMcPath(parts);
}

std::optional<fs::path> mcCardHostPath(int port, const std::string& normalCardPath) {
    const fs::path folder = memoryCardPortFolder(port);
    const std::vector<std::string> parts = splitMcPath(normalCardPath);
    if (parts.empty()) {
        return folder;
    }
    if (isDriveDesignator(parts.front())) {
        return std::nullopt;
    }
    fs::path relative;
    for (const std::string& part : parts) {
        relative /= part;
    }
    const fs::path resolved = mcState().resolver.resolveForCreate(folder, relative);
    // The confinement helper resolves every link that exists: none may lead out of the card.
    const std::optional<fs::path> confined =
        nxr::confineGuestPath(folder, resolved.lexically_relative(folder).generic_string());
    // The confined path is only tested; the one returned is built on the folder as configured.
    // isMcFileOpen compares such paths as they stand, so a file is found open only when both
    // lookups gave the same path.
    if (!confined) {
        return std::nullopt;
    }
    return folder / resolved.lexically_relative(folder);
}

// The same flags open differently depending on whether the host file is missing: access 2 with
// kMcCreate gives writeNew for a missing file but update, which keeps the content, for an existing
// one. readOnly and update set mustExist, so a missing file then fails in openMcHostFile.
McOpenMode mcOpenModeFor(uint32_t flags, bool missing) {
    const uint32_t access = flags & kMcAccessMask;
    const bool append = (flags & kMcAppend) != 0, create = (flags & kMcCreate) != 0,
               truncate = (flags & kMcTruncate) != 0;
    McOpenMode readOnly{true, false, false, false, true};   // "rb"
    McOpenMode update{true, true, false, false, true};      // "r+b"
    McOpenMode writeNew{false, true, false, true, false};   // "wb"
    McOpenMode updateNew{true, true, false, true, false};   // "w+b"
    McOpenMode appendOnly{false, true, true, false, false}; // "ab"
    McOpenMode appendRead{true, true, true, false, false};  // "a+b"
    switch (access) {
        case 0:
            if (!create) {
                return readOnly;
            }
            return missing ? updateNew : update; // created empty, then opened for update
        case 1:
            return readOnly;
        case 2:
            if (append) {
                return missing ? writeNew : appendOnly;
            }
            return truncate || (create && missing) ? writeNew : update;
        default:
            if (append) {
                return missing ? updateNew : appendRead;
            }
            return truncate || (create && missing) ? updateNew : update;
    }
}

// Fills everything in out except port, which the caller sets. An existing file is either read
// whole or, for a truncation, left alone on the host with empty bytes in memory.
int32_t openMcHostFile(const fs::path& hostPath, const McOpenMode& mode, McOpenFile& out) {
    std::error_code error;
    const bool exists = fs::exists(hostPath, error) && !error;
    const int32_t failure = exists ? kMcRefused : kMcNoEntry;
    out.hostPath = hostPath;
    out.mode = mode;
    out.position = 0;
    out.bytes.clear();
    out.pendingTruncate = false;
    if (!exists) {
        if (mode.mustExist) {
            return failure;
        }
        // A new file exists on the host from its open on, empty.
        return replaceFileDurably(hostPath, nullptr, 0) ? kMcOk : failure;
    }
    if (mode.truncate) {
        out.pendingTruncate = true; // what the file holds stays until something is stored
        return fs::is_regular_file(hostPath, error) ? kMcOk : failure;
    }
    return readWholeHostFile(hostPath, out.bytes) ? kMcOk : failure;
}

int32_t registerMcOpenFile(McOpenFile file) {
    McState& mc = mcState();
    if (mc.openFiles.size() >= kMcMaxOpenFiles) {
        return kMcTooMany;
    }
    // Numbers go up from 1 and come round again only after nextFd wraps at INT_MAX or is reset.
    // With at most 31 files open here, one of 32 successive candidates is free, so the limit on
    // tries is not reached.
    for (int tries = 0; tries < kDescriptorTries; ++tries) {
        const int candidate = mc.nextFd < 1 ? 1 : mc.nextFd;
        mc.nextFd = candidate == INT_MAX ? 1 : candidate + 1;
        if (mc.openFiles.find(candidate) == mc.openFiles.end()) {
            mc.openFiles.emplace(candidate, std::move(file));
            return candidate;
        }
    }
    return kMcTooMany;
}

void closeMcFilesOfPort(int port) {
    McState& mc = mcState();
    for (auto it = mc.openFiles.begin(); it != mc.openFiles.end();) {
        if (it->second.port == port) {
            commitMcOpenFile(it->second);
            it = mc.openFiles.erase(it);
        } else {
            ++it;
        }
    }
}

void closeAllMcFiles() {
    McState& mc = mcState();
    for (auto& [fd, file] : mc.openFiles) {
        commitMcOpenFile(file);
    }
    mc.openFiles.clear();
}

bool isMcFileOpen(const fs::path& hostPath) {
    for (const auto& [fd, file] : mcState().openFiles) {
        if (file.hostPath == hostPath) {
            return true;
        }
    }
    return false;
}

void recordMcCommand(int32_t command, int32_t result) {
    // There is one slot: a second command before sceMcSync replaces the first one's result.
    McCommandStatus& status = mcState().status;
    status.command = command;
    status.result = result;
    status.pending = true;
}

bool replaceFileDurably(const fs::path& hostPath, const uint8_t* bytes, size_t size) {
    const fs::path folder = hostPath.parent_path();
    // The temporary shares the target's folder because rename works only within one file system.
    std::string pattern = (folder / (std::string(kMcTemporaryPrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat old {};
    // mkostemp creates the file for its owner only, so the old file's permission bits are carried
    // over, or 0644 given to a new file.
    const mode_t permissions = ::stat(hostPath.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, permissions) == 0 && writeAll(fd, bytes, size) && ::fsync(fd) == 0;
    // close runs even after a failure, and its own error counts, since some file systems report a
    // failed write only there.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(pattern.c_str(), hostPath.c_str()) != 0) {
        ::unlink(pattern.c_str());
        return false;
    }
    return syncFolder(folder);
}

// sceMcWrite has stored its bytes already, so only a truncation can be outstanding. The flag stays
// set on failure, so a later flush or close tries again.
bool commitMcOpenFile(McOpenFile& file) {
    if (!file.pendingTruncate) {
        return true;
    }
    if (!replaceFileDurably(file.hostPath, file.bytes.data(), file.bytes.size())) {
        return false;
    }
    file.pendingTruncate = false;
    return true;
}

std::string readMcGuestString(uint8_t* rdram, nxr::PS2Runtime* runtime, uint32_t address, uint32_t limit) {
    if (address == 0 || limit == 0) {
        return {};
    }
    return ps2_stubs::GuestMemoryView(rdram, runtime).readString(address, limit);
}

} // namespace ps2_storage
