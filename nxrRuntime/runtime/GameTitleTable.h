#pragma once

// Built-in map from a console disc serial ("SLUS-20062") to a display title, used only to name
// the window after a boot file that is not the game's own.

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nxr {

struct GameTitleRow {
    const char* key;
    const char* title;
};

// The built-in rows, in their fixed order.
std::span<const GameTitleRow> builtInGameTitleRows();

class GameTitleTable {
public:
    // Rows are taken in order; a key already present keeps the title of its first row.
    explicit GameTitleTable(std::span<const GameTitleRow> rows);

    // Exact, case-sensitive match on the whole key; null on a miss. The title lives as long as
    // the table.
    const char* find(std::string_view key) const;

    std::size_t size() const { return titles_.size(); }

private:
    std::unordered_map<std::string_view, std::string_view> titles_;
};

// Looks the key up in the built-in table.
const char* lookupGameTitle(std::string_view key);

} // namespace nxr
