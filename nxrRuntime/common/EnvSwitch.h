#pragma once

// Reading NXR_ environment switches. Each call reads the environment afresh; a call site caches
// the answer in a function-local static so that the switch is read once:
//     static const bool traceOn = envFlag("NXR_TRACE_SOMETHING");

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nxr {

// The variable's value when it is set (an empty value included).
std::optional<std::string> envString(const char* name);

// True when the variable is set, whatever its value.
bool envFlag(const char* name);

// An unsigned number with automatic base (decimal, "0x" hexadecimal, leading-0 octal), surrounding
// whitespace allowed. Nothing for text that is not wholly such a number or does not fit 64 bits.
std::optional<uint64_t> parseUnsigned(std::string_view text);

// `value` (the text of variable `name`, null when unset) as an unsigned number; `fallback` when it
// is unset, and with a one-line warning on standard error when it is not a number.
uint64_t parseEnvUnsigned(const char* name, const char* value, uint64_t fallback);

// parseEnvUnsigned on the variable's current value.
uint64_t envUnsigned(const char* name, uint64_t fallback);

} // namespace nxr
