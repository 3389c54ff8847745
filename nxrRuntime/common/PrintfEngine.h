#pragma once

// The printf engine: walks a C format string and takes each conversion's argument from an argument
// source that knows how the caller passed it (EE argument slots or va_list, IOP argument words),
// formatting with the host's snprintf.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nxr {

// Where the engine takes its arguments from.
class PrintfArgSource {
public:
    virtual ~PrintfArgSource() = default;
    virtual uint32_t nextWord() = 0;
    virtual uint64_t nextDoubleWord() = 0;
    // The text a %s argument points to (address is never 0).
    virtual std::string guestString(uint32_t address, uint32_t maxBytes) = 0;
};

// Bounds that keep one call's output finite whatever the guest's format says. A field wider or more
// precise than this, or a longer text, is cut with a log line.
inline constexpr int32_t kMaxPrintfField = 64 * 1024;
inline constexpr size_t kMaxPrintfOutput = 64 * 1024;
// The most bytes a %s argument contributes.
inline constexpr uint32_t kMaxPrintfStringBytes = 512;

std::string formatPrintf(std::string_view format, PrintfArgSource& args);

} // namespace nxr
