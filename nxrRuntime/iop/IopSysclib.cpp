// The IOP sysclib library.

#include "nxrRuntime/iop/IopSysclib.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/iop/IopStdio.h"

namespace nxr::iop {
namespace {

constexpr uint32_t kSprintfFormatBytes = 4096;

// strtol and strtoul over 32-bit longs: the sign taken here, the magnitude by the host, saturated as
// C does for the narrower type.
struct ParsedNumber {
    // The value without its sign. It stays 0 when no digits were found.
    uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
    // Counted from the start of the text, so skipped spaces and the sign are included; 0 means
    // that nothing was converted.
    size_t consumed = 0;
};

// Reads optional spaces, one sign and then digits in the given base. For "  -12x" in base 10 it
// yields magnitude 12, negative, with 5 characters consumed.
ParsedNumber parseNumber(const std::string& text, int base) {
    ParsedNumber n;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        n.negative = text[i] == '-';
        ++i;
    }
    // strtoull would accept spaces and a sign of its own here, so "- 5" or "+-5" has to be refused
    // before the call.
    if (i >= text.size() || std::isspace(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
        text[i] == '-') {
        return n;
    }
    const char* const begin = text.c_str() + i;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // look like an overflow.
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, base);
    // No digits were converted. The consumed count stays 0, which makes the guest's end pointer
    // equal to the start of its string.
    if (end == begin) {
        return n;
    }
    n.magnitude = value;
    // The host type is wider than the guest's 32-bit long, so a value such as 4294967296 overflows
    // here without ERANGE.
    n.overflow = errno == ERANGE || value > 0xFFFFFFFFull;
    n.consumed = size_t(end - text.c_str());
    return n;
}

// The negative range reaches one further than the positive one: "-2147483648" converts exactly,
// while "2147483648" saturates to 2147483647. The negation is done in 64 bits because 0x80000000
// has no positive int32_t form.
int32_t toLong(const ParsedNumber& n) {
    if (n.negative) {
        return n.overflow || n.magnitude > 0x80000000ull ? INT32_MIN : int32_t(-int64_t(n.magnitude));
    }
    return n.overflow || n.magnitude > 0x7FFFFFFF ? INT32_MAX : int32_t(n.magnitude);
}

// Overflow gives the maximum whatever the sign. Otherwise a minus sign negates modulo 2^32, so
// "-5" becomes 0xFFFFFFFB.
uint32_t toUnsignedLong(const ParsedNumber& n) {
    if (n.overflow) {
        return 0xFFFFFFFF;
    }
    return n.negative ? uint32_t(0 - uint32_t(n.magnitude)) : uint32_t(n.magnitude);
}

} // namespace

// Takes the whole word, so anything above 0x7F, including a sign-extended negative character, has
// no class. 'A' gives 0x41 and 'g' gives 0x02.
uint32_t sysclibCharClass(uint32_t c) {
    if (c > 0x7F) {
        return 0;
    }
    if (c == 0x20) {
        return kCharSpace | kCharBlank;
    }
    // This must precede the general control test, or tab to carriage return would lose their space
    // flag. A tab gives 0x28.
    if (c >= 0x09 && c <= 0x0D) {
        return kCharControl | kCharSpace;
    }
    if (c < 0x20 || c == 0x7F) {
        return kCharControl;
    }
    if (c >= '0' && c <= '9') {
        return kCharDigit;
    }
    if (c >= 'A' && c <= 'Z') {
        return c <= 'F' ? kCharUpper | kCharHexLetter : kCharUpper;
    }
    if (c >= 'a' && c <= 'z') {
        return c <= 'f' ? kCharLower | kCharHexLetter : kCharLower;
    }
    return kCharPunct;
}

// Returns the limit itself when no terminator is found before it.
uint32_t IopSysclib::stringLength(uint32_t address, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && memory_->read8(address + n) != 0) {
        ++n;
    }
    return n;
}

