// nxr-generator: translates the functions of an R5900 ELF into C++ GuestFunctions.
//
//   nxr-generator <elf> --out <dir> [--functions <file>] [--no-symbols] [--namespace <ns>]
//                 [--table-base <hex> --table-end <hex>] [--shards <n>] [--functions-per-unit <n>]
//                 [--no-static-registration] [--sdk-names <file>] [--probes <file>]
//                 [--strict]
//
// --sdk-names names the runtime's SDK routines (tools/generator/SdkNames.txt): a function of one of
// those names becomes a forwarder to the host stub in place of its translation. --probes names a
// table of debug probes (tools/generator/DebugProbes.h); probes of functions the ELF lacks are left out.
// Without --table-base/--table-end the table covers the ELF's own code, from its first function to
// the end of its code. --strict fails when an instruction cannot be translated yet or the entry
// point lies outside the code; otherwise those are reported and untranslated code throws when it runs.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "tools/generator/CodeEmitter.h"
#include "tools/generator/ElfImage.h"
#include "tools/generator/FunctionDiscovery.h"

namespace {

using namespace nxr::gen;

[[noreturn]] void usage(const std::string& why) {
    std::cerr
        << "[generator] " << why << "\n"
        << "usage: nxr-generator <elf> --out <dir> [--functions <file>] [--no-symbols] [--namespace <ns>]\n"
           "                     [--table-base <hex> --table-end <hex>] [--shards <n>] [--functions-per-unit "
           "<n>]\n"
           "                     [--no-static-registration] [--sdk-names <file>] [--probes <file>]\n"
           "                     [--strict]\n";
    std::exit(2);
}

uint32_t parseHex(const std::string& text, const char* what) {
    size_t pos = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(text, &pos, 16);
    } catch (const std::exception&) {
        pos = 0;
    }
    if (pos != text.size() || v > 0xFFFFFFFFul || (v & 3))
        usage(std::string("bad ") + what + " '" + text + "'");
    return static_cast<uint32_t>(v);
}

// Writes a file only when its contents change, so that the build recompiles only what changed.
void writeIfChanged(const std::filesystem::path& path, const std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (old == contents)
            return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

int main(int argc, char** argv) {
    std::string elfPath, outDir, namesPath, sdkNamesPath, probesPath;
    DiscoveryOptions discovery;
    EmitOptions emit;
    bool strict = false, haveBase = false, haveEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--out")
            outDir = value();
        else if (arg == "--functions")
            namesPath = value();
        else if (arg == "--no-symbols")
            discovery.ignoreSymbols = true;
        else if (arg == "--namespace")
            emit.cppNamespace = value();
        else if (arg == "--table-base")
            emit.tableBase = parseHex(value(), "table base"), haveBase = true;
        else if (arg == "--table-end")
            emit.tableEnd = parseHex(value(), "table end"), haveEnd = true;
        else if (arg == "--functions-per-unit")
            emit.functionsPerUnit = static_cast<size_t>(std::max(1, std::atoi(value().c_str())));
        else if (arg == "--shards")
            emit.shardCount = static_cast<size_t>(std::max(1, std::atoi(value().c_str())));
        else if (arg == "--no-static-registration")
            emit.registerAtStartup = false;
        else if (arg == "--sdk-names")
            sdkNamesPath = value();
        else if (arg == "--probes")
            probesPath = value();
        else if (arg == "--strict")
            strict = true;
        else if (!arg.empty() && arg[0] != '-' && elfPath.empty())
            elfPath = arg;
        else
            usage("unknown argument '" + arg + "'");
    }
    if (elfPath.empty() || outDir.empty())
        usage("an ELF and --out are required");
    if (haveBase != haveEnd)
        usage("--table-base and --table-end go together");

    try {
        ElfImage image = ElfImage::fromFile(elfPath);
        if (!namesPath.empty())
            discovery.namedFunctions = readFunctionNameFile(namesPath);
        if (!sdkNamesPath.empty())
            emit.sdkNames = SdkNameList::fromFile(sdkNamesPath);
        if (!probesPath.empty())
            emit.probes = readProbeTable(probesPath);
        if (!image.isCode(image.entry())) {
            char entry[16];
            std::snprintf(entry, sizeof entry, "0x%x", image.entry());
            std::cerr << "[generator] " << (strict ? "error: " : "warning: ") << elfPath << ": entry point "
                      << entry << " lies outside every code segment\n";
            if (strict)
                return 1;
        }
        DiscoveredProgram program = discoverFunctions(image, discovery);
        if (program.functions.empty())
            throw std::runtime_error(elfPath + ": no code found");
        if (!haveBase) {
            // The ELF's own code: from its first function (the entry, for a boot executable) to
            // the end of its code.
            emit.tableBase = program.functions.front().start;
            emit.tableEnd = program.codeRanges.back().end;
        }
        if (emit.tableEnd <= emit.tableBase)
            usage("the table end must lie above its base");
        GeneratedProgram generated;
        try {
            generated = generateProgram(program, emit);
        } catch (const OutputLimitError& e) {
            throw std::runtime_error(elfPath + ": " + e.what());
        }

        std::filesystem::create_directories(outDir);
        for (const GeneratedFile& file : generated.files)
            writeIfChanged(std::filesystem::path(outDir) / file.name, file.contents);

        std::map<std::string, size_t> byMnemonic;
        for (const UntranslatedInstruction& u : generated.untranslated)
            ++byMnemonic[u.text.substr(0, u.text.find(' '))];
        std::cerr << "[generator] " << elfPath << ": " << program.functions.size() << " functions, "
                  << generated.registeredAddresses << " table entries, " << generated.forwarders
                  << " forwarders, " << generated.probes << " probes, " << generated.untranslated.size()
                  << " untranslated instructions\n";
        if (generated.addressesOutsideTable) {
            std::cerr << "[generator] " << generated.addressesOutsideTable
                      << " resume addresses lie outside the table bounds and will not be registered\n";
        }
        if (!byMnemonic.empty()) {
            std::cerr << "[generator] cannot translate yet:";
            for (const auto& [mnemonic, count] : byMnemonic)
                std::cerr << " " << mnemonic << " x" << count;
            std::cerr << "\n";
            for (size_t i = 0; i < generated.untranslated.size() && i < 20; ++i) {
                char where[16];
                std::snprintf(where, sizeof where, "0x%x", generated.untranslated[i].address);
                std::cerr << "[generator]   " << where << " " << generated.untranslated[i].text << "\n";
            }
            if (strict)
                return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "[generator] error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
