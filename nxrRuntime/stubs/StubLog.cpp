/*
 * Builds each diagnostic as one complete string before sending it to standard error. The address
 * reporters ask the caller's limiter first, so a suppressed line costs no formatting.
 */
#include "nxrRuntime/stubs/StubLog.h"

#include <cstdio>
#include <iostream>

namespace ps2_stubs {

void writeStubLine(std::string_view line) {
    std::string text(line);
    // The newline is joined first so that text and line end go out in one insertion.
    text += '\n';
    std::cerr << text << std::flush;
}

std::string hex(uint32_t value) {
    // The longest result, "0xffffffff" with its terminator, takes 11 bytes, so it fits.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

void logInvalidAddress(nxr::LogRateLimiter& limit, std::string_view stub, uint32_t address) {
    if (!limit.shouldLog()) {
        return;
    }
    std::string line(stub);
    line += " error: Invalid address provided: ";
    line += hex(address);
    writeStubLine(line);
}

void logInvalidPointers(nxr::LogRateLimiter& limit, std::string_view stub, LabelledPointer first,
                        LabelledPointer second) {
    if (!limit.shouldLog()) {
        return;
    }
    std::string line(stub);
    line += " error: Invalid address provided.";
    for (const LabelledPointer& p : {first, second}) {
        line += p.label;
        line += hex(p.address);
        line += p.valid ? " (host ptr valid: 1)" : " (host ptr valid: 0)";
    }
    writeStubLine(line);
}

} // namespace ps2_stubs
