#pragma once

// The catalogue of SDK function names the runtime answers, and the resolver from a name to its host
// handler. Translated code never looks names up (it calls forwarders, and kernel calls go by
// number); the resolver serves game overrides, the generator and tests.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ps2_stubs {

struct SdkNameEntry {
    std::string_view name;
    // Null while the host function of this SDK name is not built yet.
    nxr::GuestFunction handler = nullptr;
    // The name's stub only reports itself (an unimplemented stub).
    bool reportsOnly = false;
};

// The kernel-call handlers of ps2_syscalls (121 names) and the library stubs of ps2_stubs (551).
std::span<const SdkNameEntry> syscallNameTable();
std::span<const SdkNameEntry> stubNameTable();

// The table's own spelling of a name: exact, else with its one leading "_" dropped (when it has
// one) or with one "_" added (when it has none). Empty when the table has no such entry.
std::string_view canonicalSyscallName(std::string_view name);
std::string_view canonicalStubName(std::string_view name);

// Handlers that areas above the stubs (which the catalogue cannot include) supply for entries the
// tables list without one, matched by exact name. Installed on the main thread before any lookup;
// installing the same table again changes nothing.
void installAreaHandlers(std::span<const SdkNameEntry> handlers);

// The handler of a name, kernel calls first. Empty for unknown names and names without a handler.
std::optional<nxr::GuestFunction> resolveStubHandler(std::string_view name);

// Installs the named handler at a guest address of the function table. False, with a
// "[game_overrides] unresolved handler" line, when the name resolves to nothing; false as well when
// the table does not cover the address.
bool bindGuestHandlerByName(nxr::PS2Runtime& runtime, uint32_t address, std::string_view name);

// The plain question the generator asks about a guest function's name.
enum class SdkNameKind {
    NotAnSdkName,
    Implemented,           // handler set; the C++ function is `nameSpace::name`
    WithoutImplementation, // an SDK name whose host function is not built yet
};
struct SdkNameQuery {
    SdkNameKind kind = SdkNameKind::NotAnSdkName;
    std::string_view name;      // canonical spelling
    std::string_view nameSpace; // "ps2_syscalls" or "ps2_stubs"
    nxr::GuestFunction handler = nullptr;
    bool reportsOnly = false;
};
SdkNameQuery querySdkName(std::string_view name);

} // namespace ps2_stubs
