/*
 * Translates VU assembly text into pairs of 32-bit words, one upper and one lower instruction
 * each. Upper instructions come from a table that gives their form and code, while lower ones are
 * matched by name in a long chain because their operand layouts differ more. assembleVu works in
 * two passes: the first splits lines and gives labels their addresses, the second encodes, so a
 * branch may name a label further down. A pair takes 8 bytes, which label addresses, branch
 * offsets and storage all depend on. Text that cannot be parsed throws.
 */
#include "tools/vuasm/VuAssembler.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace nxr::vuasm {

namespace {

using Labels = std::map<std::string, uint32_t, std::less<>>;

// Being [[noreturn]], it can end a function such as parseField without a return value. Helpers
// hand text down unchanged so that the message quotes the whole instruction and not just the bad
// operand.
[[noreturn]] void fail(std::string_view what, std::string_view text) {
    throw std::invalid_argument(std::string(what) + ": \"" + std::string(text) + "\"");
}

std::string_view trim(std::string_view s) {
    // isspace is undefined for negative values, hence the cast to unsigned char.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

// The pieces are views into the caller's text, which must outlive them. Blank input gives no
// operands, while "vf1, , vf2" keeps the empty one in the middle and counts three.
std::vector<std::string_view> splitOperands(std::string_view s) {
    std::vector<std::string_view> out;
    s = trim(s);
    while (!s.empty()) {
        const size_t comma = s.find(',');
        out.push_back(trim(s.substr(0, comma)));
        if (comma == std::string_view::npos) {
            break;
        }
        s.remove_prefix(comma + 1);
    }
    return out;
}

int64_t parseNumber(std::string_view s, std::string_view text) {
    s = trim(s);
    // strtoll needs a terminated string, which a view does not promise. Base 0 reads "0x10" as 16
    // and "010" as 8. Empty input is tested separately because strtoll would return 0 for it with
    // end at the terminator.
    const std::string copy(s);
    char* end = nullptr;
    const long long value = std::strtoll(copy.c_str(), &end, 0);
    if (copy.empty() || *end != '\0') {
        fail("not a number", text);
    }
    return value;
}

// "vf12" / "vi3": the register number.
uint32_t parseRegister(std::string_view s, std::string_view prefix, uint32_t limit, std::string_view text) {
    s = trim(s);
    if (s.substr(0, prefix.size()) != prefix) {
        fail("expected a register", text);
    }
    // The whole remainder must be a number, so "vf3x" fails here and "vf-1" fails the range test
    // below.
    const int64_t n = parseNumber(s.substr(prefix.size()), text);
    if (n < 0 || n >= limit) {
        fail("register out of range", text);
    }
    return static_cast<uint32_t>(n);
}

// The same numbering serves as the field selector inside instructions and as the shift that builds
// a mask in parseDest.
uint32_t parseField(char c, std::string_view text) {
    switch (c) {
        case 'x':
            return 0;
        case 'y':
            return 1;
        case 'z':
            return 2;
        case 'w':
            return 3;
        default:
            fail("expected a field x, y, z or w", text);
    }
}

// "vf3.y": register and field selector.
std::pair<uint32_t, uint32_t> parseVfField(std::string_view s, std::string_view text) {
    s = trim(s);
    const size_t dot = s.find('.');
    // Exactly one character must follow the dot, which also makes s[dot + 1] valid below.
    if (dot == std::string_view::npos || dot + 2 != s.size()) {
        fail("expected vf<n>.<field>", text);
    }
    return {parseRegister(s.substr(0, dot), "vf", 32, text), parseField(s[dot + 1], text)};
}

// x is the highest of the four bits, so x, y, z, w are 8, 4, 2, 1 and "xyz" gives 14. The bits are
// ORed, so order and repeats make no difference.
uint32_t parseDest(std::string_view s, std::string_view text) {
    uint32_t dest = 0;
    for (char c : s) {
        dest |= 8u >> parseField(c, text);
    }
    return dest;
}

struct Mnemonic {
    std::string name;
    uint32_t dest;
    bool hasDest;
};

// Cuts the mnemonic off the front of rest and leaves the operands there. "ADD.xyz" becomes name
// "add" with dest 14. Operands keep their case, so registers and acc must be written in lower
// case.
Mnemonic splitMnemonic(std::string_view& rest, std::string_view text) {
    rest = trim(rest);
    size_t end = 0;
    while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) {
        ++end;
    }
    std::string word(rest.substr(0, end));
    rest.remove_prefix(end);
    for (char& c : word) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const size_t dot = word.find('.');
    if (dot == std::string::npos) {
        return {word, 0, false};
    }
    return {word.substr(0, dot), parseDest(std::string_view(word).substr(dot + 1), text), true};
}

void expectCount(const std::vector<std::string_view>& ops, size_t n, std::string_view text) {
    if (ops.size() != n) {
        fail("wrong number of operands", text);
    }
}

// The six low bits hold the code and the fd register sits just above them. With dest 14 and code
// 0x28, add.xyz vf1, vf2, vf3 becomes 0x01C31068.
uint32_t upperWord(uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd, uint32_t op) {
    return dest << 21 | ft << 16 | fs << 11 | fd << 6 | op;
}
// There is no fd here: its five bits carry the upper part of the code, and the two low bits go
// beside the marker 0x3C. For abs, code 0x1D gives 7 << 6 | 0x3C | 1 = 0x1FD.
uint32_t upperSpecial(uint32_t dest, uint32_t ft, uint32_t fs, uint32_t code) {
    return dest << 21 | ft << 16 | fs << 11 | (code >> 2) << 6 | 0x3C | (code & 3);
}
// Splits the code as upperSpecial does. The top bit equals opcode 0x40 in the seven-bit field at
// bit 25 that the other lower instructions fill through op. Codes up to 0x7F fit.
uint32_t lowerSpecial(uint32_t dest, uint32_t ft, uint32_t fs, uint32_t code) {
    return 0x80000000u | dest << 21 | ft << 16 | fs << 11 | (code >> 2) << 6 | 0x3C | (code & 3);
}

// form selects the operand order and the word builder. Ft and Bc both take a register as third
// operand, a Bc code already containing the broadcast field; QorI leaves the ft bits zero.
struct UpperEntry {
    enum Form { ToVf, ToAcc, Convert, Clip, Nop } form;
    uint32_t code;
    enum Operand { Ft, Bc, QorI, None } operand;
};

// Built on first use and shared afterwards. ToVf codes go straight into the low six bits while the
// other forms pass through upperSpecial, so two entries may share a number, as mini and nop do
// with 0x2F.
const std::map<std::string, UpperEntry, std::less<>>& upperTable() {
    static const auto table = [] {
        std::map<std::string, UpperEntry, std::less<>> t;
        const char* bcField = "xyzw";
        const std::pair<const char*, uint32_t> bcFamilies[] = {{"add", 0x00},  {"sub", 0x04}, {"madd", 0x08},
                                                               {"msub", 0x0C}, {"max", 0x10}, {"mini", 0x14},
                                                               {"mul", 0x18}};
        for (const auto& [name, base] : bcFamilies) {
            for (uint32_t bc = 0; bc < 4; ++bc) {
                // The broadcast field is the last letter of the name and the two low bits of the
                // code: mulz is 0x18 + 2 = 0x1A, and its accumulator form is mulaz.
                t[std::string(name) + bcField[bc]] = {UpperEntry::ToVf, base + bc, UpperEntry::Bc};
                // max and mini have no accumulator form; as special codes, 0x10 to 0x17 belong to
                // itof and ftoi below.
                if (base != 0x10 && base != 0x14) {
                    std::string a(name);
                    t[a + "a" + bcField[bc]] = {UpperEntry::ToAcc, base + bc, UpperEntry::Bc};
                }
            }
        }
        const std::pair<const char*, uint32_t> broadcast[] = {
            {"mulq", 0x1C}, {"maxi", 0x1D},  {"muli", 0x1E}, {"minii", 0x1F},
            {"addq", 0x20}, {"maddq", 0x21}, {"addi", 0x22}, {"maddi", 0x23},
            {"subq", 0x24}, {"msubq", 0x25}, {"subi", 0x26}, {"msubi", 0x27}};
        for (const auto& [name, code] : broadcast) {
            t[name] = {UpperEntry::ToVf, code, UpperEntry::QorI};
            // As special codes, 0x1D and 0x1F are abs and clip, so maxi and minii get no
            // accumulator form. For the rest the "a" goes before the last letter: maddq becomes
            // maddaq.
            if (code != 0x1D && code != 0x1F) {
                std::string a(name);
                a.insert(a.size() - 1, "a");
                t[a] = {UpperEntry::ToAcc, code, UpperEntry::QorI};
            }
        }
        const std::pair<const char*, uint32_t> full[] = {{"add", 0x28},    {"madd", 0x29}, {"mul", 0x2A},
                                                         {"max", 0x2B},    {"sub", 0x2C},  {"msub", 0x2D},
                                                         {"opmsub", 0x2E}, {"mini", 0x2F}};
        for (const auto& [name, code] : full) {
            t[name] = {UpperEntry::ToVf, code, UpperEntry::Ft};
        }
        const std::pair<const char*, uint32_t> fullAcc[] = {{"adda", 0x28},  {"madda", 0x29},
                                                            {"mula", 0x2A},  {"suba", 0x2C},
                                                            {"msuba", 0x2D}, {"opmula", 0x2E}};
        for (const auto& [name, code] : fullAcc) {
            t[name] = {UpperEntry::ToAcc, code, UpperEntry::Ft};
        }
        const char* scales[] = {"0", "4", "12", "15"};
        for (uint32_t k = 0; k < 4; ++k) {
            t[std::string("itof") + scales[k]] = {UpperEntry::Convert, 0x10 + k, UpperEntry::None};
            t[std::string("ftoi") + scales[k]] = {UpperEntry::Convert, 0x14 + k, UpperEntry::None};
        }
        t["abs"] = {UpperEntry::Convert, 0x1D, UpperEntry::None};
        t["clip"] = {UpperEntry::Clip, 0x1F, UpperEntry::None};
        t["nop"] = {UpperEntry::Nop, 0x2F, UpperEntry::None};
        return t;
    }();
    return table;
}

// Null labels mean a single instruction assembled on its own. The transparent comparator lets find
// take the view without building a string.
std::optional<uint32_t> findLabel(const Labels* labels, std::string_view name) {
    if (labels == nullptr) {
        return std::nullopt;
    }
    const auto it = labels->find(name);
    return it == labels->end() ? std::nullopt : std::optional<uint32_t>(it->second);
}

// pc is the byte address of the pair and matters to branches alone. The helpers index operands in
// written order, and each case below decides which bit position they go to, since that differs
// between instructions.
uint32_t assembleLowerAt(std::string_view text, uint32_t pc, const Labels* labels) {
    std::string_view rest = text;
    const Mnemonic m = splitMnemonic(rest, text);
    const auto ops = splitOperands(rest);
    const uint32_t dest = m.dest;
    auto vf = [&](size_t k) { return parseRegister(ops.at(k), "vf", 32, text); };
    auto vi = [&](size_t k) { return parseRegister(ops.at(k), "vi", 16, text); };
    auto imm = [&](size_t k) { return parseNumber(ops.at(k), text); };
    auto branchOffset = [&](size_t k) -> uint32_t {
        const std::string_view target = trim(ops.at(k));
        const std::optional<uint32_t> label = findLabel(labels, target);
        const int64_t address = label ? int64_t{*label} : parseNumber(target, text);
        // A target that is not a label is an absolute byte address. The offset counts pairs from
        // the one after the branch: from pc 8 to 32 it is (32 - 8 - 8) / 8 = 2, and from 24 back
        // to 0 it is -4, stored as 0x7FC.
        const int64_t offset = (address - int64_t{pc} - 8) / 8;
        if (offset < -1024 || offset > 1023) {
            fail("branch target out of reach", text);
        }
        return static_cast<uint32_t>(offset) & 0x7FF;
    };
    // "imm(viN)", "(viN++)", "(--viN)", "(viN)".
    auto memory = [&](size_t k, int64_t* offset) -> uint32_t {
        std::string_view s = trim(ops.at(k));
        const size_t open = s.find('(');
        if (open == std::string_view::npos || s.back() != ')') {
            fail("expected a memory operand", text);
        }
        if (offset != nullptr) {
            *offset = open == 0 ? 0 : parseNumber(s.substr(0, open), text);
        }
        std::string_view inner = s.substr(open + 1, s.size() - open - 2);
        // The -- and ++ marks have no bits of their own; the mnemonic selects the code, such as
        // lqi or lqd. In "4(vi2)" the parenthesis is at 1 and inner is "vi2".
        if (inner.substr(0, 2) == "--") {
            inner.remove_prefix(2);
        }
        if (inner.size() > 2 && inner.substr(inner.size() - 2) == "++") {
            inner.remove_suffix(2);
        }
        return parseRegister(inner, "vi", 16, text);
    };
    auto imm11 = [&](int64_t v) {
        if (v < -1024 || v > 1023) {
            fail("immediate out of range", text);
        }
        return static_cast<uint32_t>(v) & 0x7FF;
    };
    auto op = [](uint32_t code) { return code << 25; };
    const std::string& n = m.name;

    if (n == "nop") {
        // The same word as a move with an empty dest and vf0 on both sides, which is
        // lowerSpecial(0, 0, 0, 0x30).
        return 0x8000033Cu;
    }
    if (n == "lq" || n == "sq" || n == "ilw" || n == "isw") {
        expectCount(ops, 2, text);
        int64_t offset = 0;
        const uint32_t base = memory(1, &offset);
        const uint32_t reg = n == "lq" || n == "sq" ? vf(0) : vi(0);
        const uint32_t code = n == "lq" ? 0x00 : n == "sq" ? 0x01 : n == "ilw" ? 0x04 : 0x05;
        // LQ and ILW load into ft from (is); SQ stores fs at (it); ISW stores it at (is).
        if (n == "sq") {
            return op(code) | dest << 21 | base << 16 | reg << 11 | imm11(offset);
        }
        return op(code) | dest << 21 | reg << 16 | base << 11 | imm11(offset);
    }
    if (n == "iaddiu" || n == "isubiu") {
        expectCount(ops, 3, text);
        // The constant is unsigned with 15 bits. Its top four bits take the place of dest and the
        // other 11 stay at the bottom: 0x1234 splits into 2 and 0x234. Subtraction has its own
        // opcode.
        const int64_t v = imm(2);
        if (v < 0 || v > 0x7FFF) {
            fail("immediate out of range", text);
        }
        const auto u = static_cast<uint32_t>(v);
        return op(n == "iaddiu" ? 0x08 : 0x09) | ((u >> 11) & 15) << 21 | vi(0) << 16 | vi(1) << 11 |
               (u & 0x7FF);
    }
    const std::map<std::string, uint32_t, std::less<>> clipOps = {
        {"fceq", 0x10}, {"fcset", 0x11}, {"fcand", 0x12}, {"fcor", 0x13}};
    if (const auto it = clipOps.find(n); it != clipOps.end()) {
        expectCount(ops, 1, text);
        return op(it->second) | (static_cast<uint32_t>(imm(0)) & 0xFFFFFF);
    }
    // Bit 11 of the constant moves to bit 21 and the rest stays in the low 11 bits, so 0x801
    // becomes 1 << 21 | 1.
    auto imm12 = [&](int64_t v) {
        const auto u = static_cast<uint32_t>(v) & 0xFFF;
        return ((u >> 11) & 1) << 21 | (u & 0x7FF);
    };
    if (n == "fsset") {
        expectCount(ops, 1, text);
        return op(0x15) | imm12(imm(0));
    }
    if (n == "fseq" || n == "fsand" || n == "fsor") {
        expectCount(ops, 2, text);
        return op(n == "fseq" ? 0x14 : n == "fsand" ? 0x16 : 0x17) | vi(0) << 16 | imm12(imm(1));
    }
    if (n == "fmeq" || n == "fmand" || n == "fmor") {
        expectCount(ops, 2, text);
        return op(n == "fmeq" ? 0x18 : n == "fmand" ? 0x1A : 0x1B) | vi(0) << 16 | vi(1) << 11;
    }
    if (n == "fcget") {
        expectCount(ops, 1, text);
        return op(0x1C) | vi(0) << 16;
    }
    if (n == "b") {
        expectCount(ops, 1, text);
        return op(0x20) | branchOffset(0);
    }
    if (n == "bal") {
        expectCount(ops, 2, text);
        return op(0x21) | vi(0) << 16 | branchOffset(1);
    }
    if (n == "jr") {
        expectCount(ops, 1, text);
        return op(0x24) | vi(0) << 11;
    }
    if (n == "jalr") {
        expectCount(ops, 2, text);
        return op(0x25) | vi(0) << 16 | vi(1) << 11;
    }
    if (n == "ibeq" || n == "ibne") {
        expectCount(ops, 3, text);
        return op(n == "ibeq" ? 0x28 : 0x29) | vi(0) << 16 | vi(1) << 11 | branchOffset(2);
    }
    const std::map<std::string, uint32_t, std::less<>> signBranches = {
        {"ibltz", 0x2C}, {"ibgtz", 0x2D}, {"iblez", 0x2E}, {"ibgez", 0x2F}};
    if (const auto it = signBranches.find(n); it != signBranches.end()) {
        expectCount(ops, 2, text);
        return op(it->second) | vi(0) << 11 | branchOffset(1);
    }
    const std::map<std::string, uint32_t, std::less<>> ialu = {
        {"iadd", 0x30}, {"isub", 0x31}, {"iand", 0x34}, {"ior", 0x35}};
    if (const auto it = ialu.find(n); it != ialu.end()) {
        expectCount(ops, 3, text);
        // Integer arithmetic puts the destination at bit 6, so the written order is reversed in
        // the word: iadd vi1, vi2, vi3 gives 0x80031070.
        return 0x80000000u | vi(2) << 16 | vi(1) << 11 | vi(0) << 6 | it->second;
    }
    if (n == "iaddi") {
        expectCount(ops, 3, text);
        const int64_t v = imm(2);
        if (v < -16 || v > 15) {
            fail("immediate out of range", text);
        }
        // The signed five-bit constant occupies the bits at 6, which moves the destination to bit
        // 16. A constant of -1 is stored as 0x1F.
        return 0x80000000u | vi(0) << 16 | vi(1) << 11 | (static_cast<uint32_t>(v) & 0x1F) << 6 | 0x32;
    }
    if (n == "move" || n == "mr32") {
        expectCount(ops, 2, text);
        return lowerSpecial(dest, vf(0), vf(1), n == "move" ? 0x30 : 0x31);
    }
    if (n == "lqi" || n == "lqd") {
        expectCount(ops, 2, text);
        return lowerSpecial(dest, vf(0), memory(1, nullptr), n == "lqi" ? 0x34 : 0x36);
    }
    if (n == "sqi" || n == "sqd") {
        expectCount(ops, 2, text);
        // Stores swap the two positions of the loads above: the address register goes to ft and
        // the data register to fs.
        return lowerSpecial(dest, memory(1, nullptr), vf(0), n == "sqi" ? 0x35 : 0x37);
    }
    if (n == "div" || n == "rsqrt") {
        expectCount(ops, 3, text);
        // The dest bits hold two field selectors here, fsf in the low pair and ftf in the high
        // pair. For div q, vf0.w, vf2.y they are 1 << 2 | 3 = 7. Operand 0 is counted but has no
        // bits in the word.
        const auto [fs, fsf] = parseVfField(ops[1], text);
        const auto [ft, ftf] = parseVfField(ops[2], text);
        return lowerSpecial(ftf << 2 | fsf, ft, fs, n == "div" ? 0x38 : 0x3A);
    }
    if (n == "sqrt") {
        expectCount(ops, 2, text);
        const auto [ft, ftf] = parseVfField(ops[1], text);
        return lowerSpecial(ftf << 2, ft, 0, 0x39);
    }
    if (n == "waitq") {
        return lowerSpecial(0, 0, 0, 0x3B);
    }
    if (n == "waitp") {
        return lowerSpecial(0, 0, 0, 0x7B);
    }
    if (n == "mtir") {
        expectCount(ops, 2, text);
        const auto [fs, fsf] = parseVfField(ops[1], text);
        // One field is read, so dest holds its selector; mfir below writes a vector and uses a
        // real mask.
        return lowerSpecial(fsf, vi(0), fs, 0x3C);
    }
    if (n == "mfir") {
        expectCount(ops, 2, text);
        return lowerSpecial(dest, vf(0), vi(1), 0x3D);
    }
    if (n == "ilwr" || n == "iswr") {
        expectCount(ops, 2, text);
        return lowerSpecial(dest, vi(0), memory(1, nullptr), n == "ilwr" ? 0x3E : 0x3F);
    }
    if (n == "rnext" || n == "rget" || n == "mfp") {
        expectCount(ops, 2, text);
        return lowerSpecial(dest, vf(0), 0, n == "rnext" ? 0x40 : n == "rget" ? 0x41 : 0x64);
    }
    if (n == "rinit" || n == "rxor") {
        expectCount(ops, 2, text);
        const auto [fs, fsf] = parseVfField(ops[1], text);
        return lowerSpecial(fsf, 0, fs, n == "rinit" ? 0x42 : 0x43);
    }
    if (n == "xtop" || n == "xitop") {
        expectCount(ops, 1, text);
        return lowerSpecial(0, vi(0), 0, n == "xtop" ? 0x68 : 0x69);
    }
    if (n == "xgkick") {
        expectCount(ops, 1, text);
        return lowerSpecial(0, 0, vi(0), 0x6C);
    }
    const std::map<std::string, uint32_t, std::less<>> efuVector = {
        {"esadd", 0x70},   {"ersadd", 0x71},  {"eleng", 0x72}, {"erleng", 0x73},
        {"eatanxy", 0x74}, {"eatanxz", 0x75}, {"esum", 0x76}};
    if (const auto it = efuVector.find(n); it != efuVector.end()) {
        expectCount(ops, 2, text);
        // These take a whole register, so dest stays zero; the scalar group below needs a field
        // and puts its selector there.
        return lowerSpecial(0, 0, vf(1), it->second);
    }
    const std::map<std::string, uint32_t, std::less<>> efuScalar = {
        {"esqrt", 0x78}, {"ersqrt", 0x79}, {"ercpr", 0x7A}, {"esin", 0x7C}, {"eatan", 0x7D}, {"eexp", 0x7E}};
    if (const auto it = efuScalar.find(n); it != efuScalar.end()) {
        expectCount(ops, 2, text);
        const auto [fs, fsf] = parseVfField(ops[1], text);
        return lowerSpecial(fsf, 0, fs, it->second);
    }
    fail("unknown lower instruction", text);
}

} // namespace

