#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/generator/DebugProbes.h"
#include "tools/generator/FunctionDiscovery.h"
#include "tools/generator/SdkForwarders.h"

namespace nxr::gen {

// Functions with loops of at most this many instructions also get a narrow form (word registers in
// 32-bit locals) besides the wide one.
inline constexpr size_t kDefaultNarrowFunctionLimit = 64;

struct EmitOptions {
    // C++ namespace of the generated functions and of the registration routine.
    std::string cppNamespace = "nxr::translated";
    // Bounds of the dense guest function table, 4-aligned; tableEnd is exclusive.
    uint32_t tableBase = 0;
    uint32_t tableEnd = 0;
    size_t functionsPerUnit = 32;
    // The build compiles this many shard files, each including a run of consecutive units.
    size_t shardCount = 4;
    // Run the registration routine from a static initialiser of the registration unit.
    bool registerAtStartup = true;
    // Functions with loops up to this many instructions get a narrow form as well (see above).
    size_t narrowFunctionLimit = kDefaultNarrowFunctionLimit;
    // Bound of the C++ written for one program; beyond it generation fails (OutputLimitError).
    uint64_t maxOutputBytes = 1ull << 30;
    // Functions whose name is in this list become forwarders to the host (none when empty).
    SdkNameList sdkNames;
    // Debug probes attached to the functions they name (those of other programs are left out).
    std::vector<DebugProbe> probes;
};

// The translation of a program would pass EmitOptions::maxOutputBytes.
class OutputLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An instruction whose translation is not written yet; its code throws when it runs.
struct UntranslatedInstruction {
    uint32_t address;
    std::string text;
};

struct GeneratedFile {
    std::string name;
    std::string contents;
};

struct GeneratedProgram {
    std::vector<GeneratedFile> files;
    std::vector<UntranslatedInstruction> untranslated;
    size_t registeredAddresses = 0;
    size_t addressesOutsideTable = 0;
    size_t forwarders = 0; // functions emitted as forwarders to host stubs
    size_t probes = 0;     // probes attached
};

std::string guestFunctionName(uint32_t entry);

class FloatChainProofs;

// One translated function, with the macros it uses defined before it and removed after it.
// `references` receives the entries of other functions it calls directly.
std::string emitFunction(const DiscoveredProgram& program, const GuestFunctionInfo& function,
                         std::vector<UntranslatedInstruction>& untranslated, std::set<uint32_t>& references,
                         const std::map<uint32_t, std::vector<ProbeCall>>& probeCalls = {},
                         size_t narrowLimit = kDefaultNarrowFunctionLimit,
                         FloatChainProofs* chainProofs = nullptr);

// All files of a translated program: "guest_unit_NNNN.inc" (the units of functionsPerUnit functions),
// "guest_shard_NN.cpp" (what the build compiles) and "guest_registration.cpp".
GeneratedProgram generateProgram(const DiscoveredProgram& program, const EmitOptions& options);

} // namespace nxr::gen
