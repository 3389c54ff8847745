// fopen and the stream functions over host files, and puts on the host's standard output.

#include "nxrRuntime/stubs/StdioStubs.h"

#include "nxrRuntime/common/HostPathConfine.h"
#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/GuestPrintf.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubLog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

namespace ps2_stubs {
namespace {

// Carries out guest stream calls on host FILE streams, taking arguments from guest registers and
// leaving the result in the return register. fopen checks the path and mode before it opens a host
// stream and files it under a numeric handle; the other stream calls look that handle up, and
// fclose removes it. One handle map, guarded by its mutex, serves them all. Guest buffers and
// strings are bounded by the memory that holds them, and failures are reported through rate
// limiters. puts needs no handle, since it writes to stdout.
constexpr uint32_t kMaxGuestPathBytes = 4096;
constexpr uint32_t kMaxGuestModeBytes = 16;

std::string flag(bool valid) {
    return valid ? "1" : "0";
}

void logLimited(nxr::LogRateLimiter& limit, const std::string& line) {
    if (limit.shouldLog()) {
        writeStubLine(line);
    }
}

// The guest string at `address` when it ends with a NUL inside its memory and within maxBytes.
std::optional<std::string> terminatedString(const GuestSpan& span, uint32_t maxBytes) {
    // The limit counts bytes before the NUL, hence the extra one: with maxBytes 16, a 16-character
    // mode passes if its NUL is at index 16. The span's size caps the search when less memory than
    // that remains.
    const size_t reach = std::min<size_t>(span.size, maxBytes + 1);
    const void* nul = std::memchr(span.data, 0, reach);
    if (nul == nullptr) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(span.data),
                       static_cast<const uint8_t*>(nul) - span.data);
}

// fread and fwrite: the transfer stops at the end of the memory that holds the buffer, and only
// whole items move.
void transfer(bool writing, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Index 0 serves fread and index 1 fwrite, selected by `writing`, so a flood of messages from
    // one does not silence the other.
    static nxr::LogRateLimiter argumentLimits[2] = {nxr::LogRateLimiter(kStubLogEvery),
                                                    nxr::LogRateLimiter(kStubLogEvery)};
    static nxr::LogRateLimiter clipLimits[2] = {nxr::LogRateLimiter(kStubLogEvery),
                                                nxr::LogRateLimiter(kStubLogEvery)};
    nxr::LogRateLimiter& argumentLimit = argumentLimits[writing];
    nxr::LogRateLimiter& clipLimit = clipLimits[writing];
    const char* stub = writing ? "fwrite" : "fread";
    const uint32_t buffer = argU32(ctx, 0);
    const uint32_t size = argU32(ctx, 1);
    const uint32_t count = argU32(ctx, 2);
    const uint32_t handle = argU32(ctx, 3);
    const GuestSpan span = GuestMemoryView(rdram, runtime).regionAt(buffer);
    std::FILE* file = lookupStdioFile(handle);
    // The zero-size test must come before the division below. A zero count is also reported as
    // invalid and returns 0.
    if (!span || file == nullptr || size == 0 || count == 0) {
        logLimited(argumentLimit, std::string(stub) + " error: Invalid arguments. Ptr: " + hex(buffer) +
                                      " (host ptr valid: " + flag(static_cast<bool>(span)) +
                                      "), Handle: " + hex(handle) + " (file valid: " + flag(file != nullptr) +
                                      "), Size: " + std::to_string(size) +
                                      ", Count: " + std::to_string(count));
        setReturnU32(ctx, 0);
        return;
    }
    // Dividing the room by the item size avoids a size * count product that could overflow 32
    // bits. With 100 bytes left, size 16 and count 10, 100 / 16 gives 6 items, so 96 bytes move
    // and the last 4 stay untouched.
    const uint32_t items = static_cast<uint32_t>(std::min<uint64_t>(count, span.size / size));
    if (items < count) {
        logLimited(clipLimit, std::string(stub) + ": buffer at " + hex(buffer) + " holds " +
                                  std::to_string(items) + " of " + std::to_string(count) +
                                  " items before the end of its memory");
    }
    // A single item larger than the remaining memory ends here, after the clip message, without
    // touching the host stream.
    if (items == 0) {
        setReturnU32(ctx, 0);
        return;
    }
    const size_t moved =
        writing ? std::fwrite(span.data, size, items, file) : std::fread(span.data, size, items, file);
    // The guest receives the number of whole items moved, as in C, not the number of bytes; it can
    // be below `items` at end of file or on an error.
    setReturnU32(ctx, static_cast<uint32_t>(moved));
}

// Shared body of fprintf and vfprintf, which differ only in where the values come from. The
// formatter receives the format text and returns the finished output; the limiter belongs to the
// caller, so each function is throttled separately.
template <typename Formatter>
void formatToStream(const char* stub, nxr::LogRateLimiter& limit, uint8_t* rdram, R5900Context* ctx,
                    PS2Runtime* runtime, Formatter formatter) {
    const uint32_t handle = argU32(ctx, 0);
    const uint32_t format = argU32(ctx, 1);
    std::FILE* file = lookupStdioFile(handle);
    if (file == nullptr || format == 0) {
        logLimited(limit, std::string(stub) +
                              " error: Invalid file handle or format address. Handle: " + hex(handle) +
                              " (file valid: " + flag(file != nullptr) + "), Format: " + hex(format));
        setReturnS32(ctx, -1);
        return;
    }
    const std::string text =
        formatter(GuestMemoryView(rdram, runtime).readString(format, kMaxGuestFormatBytes));
    // The length is passed explicitly, so a NUL byte inside the formatted text is written and
    // counted like any other. Empty text writes 0 bytes and returns 0, while a short write returns
    // -1.
    const size_t written = std::fwrite(text.data(), 1, text.size(), file);
    setReturnS32(ctx, written == text.size() ? static_cast<int32_t>(written) : -1);
}

} // namespace

