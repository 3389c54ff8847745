#include "nxrRuntime/ee/GuestFunctionTable.h"

#include <cstdio>

namespace nxr {

GuestFunctionTable installGuestFunctionTable(const GuestFunctionTable& table) {
    const GuestFunctionTable previous = installedGuestFunctionTable;
    installedGuestFunctionTable = table;
    return previous;
}

size_t registerGuestFunctionTable(const GuestFunctionTable& table,
                                  std::span<const GuestFunctionEntry> entries) {
    installGuestFunctionTable(table);
    size_t skipped = 0;
    for (const GuestFunctionEntry& entry : entries) {
        if (!table.store(entry.address, entry.function)) {
            ++skipped;
        }
    }
    if (skipped != 0) {
        std::fprintf(stderr,
                     "[function-table] registration skipped %zu entries outside generated dense table "
                     "[0x%x, 0x%x)\n",
                     skipped, table.base(), table.end());
        std::fflush(stderr);
    }
    return skipped;
}

} // namespace nxr
