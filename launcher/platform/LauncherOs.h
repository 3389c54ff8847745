#pragma once

// The few OS services the launcher needs, each behind one function so that the rest of the launcher
// reads the same on any system.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nxr::launcher {

using ProcessId = pid_t;

// The running executable; empty when the system cannot tell.
std::filesystem::path runningExecutable();

// Writes `bytes` to `temporary` (created or truncated, in the target's folder), flushes it to the
// disk, renames it over `target` and flushes the folder, so that a crash leaves either the old or the
// new file whole. Throws std::system_error: "Write settings"-style context `writeContext` for the
// write, `replaceContext` for the rename. The temporary file is removed on every failure.
void replaceFileDurably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        std::string_view bytes, const std::string& writeContext,
                        const std::string& replaceContext);

// Removes "<target name>.<pid>.tmp" files beside `target` whose process no longer runs (left by a
// writer that crashed before its rename). Errors are ignored.
void removeStaleTemporaryFiles(const std::filesystem::path& target);

// The temporary name a writer of this process uses for `target`: target + "." + pid + ".tmp".
std::filesystem::path temporaryFileFor(const std::filesystem::path& target);

// Starts `program` with the argument vector `arguments` (arguments[0] included) in `workingFolder`,
// without a shell; returns at once. Throws std::system_error with `context` on failure.
ProcessId startProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& workingFolder, const std::string& context);

// Starts a program found on PATH (the desktop's opener, for example) the same way.
ProcessId startProgramOnPath(const std::string& program, const std::vector<std::string>& arguments);

// Reaps those of `children` that have ended, removing them from the list; never waits.
void reapEndedChildren(std::vector<ProcessId>& children);

// The last-write time as 100-nanosecond ticks since 1601-01-01; nothing when it cannot be read.
std::optional<int64_t> fileWriteTicks(const std::filesystem::path& path);

// Bytes available to this user on the volume holding `folder`; nothing when the query fails.
std::optional<uint64_t> availableSpace(const std::filesystem::path& folder);

} // namespace nxr::launcher
