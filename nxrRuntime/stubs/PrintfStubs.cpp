// printf, sprintf, snprintf and vsprintf over the guest printf engine.

#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/GuestPrintf.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubLog.h"

#include <string>

namespace ps2_stubs {
namespace {

// The console's printf returns at most this many characters; the text itself goes nowhere.
constexpr size_t kPrintfResultLimit = 2048;

// sprintf and vsprintf store the whole text, as C does. Texts this long overrun the 256-byte
// buffers games often use, so the first few are logged to help find such a caller.
constexpr size_t kLongSprintfText = 256;

// The limiter comes from the caller, so sprintf and vsprintf each have their own allowance of
// lines.
void logLongText(nxr::LogRateLimiter& limit, const char* stub, uint32_t dest, size_t length) {
    if (limit.shouldLog()) {
        writeStubLine(std::string(stub) + ": " + std::to_string(length) + " characters stored at " +
                      hex(dest));
    }
}

// Stores the first length characters of text and a NUL; false (after the stub's line) when the
// destination cannot take them.
bool storeText(const char* stub, const GuestMemoryView& memory, uint32_t dest, const std::string& text,
               size_t length) {
    // Cutting the text first puts the NUL of c_str() right after the kept characters. For "hello"
    // and length 3, four bytes are written: "hel" and the NUL.
    const std::string stored = text.substr(0, length);
    if (memory.writeBytes(dest, stored.c_str(), static_cast<uint32_t>(length + 1))) {
        return true;
    }
    // Shared by all stubs that store text, unlike the limiters passed in by callers.
    static nxr::LogRateLimiter limit(kStubLogEvery);
    if (limit.shouldLog()) {
        writeStubLine(std::string(stub) + " error: Failed to write destination buffer at " + hex(dest));
    }
    return false;
}

void storeWholeText(const char* stub, nxr::LogRateLimiter& longLimit, const GuestMemoryView& memory,
                    R5900Context* ctx, uint32_t dest, const std::string& text) {
    // The size leaves out the NUL: 255 characters just fill a 256-byte buffer, while 256 already
    // need one byte more. Logging comes before the store, so the line appears even if the write
    // fails.
    if (text.size() >= kLongSprintfText) {
        logLongText(longLimit, stub, dest, text.size());
    }
    if (!storeText(stub, memory, dest, text, text.size())) {
        setReturnS32(ctx, -1);
        return;
    }
    setReturnU32(ctx, static_cast<uint32_t>(text.size()));
}

} // namespace

// Common body of printf and printf_r, which differ in the slot of the format; the variable
// arguments start one slot after it. The caller owns the limiter, which must persist between calls
// to have any effect.
void printfFrom(const char* stub, nxr::LogRateLimiter& limit, int formatSlot, uint8_t* rdram,
                R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t format = argU32(ctx, formatSlot);
    if (format == 0) {
        if (limit.shouldLog()) {
            writeStubLine(std::string(stub) +
                          " error: Invalid format string address provided: " + hex(format));
        }
        setReturnS32(ctx, -1);
        return;
    }
    const GuestMemoryView memory(rdram, runtime);
    // The text is formatted in full although it is not shown, because its length is the result.
    const std::string text = formatGuestPrintf(
        rdram, ctx, runtime, memory.readString(format, kMaxGuestFormatBytes), formatSlot + 1);
    // A text of 3000 characters answers 2048.
    setReturnU32(ctx, static_cast<uint32_t>(std::min(text.size(), kPrintfResultLimit)));
}

void printf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    printfFrom("printf", limit, 0, rdram, ctx, runtime);
}

namespace {

// sprintf and vsprintf: destination in a0, format in a1; formatter turns the format into the text.
template <typename Formatter>
void formatIntoGuest(const char* stub, const char* invalidFormat, uint8_t* rdram, R5900Context* ctx,
                     PS2Runtime* runtime, nxr::LogRateLimiter& errorLimit, nxr::LogRateLimiter& longLimit,
                     Formatter formatter) {
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t format = argU32(ctx, 1);
    // Only the format is checked here. The destination goes unchecked to writeBytes, and a failed
    // write also gives the guest -1.
    if (format == 0) {
        if (errorLimit.shouldLog()) {
            writeStubLine(std::string(stub) + invalidFormat + " Dest: " + hex(dest) +
                          ", Format: " + hex(format));
        }
        setReturnS32(ctx, -1);
        return;
    }
    // The text is complete in host memory before the first byte is stored, so a destination that
    // overlaps the format or a string argument does not change what is formatted.
    const GuestMemoryView memory(rdram, runtime);
    storeWholeText(stub, longLimit, memory, ctx, dest,
                   formatter(memory.readString(format, kMaxGuestFormatBytes)));
}

} // namespace

void sprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Static, so the counts carry over from call to call; the two limiters keep bad formats and
    // long texts from using up each other's lines.
    static nxr::LogRateLimiter errorLimit(kStubLogEvery);
    static nxr::LogRateLimiter longLimit(kStubLogEvery);
    formatIntoGuest(
        "sprintf", " error: Invalid format address provided.", rdram, ctx, runtime, errorLimit, longLimit,
        [&](const std::string& format) { return formatGuestPrintf(rdram, ctx, runtime, format, 2); });
}

void vsprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter errorLimit(kStubLogEvery);
    static nxr::LogRateLimiter longLimit(kStubLogEvery);
    // The third argument is the address of the guest's argument list, not the first argument
    // itself, so the va_list cursor starts reading there.
    const uint32_t vaList = argU32(ctx, 2);
    formatIntoGuest(
        "vsprintf", " error: Invalid address provided.", rdram, ctx, runtime, errorLimit, longLimit,
        [&](const std::string& format) { return formatGuestVPrintf(rdram, runtime, format, vaList); });
}

void snprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t size = argU32(ctx, 1);
    const uint32_t format = argU32(ctx, 2);
    // A size of 0 is not refused: such a call formats the text, stores nothing and answers its
    // length.
    if (format == 0) {
        if (limit.shouldLog()) {
            writeStubLine("snprintf error: Invalid address provided or size is zero. Dest: " + hex(dest) +
                          ", Format: " + hex(format) + ", Size: " + std::to_string(size));
        }
        setReturnS32(ctx, -1);
        return;
    }
    const GuestMemoryView memory(rdram, runtime);
    const std::string text =
        formatGuestPrintf(rdram, ctx, runtime, memory.readString(format, kMaxGuestFormatBytes), 3);
    if (size != 0) {
        // One byte is kept for the NUL: with size 8 and 10 characters, 7 are stored. The check
        // above keeps size - 1 from wrapping round at 0.
        const size_t stored = std::min<size_t>(text.size(), size - 1);
        if (!storeText("snprintf", memory, dest, text, stored)) {
            setReturnS32(ctx, -1);
            return;
        }
    }
    // The full length, not the stored one, as in C: the example above answers 10, so the guest can
    // tell that the text was cut.
    setReturnU32(ctx, static_cast<uint32_t>(text.size()));
}

} // namespace ps2_stubs
