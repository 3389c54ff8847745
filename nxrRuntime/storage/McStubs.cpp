// The memory-card library: every call does its whole work on the port folders at once, records
// its command and result, and returns 0; the game learns the result from sceMcSync.

#include "nxrRuntime/storage/McState.h"
#include "nxrRuntime/storage/StorageStubs.h"

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace ps2_stubs {

using nxr::PS2Runtime;
namespace fs = std::filesystem;
using namespace ps2_storage;

namespace {

constexpr uint32_t kMcCardTypePs2 = 2;
// Fixed figures for a formatted card, not measured from the host folder: storing files does not
// lower them.
constexpr uint32_t kMcFreeClusters = 8192;
constexpr int32_t kMcFreeEntries = 1024;
constexpr uint32_t kMcOpenLogLines = 32;
// Which fields of the entry record sceMcSetFileInfo changes.
constexpr uint32_t kInfoCreated = 0x01, kInfoModified = 0x02, kInfoAttributes = 0x04, kInfoName = 0x10;

// fs::status follows links, so a link whose target is gone counts as missing, and so does an entry
// the host cannot examine.
bool statusOk(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status);
}
bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}
bool parentMissing(const fs::path& path) {
    return !statusOk(path.parent_path());
}

// Address 0 means the guest does not want this value. A range that GuestMemoryView cannot give is
// skipped without an error, and memcpy needs no alignment of the address.
void putWord(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t value) {
    if (address == 0) {
        return;
    }
    if (uint8_t* word = GuestMemoryView(rdram, runtime).span(address, 4)) {
        std::memcpy(word, &value, 4);
    }
}

// The card path's host path, for a port already checked.
std::optional<fs::path> hostPathOf(int port, const std::string& name) {
    return mcCardHostPath(port, normalizeMcPath(port, name));
}

// Port, slot and, where asked, the formatted flag: the failing result, or kMcOk.
int32_t checkPort(int32_t port, int32_t slot, bool needsFormatted) {
    if (!isValidMcPortSlot(port, slot)) {
        return kMcNoEntry;
    }
    if (needsFormatted && !mcState().ports[port].formatted) {
        return kMcUnformatted;
    }
    return kMcOk;
}

// The pointer goes into the map and stays valid until that entry is erased, so it may be used only
// while mcStateMutex() is held and not after an erase.
McOpenFile* openFile(int32_t fd) {
    auto it = mcState().openFiles.find(fd);
    return it == mcState().openFiles.end() ? nullptr : &it->second;
}

void done(R5900Context* ctx) {
    setReturnS32(ctx, 0);
}

// Removes everything inside the folder, never the folder itself; false on any failure.
bool emptyFolder(const fs::path& folder) {
    std::error_code error;
    // Listed in full first, since what a directory_iterator shows of entries removed during the
    // walk is unspecified.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) {
        return error == std::errc::no_such_file_or_directory;
    }
    bool ok = true;
    for (const fs::path& entry : entries) {
        fs::remove_all(entry, error); // a link goes, not what it points to
        ok = ok && !error;
    }
    return ok;
}

// Folders a card must never be: a file system root or the user's home.
bool isProtectedFolder(const fs::path& folder) {
    // Links are resolved before comparing, so a card folder that is a link to the home folder is
    // caught. A path that cannot be resolved counts as protected. Only the folder itself is
    // refused: with HOME set to "/home/u", "/home/u" is protected and "/home/u/mc0" is not.
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(folder, error);
    if (error || canonical == canonical.root_path() || !canonical.has_relative_path()) {
        return true;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        const fs::path homePath = fs::weakly_canonical(home, error);
        if (!error && homePath == canonical) {
            return true;
        }
    }
    return false;
}

