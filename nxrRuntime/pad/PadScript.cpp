/*
 * Turns a text of comma-separated entries into timed button presses and applies them to a pad's
 * button word. parsePadScript cuts the text into entries and hands the names to
 * parsePadButtonName, and applyPadScript later tests each entry's window against the read index
 * its caller supplies, so timing follows reads and not the clock. The two-argument applyPadScript
 * works on the script that padScript keeps for the process. Parsing does not fail as a whole: an
 * odd piece costs at most its own entry, and the rest of the text is still used.
 */
#include "nxrRuntime/pad/PadScript.h"

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/pad/PadTypes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace nxr::pad {

namespace {

// Names match exactly: case counts and spaces are not trimmed, so "Up" and " up" find nothing.
constexpr std::pair<std::string_view, uint16_t> kButtonNames[] = {
    {"select", kPadSelect},
    {"l3", kPadL3},
    {"r3", kPadR3},
    {"start", kPadStart},
    {"up", kPadUp},
    {"right", kPadRight},
    {"down", kPadDown},
    {"left", kPadLeft},
    {"l2", kPadL2},
    {"r2", kPadR2},
    {"l1", kPadL1},
    {"r1", kPadR1},
    {"triangle", kPadTriangle},
    {"circle", kPadCircle},
    {"cross", kPadCross},
    {"square", kPadSquare},
};

constexpr uint32_t kLoggedApplications = 64;

std::optional<uint16_t> buttonMask(std::string_view name) {
    for (const auto& [known, mask] : kButtonNames) {
        if (known == name)
            return mask;
    }
    return std::nullopt;
}

// strtoul with base 10, as the script has always read its numbers; `clean` is false when the text
// is not a plain decimal number that fits in 32 bits.
uint32_t readNumber(std::string_view text, bool& clean) {
    // strtoul needs a terminated string, and a view into the middle of the script has no
    // terminator of its own.
    const std::string owned(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(owned.c_str(), &end, 10);
    // strtoul by itself would take " 5" or "+5" whole and without an error; the digit test is what
    // marks them. "12x" stops at the x, so it gives 12 with `clean` false.
    clean = !owned.empty() && end == owned.c_str() + owned.size() && errno == 0 && value <= UINT32_MAX &&
            owned.find_first_not_of("0123456789") == std::string::npos;
    // The low 32 bits are kept: where unsigned long has 64 bits, 4294967297 comes back as 1, with
    // `clean` false.
    return static_cast<uint32_t>(value);
}

class ProblemList {
public:
    ProblemList(std::vector<std::string>* out, size_t entry, std::string_view piece)
        : out_(out), entry_(entry), piece_(piece) {}
    void add(const std::string& what) {
        if (out_)
            out_->push_back("NXR_PAD_SCRIPT entry " + std::to_string(entry_) + " \"" + std::string(piece_) +
                            "\": " + what);
    }

private:
    std::vector<std::string>* out_;
    size_t entry_;
    // A view into the script text, so a ProblemList must not outlive that text; the parser makes a
    // new one for each piece.
    std::string_view piece_;
};

} // namespace

uint16_t parsePadButtonName(std::string_view text) {
    uint16_t buttons = 0;
    size_t from = 0;
    while (true) {
        const size_t plus = text.find('+', from);
        // For the last name `plus` is npos and the length reaches past the end, which substr cuts
        // to the rest of the text. "l1+cross" gives 0x0400 | 0x4000 = 0x4400.
        buttons |= buttonMask(text.substr(from, plus - from)).value_or(0);
        if (plus == std::string_view::npos)
            return buttons;
        from = plus + 1;
    }
}

PadScript parsePadScript(std::string_view text, std::vector<std::string>* problems) {
    PadScript script;
    size_t from = 0;
    // Empty pieces are numbered too, so in "0:up,,5:up" the last piece is entry 3.
    for (size_t entry = 1;; ++entry) {
        const size_t comma = text.find(',', from);
        const std::string_view piece = text.substr(from, comma - from);
        ProblemList report(problems, entry, piece);
        const size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
            // Empty pieces (two commas, a trailing comma) are only separators.
            if (!piece.empty())
                report.add("no ':' after the read index; the entry is skipped");
        } else {
            PadScriptEntry e;
            bool clean = true;
            // An empty index reads as 0, so ":up" is reported and still presses up from read 0.
            e.start = readNumber(piece.substr(0, colon), clean);
            if (!clean)
                report.add("the read index is not a decimal number; it counts as " + std::to_string(e.start));
            const size_t second = piece.find(':', colon + 1);
            const std::string_view names = piece.substr(colon + 1, second - (colon + 1));
            e.buttons = parsePadButtonName(names);
            // The names are walked a second time because parsePadButtonName turns an unknown name
            // into 0 and cannot say which one it was. "5:" has one empty name: it is reported, and
            // the entry stays with no buttons.
            size_t nameFrom = 0;
            while (true) {
                const size_t plus = names.find('+', nameFrom);
                const std::string_view name = names.substr(nameFrom, plus - nameFrom);
                if (!buttonMask(name))
                    report.add("unknown button \"" + std::string(name) + "\" presses nothing");
                if (plus == std::string_view::npos)
                    break;
                nameFrom = plus + 1;
            }
            if (second != std::string_view::npos) {
                // Everything after the second colon is the count, so "0:up:2:3" reads "2:3" as 2
                // and reports it.
                const uint32_t count = readNumber(piece.substr(second + 1), clean);
                if (!clean)
                    report.add("the count is not a decimal number; it counts as " + std::to_string(count));
                e.count = count > 1 ? count : 1;
            }
            script.entries.push_back(e);
        }
        if (comma == std::string_view::npos)
            return script;
        from = comma + 1;
    }
}

PadScript loadPadScript() {
    const std::optional<std::string> text = envString("NXR_PAD_SCRIPT");
    if (!text)
        return {};
    std::vector<std::string> problems;
    PadScript script = parsePadScript(*text, &problems);
    for (const std::string& line : problems)
        std::fprintf(stderr, "[pad2:script] %s\n", line.c_str());
    return script;
}

const PadScript& padScript() {
    // The static is initialised once, even when several threads arrive together, so the problems
    // are printed once and later changes to the environment have no effect.
    static const PadScript script = loadPadScript();
    return script;
}

void applyPadScript(const PadScript& script, uint16_t& buttons, uint32_t readIndex) {
    static uint32_t applications = 0; // the game thread alone reads sockets
    // Start 10 with count 3 holds reads 10, 11 and 12: 12 - 10 = 2 is below 3, 13 - 10 = 3 is not.
    // The test against the start comes first because the unsigned difference would wrap for an
    // earlier read.
    for (const PadScriptEntry& e : script.entries) {
        // Written as a difference so that a window reaching past 2^32 does not wrap to the start.
        if (readIndex < e.start || readIndex - e.start >= e.count)
            continue;
        // A pressed button is a clear bit: 0xFFFF with cross (0x4000) becomes 0xBFFF. Bits are
        // only cleared here, so a script cannot release a button that is already held.
        buttons &= static_cast<uint16_t>(~e.buttons);
        // The limit counts entries, not reads: two entries that overlap on one read use up two,
        // and each line shows the word as it stands after that entry.
        if (applications++ < kLoggedApplications)
            std::fprintf(stderr, "[pad2:script] read=%u buttons=0x%04x\n", readIndex, buttons);
    }
}

void applyPadScript(uint16_t& buttons, uint32_t readIndex) {
    applyPadScript(padScript(), buttons, readIndex);
}

} // namespace nxr::pad
