/*
 * Turns a text table of debug probes into C++ source that prints guest registers and memory to
 * stderr. The parsing half makes one DebugProbe of each table line and refuses a line whose
 * format, values and kind do not fit together. emitProbes relies on those checks: it writes one
 * static function per probe and records in `calls` where each is to be called and with which
 * registers. The text from probeSupportCode has to stand before these functions, because they call
 * its helpers. Errors leave as runtime_error, with the table's name and line added.
 */
#include "tools/generator/DebugProbes.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "tools/generator/InputFile.h"

namespace nxr::gen {
namespace {

// The position in the array is the MIPS register number, so the order must not change: t8 and t9
// are 24 and 25. Register 30 is accepted as fp only, and s8 is read as a value type.
constexpr const char* kRegisterNames[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
// The helpers in probeSupportCode carry the same size as literals, 0x2000000 and the mask
// 0x1FFFFFF, so the two places have to change together.
constexpr uint32_t kRdramBytes = 0x2000000;

// Returns -1 for a name that is not in the table. parseValue relies on this to tell a register
// from a plain address.
int registerNumber(const std::string& name) {
    for (int n = 0; n < 32; ++n) {
        if (name == kRegisterNames[n])
            return n;
    }
    return -1;
}

// Accepts decimal, 0x for hex and a leading 0 for octal, so 010 is 8. `what` names the item in the
// error message.
uint32_t number(const std::string& text, const std::string& what) {
    size_t pos = 0;
    unsigned long long v = 0;
    try {
        // Text after the digits is caught by comparing pos with the length. "-1" wraps to the
        // largest 64-bit value and is then refused by the 32-bit limit.
        v = std::stoull(text, &pos, 0);
    } catch (const std::exception&) {
        // A failed conversion leaves no characters consumed, so the check below reports it in the
        // same words as other bad numbers.
        pos = 0;
    }
    if (text.empty() || pos != text.size() || v > 0xFFFFFFFFull)
        throw std::runtime_error("bad " + what + " '" + text + "'");
    return static_cast<uint32_t>(v);
}

std::string hex(uint32_t v) {
    char buf[16];
    // The u suffix makes the literal unsigned in the generated code. The longest result,
    // 0xFFFFFFFFu, takes 12 bytes with its NUL.
    std::snprintf(buf, sizeof buf, "0x%Xu", v);
    return buf;
}

// "[ADDR]" or "[[...]+OFF]": the word at that address, as a C++ expression; `pos` moves past it.
std::string parsePointer(const std::string& text, size_t& pos) {
    if (pos >= text.size() || text[pos] != '[')
        throw std::runtime_error("expected '[' in '" + text + "'");
    ++pos;
    std::string inner;
    if (pos < text.size() && text[pos] == '[') {
        // The inner pointer is parsed first and becomes the base of the outer one.
        // "[[0x100000]+8]" reads the word at 0x100000, adds 8 and reads the word there; more
        // brackets nest the same way.
        const std::string base = parsePointer(text, pos);
        uint32_t offset = 0;
        const size_t close = text.find(']', pos);
        if (close == std::string::npos)
            throw std::runtime_error("unbalanced '[' in '" + text + "'");
        // After the inner bracket either an offset or the closing bracket has to follow.
        // "[[0x100000]]" leaves pos at the bracket and the offset at 0.
        if (text[pos] == '+')
            offset = number(text.substr(pos + 1, close - pos - 1), "field offset");
        else if (pos != close)
            throw std::runtime_error("expected '+' or ']' in '" + text + "'");
        pos = close + 1;
        return "static_cast<uint32_t>(probePointed(rdram, " + base + ", " + hex(offset) + ", 4, false))";
    }
    const size_t close = text.find(']', pos);
    if (close == std::string::npos)
        throw std::runtime_error("unbalanced '[' in '" + text + "'");
    const uint32_t address = number(text.substr(pos, close - pos), "address");
    // A word needs four bytes, so the last accepted address is 0x1FFFFFC. Subtracting from the
    // size avoids the overflow that adding 4 to a large address could cause.
    if (address > kRdramBytes - 4)
        throw std::runtime_error("address lies outside RDRAM");
    pos = close + 1;
    return "static_cast<uint32_t>(probeRead(rdram, " + hex(address) + ", 4, false))";
}

// Reads one value: "hist", a bare register name, or a type and a place joined by '@'. The place
// may be a register holding a string, a bracketed pointer, a register with an offset, or a fixed
// address. The source chosen here decides what valueExpr emits.
ProbeValue parseValue(const std::string& text) {
    ProbeValue v;
    if (text == "hist") {
        v.source = ProbeValue::Source::History;
        return v;
    }
    const size_t at = text.find('@');
    if (at == std::string::npos) {
        v.reg = registerNumber(text);
        if (v.reg < 0)
            throw std::runtime_error("unknown value '" + text + "'");
        return v;
    }
    const std::string type = text.substr(0, at), where = text.substr(at + 1);
    if (type == "str" || type == "strq" || type == "strz" || type == "stre") {
        v.source = ProbeValue::Source::String;
        // The fourth letter, q, z or e, is handed on to probeString and selects what it returns
        // for an unusable pointer. Plain "str" stores 0, which means no check.
        v.stringCheck = type.size() == 4 ? type[3] : 0;
        v.reg = registerNumber(where);
        if (v.reg < 0)
            throw std::runtime_error("a string is read at a register, not '" + where + "'");
        return v;
    }
    if (type == "u8" || type == "s8")
        v.bytes = 1;
    else if (type == "u16")
        v.bytes = 2;
    else if (type == "u32")
        v.bytes = 4;
    else
        throw std::runtime_error("unknown value type '" + type + "'");
    // The string types have returned already, so of the types that get here only s8 starts with an
    // s.
    v.isSigned = type[0] == 's';
    if (!where.empty() && where[0] == '[') {
        size_t pos = 0;
        v.source = ProbeValue::Source::Pointed;
        // The brackets give the address of a record and the part after them a field in it.
        // "u16@[0x100000]+8" reads the word at 0x100000 and then two bytes at 8 past the address
        // it holds.
        v.pointer = parsePointer(where, pos);
        if (pos < where.size()) {
            if (where[pos] != '+')
                throw std::runtime_error("expected '+' after ']' in '" + where + "'");
            v.address = number(where.substr(pos + 1), "field offset");
        }
        return v;
    }
    const size_t plus = where.find('+');
    // A register name is tried before a number. "u32@a0+16" gives register 4 with offset 16;
    // without a '+' the whole text is looked up and the offset is 0.
    const int reg = registerNumber(where.substr(0, plus));
    if (reg >= 0) {
        v.source = ProbeValue::Source::Field;
        v.reg = reg;
        v.address = plus == std::string::npos ? 0 : number(where.substr(plus + 1), "field offset");
        return v;
    }
    v.source = ProbeValue::Source::Fixed;
    // The whole of `where` has to be one number here, so a sum such as 0x100000+4 is refused.
    v.address = number(where, "address");
    if (v.address > kRdramBytes - v.bytes)
        throw std::runtime_error("address '" + where + "' lies outside RDRAM");
    return v;
}

// Splits the text at the operator, with a value on the left and a constant on the right. "<=" is
// not supported: it splits at '<', and number() then refuses "=5".
ProbeCondition parseCondition(const std::string& text) {
    for (const char* op : {"==", "!=", "<", ">"}) {
        const size_t p = text.find(op);
        if (p != std::string::npos) {
            ProbeCondition c;
            c.value = parseValue(text.substr(0, p));
            // The emitted comparison needs a number, while these two sources stand for text.
            if (c.value.source == ProbeValue::Source::String || c.value.source == ProbeValue::Source::History)
                throw std::runtime_error("a condition compares a number");
            c.op = op;
            c.constant = number(text.substr(p + std::string(op).size()), "constant");
            return c;
        }
    }
    throw std::runtime_error("a condition needs ==, !=, < or >");
}

// Reads a comma-separated list: "1-5,10,*100" means passes 1 to 5, pass 10 and each hundredth
// pass. Passes count from 1. The items are added to what the probe already has, so a repeated
// when= widens the schedule.
void parseSchedule(const std::string& text, DebugProbe& p) {
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (!item.empty() && item[0] == '*') {
            const uint32_t m = number(item.substr(1), "multiple");
            // The multiple becomes the right side of a % in the generated code, where 0 would be a
            // division by zero.
            if (m == 0)
                throw std::runtime_error("every 0th pass");
            p.passMultiples.push_back(m);
        } else if (const size_t dash = item.find('-'); dash != std::string::npos) {
            p.passRanges.push_back(
                {number(item.substr(0, dash), "pass"), number(item.substr(dash + 1), "pass")});
        } else {
            const uint32_t n = number(item, "pass");
            // A single pass is kept as a range with equal ends, so emitProbes has one form to
            // write.
            p.passRanges.push_back({n, n});
        }
    }
}

// The conversions of a printf format, as the cast each argument needs; only what the probes use.
std::vector<std::string> conversions(const std::string& format) {
    std::vector<std::string> casts;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        // "%%" prints a percent sign and takes no argument, so it adds no entry.
        if (++i < format.size() && format[i] == '%')
            continue;
        // Skips flags, width and precision. A '*' is not in the set and ends in the unsupported
        // case, because it would use up an argument of its own.
        while (i < format.size() && std::string("-+ #0123456789.").find(format[i]) != std::string::npos)
            ++i;
        bool wide = false;
        if (format.compare(i, 2, "ll") == 0)
            wide = true, i += 2;
        if (i >= format.size())
            throw std::runtime_error("format ends inside a conversion");
        switch (format[i]) {
            case 'u':
            case 'x':
            case 'X':
                // The values are 64-bit in the generated code, while printf expects exactly the
                // type its conversion names. Without ll, just the low 32 bits are printed.
                casts.push_back(wide ? "static_cast<unsigned long long>" : "static_cast<unsigned>");
                break;
            case 'd':
            case 'i':
                casts.push_back(wide ? "static_cast<long long>" : "static_cast<int>");
                break;
            case 's':
                if (wide)
                    throw std::runtime_error("%lls");
                // The empty cast marks a text argument; parseLine and emitProbes recognise %s by
                // it.
                casts.push_back("");
                break;
            default:
                throw std::runtime_error(std::string("unsupported conversion %") + format[i]);
        }
    }
    return casts;
}

// The format text between quotes may hold printable characters and the escapes \n \" \\ only, so
// that it is a valid C++ literal as written.
std::string readFormat(const std::string& line, size_t& pos) {
    const size_t open = line.find('"', pos);
    if (open == std::string::npos)
        throw std::runtime_error("expected a quoted format");
    std::string format;
    size_t i = open + 1;
    for (; i < line.size() && line[i] != '"'; ++i) {
        const char c = line[i];
        if (c == '\\') {
            // The backslash and its partner are copied together and skipped together, so an
            // escaped quote does not end the format.
            if (i + 1 >= line.size() || std::string("n\"\\").find(line[i + 1]) == std::string::npos)
                throw std::runtime_error("only \\n, \\\" and \\\\ may be escaped");
            format += line.substr(i++, 2);
        } else if (c < 0x20 || c > 0x7E) {
            throw std::runtime_error("the format holds a control character");
        } else {
            format += c;
        }
    }
    if (i >= line.size())
        throw std::runtime_error("unterminated format");
    // The values of the probe begin after the closing quote, and parseLine continues from this
    // position.
    pos = i + 1;
    return format;
}

// Parses "function point kind options "format" values" and checks that the parts agree, so that
// emitProbes can index its lists without further tests. The text before the quote is split at
// white space, which is why an option cannot contain a space.
DebugProbe parseLine(const std::string& line) {
    DebugProbe p;
    const size_t quote = line.find('"');
    std::istringstream head(line.substr(0, quote == std::string::npos ? line.size() : quote));
    std::string function, point, kind, option;
    if (!(head >> function >> point >> kind))
        throw std::runtime_error("expected a function, a point and a kind");
    p.function = number(function, "function address");
    p.point = point == "entry" ? p.function : number(point, "probe point");
    // Combining the two addresses with | tests both at once, as a low bit set in either shows in
    // the result. MIPS instructions are four bytes long.
    if ((p.function | p.point) & 3)
        throw std::runtime_error("addresses are word-aligned");
    static const std::map<std::string, DebugProbe::Kind> kKinds = {{"call", DebugProbe::Kind::Call},
                                                                   {"string", DebugProbe::Kind::String},
                                                                   {"sampled", DebugProbe::Kind::Sampled},
                                                                   {"change", DebugProbe::Kind::Change},
                                                                   {"dump", DebugProbe::Kind::Dump}};
    const auto k = kKinds.find(kind);
    if (k == kKinds.end())
        throw std::runtime_error("unknown kind '" + kind + "'");
    p.kind = k->second;
    while (head >> option) {
        // Splits at the first '=' only, so "if=v0==3" gives the name "if" and the value "v0==3".
        const size_t eq = option.find('=');
        const std::string name = option.substr(0, eq),
                          value = eq == std::string::npos ? "" : option.substr(eq + 1);
        if (name == "when")
            parseSchedule(value, p);
        else if (name == "limit")
            p.limit = number(value, "limit");
        else if (name == "after")
            p.after = number(value, "after");
        else if (name == "every")
            p.every = number(value, "every");
        else if (name == "watch")
            p.watch = number(value, "watch");
        else if (name == "if")
            p.conditions.push_back(parseCondition(value));
        else
            throw std::runtime_error("unknown option '" + option + "'");
    }
    if (p.every == 0)
        throw std::runtime_error("every=0");
    size_t pos = 0;
    p.format = readFormat(line, pos);
    std::istringstream rest(line.substr(pos));
    std::string value;
    while (rest >> value)
        p.values.push_back(parseValue(value));

    const bool scheduled = p.kind == DebugProbe::Kind::Call || p.kind == DebugProbe::Kind::String ||
                           p.kind == DebugProbe::Kind::Sampled;
    // Without a schedule emitProbes would write an empty pair of parentheses as the condition, and
    // the generated code would not compile.
    if (scheduled && p.passRanges.empty() && p.passMultiples.empty())
        throw std::runtime_error("this kind needs when=");
    // The arguments the format takes: the counter (not for strings), then values.
    const std::vector<std::string> casts = conversions(p.format);
    const size_t counter = p.kind == DebugProbe::Kind::String ? 0 : 1;
    // A dump may list more values than its format takes, and the rest are the words it compares.
    // With "%u %x" and five values, one conversion goes to the counter, one to the first value,
    // and four words remain.
    const size_t formatValues =
        p.kind == DebugProbe::Kind::Dump ? casts.size() - std::min<size_t>(casts.size(), 1) : p.values.size();
    // The second test catches a dump whose format asks for more values than the line lists.
    if (casts.size() != counter + formatValues || formatValues > p.values.size())
        throw std::runtime_error("the format's conversions do not match the counter and values");
    // The check above has made sure that casts has an entry for the counter, so index 0 exists.
    if (counter && casts[0].empty())
        throw std::runtime_error("the counter is a number");
    for (size_t i = 0; i < p.values.size(); ++i) {
        const bool text = p.values[i].source == ProbeValue::Source::String ||
                          p.values[i].source == ProbeValue::Source::History;
        // Both kinds keep their values in an array of 64-bit numbers to find changes, and a text
        // has no place in it.
        if (text && (p.kind == DebugProbe::Kind::Change || p.kind == DebugProbe::Kind::Dump))
            throw std::runtime_error("change and dump probes compare numbers, not texts");
        // Texts have to meet %s and numbers a numeric conversion; the shift by `counter` skips the
        // conversion used by the pass number. Extra dump words have no conversion to check.
        if (i < formatValues && text != casts[counter + i].empty())
            throw std::runtime_error("value " + std::to_string(i + 1) + " does not match its conversion");
    }
    // watch= is the number of leading values a change probe compares, so it cannot be larger than
    // the list.
    if (p.watch > p.values.size())
        throw std::runtime_error("watch= exceeds the values");
    return p;
}

// The index of a register among those the probe function receives.
std::string registerArgument(std::vector<int>& registers, int reg) {
    // Returns the place of the register in g and adds it when it is new, so a probe that uses a0
    // twice receives it once. The list grows in order of first use, and the call has to fill g in
    // that same order. Addresses and printed registers use the low 32 bits.
    size_t i = 0;
    while (i < registers.size() && registers[i] != reg)
        ++i;
    if (i == registers.size())
        registers.push_back(reg);
    return "static_cast<uint32_t>(g[" + std::to_string(i) + "])";
}

// Builds the source text that yields a value at run time. Numbers come out as uint64_t
// expressions; a string gives just its address, for emitProbes to wrap in probeString, and the
// history gives nothing because emitProbes writes it itself.
std::string valueExpr(const ProbeValue& v, std::vector<int>& registers) {
    const std::string reg = v.source == ProbeValue::Source::Register ||
                                    v.source == ProbeValue::Source::Field ||
                                    v.source == ProbeValue::Source::String
                                ? registerArgument(registers, v.reg)
                                : "";
    switch (v.source) {
        case ProbeValue::Source::Register:
            return "uint64_t{" + reg + "}";
        case ProbeValue::Source::String:
            return reg;
        case ProbeValue::Source::Pointed:
            return "probePointed(rdram, " + v.pointer + ", " + hex(v.address) + ", " +
                   std::to_string(v.bytes) + ", " + (v.isSigned ? "true" : "false") + ")";
        case ProbeValue::Source::Fixed:
            return "probeRead(rdram, " + hex(v.address) + ", " + std::to_string(v.bytes) + ", " +
                   (v.isSigned ? "true" : "false") + ")";
        case ProbeValue::Source::Field:
            return "probeField(rdram, " + reg + ", " + hex(v.address) + ", " + std::to_string(v.bytes) +
                   ", " + (v.isSigned ? "true" : "false") + ")";
        default:
            return "";
    }
}

} // namespace