// Wipes the port's folder and sets the flag; format and unformat differ only in that flag and the
// command number. The port need not be formatted already, since an unformatted card must be
// formattable.
void formatPort(R5900Context* ctx, bool formatted, int32_t command) {
    const int32_t port = argS32(ctx, 0), slot = argS32(ctx, 1);
    std::lock_guard<std::mutex> lock(mcStateMutex());
    int32_t result = checkPort(port, slot, false);
    if (result == kMcOk) {
        // This comes before the wipe because an entry left open would recreate its deleted file at
        // the next write. The files stay closed even if the format is then refused.
        closeMcFilesOfPort(port);
        const fs::path folder = memoryCardPortFolder(port);
        std::error_code error;
        // The protection test must stay left of emptyFolder, which starts deleting at once.
        if (isProtectedFolder(folder) || !emptyFolder(folder)) {
            result = kMcRefused;
        } else if (fs::create_directories(folder, error); error || !isDirectory(folder)) {
            result = kMcNoEntry;
        } else {
            mcState().ports[port].currentDirectory = "/";
            mcState().ports[port].formatted = formatted;
        }
    }
    recordMcCommand(command, result);
    done(ctx);
}

// The entry record's local time as seconds since 1970; nothing when it is no valid time.
std::optional<std::time_t> recordTime(const uint8_t* dateTime) {
    // Bytes 1 to 5 hold second, minute, hour, day and month, bytes 6 and 7 the year. std::tm
    // counts months from 0 and years from 1900: March 2004 gives tm_mon 2 and tm_year 104. A
    // tm_isdst of -1 lets mktime decide on daylight saving in the host's time zone.
    std::tm local{};
    local.tm_sec = dateTime[1];
    local.tm_min = dateTime[2];
    local.tm_hour = dateTime[3];
    local.tm_mday = dateTime[4];
    local.tm_mon = dateTime[5] - 1;
    uint16_t year;
    std::memcpy(&year, dateTime + 6, 2);
    local.tm_year = year - 1900;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    // mktime carries out-of-range fields over rather than failing, so month 13 would become
    // January of the next year and day 0 the last day of the month before; the raw bytes are
    // tested for that.
    if (t == static_cast<std::time_t>(-1) || dateTime[5] < 1 || dateTime[5] > 12 || dateTime[4] < 1) {
        return std::nullopt;
    }
    return t;
}

} // namespace

void sceMcInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(mcStateMutex());
        McState& mc = mcState();
        closeAllMcFiles();
        mc.nextFd = 1;
        mc.status = McCommandStatus{};
        // The default state is directory "/" and formatted, so an earlier sceMcUnformat does not
        // last past this call; sceMcEnd resets just the directory.
        for (McPortState& port : mc.ports) {
            port = McPortState{};
        }
    }
    ensureMcPortFolder(0);
    ensureMcPortFolder(1);
    done(ctx);
}

void sceMcEnd(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(mcStateMutex());
    McState& mc = mcState();
    closeAllMcFiles();
    mc.nextFd = 1;
    mc.status = McCommandStatus{};
    for (McPortState& port : mc.ports) {
        port.currentDirectory = "/";
    }
    done(ctx);
}

void sceMcGetInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int32_t port = argS32(ctx, 0), slot = argS32(ctx, 1);
    // An invalid port reports zeros in all three with kMcNoEntry. An unformatted card still
    // reports its type, with 0 free and format 0, and kMcUnformatted as the result.
    uint32_t type = 0, free = 0, format = 0;
    int32_t result = kMcNoEntry;
    {
        std::lock_guard<std::mutex> lock(mcStateMutex());
        if (isValidMcPortSlot(port, slot)) {
            const bool formatted = mcState().ports[port].formatted;
            type = kMcCardTypePs2;
            free = formatted ? kMcFreeClusters : 0;
            format = formatted ? 1 : 0;
            result = formatted ? kMcOk : kMcUnformatted;
        }
        recordMcCommand(kMcCmdGetInfo, result);
    }
    putWord(rdram, runtime, argU32(ctx, 2), type);
    putWord(rdram, runtime, argU32(ctx, 3), free);
    putWord(rdram, runtime, argU32(ctx, 4), format);
    done(ctx);
}

void sceMcOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const int32_t port = argS32(ctx, 0), slot = argS32(ctx, 1);
    const std::string name = readMcGuestString(rdram, nullptr, argU32(ctx, 2));
    const uint32_t flags = argU32(ctx, 3);
    int32_t result;
    {
        std::lock_guard<std::mutex> lock(mcStateMutex());
        result = checkPort(port, slot, true);
        const std::string path = result == kMcOk ? normalizeMcPath(port, name) : std::string();
        const std::optional<fs::path> host = result == kMcOk ? mcCardHostPath(port, path) : std::nullopt;
        // The empty branch keeps the port check's result; without it the absent host path would
        // turn kMcUnformatted into kMcNoEntry.
        if (result != kMcOk) {
        } else if (!host) {
            result = kMcNoEntry;
        } else if (path == "/") {
            result = kMcRefused;
        } else {
            const bool exists = statusOk(*host);
            if (exists && isDirectory(*host)) {
                result = kMcRefused;
            } else if (!exists && (flags & kMcCreate) == 0) {
                result = kMcNoEntry;
            } else if (parentMissing(*host)) {
                result = kMcNoEntry;
            } else if (mcState().openFiles.size() >= kMcMaxOpenFiles) {
                result = kMcTooMany; // before anything is created
            } else {
                McOpenFile file;
                file.port = port;
                result = openMcHostFile(*host, mcOpenModeFor(flags, !exists), file);
                if (result == kMcOk) {
                    // On success the result becomes the descriptor, which is 1 or more and so
                    // distinct from kMcOk and the negative codes.
                    result = registerMcOpenFile(std::move(file));
                }
            }
        }
        recordMcCommand(kMcCmdOpen, result);
    }
    static uint32_t opensLogged = 0;
    if (opensLogged < kMcOpenLogLines) {
        ++opensLogged;
        std::fprintf(stderr, "[MC] Open port=%d '%s' flags=0x%x -> result=%d\n", port, name.c_str(), flags,
                     result);
    }
    done(ctx);
}

void sceMcClose(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(mcStateMutex());
    int32_t result = kMcNoEntry;
    if (McOpenFile* file = openFile(argS32(ctx, 0))) {
        // The commit must precede the erase, which destroys the entry that file points to. The
        // descriptor is released whether or not the commit succeeded.
        result = commitMcOpenFile(*file) ? kMcOk : kMcNoEntry;
        mcState().openFiles.erase(argS32(ctx, 0));
    }
    recordMcCommand(kMcCmdClose, result);
    done(ctx);
}

void sceMcSeek(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const int32_t offset = argS32(ctx, 1), origin = argS32(ctx, 2);
    std::lock_guard<std::mutex> lock(mcStateMutex());
    int32_t result = kMcNoEntry;
    if (McOpenFile* file = openFile(argS32(ctx, 0))) {
        // Origin 1 counts from the current position, 2 from the end, any other value from the
        // start. In a 100-byte file, origin 2 with offset -10 gives 90.
        const int64_t base = origin == 1   ? static_cast<int64_t>(file->position)
                             : origin == 2 ? static_cast<int64_t>(file->bytes.size())
                                           : 0;
        // Added in 64 bits, so the sum cannot overflow before the range test. A position past the
        // end is allowed: a read there gives 0 bytes, and a write that is not appending fills the
        // gap with zeros. The upper bound is there because the position is also the 32-bit result.
        const int64_t position = base + offset;
        if (position < 0 || position > INT32_MAX) {
            result = kMcRefused;
        } else {
            file->position = static_cast<uint64_t>(position);
            result = static_cast<int32_t>(position);
        }
    }
    recordMcCommand(kMcCmdSeek, result);
    done(ctx);
}

