/*
 * Turns environment variables into optional strings, presence flags and unsigned 64-bit numbers. A
 * numeric read goes from envUnsigned through parseEnvUnsigned to parseUnsigned, which accepts the
 * whole text or returns nothing; a rejected text gives the fallback and a warning. Nothing is
 * cached here, so a repeated call warns again.
 */
#include "nxrRuntime/common/EnvSwitch.h"

#include "nxrRuntime/common/AsciiChars.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace nxr {

std::optional<std::string> envString(const char* name) {
    const char* value = std::getenv(name);
    if (!value) {
        return std::nullopt;
    }
    return std::string(value);
}

bool envFlag(const char* name) {
    return std::getenv(name) != nullptr;
}

std::optional<uint64_t> parseUnsigned(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && isAsciiSpace(text[i])) {
        ++i;
    }
    if (i < n && text[i] == '+') {
        ++i;
    }
    unsigned base = 10;
    if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < n && text[i] == '0') {
        base = 8; // the leading 0 is itself an octal digit
    }
    // Taken after the prefix, so a bare "0x" has no digits and is rejected, while a lone "0"
    // counts as one octal digit.
    const std::size_t digitsStart = i;
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (; i < n; ++i) {
        // A non-digit's -1 wraps to a value past any base.
        const unsigned d = static_cast<unsigned>(hexDigitValue(text[i]));
        if (d >= base) {
            break;
        }
        // Tested before multiplying, so the next line cannot wrap. For 18446744073709551616 the
        // last digit is 6, (kMax - 6) / 10 is one below the value so far, and the text is
        // rejected.
        if (value > (kMax - d) / base) {
            return std::nullopt;
        }
        value = value * base + d;
    }
    if (i == digitsStart) {
        return std::nullopt;
    }
    while (i < n && isAsciiSpace(text[i])) {
        ++i;
    }
    if (i != n) {
        return std::nullopt;
    }
    return value;
}

uint64_t parseEnvUnsigned(const char* name, const char* value, uint64_t fallback) {
    if (!value) {
        return fallback;
    }
    if (const std::optional<uint64_t> parsed = parseUnsigned(value)) {
        return *parsed;
    }
    std::fprintf(stderr, "[env] %s=\"%s\" is not a number, using %" PRIu64 "\n", name, value, fallback);
    return fallback;
}

uint64_t envUnsigned(const char* name, uint64_t fallback) {
    return parseEnvUnsigned(name, std::getenv(name), fallback);
}

} // namespace nxr