uint32_t assembleVuUpper(std::string_view text) {
    std::string_view rest = text;
    const Mnemonic m = splitMnemonic(rest, text);
    const auto ops = splitOperands(rest);
    const auto& table = upperTable();
    const auto found = table.find(m.name);
    if (found == table.end()) {
        fail("unknown upper instruction", text);
    }
    const UpperEntry& e = found->second;
    auto vf = [&](size_t k) { return parseRegister(ops.at(k), "vf", 32, text); };
    switch (e.form) {
        case UpperEntry::Nop:
            return upperSpecial(0, 0, 0, e.code);
        case UpperEntry::Clip:
            expectCount(ops, 2, text);
            // The first operand goes to fs and the second to ft. The mask is fixed at xyz,
            // whatever suffix the mnemonic has.
            return upperSpecial(0xE, vf(1), vf(0), e.code);
        case UpperEntry::Convert:
            expectCount(ops, 2, text);
            // The fd bits are taken by the code, so the destination goes to ft.
            return upperSpecial(m.dest, vf(0), vf(1), e.code);
        case UpperEntry::ToAcc:
            expectCount(ops, 3, text);
            if (trim(ops[0]) != "acc") {
                fail("expected acc", text);
            }
            return upperSpecial(m.dest, e.operand == UpperEntry::QorI ? 0 : vf(2), vf(1), e.code);
        case UpperEntry::ToVf:
            expectCount(ops, 3, text);
            return upperWord(m.dest, e.operand == UpperEntry::QorI ? 0 : vf(2), vf(1), vf(0), e.code);
    }
    fail("unknown upper instruction", text);
}