StdioHandleTable& stdioHandleTable() {
    // Built on first use and shared by the whole process, so a handle means the same stream to
    // every caller.
    static StdioHandleTable table;
    return table;
}

uint32_t allocateStdioHandle(StdioHandleTable& table) {
    for (;;) {
        const uint32_t handle = table.nextHandle;
        // Numbering moves on after each try and wraps from 0xFFFFFFFF to 1, skipping 0. A closed
        // handle is therefore not handed out again until the numbers have gone all the way round.
        table.nextHandle = handle == 0xFFFFFFFFu ? 1 : handle + 1;
        // After a wrap, low numbers may still belong to open streams; the loop steps past them.
        if (handle != 0 && table.files.find(handle) == table.files.end()) {
            return handle;
        }
    }
}

std::FILE* lookupStdioFile(uint32_t handle) {
    if (handle == 0) {
        return nullptr;
    }
    StdioHandleTable& table = stdioHandleTable();
    // The lock covers the map search only and is released on return.
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.files.find(handle);
    return found == table.files.end() ? nullptr : found->second;
}

bool isValidStdioMode(const char* mode) {
    // An empty mode fails here too, because its first character is the NUL.
    if (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a') {
        return false;
    }
    bool binary = false;
    bool update = false;
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        // `seen` refers to the flag of the current character, so a repeat is caught: "rb+" sets
        // both flags and passes, while "r++" fails at the second '+'. Any character other than 'b'
        // borrows the update flag, but the test below refuses all of those except '+'.
        bool& seen = *c == 'b' ? binary : update;
        if ((*c != 'b' && *c != '+') || seen) {
            return false;
        }
        seen = true;
    }
    return true;
}

