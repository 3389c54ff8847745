// The printf engine shared by the EE's C library stubs and the IOP's stdio and sysclib: C format
// strings walked here, each conversion's argument taken from the caller's argument source, and
// formatted with the host's snprintf within fixed bounds.

#include "nxrRuntime/common/PrintfEngine.h"

#include "nxrRuntime/common/LogRateLimiter.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace nxr {
namespace {

// A limit line is shown once, then every 256th time.
constexpr uint64_t kLimitLogEvery = 256;

// Joins the line and its end before writing, so that they go out in a single insertion.
void writeLimitLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::cerr << text << std::flush;
}

enum class Length { None, hh, h, l, ll, j, z, t, L };

// One parsed conversion. The width may be negative when it came from "*", and hostSpec deals with
// that; a given precision is never negative by the time convert sees it. For integers only ll and
// j select a 64-bit argument, so l, z and t take one 32-bit word.
struct Spec {
    std::string flags;
    bool widthGiven = false;
    int64_t width = 0;
    bool precisionGiven = false;
    int64_t precision = 0;
    Length length = Length::None;
};

bool isFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits, saturating well above any field we accept.
int64_t readNumber(std::string_view format, size_t& i) {
    int64_t value = 0;
    while (i < format.size() && isDigit(format[i])) {
        // Growth stops once the value reaches 2^40, so the last multiplication stays far below the
        // int64_t limit. The remaining digits are still consumed, leaving i on the next part of
        // the conversion. Without any digit the result is 0.
        if (value < (int64_t{1} << 40)) {
            value = value * 10 + (format[i] - '0');
        }
        ++i;
    }
    return value;
}

// Clamps only from above; hostSpec passes magnitudes, never negative values. Widths and precisions
// share one limiter, so they are counted together for the log.
int64_t limitField(int64_t value, const char* what) {
    if (value <= kMaxPrintfField) {
        return value;
    }
    static LogRateLimiter limit(kLimitLogEvery);
    if (limit.shouldLog()) {
        char line[96];
        std::snprintf(line, sizeof line, "[printf] %s %lld limited to %d", what,
                      static_cast<long long>(value), kMaxPrintfField);
        writeLimitLine(line);
    }
    return kMaxPrintfField;
}

// "%" [-] flags [width] [.precision] length conversion, with a negative width given by "*" written
// as "-" and its magnitude.
std::string hostSpec(const Spec& spec, const char* lengthText, char conversion) {
    // The length text comes from the caller and not from the guest's format, because it must match
    // the host type the value was widened to. "%*d" with a width of -5 becomes "%-5lld". The width
    // is held in 64 bits, so negating even the smallest 32-bit value is well defined.
    std::string s = "%";
    const bool negativeWidth = spec.widthGiven && spec.width < 0;
    if (negativeWidth && spec.flags.find('-') == std::string::npos) {
        s += '-';
    }
    s += spec.flags;
    if (spec.widthGiven) {
        s += std::to_string(limitField(negativeWidth ? -spec.width : spec.width, "field width"));
    }
    if (spec.precisionGiven) {
        s += '.';
        s += std::to_string(limitField(spec.precision, "precision"));
    }
    s += lengthText;
    s += conversion;
    return s;
}

// Appends one conversion; false when the host formatter could not measure it.
template <typename T>
bool appendFormatted(std::string& out, const std::string& spec, T value) {
    // The first pass only measures and the second writes. The type of the value must agree with
    // the length and conversion in the spec, as snprintf has no means to check it.
    const int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n < 0) {
        return false;
    }
    const size_t at = out.size();
    // One extra byte makes room for the terminator snprintf writes; the last resize drops it
    // again.
    out.resize(at + static_cast<size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<size_t>(n) + 1, spec.c_str(), value);
    out.resize(at + static_cast<size_t>(n));
    return true;
}

// The fallback when the full spec was refused: bare conversion, no flags or field sizes, and a
// further failure adds nothing.
template <typename T>
void appendPlain(std::string& out, const char* plain, T value) {
    appendFormatted(out, plain, value);
}

