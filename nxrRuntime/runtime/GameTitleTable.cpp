#include "nxrRuntime/runtime/GameTitleTable.h"

namespace nxr {

GameTitleTable::GameTitleTable(std::span<const GameTitleRow> rows) {
    titles_.reserve(rows.size());
    for (const GameTitleRow& row : rows) {
        titles_.try_emplace(row.key, row.title);
    }
}

const char* GameTitleTable::find(std::string_view key) const {
    const auto it = titles_.find(key);
    return it == titles_.end() ? nullptr : it->second.data();
}

namespace {

// Built during static initialisation; the rows it points at are constant data.
const GameTitleTable builtInTable(builtInGameTitleRows());

} // namespace

const char* lookupGameTitle(std::string_view key) {
    return builtInTable.find(key);
}

} // namespace nxr