// Parses the table line by line, with one probe per line and blank or comment lines skipped. The
// first bad line stops the whole parse.
std::vector<DebugProbe> parseProbeTable(const std::string& text, const std::string& origin) {
    std::vector<DebugProbe> probes;
    std::istringstream lines(text);
    std::string raw;
    for (int number = 1; std::getline(lines, raw); ++number) {
        // A '#' inside the format is text, not a comment.
        size_t hash = raw.find('#'), quote = raw.find('"');
        if (hash != std::string::npos && quote != std::string::npos && hash > quote) {
            const size_t close = raw.rfind('"');
            // The search starts again at the last quote of the line, so in `"pass #%u" v0 # note`
            // the comment begins at the second '#'.
            hash = raw.find('#', close);
        }
        const std::string line = raw.substr(0, hash);
        // Including \r lets blank lines with Windows line ends count as blank.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        try {
            probes.push_back(parseLine(line));
            // The origin is kept for emitProbes, which puts it in its own errors and in a comment
            // above the generated function.
            probes.back().origin = origin + ":" + std::to_string(number);
        } catch (const std::exception& e) {
            throw std::runtime_error(origin + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    return probes;
}

// The path also serves as the origin, so messages point to the file and line.
std::vector<DebugProbe> readProbeTable(const std::string& path) {
    return parseProbeTable(readTextInput(path, "probe table"), path);
}

// Returns the helpers as source text; they are compiled with the generated code and not here. The
// guard allows the text to appear twice in one source file, and the unnamed namespace gives each
// file its own copy.
std::string probeSupportCode() {
    // probeRead masks each byte's address, so a read across the end of RDRAM wraps to its start. A
    // signed byte 0xFE becomes 0xFFFFFFFFFFFFFFFE, and the test for fewer than 8 bytes avoids a
    // shift by 64. probeString copies at most 255 characters into the caller's buffer.
    return R"(#ifndef NXR_PROBE_SUPPORT
#define NXR_PROBE_SUPPORT
#include <cstdio>
#include "nxrRuntime/ee/RecentGuestPcs.h"
namespace {
// Little-endian RDRAM value at an address (wrapping inside RDRAM), sign-extended when asked.
[[maybe_unused]] inline uint64_t probeRead(const uint8_t* rdram, uint32_t address, int bytes, bool isSigned) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t{rdram[(address + i) & 0x1FFFFFFu]} << (8 * i);
    if (isSigned && bytes < 8 && (v >> (8 * bytes - 1)) & 1)
        v |= ~uint64_t{0} << (8 * bytes);
    return v;
}
// A field of the guest record at `base`: 0 when the pointer lies outside RDRAM.
[[maybe_unused]] inline uint64_t probeField(const uint8_t* rdram, uint32_t base, uint32_t offset, int bytes, bool isSigned) {
    return base >= 0x2000000u ? 0 : probeRead(rdram, (base & 0x1FFFFFFu) + offset, bytes, isSigned);
}
// A field of a record whose address was read from guest memory: 0 for a null pointer as well.
[[maybe_unused]] inline uint64_t probePointed(const uint8_t* rdram, uint32_t base, uint32_t offset, int bytes, bool isSigned) {
    return base == 0 ? 0 : probeField(rdram, base, offset, bytes, isSigned);
}
// A guest C string, copied so that a string without its NUL cannot run past RDRAM.
[[maybe_unused]] inline const char* probeString(char (&out)[256], const uint8_t* rdram, uint32_t address, char check) {
    const bool inRange = address >= 0x100001u && address <= 0x1FFFFFFu;
    if ((check == 'q' || check == 'e') && !inRange)
        return check == 'q' ? "?" : "";
    if (check == 'z' && address == 0)
        return "";
    size_t n = 0;
    for (; n + 1 < sizeof out; ++n) {
        const uint32_t a = (address & 0x1FFFFFFu) + static_cast<uint32_t>(n);
        if (a > 0x1FFFFFFu || rdram[a] == 0)
            break;
        out[n] = static_cast<char>(rdram[a]);
    }
    out[n] = 0;
    return out;
}
} // namespace
#endif

)";
}