bool IopSysclib::dispatchImport(uint16_t index, IopCpuState& cpu) {
    uint32_t* const r = cpu.gpr;
    const uint32_t a0 = r[kIopA0], a1 = r[kIopA1], a2 = r[kIopA2];
    IopMemory& m = *memory_;
    const auto answer = [&](uint32_t value) {
        r[kIopV0] = value;
        return true;
    };
    // Bytes compare as unsigned and the result is their difference, not just its sign. With
    // stopAtNul, "ab" against "abc" gives 0 - 0x63 = -99. A count of 0 compares equal.
    const auto compare = [&](uint32_t x, uint32_t y, uint32_t count, bool stopAtNul) -> uint32_t {
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t p = m.read8(x + i), q = m.read8(y + i);
            if (p != q) {
                return uint32_t(int32_t(p) - int32_t(q));
            }
            if (stopAtNul && p == 0) {
                return 0;
            }
        }
        return 0;
    };
    const auto inSet = [](const std::string& set, uint8_t c) {
        return set.find(char(c)) != std::string::npos;
    };
    // Writes text and its terminator into a guest buffer.
    const auto writeText = [&](uint32_t buffer, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            m.write8(buffer + uint32_t(i), uint8_t(text[i]));
        }
        m.write8(buffer + uint32_t(text.size()), 0);
    };
    switch (index) {
        case 4: { // setjmp
            // These are the registers that a called function must preserve, plus ra and sp; 30 is
            // fp and 16 to 23 are s0 to s7. The order fixes the buffer layout and must match
            // kRestored in longjmp.
            static constexpr int kSaved[kSysclibJumpBufferWords] = {kIopRa, kIopSp, 30, 16, 17, 18,
                                                                    19,     20,     21, 22, 23, kIopGp};
            for (uint32_t i = 0; i < kSysclibJumpBufferWords; ++i) {
                m.write32(a0 + 4 * i, r[kSaved[i]]);
            }
            return answer(0);
        }
        case 5: { // longjmp: back to setjmp's caller, which sees a1 (1 for 0)
            static constexpr int kRestored[kSysclibJumpBufferWords] = {kIopRa, kIopSp, 30, 16, 17, 18,
                                                                       19,     20,     21, 22, 23, kIopGp};
            for (uint32_t i = 0; i < kSysclibJumpBufferWords; ++i) {
                r[kRestored[i]] = m.read32(a0 + 4 * i);
            }
            // A direct return from setjmp gives 0, so a requested 0 is turned into 1 to keep the
            // two returns apart.
            return answer(a1 != 0 ? a1 : 1);
        }
        case 6:
            // The mask keeps the argument within 0 to 255, the range for which the host function
            // is defined apart from EOF.
            return answer(uint32_t(std::toupper(int(a0 & 0xFF))));
        case 7:
            return answer(uint32_t(std::tolower(int(a0 & 0xFF))));
        case 8:
            return answer(sysclibCharClass(a0));
        case 9:
        case 18:
        case 35:
        case 37:
        case 43:
            // These indices have no effect beyond v0 = 0, but they count as handled, unlike the
            // default case.
            return answer(0);
        case 10: // memchr
            for (uint32_t i = 0; i < a2; ++i) {
                if (m.read8(a0 + i) == uint8_t(a1)) {
                    return answer(a0 + i);
                }
            }
            return answer(0);
        case 11: // memcmp
        case 15:
            // The count alone ends this comparison; zero bytes are compared like others.
            return answer(compare(a0, a1, a2, false));
        case 12: // memcpy
            // Copies upwards one byte at a time, so a destination that overlaps the source from
            // above would read bytes already overwritten. memmove handles that case.
            for (uint32_t i = 0; i < a2; ++i) {
                m.write8(a0 + i, m.read8(a1 + i));
            }
            return answer(a0);
        case 13: { // memmove
            // Tested before the vector is created, so that a huge guest length does not become a
            // huge host allocation.
            if (a2 > kIopRamSize) {
                return answer(a0); // its block write could not land anywhere
            }
            // The whole source is read before anything is written, which makes overlapping ranges
            // work in either direction.
            std::vector<uint8_t> bytes(a2);
            for (uint32_t i = 0; i < a2; ++i) {
                bytes[i] = m.read8(a1 + i);
            }
            m.writeBlock(a0, bytes.data(), bytes.size());
            return answer(a0);
        }
        case 14: // memset
            for (uint32_t i = 0; i < a2; ++i) {
                m.write8(a0 + i, uint8_t(a1));
            }
            return answer(a0);
        case 16: // bcopy
            for (uint32_t i = 0; i < a2; ++i) {
                // The operands are the reverse of memcpy's: a0 is the source and a1 the
                // destination.
                m.write8(a1 + i, m.read8(a0 + i));
            }
            return answer(0);
        case 17: // bzero
            // The length is in a1 here, as there is no fill value argument.
            for (uint32_t i = 0; i < a1; ++i) {
                m.write8(a0 + i, 0);
            }
            return answer(0);
        case 19: { // sprintf
            // Slots 0 and 1 hold the buffer and the format. The text is complete before the first
            // byte is written, so an argument string may lie in the output buffer.
            IopArgumentSlots args(m, cpu, 2);
            const std::string text = formatIopText(m, a1, kSprintfFormatBytes, args);
            writeText(a0, text);
            return answer(uint32_t(text.size()));
        }
        case 42: { // vsprintf
            IopVaList args(m, a2);
            const std::string text = formatIopText(m, a1, kSprintfFormatBytes, args);
            writeText(a0, text);
            return answer(uint32_t(text.size()));
        }
        case 20: { // strcat
            // The end is found once, before writing, because the first copied byte replaces the
            // old terminator.
            const uint32_t end = a0 + stringLength(a0, kSysclibScanLimit);
            uint32_t i = 0;
            for (; i < kSysclibScanLimit; ++i) {
                const uint8_t c = m.read8(a1 + i);
                m.write8(end + i, c);
                if (c == 0) {
                    return answer(a0);
                }
            }
            // Reached only when the source has no terminator within the limit; the result is then
            // cut there and terminated.
            m.write8(end + i, 0);
            return answer(a0);
        }
        case 21: // strchr
        case 25:
            for (uint32_t i = 0; i < kSysclibScanLimit; ++i) {
                const uint8_t c = m.read8(a0 + i);
                // The match is tested before the terminator, so searching for character 0 finds
                // the end of the string. Only the low byte of a1 counts.
                if (c == uint8_t(a1)) {
                    return answer(a0 + i);
                }
                if (c == 0) {
                    break;
                }
            }
            return answer(0);
        case 22: // strcmp
            // Strings that are equal up to the scan limit compare as equal.
            return answer(compare(a0, a1, kSysclibScanLimit, true));
        case 23: { // strcpy, bounded like the other scans
            uint32_t i = 0;
            for (; i < kSysclibScanLimit; ++i) {
                const uint8_t c = m.read8(a1 + i);
                m.write8(a0 + i, c);
                if (c == 0) {
                    return answer(a0);
                }
            }
            m.write8(a0 + i, 0);
            return answer(a0);
        }
        case 24:   // strcspn
        case 33: { // strspn
            const std::string set = m.readString(a1, kSysclibSetBytes);
            // One loop serves both functions: strspn counts while characters are in the set,
            // strcspn while they are not. "112a" with the set "12" gives 3 for strspn; "abc,d"
            // with "," gives 3 for strcspn.
            const bool wantIn = index == 33;
            uint32_t n = 0;
            for (; n < kSysclibScanLimit; ++n) {
                const uint8_t c = m.read8(a0 + n);
                if (c == 0 || inSet(set, c) != wantIn) {
                    break;
                }
            }
            return answer(n);
        }
        case 27:
            return answer(stringLength(a0, kSysclibScanLimit));
        case 28: { // strncat
            const uint32_t end = a0 + stringLength(a0, kSysclibScanLimit);
            uint32_t i = 0;
            // Copies at most a2 characters and then adds a terminator, so up to a2 + 1 bytes are
            // written.
            for (; i < a2; ++i) {
                const uint8_t c = m.read8(a1 + i);
                if (c == 0) {
                    break;
                }
                m.write8(end + i, c);
            }
            m.write8(end + i, 0);
            return answer(a0);
        }
        case 29:
            return answer(compare(a0, a1, a2, true));
        case 30: { // strncpy
            // Once the source has ended, the rest of the field is filled with zeros and the source
            // is no longer read. "ab" with length 4 writes a, b, 0, 0; a source of a2 or more
            // characters leaves no terminator.
            bool ended = false;
            for (uint32_t i = 0; i < a2; ++i) {
                const uint8_t c = ended ? 0 : m.read8(a1 + i);
                ended = ended || c == 0;
                m.write8(a0 + i, c);
            }
            return answer(a0);
        }
        case 31: { // strpbrk
            const std::string set = m.readString(a1, kSysclibSetBytes);
            for (uint32_t i = 0; i < kSysclibScanLimit; ++i) {
                const uint8_t c = m.read8(a0 + i);
                if (c == 0) {
                    break;
                }
                if (inSet(set, c)) {
                    return answer(a0 + i);
                }
            }
            return answer(0);
        }
        case 26: // strrchr
        case 32: {
            uint32_t found = 0;
            for (uint32_t i = 0; i < kSysclibScanLimit; ++i) {
                const uint8_t c = m.read8(a0 + i);
                if (c == uint8_t(a1)) {
                    // The scan goes on after a match so that the last one wins. As in strchr,
                    // character 0 matches the terminator itself.
                    found = a0 + i;
                }
                if (c == 0) {
                    break;
                }
            }
            return answer(found);
        }
        case 34: { // strstr
            const std::string haystack = m.readString(a0, kSysclibScanLimit);
            const std::string needle = m.readString(a1, kSysclibSetBytes);
            if (needle.empty()) {
                return answer(a0);
            }
            const size_t at = haystack.find(needle);
            // An offset in the host copy equals the offset in guest memory, so adding it to a0
            // gives the guest address.
            return answer(at == std::string::npos ? 0 : a0 + uint32_t(at));
        }
        case 36:   // strtol
        case 38: { // strtoul
            const ParsedNumber n = parseNumber(m.readString(a0, kSysclibSetBytes), int(int32_t(a2)));
            // The end pointer is optional. It points at the first character not converted, or at
            // the start of the string when nothing was.
            if (a1 != 0) {
                m.write32(a1, a0 + uint32_t(n.consumed));
            }
            return answer(index == 36 ? uint32_t(toLong(n)) : toUnsignedLong(n));
        }
        case 40: // word copy
            // The length is in bytes and a remainder below one word is ignored: 10 copies two
            // words.
            for (uint32_t i = 0; i < a2 / 4; ++i) {
                m.write32(a0 + 4 * i, m.read32(a1 + 4 * i));
            }
            return answer(a0);
        case 41: // word fill
            for (uint32_t i = 0; i < a2 / 4; ++i) {
                m.write32(a0 + 4 * i, a1);
            }
            return answer(a0);
        default:
            return false;
    }
}

} // namespace nxr::iop
