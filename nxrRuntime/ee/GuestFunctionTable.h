#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nxrRuntime/ee/GuestFunction.h"

namespace nxr {

// Dense map from guest code address to host function: one slot per 4-byte address in [base, end),
// slot = (address - base) / 4. A slot holds the host function that has that address as an entry or
// resume point; every other slot is null. The generated code owns the slots and supplies the bounds
// (so a test program's table works as well as the game's); the runtime reads the installed table.
class GuestFunctionTable {
public:
    constexpr GuestFunctionTable() = default;
    constexpr GuestFunctionTable(uint32_t base, uint32_t end, uint32_t slotCount, GuestFunction* slots)
        : base_(base), end_(end), slotCount_(slotCount), slots_(slots), firstAddress_(base + (0u - base) % 4),
          limit_(firstAddress_ < base ? 0 : slotLimit(firstAddress_, end, slotCount)) {}

    constexpr uint32_t base() const { return base_; }
    constexpr uint32_t end() const { return end_; }
    constexpr uint32_t slotCount() const { return slotCount_; }

    // True when the address has a slot: a multiple of 4, a non-empty table, base <= address < end
    // and the index below the slot count (the bounds are separate values). One comparison: the
    // addresses that are multiples of 4 and not below the base are those from the base rounded up,
    // with the same index, and the rotation takes a misaligned or a lower address above every limit.
    bool covers(uint32_t address) const { return std::rotr(address - firstAddress_, 2) < limit_; }

    // The slot's function, or null when the address has no slot or an empty one.
    GuestFunction find(uint32_t address) const {
        return covers(address) ? slots_[(address - firstAddress_) >> 2] : nullptr;
    }

    // Replaces the slot's function (also with null). False, and nothing written, without a slot.
    bool store(uint32_t address, GuestFunction function) const {
        if (!covers(address)) {
            return false;
        }
        slots_[(address - firstAddress_) >> 2] = function;
        return true;
    }

private:
    uint32_t base_ = 0;
    uint32_t end_ = 0;
    uint32_t slotCount_ = 0;
    GuestFunction* slots_ = nullptr;
    uint32_t firstAddress_ = 0; // the first multiple of 4 from the base
    uint32_t limit_ = 0;        // the number of slots from there that the end and the count allow

    static constexpr uint32_t slotLimit(uint32_t first, uint32_t end, uint32_t slotCount) {
        if (end <= first)
            return 0;
        const uint32_t toEnd = (end - first - 1) / 4 + 1;
        return toEnd < slotCount ? toEnd : slotCount;
    }
};

// Zero-initialised slot storage for the bounds [Base, End). Declare it constinit at namespace scope so
// the slots live in static storage and are null before any initialiser runs.
template <uint32_t Base, uint32_t End>
struct GuestFunctionTableStorage {
    static_assert(Base % 4 == 0 && End % 4 == 0 && End > Base, "table bounds must be 4-aligned, end > base");
    static constexpr uint32_t kBase = Base;
    static constexpr uint32_t kEnd = End;
    static constexpr uint32_t kSlotCount = (End - Base) / 4;

    GuestFunction slots[kSlotCount] = {};

    constexpr GuestFunctionTable table() { return GuestFunctionTable(kBase, kEnd, kSlotCount, slots); }
};

// The process's table: empty (slot count 0, every address missing) until one is installed.
inline constinit GuestFunctionTable installedGuestFunctionTable{};

inline const GuestFunctionTable& activeGuestFunctionTable() {
    return installedGuestFunctionTable;
}

// Makes `table` the process's table and returns the one it replaces. Done before the game thread
// starts (static initialisation, tests); the table itself takes no lock.
GuestFunctionTable installGuestFunctionTable(const GuestFunctionTable& table);

// The resume addresses of one translated function, as the generated registration routine lists
// them: the entry, then either every word from the entry up to `end` (exclusive), or, with `end`
// 0, `count` further addresses whose word offsets from the entry follow in order in the routine's
// array of offsets.
struct GuestFunctionResumes {
    GuestFunction function;
    uint32_t entry;
    uint32_t end;
    uint32_t count;
};

// The generated registration routine: installs the table and stores every resume address of every
// function into it. Run it from a static initialiser of the translation unit that defines the
// storage, for example
//
//   constinit nxr::GuestFunctionTableStorage<0x100008u, 0x685F64u> guestTable;
//   const nxr::GuestFunctionResumes kFunctions[] = {{&guest_00100008, 0x100008u, 0, 2}, ...};
//   const uint32_t kOffsets[] = {4, 9, ...};
//   const size_t guestTableSkipped = nxr::registerGuestFunctionTable(guestTable.table(), kFunctions,
//                                                                    kOffsets);
//
// Returns the number of addresses without a slot, which are skipped (one "[function-table]" line
// says so).
size_t registerGuestFunctionTable(const GuestFunctionTable& table,
                                  std::span<const GuestFunctionResumes> functions,
                                  std::span<const uint32_t> offsets);

} // namespace nxr