// Writes the probes of one guest function. `calls` is added to and not cleared, so one map can
// collect the calls of many functions.
std::string emitProbes(const std::vector<const DebugProbe*>& probes, const GuestFunctionInfo& function,
                       std::map<uint32_t, std::vector<ProbeCall>>& calls) {
    std::string out;
    for (size_t index = 0; index < probes.size(); ++index) {
        const DebugProbe& p = *probes[index];
        if (!function.contains(p.point))
            throw std::runtime_error(p.origin + ": the probe point lies outside the function");
        char stem[48];
        // The index keeps the names apart when a function has several probes: the first two at
        // 0x100000 are probe_00100000_0 and probe_00100000_1.
        std::snprintf(stem, sizeof stem, "probe_%08x_%zu", function.start, index);
        const std::string s = stem;
        const std::vector<std::string> casts = conversions(p.format);
        const bool counted = p.kind != DebugProbe::Kind::String;
        std::vector<int> registers;

        std::string statics = "static uint32_t " + s + "_passes = 0;\n";
        // The count goes up before any test, so passes skipped by after= or by a condition are
        // counted too. The first pass is 1, and after=100 silences passes 1 to 100.
        std::string body = "    const uint32_t n = ++" + s + "_passes;\n";
        if (p.after)
            body += "    if (n <= " + hex(p.after) + ") return;\n";
        std::string conds;
        // Each condition brings its own leading "&&", so the text can follow either the schedule
        // or the word true. Its registers are listed in g before those of the values.
        for (const ProbeCondition& c : p.conditions)
            conds += " && " + valueExpr(c.value, registers) + " " + c.op + " " + hex(c.constant);

        // Format arguments: the counter, then the values the format takes.
        auto argumentList = [&](const std::string& valueArray, size_t count) {
            // The text starts with a comma because it is appended right after the format literal.
            // When there is a counter, casts[0] belongs to it and the values start at casts[1].
            std::string args = counted ? ", n" : "";
            for (size_t i = 0; i < count; ++i) {
                const std::string& cast = casts[i + (counted ? 1 : 0)];
                args += ", " + cast + "(" + valueArray + "[" + std::to_string(i) + "])";
            }
            return args;
        };
        const size_t k = p.values.size();
        if (p.kind == DebugProbe::Kind::Change || p.kind == DebugProbe::Kind::Dump) {
            statics += "static uint64_t " + s + "_snapshot[" + std::to_string(k) + "] = {};\n";
            statics += "static uint32_t " + s + "_prints = 0;\n";
            // The snapshot starts as zeros, so values that are all zero would not count as a
            // change. This flag makes the first pass that reaches the comparison print anyway.
            if (p.kind == DebugProbe::Kind::Change)
                statics += "static uint8_t " + s + "_force = 1;\n";
            if (p.kind == DebugProbe::Kind::Dump && p.every > 1)
                body += "    if (n % " + hex(p.every) + " != 0) return;\n";
            if (!conds.empty())
                body += "    if (!(true" + conds + ")) return;\n";
            body += "    const uint64_t v[" + std::to_string(k) + "] = {";
            for (size_t i = 0; i < k; ++i)
                body += (i ? ", " : "") + valueExpr(p.values[i], registers);
            body += "};\n";
            // Compared: a change probe's watched values; a dump's words (not its format's values).
            const size_t firstCompared = p.kind == DebugProbe::Kind::Dump ? casts.size() - 1 : 0;
            // watch=2 on five values compares the first two, yet all five are saved and printed. A
            // watch of 0 compares them all.
            const size_t watched = p.kind == DebugProbe::Kind::Change && p.watch ? p.watch : k;
            body += "    bool changed = " +
                    std::string(p.kind == DebugProbe::Kind::Change ? s + "_force != 0" : "false") +
                    ";\n    for (int i = " + std::to_string(firstCompared) + "; i < " +
                    std::to_string(watched) + "; ++i)\n        changed |= v[i] != " + s +
                    "_snapshot[i];\n    if (!changed) return;\n";
            if (p.kind == DebugProbe::Kind::Change) {
                // The limit is tested before the counter and the snapshot are touched, so limit=3
                // allows three prints.
                if (p.limit)
                    body += "    if (" + s + "_prints >= " + hex(p.limit) + ") return;\n";
                body += "    ++" + s + "_prints;\n    " + s + "_force = 0;\n";
                body += "    for (int i = 0; i < " + std::to_string(k) + "; ++i)\n        " + s +
                        "_snapshot[i] = v[i];\n";
                body += "    std::fprintf(stderr, \"" + p.format + "\"" + argumentList("v", k) + ");\n";
            } else {
                // The change counter counts every change; prints stop at the limit.
                body += "    for (int i = 0; i < " + std::to_string(k) + "; ++i)\n        " + s +
                        "_snapshot[i] = v[i];\n";
                body += "    ++" + s + "_prints;\n";
                if (p.limit)
                    body += "    if (" + s + "_prints >= " + hex(p.limit) + ") return;\n";
                const size_t inFormat = casts.size() - 1;
                body +=
                    "    std::fprintf(stderr, \"" + p.format + "\"" + argumentList("v", inFormat) + ");\n";
                // Words beyond the format are printed in hex after it. The newline below ends a
                // dump's line, while the other kinds take theirs from the format text.
                body += "    for (int i = " + std::to_string(inFormat) + "; i < " + std::to_string(k) +
                        "; ++i)\n        std::fprintf(stderr, \" %x\", static_cast<unsigned>(v[i]));\n";
                body += "    std::fprintf(stderr, \"\\n\");\n";
            }
        } else {
            std::string when;
            // A schedule of "1-3,*100" becomes "(n >= 0x1u && n <= 0x3u) || n % 0x64u == 0".
            for (const auto& [a, b] : p.passRanges)
                when +=
                    std::string(when.empty() ? "" : " || ") + "(n >= " + hex(a) + " && n <= " + hex(b) + ")";
            for (uint32_t m : p.passMultiples)
                when += std::string(when.empty() ? "" : " || ") + "n % " + hex(m) + " == 0";
            // The parentheses around the schedule are needed because the conditions follow with
            // &&, which binds more tightly than ||.
            body += "    if (!(" + when + ")" + conds + ") return;\n";
            std::string args = counted ? ", n" : "";
            for (size_t i = 0; i < k; ++i) {
                const ProbeValue& v = p.values[i];
                const std::string& cast = casts[i + (counted ? 1 : 0)];
                if (v.source == ProbeValue::Source::String) {
                    // Each string has its own buffer, since all of them must stay valid until the
                    // one fprintf call that prints them.
                    body += "    char text" + std::to_string(i) + "[256];\n";
                    args += ", probeString(text" + std::to_string(i) + ", rdram, " + valueExpr(v, registers) +
                            ", " + (v.stringCheck ? std::string("'") + v.stringCheck + "'" : "0") + ")";
                } else if (v.source == ProbeValue::Source::History) {
                    // The temporary string lives until the end of the fprintf statement, so its
                    // c_str() is still valid while it is printed.
                    args += ", nxr::formatRecentGuestPcs().c_str()";
                } else {
                    args += ", " + cast + "(" + valueExpr(v, registers) + ")";
                }
            }
            // The format can be pasted in as it stands, because readFormat has let through just
            // the text that is valid inside a C++ literal.
            body += "    std::fprintf(stderr, \"" + p.format + "\"" + args + ");\n";
        }
        // The attributes prevent warnings for a probe that reads no memory or no register and so
        // leaves a parameter unused.
        out += "// Probe from " + p.origin + "\n" + statics + "[[maybe_unused]] static void " + s +
               "([[maybe_unused]] const uint8_t* rdram, [[maybe_unused]] const uint64_t* g) {\n" + body +
               "}\n";
        // Probes at the same address are kept in the order of the input. The register list goes
        // along so that the caller can build g with matching positions.
        calls[p.point].push_back({s, registers});
    }
    // Without probes the result stays empty; otherwise a blank line separates the probes from the
    // code that follows.
    return out.empty() ? out : out + "\n";
}

} // namespace nxr::gen
