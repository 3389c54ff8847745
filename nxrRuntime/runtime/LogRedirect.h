#pragma once

// Sends the console streams of the main program to its log file. Both streams share one file that
// is emptied at start and to which every write of either stream is appended, so no line of one
// overwrites a line of the other.

#include <cstdio>
#include <filesystem>
#include <optional>

namespace nxr {

// The log file for a value of NXR_LOG_FILE (null when unset): nothing for exactly "off" (keep the
// console); the value as a path when it is set and not empty; else "kestrune.log" in `logFolder`.
std::optional<std::filesystem::path> logFilePath(const char* envValue,
                                                 const std::filesystem::path& logFolder);

// Opens `path` (created or emptied, append mode) and, only when that succeeded, points `out` and
// `err` at it: `err` unbuffered, `out` line-buffered with 4,096 bytes. A failed open changes
// neither stream and writes one "[main]" warning to `err`. True when redirected.
bool redirectStreamsToLog(const std::filesystem::path& path, std::FILE* out, std::FILE* err);

// The entry's step: reads NXR_LOG_FILE and redirects standard output and standard error unless it
// says "off". True when the streams now go to the log file.
bool redirectConsoleToLog(const std::filesystem::path& executableFolder);

} // namespace nxr
