/*
 * Turns the text catalogue of SDK names into records, matches guest function names against them,
 * and writes the C++ for the functions that match. Parsing checks each name and namespace before
 * storing it, because both are later pasted unescaped into generated source. A record found for a
 * guest function then drives two outputs that must agree: the forwarder's definition and the
 * declaration of the host function it calls. A bad catalogue line throws, so no partial list is
 * returned.
 */
#include "tools/generator/SdkForwarders.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tools/generator/CodeEmitter.h"
#include "tools/generator/InputFile.h"

namespace nxr::gen {
namespace {

// Names end up in generated C++ as identifiers and string literals.
bool isIdentifier(const std::string& s) {
    // The empty test comes first so that s[0] exists; the casts matter because isalpha and isalnum
    // are undefined for negative char values.
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    }
    return true;
}

const SdkNameRecord* findExact(const std::vector<SdkNameRecord>& records, const std::string& nameSpace,
                               const std::string& name) {
    for (const SdkNameRecord& r : records) {
        if (r.nameSpace == nameSpace && r.name == name)
            return &r;
    }
    return nullptr;
}

// Changes at most one underscore: "__Foo" also tries "_Foo" but not "Foo". The result points into
// records, so it is valid only while that vector is unchanged.
const SdkNameRecord* findCanonical(const std::vector<SdkNameRecord>& records, const std::string& nameSpace,
                                   const std::string& name) {
    if (name.empty())
        return nullptr;
    if (const SdkNameRecord* exact = findExact(records, nameSpace, name))
        return exact;
    if (name.front() == '_')
        return findExact(records, nameSpace, name.substr(1));
    return findExact(records, nameSpace, "_" + name);
}

} // namespace

std::string sdkNameStateText(SdkNameState state) {
    switch (state) {
        case SdkNameState::Implemented:
            return "implemented";
        case SdkNameState::ReportOnly:
            return "report";
        case SdkNameState::Missing:
            return "missing";
    }
    return "missing";
}

SdkNameList SdkNameList::fromFile(const std::string& path) {
    return parse(readTextInput(path, "SDK name list"), path);
}

SdkNameList SdkNameList::parse(const std::string& text, const std::string& origin) {
    static const std::map<std::string, SdkNameState> kStates = {
        {"implemented", SdkNameState::Implemented},
        {"report", SdkNameState::ReportOnly},
        {"missing", SdkNameState::Missing},
    };
    SdkNameList list;
    std::istringstream lines(text);
    std::string raw;
    // Skipped lines are counted too, so the number in an error is the line's real place in the
    // input.
    for (int number = 1; std::getline(lines, raw); ++number) {
        const std::string content = raw.substr(0, raw.find('#'));
        std::istringstream fields(content);
        SdkNameRecord r;
        std::string state, extra;
        if (!(fields >> r.name))
            continue;
        auto bad = [&](const std::string& why) {
            return std::runtime_error(origin + ":" + std::to_string(number) + ": " + why);
        };
        // The read of a fourth field must fail: exactly three are accepted.
        if (!(fields >> r.nameSpace >> state) || (fields >> extra))
            throw bad("expected a name, a namespace and a state");
        if (!isIdentifier(r.name))
            throw bad("'" + r.name + "' is not an identifier");
        if (r.nameSpace != "ps2_syscalls" && r.nameSpace != "ps2_stubs")
            throw bad("unknown namespace '" + r.nameSpace + "'");
        auto it = kStates.find(state);
        if (it == kStates.end())
            throw bad("unknown state '" + state + "'");
        r.state = it->second;
        // Only a repeat within one namespace is an error; the same name may stand in both, and
        // find then returns the ps2_syscalls record.
        if (findExact(list.records_, r.nameSpace, r.name))
            throw bad("'" + r.name + "' is listed twice");
        list.records_.push_back(std::move(r));
    }
    return list;
}

// Both spellings are tried in ps2_syscalls before ps2_stubs, so for "_Foo" a syscall "Foo" wins
// over an exact stub "_Foo".
std::optional<SdkNameRecord> SdkNameList::find(const std::string& guestName) const {
    const SdkNameRecord* r = findCanonical(records_, "ps2_syscalls", guestName);
    if (!r)
        r = findCanonical(records_, "ps2_stubs", guestName);
    if (!r)
        return std::nullopt;
    return *r;
}

std::string emitForwarder(const GuestFunctionInfo& function, const SdkNameRecord& target) {
    const std::string call =
        target.state == SdkNameState::Missing
            ? "::ps2_stubs::reportUnimplementedStub(\"" + target.name + "\", rdram, ctx, runtime)"
            : "::" + target.nameSpace + "::" + target.name + "(rdram, ctx, runtime)";
    char where[16];
    std::snprintf(where, sizeof where, "0x%x", function.start);
    // pc takes the low 32 bits of r31 before the call, so a host function that sets pc itself has
    // the last word.
    return "// " + std::string(where) + " " + function.name + ": forwarded to the host (" +
           sdkNameStateText(target.state) + ").\n" + "void " + guestFunctionName(function.start) +
           "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {\n" +
           "    ctx->pc = static_cast<uint32_t>(ctx->r[31].u64[0]);\n" + "    return " + call + ";\n}\n\n";
}

std::string forwarderDeclarations(const std::vector<SdkNameRecord>& targets) {
    std::set<std::pair<std::string, std::string>> seen;
    std::string out;
    bool reporter = false;
    for (const SdkNameRecord& t : targets) {
        if (t.state == SdkNameState::Missing) {
            reporter = true;
            continue;
        }
        // Several guest names can share a record, as "Foo" and "_Foo" do, so each host function is
        // declared once, in order of first use.
        if (seen.emplace(t.nameSpace, t.name).second) {
            out += "namespace " + t.nameSpace + " {\nvoid " + t.name +
                   "(uint8_t* rdram, nxr::R5900Context* ctx, nxr::PS2Runtime* runtime);\n}\n";
        }
    }
    if (reporter) {
        out += "namespace ps2_stubs {\nvoid reportUnimplementedStub(const char* name, uint8_t* rdram, "
               "nxr::R5900Context* ctx, nxr::PS2Runtime* runtime);\n}\n";
    }
    return out.empty() ? out : out + "\n";
}

} // namespace nxr::gen
