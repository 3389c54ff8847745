// Name to handler: canonical spelling in the kernel-call table first, then in the stub table.

#include "nxrRuntime/stubs/SdkNameCatalogue.h"
#include "nxrRuntime/stubs/StubHost.h"
#include "nxrRuntime/stubs/StubLog.h"

#include <array>
#include <mutex>
#include <string>

namespace ps2_stubs {
namespace {

// Turns an SDK function name into a host handler and, on request, installs that handler at a guest
// address. A lookup searches the kernel-call table, then the stub table, and settles on the
// table's own spelling. An entry without a handler is looked up again, by that spelling, in the
// area tables, which sit in one mutex-guarded registry. resolveStubHandler and
// bindGuestHandlerByName both go through querySdkName, so area tables must be installed before the
// names that depend on them are asked for.
const SdkNameEntry* findExact(std::span<const SdkNameEntry> table, std::string_view name) {
    for (const SdkNameEntry& entry : table) {
        if (entry.name.size() == name.size() && entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// One leading underscore may be dropped or added, nothing more.
const SdkNameEntry* findCanonical(std::span<const SdkNameEntry> table, std::string_view name) {
    // front() below needs at least one character, so an empty name leaves here.
    if (name.empty()) {
        return nullptr;
    }
    // The exact spelling wins, so a table holding both "foo" and "_foo" answers each with its own
    // entry.
    if (const SdkNameEntry* exact = findExact(table, name)) {
        return exact;
    }
    // Only one underscore comes off: "__foo" is tried as "_foo", not as "foo".
    if (name.front() == '_') {
        return findExact(table, name.substr(1));
    }
    for (const SdkNameEntry& entry : table) {
        // The length test comes first and guarantees a non-empty entry before front(); "foo" (3)
        // can only match a name of 4 characters.
        if (entry.name.size() == name.size() + 1 && entry.name.front() == '_' &&
            entry.name.substr(1) == name) {
            return &entry;
        }
    }
    return nullptr;
}

struct AreaHandlerTables {
    std::mutex mutex;
    // Spans do not own their entries, so an installed array must outlive every lookup. Only the
    // first `count` slots are in use.
    std::array<std::span<const SdkNameEntry>, 8> tables{};
    size_t count = 0;
};

AreaHandlerTables& areaHandlerTables() {
    static AreaHandlerTables tables;
    return tables;
}

nxr::GuestFunction areaHandlerFor(std::string_view name) {
    AreaHandlerTables& areas = areaHandlerTables();
    std::lock_guard<std::mutex> lock(areas.mutex);
    for (size_t i = 0; i < areas.count; ++i) {
        // Tables are searched in order of installation and the first match ends the search, even
        // if its handler is null.
        if (const SdkNameEntry* entry = findExact(areas.tables[i], name)) {
            return entry->handler;
        }
    }
    return nullptr;
}

std::string_view spellingOf(const SdkNameEntry* entry) {
    return entry != nullptr ? entry->name : std::string_view();
}

} // namespace

std::string_view canonicalSyscallName(std::string_view name) {
    return spellingOf(findCanonical(syscallNameTable(), name));
}

std::string_view canonicalStubName(std::string_view name) {
    return spellingOf(findCanonical(stubNameTable(), name));
}

SdkNameQuery querySdkName(std::string_view name) {
    const SdkNameEntry* entry = findCanonical(syscallNameTable(), name);
    std::string_view nameSpace = "ps2_syscalls";
    if (entry == nullptr) {
        entry = findCanonical(stubNameTable(), name);
        nameSpace = "ps2_stubs";
    }
    // A name that only an area table lists stops here: area tables fill gaps in the catalogue but
    // add no names.
    if (entry == nullptr) {
        return {};
    }
    const nxr::GuestFunction handler =
        entry->handler != nullptr ? entry->handler : areaHandlerFor(entry->name);
    return {handler != nullptr ? SdkNameKind::Implemented : SdkNameKind::WithoutImplementation, entry->name,
            nameSpace, handler, entry->reportsOnly};
}

void installAreaHandlers(std::span<const SdkNameEntry> handlers) {
    AreaHandlerTables& areas = areaHandlerTables();
    std::lock_guard<std::mutex> lock(areas.mutex);
    for (size_t i = 0; i < areas.count; ++i) {
        // Tables are told apart by the address of their first entry, not by their contents.
        if (areas.tables[i].data() == handlers.data()) {
            return;
        }
    }
    if (areas.count < areas.tables.size()) {
        areas.tables[areas.count++] = handlers;
    }
}

std::optional<nxr::GuestFunction> resolveStubHandler(std::string_view name) {
    const SdkNameQuery query = querySdkName(name);
    if (query.handler == nullptr) {
        return std::nullopt;
    }
    return query.handler;
}

bool bindGuestHandlerByName(nxr::PS2Runtime& runtime, uint32_t address, std::string_view name) {
    const std::optional<nxr::GuestFunction> handler = resolveStubHandler(name);
    if (!handler) {
        std::string line = "[game_overrides] unresolved handler '";
        line += name;
        line += "' for address ";
        line += hex(address);
        writeStubLine(line);
        return false;
    }
    StubHost* host = stubHostOf(&runtime);
    // A resolved name still gives false when the runtime has no host.
    return host != nullptr && host->registerGuestFunction(address, *handler);
}

} // namespace ps2_stubs
