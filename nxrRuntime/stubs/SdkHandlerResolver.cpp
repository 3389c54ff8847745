// Name to handler: canonical spelling in the kernel-call table first, then in the stub table.

#include "nxrRuntime/stubs/SdkNameCatalogue.h"
#include "nxrRuntime/stubs/StubHost.h"
#include "nxrRuntime/stubs/StubLog.h"

#include <string>

namespace ps2_stubs {
namespace {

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
    if (name.empty()) {
        return nullptr;
    }
    if (const SdkNameEntry* exact = findExact(table, name)) {
        return exact;
    }
    if (name.front() == '_') {
        return findExact(table, name.substr(1));
    }
    for (const SdkNameEntry& entry : table) {
        if (entry.name.size() == name.size() + 1 && entry.name.front() == '_' &&
            entry.name.substr(1) == name) {
            return &entry;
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
    if (entry == nullptr) {
        return {};
    }
    return {entry->handler != nullptr ? SdkNameKind::Implemented : SdkNameKind::WithoutImplementation,
            entry->name, nameSpace, entry->handler, entry->reportsOnly};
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
    return host != nullptr && host->registerGuestFunction(address, *handler);
}

} // namespace ps2_stubs