namespace {

// Reads or writes `size` bytes between an open file and a guest buffer; records the result.
void transfer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool writing) {
    const int32_t size = argS32(ctx, 2);
    std::lock_guard<std::mutex> lock(mcStateMutex());
    // A size below 1 records 0 without looking at the descriptor or the buffer.
    int32_t result = 0;
    McOpenFile* file = size >= 1 ? openFile(argS32(ctx, 0)) : nullptr;
    uint8_t* buffer = size >= 1
                          ? GuestMemoryView(rdram, runtime).span(argU32(ctx, 1), static_cast<uint32_t>(size))
                          : nullptr;
    const auto bytes = static_cast<size_t>(size);
    if (size < 1) {
    } else if (file == nullptr) {
        result = kMcNoEntry;
    } else if (buffer == nullptr || !(writing ? file->mode.writable : file->mode.readable)) {
        result = kMcRefused;
    } else if (!writing) {
        // The comparison keeps the unsigned subtraction from wrapping when the position is past
        // the end. With 100 bytes held, position 90 and size 20 read 10 bytes; position 150 reads
        // none.
        const uint64_t available =
            file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(available, bytes));
        if (n > 0) {
            std::memcpy(buffer, file->bytes.data() + file->position, n);
        }
        file->position += n;
        result = static_cast<int32_t>(n);
    } else {
        // The new content is stored whole before the file takes it: on failure both stay as they were.
        const uint64_t at = file->mode.append ? file->bytes.size() : file->position;
        result = kMcRefused;
        try {
            std::vector<uint8_t> next = file->bytes;
            // Grows only if the write ends past the content: 100 bytes with 10 written at 120
            // become 130, bytes 100 to 119 being zero, while 10 written at 50 leave 100.
            next.resize(std::max<uint64_t>(next.size(), at + bytes), 0);
            std::memcpy(next.data() + at, buffer, bytes);
            if (replaceFileDurably(file->hostPath, next.data(), next.size())) {
                file->bytes = std::move(next);
                // The content just stored was built on the emptied bytes, so the truncation has
                // reached the host with it.
                file->pendingTruncate = false;
                file->position = at + bytes;
                result = size;
            }
        } catch (const std::bad_alloc&) {
        }
    }
    recordMcCommand(writing ? kMcCmdWrite : kMcCmdRead, result);
    done(ctx);
}

} // namespace

void sceMcRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    transfer(rdram, ctx, runtime, false);
}

void sceMcWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    transfer(rdram, ctx, runtime, true);
}

void sceMcFlush(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(mcStateMutex());
    int32_t result = kMcNoEntry;
    if (McOpenFile* file = openFile(argS32(ctx, 0))) {
        result = commitMcOpenFile(*file) ? kMcOk : kMcRefused;
    }
    recordMcCommand(kMcCmdFlush, result);
    done(ctx);
}

void sceMcMkdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const int32_t port = argS32(ctx, 0), slot = argS32(ctx, 1);
    const std::string name = readMcGuestString(rdram, nullptr, argU32(ctx, 2));
    std::lock_guard<std::mutex> lock(mcStateMutex());
    int32_t result = checkPort(port, slot, true);
    if (result == kMcOk) {
        // Makes the card root exist, so a first folder can be created on a host where the port
        // folder is not there yet. Below it only one level is created.
        ensureMcPortFolder(port);
        const std::optional<fs::path> host = hostPathOf(port, name);
        std::error_code error;
        if (!host) {
            result = kMcNoEntry;
        } else if (statusOk(*host)) {
            result = isDirectory(*host) ? kMcOk : kMcRefused;
        } else if (!fs::create_directory(*host, error) || error) {
            // The cause is looked up after the failure: no parent folder gives kMcNoEntry,
            // anything else kMcRefused.
            result = parentMissing(*host) ? kMcNoEntry : kMcRefused;
        }
    }
    recordMcCommand(kMcCmdMkdir, result);
    done(ctx);
}

void sceMcChdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int32_t port = argS32(ctx, 0), slot = argS32(ctx, 1);
    const std::string name = readMcGuestString(rdram, nullptr, argU32(ctx, 2));
    std::string old = "/";
    {
        std::lock_guard<std::mutex> lock(mcStateMutex());
        // Checked without the flag first, so an unformatted card still hands back its current
        // directory; an invalid port hands back "/".
        int32_t result = checkPort(port, slot, false);
        if (result == kMcOk) {
            McPortState& state = mcState().ports[port];
            // Copied before the change: with "/A" current and the name "B", the guest's buffer
            // gets "/A" while the port moves to "/A/B".
            old = state.currentDirectory;
            result = checkPort(port, slot, true);
            if (result == kMcOk) {
                ensureMcPortFolder(port);
                const std::string target =
                    name.empty() ? state.currentDirectory : normalizeMcPath(port, name);
                const std::optional<fs::path> host = mcCardHostPath(port, target);
                if (host && isDirectory(*host)) {
                    state.currentDirectory = target;
                } else {
                    result = kMcNoEntry;
                }
            }
        }
        recordMcCommand(kMcCmdChdir, result);
    }
    if (const uint32_t address = argU32(ctx, 3); address != 0) {
        // The guest's buffer has no size here: at most a card path's limit, NUL included.
        old.resize(std::min<size_t>(old.size(), kMcGuestStringLimit - 1));
        if (uint8_t* out =
                GuestMemoryView(rdram, runtime).span(address, static_cast<uint32_t>(old.size() + 1))) {
            std::memcpy(out, old.c_str(), old.size() + 1);
        }
    }
    done(ctx);
}

void sceMcSetFileInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int32_t port = argS32(ctx, 0), slot = argS32(ctx, 1);
    const std::string name = readMcGuestString(rdram, nullptr, argU32(ctx, 2));
    const uint32_t fields = argU32(ctx, 4);
    // With no field selected no record is read, and the call only checks that the entry exists.
    const uint8_t* record = fields != 0 ? GuestMemoryView(rdram, runtime).span(argU32(ctx, 3), 64) : nullptr;
    std::lock_guard<std::mutex> lock(mcStateMutex());
    int32_t result = checkPort(port, slot, true);
    const std::optional<fs::path> host = result == kMcOk ? hostPathOf(port, name) : std::nullopt;
    if (result != kMcOk) {
    } else if (!host || !statusOk(*host)) {
        result = kMcNoEntry;
    } else if ((fields & ~(kInfoCreated | kInfoModified | kInfoAttributes | kInfoName)) != 0 ||
               (fields != 0 && record == nullptr)) {
        result = kMcRefused; // a change the host cannot make is not reported as made
    } else {
        // The host keeps one time per entry (its last write) and fixed attributes: a creation time
        // or attributes have nowhere to go and change nothing that a listing shows.
        if ((fields & kInfoModified) != 0) {
            const std::optional<std::time_t> modified = recordTime(record + 8);
            // UTIME_OMIT leaves the access time alone. The 0 from value_or is only filler: without
            // a valid time the test below stops before utimensat.
            struct timespec times[2] = {{0, UTIME_OMIT}, {modified.value_or(0), 0}};
            if (!modified || ::utimensat(AT_FDCWD, host->c_str(), times, 0) != 0) {
                result = kMcRefused;
            }
        }
        // The rename comes after the time change, because host names the entry only until then. If
        // the rename is refused, a time already set remains.
        if (result == kMcOk && (fields & kInfoName) != 0) {
            // The name field is the record's last 32 bytes, and strnlen stays inside it. Length 32
            // means no terminator was found and is refused, so the longest name is 31 bytes.
            const std::string newName(reinterpret_cast<const char*>(record + 32),
                                      strnlen(reinterpret_cast<const char*>(record + 32), 32));
            std::error_code error;
            const fs::path target = host->parent_path() / newName;
            // Refusing separators, "." and ".." keeps the entry in its folder. An open file writes
            // back to its recorded host path, so renaming it would make the next write recreate
            // the old name.
            if (newName.empty() || newName.size() == 32 || newName == "." || newName == ".." ||
                newName.find_first_of("/\\") != std::string::npos || isMcFileOpen(*host) ||
                isMcFileOpen(target)) {
                result = kMcRefused;
            } else if (fs::rename(*host, target, error); error) {
                result = kMcRefused;
            }
        }
    }
    recordMcCommand(kMcCmdSetFileInfo, result);
    done(ctx);
}

