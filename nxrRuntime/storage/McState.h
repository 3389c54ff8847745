#pragma once

// The memory cards: each of the two ports is a host folder, card files and directories are host
// files and folders one to one; the card's own format is not emulated. Every card call acts at once
// and records its command and result for sceMcSync. An open card file keeps its bytes in memory;
// every change reaches the host by replacing the whole file (a temporary written and synced, then
// renamed over the old one, then the folder synced), so a file on the card is always either what it
// was before a call or what the call made of it, never a mix, even if the process dies meanwhile.

#include "nxrRuntime/storage/CaseInsensitivePath.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nxr {
class PS2Runtime;
}

namespace ps2_storage {

// Result codes the game receives through sceMcSync.
enum McResult : int32_t {
    kMcOk = 0,
    kMcUnformatted = -2,
    kMcNoEntry = -4,  // no such port, file or folder; a path that would leave the card
    kMcRefused = -5,  // the host refused, or the entry is of the wrong kind
    kMcNotEmpty = -6, // a folder to delete still holds entries
    kMcTooMany = -7,  // 32 files open
};

// Command numbers recorded for sceMcSync.
enum McCommand : int32_t {
    kMcCmdGetInfo = 1,
    kMcCmdOpen = 2,
    kMcCmdClose = 3,
    kMcCmdSeek = 4,
    kMcCmdRead = 5,
    kMcCmdWrite = 6,
    kMcCmdFlush = 10,
    kMcCmdMkdir = 11,
    kMcCmdChdir = 12,
    kMcCmdGetDir = 13,
    kMcCmdSetFileInfo = 14,
    kMcCmdDelete = 15,
    kMcCmdFormat = 16,
    kMcCmdUnformat = 17,
    kMcCmdGetEntSpace = 18,
    kMcCmdRename = 19,
};

// Open flags, the SDK's values.
inline constexpr uint32_t kMcAccessMask = 3;
inline constexpr uint32_t kMcAppend = 0x100;
inline constexpr uint32_t kMcCreate = 0x200;
inline constexpr uint32_t kMcTruncate = 0x400;

inline constexpr size_t kMcMaxOpenFiles = 32;
inline constexpr uint32_t kMcGuestStringLimit = 1024;
// Temporaries of a file being replaced start with this; listings never show them.
inline constexpr std::string_view kMcTemporaryPrefix = ".nxr-partial-";

struct McPortState {
    std::string currentDirectory = "/";
    bool formatted = true;
};

// How an open file may be used, from its open flags.
struct McOpenMode {
    bool readable = false;
    bool writable = false;
    bool append = false;
    bool truncate = false;  // the file starts empty
    bool mustExist = false; // the host file must exist already
};

// An open card file: its bytes as the host holds them, with the truncation of its open still to
// be stored when `pendingTruncate` is set (stored with the first write, flush or close).
struct McOpenFile {
    int port = 0;
    std::filesystem::path hostPath;
    McOpenMode mode;
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    bool pendingTruncate = false;
};

struct McCommandStatus {
    int32_t command = 0;
    bool pending = false;
    int32_t result = 0;
};

struct McState {
    McPortState ports[2];
    std::map<int, McOpenFile> openFiles; // by descriptor
    int nextFd = 1;
    McCommandStatus status;
    CaseInsensitiveResolver resolver;
};

// The process's card state and the one lock that guards it (not the file-select cursor).
McState& mcState();
std::mutex& mcStateMutex();
// The game's file-select cursor of its own card menus.
int32_t& mcFileSelectCursor();

bool isValidMcPortSlot(int32_t port, int32_t slot);

// The host folder of a port: the card root, and for port 1 its sibling "mc1" (or "<leaf>_slot1").
std::filesystem::path memoryCardPortFolder(int port);
void ensureMcPortFolder(int port);

// The absolute card path: '\' made '/', a leading "mc0:"/"mc1:" dropped, relative to the port's
// current directory, "." and ".." resolved (".." stops at the card root).
std::string normalizeMcPath(int port, std::string_view cardPath);
// The host path of a normalised card path, its names matched case-insensitively (a new name keeps
// the guest's spelling); nothing when it would lie outside the port folder, through a link or a
// drive designator.
std::optional<std::filesystem::path> mcCardHostPath(int port, const std::string& normalCardPath);

McOpenMode mcOpenModeFor(uint32_t flags, bool missing);
// Opens (and creates or truncates as the mode says) the host file; a result code on failure.
int32_t openMcHostFile(const std::filesystem::path& hostPath, const McOpenMode& mode, McOpenFile& out);
// A descriptor for the file, or kMcTooMany.
int32_t registerMcOpenFile(McOpenFile file);
void closeMcFilesOfPort(int port);
void closeAllMcFiles();
bool isMcFileOpen(const std::filesystem::path& hostPath);
void recordMcCommand(int32_t command, int32_t result);

// Replaces the host file with `bytes` so that it is never seen half written: a temporary in the same
// folder, synced, renamed over the file, then the folder synced.
bool replaceFileDurably(const std::filesystem::path& hostPath, const uint8_t* bytes, size_t size);
// Stores an open file's bytes (and a pending truncation) on the host.
bool commitMcOpenFile(McOpenFile& file);

// A guest string of at most `limit` bytes; empty for address 0.
std::string readMcGuestString(uint8_t* rdram, nxr::PS2Runtime* runtime, uint32_t address,
                              uint32_t limit = kMcGuestStringLimit);

} // namespace ps2_storage