void fopen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter addressLimit(kStubLogEvery);
    static nxr::LogRateLimiter stringLimit(kStubLogEvery);
    static nxr::LogRateLimiter modeLimit(kStubLogEvery);
    static nxr::LogRateLimiter pathLimit(kStubLogEvery);
    static nxr::LogRateLimiter openLimit(kStubLogEvery);
    const uint32_t pathAddress = argU32(ctx, 0);
    const uint32_t modeAddress = argU32(ctx, 1);
    const GuestMemoryView memory(rdram, runtime);
    const GuestSpan pathSpan = memory.regionAt(pathAddress);
    const GuestSpan modeSpan = memory.regionAt(modeAddress);
    // Null is set as the result up front, so each early return below reports failure; only the
    // last line replaces it with a handle.
    setReturnU32(ctx, 0);
    if (!pathSpan || !modeSpan) {
        logLimited(addressLimit,
                   "fopen error: Invalid address provided for path or mode. Path: " + hex(pathAddress) +
                       " (host ptr valid: " + flag(static_cast<bool>(pathSpan)) + "), Mode: " +
                       hex(modeAddress) + " (host ptr valid: " + flag(static_cast<bool>(modeSpan)) + ")");
        return;
    }
    // Both strings are copied out of guest memory before they are checked, so the text that was
    // checked is the text that is used.
    const std::optional<std::string> path = terminatedString(pathSpan, kMaxGuestPathBytes);
    const std::optional<std::string> mode = terminatedString(modeSpan, kMaxGuestModeBytes);
    if (!path || !mode) {
        logLimited(stringLimit, "ps2_stub fopen error: Unterminated path or mode string. Path: " +
                                    hex(pathAddress) + ", Mode: " + hex(modeAddress));
        return;
    }
    if (!isValidStdioMode(mode->c_str())) {
        logLimited(modeLimit, "ps2_stub fopen error: Refused mode '" + *mode + "' for '" + *path + "'");
        return;
    }
    // The guest path is resolved under the host0 root; no result means that it would leave that
    // folder, and nothing is opened.
    const std::optional<std::filesystem::path> host =
        nxr::confineGuestPath(nxr::hostPathSet().host0Root, *path);
    if (!host) {
        logLimited(pathLimit,
                   "ps2_stub fopen error: Refused path '" + *path + "': it leaves the root folder");
        return;
    }
    // The leading :: selects the host's C function; without it the name would mean the guest stub
    // of this namespace.
    std::FILE* file = ::fopen(host->c_str(), mode->c_str());
    if (file == nullptr) {
        // errno is saved at once, because building the message may call library functions that
        // change it.
        const int error = errno;
        logLimited(openLimit, "ps2_stub fopen error: Failed to open '" + *path + "' with mode '" + *mode +
                                  "'. Error: " + std::strerror(error));
        return;
    }
    StdioHandleTable& table = stdioHandleTable();
    // The lock is taken only after the host open has succeeded, so a slow open does not hold up
    // calls on other handles. It must span both allocation and insertion, or two threads could be
    // given the same number.
    std::lock_guard<std::mutex> lock(table.mutex);
    const uint32_t handle = allocateStdioHandle(table);
    table.files.emplace(handle, file);
    setReturnU32(ctx, handle);
}

void fclose(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    const uint32_t handle = argU32(ctx, 0);
    // Closing a null stream counts as success and is not logged.
    if (handle == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    StdioHandleTable& table = stdioHandleTable();
    std::unique_lock<std::mutex> lock(table.mutex);
    const auto found = table.files.find(handle);
    if (found == table.files.end()) {
        lock.unlock();
        logLimited(limit, "ps2_stub fclose error: Invalid file handle " + hex(handle));
        setReturnS32(ctx, -1);
        return;
    }
    // Closing and erasing happen under one lock, so no lookup can find the stream between the two.
    // The entry goes even when the close reports an error, since the host stream is unusable
    // afterwards either way.
    const int result = ::fclose(found->second);
    table.files.erase(found);
    lock.unlock();
    setReturnS32(ctx, result);
}

void fflush(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    const uint32_t handle = argU32(ctx, 0);
    if (handle == 0) {
        // As in C, a null stream flushes all open output streams, here those of the whole host
        // process.
        setReturnS32(ctx, ::fflush(nullptr));
        return;
    }
    std::FILE* file = lookupStdioFile(handle);
    if (file == nullptr) {
        logLimited(limit, "fflush error: Invalid file handle " + hex(handle));
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, ::fflush(file));
}

void fread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    transfer(false, rdram, ctx, runtime);
}

void fwrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    transfer(true, rdram, ctx, runtime);
}

void fseek(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    static nxr::LogRateLimiter whenceLimit(kStubLogEvery);
    const uint32_t handle = argU32(ctx, 0);
    std::FILE* file = lookupStdioFile(handle);
    if (file == nullptr) {
        logLimited(limit, "fseek error: Invalid file handle " + hex(handle));
        setReturnS32(ctx, -1);
        return;
    }
    const uint32_t whence = argU32(ctx, 2);
    // The unsigned comparison also catches negative values: -1 arrives as 4294967295. The message
    // casts it back, so that the log shows -1.
    if (whence > 2) {
        logLimited(whenceLimit,
                   "fseek error: Invalid whence value: " + std::to_string(static_cast<int32_t>(whence)));
        setReturnS32(ctx, -1);
        return;
    }
    // Guest values 0, 1 and 2 index this table, because C does not fix the numbers behind the
    // host's constants.
    constexpr int kHostWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // The offset is read as signed, so 0xFFFFFFF0 moves back 16 bytes.
    setReturnS32(ctx, ::fseek(file, argS32(ctx, 1), kHostWhence[whence]));
}

void ftell(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    const uint32_t handle = argU32(ctx, 0);
    std::FILE* file = lookupStdioFile(handle);
    if (file == nullptr) {
        logLimited(limit, "ftell error: Invalid file handle " + hex(handle));
        setReturnS32(ctx, -1);
        return;
    }
    // The guest's long is 32 bits: a position it cannot hold is an error, as C's EOVERFLOW.
    const long position = ::ftell(file);
    // Position 2147483647 is the last one returned as it is; 2147483648 gives -1, the same as a
    // failed host call.
    setReturnS32(ctx, position < 0 || position > INT32_MAX ? -1 : static_cast<int32_t>(position));
}

void fprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    formatToStream("fprintf", limit, rdram, ctx, runtime, [&](const std::string& format) {
        // Slots 0 and 1 hold the stream and the format, so the variable arguments start at slot 2.
        return formatGuestPrintf(rdram, ctx, runtime, format, 2);
    });
}

void vfprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    // Here slot 2 holds the guest address of an argument list, and the values are read from there
    // instead of from registers.
    const uint32_t vaList = argU32(ctx, 2);
    formatToStream("vfprintf", limit, rdram, ctx, runtime, [&](const std::string& format) {
        return formatGuestVPrintf(rdram, runtime, format, vaList);
    });
}

void puts(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    const uint32_t address = argU32(ctx, 0);
    const GuestSpan span = GuestMemoryView(rdram, runtime).regionAt(address);
    if (!span) {
        logInvalidAddress(limit, "puts", address);
        setReturnS32(ctx, -1);
        return;
    }
    // The text ends at its NUL or at the end of its memory.
    const void* nul = std::memchr(span.data, 0, span.size);
    const size_t length = nul != nullptr ? static_cast<const uint8_t*>(nul) - span.data : span.size;
    // The newline is attempted only after the whole text has gone out; an empty string still
    // prints one.
    const bool written =
        std::fwrite(span.data, 1, length, stdout) == length && std::fputc('\n', stdout) != EOF;
    // The flush runs even after a failed write, and its own failure also turns the result into -1.
    const bool flushed = std::fflush(stdout) == 0;
    setReturnS32(ctx, written && flushed ? 0 : -1);
}

} // namespace ps2_stubs
