/*
 * Swaps and fills the process-wide address map; a table is a small descriptor, so the installed
 * copy and the caller's share one slot array.
 */
#include "nxrRuntime/ee/GuestFunctionTable.h"

#include <cstdio>

namespace nxr {

GuestFunctionTable installGuestFunctionTable(const GuestFunctionTable& table) {
    const GuestFunctionTable previous = installedGuestFunctionTable;
    installedGuestFunctionTable = table;
    return previous;
}

size_t registerGuestFunctionTable(const GuestFunctionTable& table,
                                  std::span<const GuestFunctionResumes> functions,
                                  std::span<const uint32_t> offsets) {
    installGuestFunctionTable(table);
    size_t skipped = 0;
    auto store = [&](uint32_t address, GuestFunction function) {
        skipped += !table.store(address, function);
    };
    size_t next = 0; // the first offset of the function at hand
    for (const GuestFunctionResumes& f : functions) {
        store(f.entry, f.function);
        // Entry 0x1000 with end 0x100C fills 0x1000, 0x1004 and 0x1008, and consumes no offsets.
        if (f.end != 0) {
            for (uint32_t a = f.entry + 4; a < f.end; a += 4)
                store(a, f.function);
            continue;
        }
        // The cursor runs on across functions, so records and offsets must share one order. Offset
        // 4 from entry 0x100008 means 0x100018. If the array runs out, the loop ends without
        // adding to the skipped count.
        for (uint32_t i = 0; i < f.count && next < offsets.size(); ++i)
            store(f.entry + 4 * offsets[next++], f.function);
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