// With no label table, a branch target must be a number.
uint32_t assembleVuLower(std::string_view text, uint32_t pc) {
    return assembleLowerAt(text, pc, nullptr);
}

std::vector<VuAsmPair> assembleVu(std::string_view text) {
    // The views refer to the caller's buffer, so shrinking text during the first pass does not
    // disturb them.
    struct Line {
        std::string_view upper, lower, source;
        uint32_t bits;
    };
    std::vector<Line> lines;
    Labels labels;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // Without the npos case, newline + 1 would wrap to 0 and the loop would never end on a
        // last line without a newline.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        const std::string_view source = line;
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        if (line.back() == ':') {
            // A label stands alone on its line and takes the address of the next pair, 24 after
            // three pairs. It adds no entry to lines, so addresses do not shift.
            labels[std::string(trim(line.substr(0, line.size() - 1)))] =
                static_cast<uint32_t>(lines.size() * 8);
            continue;
        }
        const size_t bar = line.find('|');
        if (bar == std::string_view::npos) {
            fail("expected \"upper | lower\"", source);
        }
        Line l{trim(line.substr(0, bar)), trim(line.substr(bar + 1)), source, 0};
        const size_t open = l.lower.find('[');
        // The list is written behind the lower instruction but its bits go into the upper word:
        // "nop [em]" sets 0x60000000 there. It is cut off before the lower text is encoded.
        if (open != std::string_view::npos) {
            const size_t close = l.lower.find(']', open);
            if (close == std::string_view::npos) {
                fail("unclosed bit list", source);
            }
            for (char c : l.lower.substr(open + 1, close - open - 1)) {
                switch (std::tolower(static_cast<unsigned char>(c))) {
                    case 'e':
                        l.bits |= 1u << 30;
                        break;
                    case 'm':
                        l.bits |= 1u << 29;
                        break;
                    case 'd':
                        l.bits |= 1u << 28;
                        break;
                    case 't':
                        l.bits |= 1u << 27;
                        break;
                    default:
                        fail("unknown bit", source);
                }
            }
            l.lower = trim(l.lower.substr(0, open));
        }
        lines.push_back(l);
    }
    std::vector<VuAsmPair> pairs;
    for (const Line& l : lines) {
        // Each line yields one pair, so pc agrees with the label addresses from the first pass.
        const auto pc = static_cast<uint32_t>(pairs.size() * 8);
        VuAsmPair pair{};
        pair.upper = assembleVuUpper(l.upper) | l.bits;
        if (l.lower.substr(0, 4) == "loi ") {
            const std::string value(trim(l.lower.substr(4)));
            // Bit 31 marks the lower word as a literal instead of an instruction. Hexadecimal is
            // taken as raw bits and anything else as a float, so "loi 0x3F800000" and "loi 1.0"
            // store the same word.
            pair.upper |= 1u << 31;
            if (value.rfind("0x", 0) == 0) {
                pair.lower = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
            } else {
                pair.lower = std::bit_cast<uint32_t>(std::stof(value));
            }
        } else {
            pair.lower = assembleLowerAt(l.lower, pc, &labels);
        }
        pairs.push_back(pair);
    }
    return pairs;
}

// The lower word comes first in memory and the upper word 4 bytes after it, both in host byte
// order. The caller must provide 8 bytes per pair from offset on; memcpy needs no alignment of
// micro.
void storeVuProgram(const std::vector<VuAsmPair>& pairs, uint8_t* micro, uint32_t offset) {
    for (const VuAsmPair& pair : pairs) {
        std::memcpy(micro + offset, &pair.lower, 4);
        std::memcpy(micro + offset + 4, &pair.upper, 4);
        offset += 8;
    }
}

} // namespace nxr::vuasm
