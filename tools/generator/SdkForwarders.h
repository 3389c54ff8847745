#pragma once

// Guest functions that stand for SDK routines the runtime answers on the host: they are not
// translated; each becomes a forwarder (pc = ra, then a tail call of the host stub).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/generator/FunctionDiscovery.h"

namespace nxr::gen {

enum class SdkNameState {
    Implemented, // the host stub `nameSpace::name` does the work
    ReportOnly,  // the host stub `nameSpace::name` only reports itself as unimplemented
    Missing,     // an SDK name without a host function yet: the forwarder reports it by name
};

struct SdkNameRecord {
    std::string name;
    std::string nameSpace; // "ps2_syscalls" or "ps2_stubs"
    SdkNameState state = SdkNameState::Implemented;
};

// The runtime's catalogue of SDK names as the generator reads it: lines "name namespace state",
// state one of implemented, report, missing; '#' starts a comment. Kernel-call names come first
// in lookup, as in the runtime's resolver.
class SdkNameList {
public:
    static SdkNameList fromFile(const std::string& path);
    static SdkNameList parse(const std::string& text, const std::string& origin);

    // The record a guest function name stands for: exact, else with its one leading "_" dropped
    // (when it has one) or one "_" added (when it has none); case-sensitive.
    std::optional<SdkNameRecord> find(const std::string& guestName) const;

    const std::vector<SdkNameRecord>& records() const { return records_; }
    bool empty() const { return records_.empty(); }

private:
    std::vector<SdkNameRecord> records_;
};

std::string sdkNameStateText(SdkNameState state);

// A forwarder's C++ definition (named like the translated function would be).
std::string emitForwarder(const GuestFunctionInfo& function, const SdkNameRecord& target);

// Declarations of the host functions that a unit's forwarders call, placed outside any namespace.
std::string forwarderDeclarations(const std::vector<SdkNameRecord>& targets);

} // namespace nxr::gen