void sceMcDelete(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const int32_t port = argS32(ctx, 0), slot = argS32(ctx, 1);
    const std::string name = readMcGuestString(rdram, nullptr, argU32(ctx, 2));
    std::lock_guard<std::mutex> lock(mcStateMutex());
    int32_t result = checkPort(port, slot, true);
    if (result == kMcOk) {
        const std::string path = normalizeMcPath(port, name);
        // The card root is turned into no path, so it cannot be deleted and the result is
        // kMcNoEntry.
        const std::optional<fs::path> host = path == "/" ? std::nullopt : mcCardHostPath(port, path);
        std::error_code error;
        if (!host || !statusOk(*host)) {
            result = kMcNoEntry;
        } else if (isDirectory(*host) && !fs::is_empty(*host, error)) {
            result = kMcNotEmpty;
        } else if (error) {
            result = kMcNotEmpty;
        } else if (isMcFileOpen(*host)) {
            result = kMcRefused; // as the console's host: an open file cannot be removed
        } else if (!fs::remove(*host, error) || error) {
            result = kMcRefused;
        }
    }
    recordMcCommand(kMcCmdDelete, result);
    done(ctx);
}

void sceMcFormat(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    formatPort(ctx, true, kMcCmdFormat);
}

// Deletes the port's content as well. Afterwards calls that need a formatted card record
// kMcUnformatted until sceMcFormat or sceMcInit sets the flag again.
void sceMcUnformat(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    formatPort(ctx, false, kMcCmdUnformat);
}

void sceMcGetEntSpace(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(mcStateMutex());
    recordMcCommand(kMcCmdGetEntSpace, kMcFreeEntries);
    done(ctx);
}

void sceMcRename(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const int32_t port = argS32(ctx, 0), slot = argS32(ctx, 1);
    const std::string oldName = readMcGuestString(rdram, nullptr, argU32(ctx, 2));
    const std::string newName = readMcGuestString(rdram, nullptr, argU32(ctx, 3));
    std::lock_guard<std::mutex> lock(mcStateMutex());
    int32_t result = checkPort(port, slot, true);
    if (result == kMcOk) {
        // Each name is resolved on its own against the current directory, so a rename can also
        // move: with "/A" current, "x" to "/B/y" takes /A/x into /B.
        const std::optional<fs::path> from = hostPathOf(port, oldName);
        const std::optional<fs::path> to = hostPathOf(port, newName);
        std::error_code error;
        if (!from || !to || !statusOk(*from) || parentMissing(*to)) {
            result = kMcNoEntry;
        } else if (isMcFileOpen(*from) || isMcFileOpen(*to)) {
            result = kMcRefused; // as the console's host: an open file cannot be renamed or replaced
        } else if (fs::rename(*from, *to, error); error) {
            result = kMcRefused;
        }
    }
    recordMcCommand(kMcCmdRename, result);
    done(ctx);
}

void sceMcSync(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    McCommandStatus status;
    {
        std::lock_guard<std::mutex> lock(mcStateMutex());
        // Copied and cleared under one lock, so a result is delivered once; a second call without
        // a new command returns -1 and leaves the guest's words untouched. The first argument is
        // not read, since card calls finish before they return.
        status = mcState().status;
        mcState().status.pending = false;
    }
    if (!status.pending) {
        setReturnS32(ctx, -1);
        return;
    }
    putWord(rdram, runtime, argU32(ctx, 1), static_cast<uint32_t>(status.command));
    putWord(rdram, runtime, argU32(ctx, 2), static_cast<uint32_t>(status.result));
    setReturnS32(ctx, 1);
}

void sceMcGetSlotMax(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 1);
}

void sceMcChangeThreadPriority(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Nothing is changed and no command is recorded, so a result still pending stays there for
    // sceMcSync.
    setReturnS32(ctx, 0);
}

} // namespace ps2_stubs
