#pragma once

// Scripted presses for repeatable runs without a player: NXR_PAD_SCRIPT, read once, presses pad
// buttons on chosen socket reads of port 0, on top of whatever the host input gives.
//
// Format: entries separated by commas, each "start:buttons" or "start:buttons:count", where start
// and count are decimal read indices (count 0 or 1: one read) and buttons are names joined by "+"
// (select l3 r3 start up right down left l2 r2 l1 r1 triangle circle cross square). An entry that
// cannot be read as written is reported with its number and kept as far as it goes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nxr::pad {

struct PadScriptEntry {
    uint32_t start = 0;
    uint32_t count = 1;
    uint16_t buttons = 0; // masks of the pressed buttons

    bool operator==(const PadScriptEntry&) const = default;
};

struct PadScript {
    std::vector<PadScriptEntry> entries;
};

// The OR of the masks of the "+"-separated names; names that match nothing add nothing.
uint16_t parsePadButtonName(std::string_view text);

// Parses script text; each problem appends one line to `problems` (when given), naming the entry.
PadScript parsePadScript(std::string_view text, std::vector<std::string>* problems = nullptr);
// The script of NXR_PAD_SCRIPT (empty without it); problems go to standard error.
PadScript loadPadScript();
// The process's script, loaded on first use.
const PadScript& padScript();

// Presses the buttons of every entry whose reads hold `readIndex` (in list order); the first 64
// applications of the process are logged.
void applyPadScript(const PadScript& script, uint16_t& buttons, uint32_t readIndex);
void applyPadScript(uint16_t& buttons, uint32_t readIndex);

} // namespace nxr::pad