// Consumes the conversion's argument and appends its text.
void convert(std::string& out, const Spec& spec, char conversion, PrintfArgSource& args) {
    const bool wide = spec.length == Length::ll || spec.length == Length::j;
    switch (conversion) {
        case 'd':
        case 'i': {
            // The int32_t cast extends the sign: the word 0xFFFFFFFF prints as -1 here and as
            // 4294967295 under "%u".
            const auto value = wide ? static_cast<long long>(args.nextDoubleWord())
                                    : static_cast<long long>(static_cast<int32_t>(args.nextWord()));
            if (!appendFormatted(out, hostSpec(spec, "ll", conversion), value)) {
                appendPlain(out, "%lld", value);
            }
            return;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            const auto value = wide ? static_cast<unsigned long long>(args.nextDoubleWord())
                                    : static_cast<unsigned long long>(args.nextWord());
            if (!appendFormatted(out, hostSpec(spec, "ll", conversion), value)) {
                // Built by hand so that the fallback keeps the guest's base and letter case.
                const char plain[] = {'%', 'l', 'l', conversion, '\0'};
                appendPlain(out, plain, value);
            }
            return;
        }
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            // Takes a double word whatever the length, and reinterprets its bits instead of
            // converting the integer.
            const double value = std::bit_cast<double>(args.nextDoubleWord());
            // The guest's long double is a double; the host's is wider, so widen the value to match.
            const bool ok =
                spec.length == Length::L
                    ? appendFormatted(out, hostSpec(spec, "L", conversion), static_cast<long double>(value))
                    : appendFormatted(out, hostSpec(spec, "", conversion), value);
            if (!ok) {
                appendPlain(out, "%f", value);
            }
            return;
        }
        case 'c': {
            // A zero byte survives in the output, because appendFormatted sizes the text by the
            // returned count and not by its terminator.
            const int value = static_cast<unsigned char>(args.nextWord() & 0xFF);
            if (!appendFormatted(out, hostSpec(spec, "", 'c'), value)) {
                out.push_back(static_cast<char>(value));
            }
            return;
        }
        case 's': {
            const uint32_t address = args.nextWord();
            const std::string text =
                address == 0 ? std::string("(null)") : args.guestString(address, kMaxPrintfStringBytes);
            // The precision takes effect here, after the text was fetched, so "%.3s" still asks
            // for up to kMaxPrintfStringBytes.
            if (!appendFormatted(out, hostSpec(spec, "", 's'), text.c_str())) {
                out += text;
            }
            return;
        }
        case 'p': {
            // Sixteen upper-case digits without prefix, aligned by the width and the "-" flag.
            char digits[20];
            std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(args.nextWord()));
            // A fresh Spec drops the precision and the other flags; as the digits are printed
            // through "%s", a precision would cut them short.
            Spec field;
            field.widthGiven = spec.widthGiven;
            field.width = spec.width;
            if (spec.flags.find('-') != std::string::npos) {
                field.flags = "-";
            }
            appendFormatted(out, hostSpec(field, "", 's'), static_cast<const char*>(digits));
            return;
        }
        case 'n':
            // Takes the pointer argument so that later conversions stay in step, but writes
            // nothing to guest memory.
            args.nextWord();
            return;
        default:
            return;
    }
}

bool isConversion(char c) {
    // Must stay in step with the switch in convert: a letter listed here but not handled there
    // would vanish from the output.
    return std::strchr("diouxXaAeEfFgGcspn", c) != nullptr;
}

} // namespace

// Copies literal text and hands each complete conversion to convert. Arguments are drawn strictly
// in format order, a "*" width first, then a "*" precision, then the value, so changing the order
// of these steps would shift every later argument.
std::string formatPrintf(std::string_view format, PrintfArgSource& args) {
    std::string out;
    out.reserve(format.size() + 32);
    size_t i = 0;
    // The size is checked only between steps, so one conversion can overshoot the limit; the cut
    // after the loop trims it.
    while (i < format.size() && out.size() <= kMaxPrintfOutput) {
        const char c = format[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        // Only an adjacent pair counts. "%5%" goes on as an unknown conversion and is copied out
        // as written.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            i += 2;
            continue;
        }
        // Remembers the "%" so that an unfinished or unknown conversion can be copied out
        // verbatim.
        const size_t start = i++;
        Spec spec;
        while (i < format.size() && isFlag(format[i])) {
            spec.flags.push_back(format[i++]);
        }
        if (i < format.size() && format[i] == '*') {
            spec.widthGiven = true;
            spec.width = static_cast<int32_t>(args.nextWord());
            ++i;
        } else if (i < format.size() && isDigit(format[i])) {
            spec.widthGiven = true;
            spec.width = readNumber(format, i);
        }
        if (i < format.size() && format[i] == '.') {
            // Set before any digit is seen, so a lone "." means precision 0, as in C.
            spec.precisionGiven = true;
            ++i;
            if (i < format.size() && format[i] == '*') {
                spec.precision = static_cast<int32_t>(args.nextWord());
                ++i;
            } else {
                spec.precision = readNumber(format, i);
            }
            // As in C, a negative precision taken from "*" means none was given.
            if (spec.precision < 0) {
                spec.precisionGiven = false;
                spec.precision = 0;
            }
        }
        const std::string_view rest = format.substr(i);
        auto twoLetters = [&](const char* s) {
            return rest.size() >= 2 && rest[0] == s[0] && rest[1] == s[1];
        };
        // Pairs are tried before single letters, or "hhd" would be read as length h with a
        // conversion of h.
        if (twoLetters("hh")) {
            spec.length = Length::hh;
            i += 2;
        } else if (twoLetters("ll")) {
            spec.length = Length::ll;
            i += 2;
        } else if (!rest.empty()) {
            switch (rest[0]) {
                case 'h':
                    spec.length = Length::h;
                    break;
                case 'l':
                    spec.length = Length::l;
                    break;
                case 'j':
                    spec.length = Length::j;
                    break;
                case 'z':
                    spec.length = Length::z;
                    break;
                case 't':
                    spec.length = Length::t;
                    break;
                case 'L':
                    spec.length = Length::L;
                    break;
                default:
                    break;
            }
            if (spec.length != Length::None) {
                ++i;
            }
        }
        // The format ended inside a conversion such as "%-5", so its text is kept as it stands.
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        const char conversion = format[i++];
        if (!isConversion(conversion)) {
            // "%5y" is echoed whole and takes no value argument, though a "*" in it has already
            // used one.
            out.append(format.substr(start, i - start));
            continue;
        }
        convert(out, spec, conversion, args);
    }
    // Text of exactly kMaxPrintfOutput characters is left whole and logs nothing.
    if (out.size() > kMaxPrintfOutput) {
        out.resize(kMaxPrintfOutput);
        static LogRateLimiter limit(kLimitLogEvery);
        if (limit.shouldLog()) {
            writeLimitLine("[printf] formatted text cut at " + std::to_string(kMaxPrintfOutput) +
                           " characters");
        }
    }
    return out;
}

} // namespace nxr
