#pragma once

// The stubs' diagnostic lines on standard error. A game that passes a bad pointer usually does so
// every frame, so each kind of line is rate-limited by its caller's limiter.

#include "nxrRuntime/common/LogRateLimiter.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ps2_stubs {

// How often a repeated diagnostic is shown: the first occurrence, then every Nth.
inline constexpr uint64_t kStubLogEvery = 256;

// One whole line, newline added, flushed.
void writeStubLine(std::string_view line);

// "0x" and the value in lower-case hexadecimal without padding.
std::string hex(uint32_t value);

// "<stub> error: Invalid address provided: 0x<address>"
void logInvalidAddress(nxr::LogRateLimiter& limit, std::string_view stub, uint32_t address);

// "<stub> error: Invalid address provided.<label1>0x<a1> (host ptr valid: 1|0)<label2>0x<a2> (...)"
struct LabelledPointer {
    std::string_view label; // such as " Dest: " or ", Src: "
    uint32_t address;
    bool valid;
};
void logInvalidPointers(nxr::LogRateLimiter& limit, std::string_view stub, LabelledPointer first,
                        LabelledPointer second);

} // namespace ps2_stubs
