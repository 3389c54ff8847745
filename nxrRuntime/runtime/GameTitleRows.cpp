#include "nxrRuntime/runtime/GameTitleTable.h"

#include <iterator>

namespace nxr {
namespace {

// Serials of other products' discs, in dash form as made from their boot file names.
constexpr GameTitleRow kRows[] = {
    {"SLUS-20062", "Grand Theft Auto III (USA)"},
    {"SLUS-20552", "Grand Theft Auto: Vice City (USA)"},
    {"SLUS-20946", "Grand Theft Auto: San Andreas (USA)"},
    {"SCUS-97113", "ICO (USA)"},
    {"SCUS-97472", "Shadow of the Colossus (USA)"},
};

} // namespace

std::span<const GameTitleRow> builtInGameTitleRows() {
    return {kRows, std::size(kRows)};
}

} // namespace nxr
