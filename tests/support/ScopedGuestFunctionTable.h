#pragma once

#include "nxrRuntime/ee/GuestFunctionTable.h"

namespace nxr::test {

// Installs a test's own guest function table for the scope and puts back the one it replaced.
class ScopedGuestFunctionTable {
public:
    explicit ScopedGuestFunctionTable(const GuestFunctionTable& table)
        : previous_(installGuestFunctionTable(table)) {}
    ~ScopedGuestFunctionTable() { installGuestFunctionTable(previous_); }
    ScopedGuestFunctionTable(const ScopedGuestFunctionTable&) = delete;
    ScopedGuestFunctionTable& operator=(const ScopedGuestFunctionTable&) = delete;

private:
    GuestFunctionTable previous_;
};

} // namespace nxr::test
