// The generator's list of SDK names against the runtime's catalogue: the list decides which guest
// functions become forwarders, so a name the runtime gains or loses must reach the list too.

#include "nxrRuntime/pad/PadStubs.h"
#include "nxrRuntime/sif/EeSifStubs.h"
#include "nxrRuntime/storage/StorageStubs.h"
#include "nxrRuntime/stubs/SdkNameCatalogue.h"
#include "tools/generator/CodeEmitter.h"
#include "tools/generator/ElfImage.h"
#include "tools/generator/SdkForwarders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace nxr::gen {
namespace {

// Areas above the stubs bind their handlers when the runtime is made; the list sees them all.
std::string stateOf(const ps2_stubs::SdkNameEntry& e) {
    // The binding must come before the query: a handler that is not yet bound would read as null
    // and the entry would be written as missing. It is repeated for each entry, so a caller needs
    // no setup of its own.
    ps2_storage::bindStorageStubs();
    nxr::pad::bindPadStubs();
    nxr::sif::bindSifStubs();
    const ps2_stubs::SdkNameQuery q = ps2_stubs::querySdkName(e.name);
    // The null handler is tested first, so an entry without a handler is "missing" whatever
    // reportsOnly says. The lookup test below keeps the same precedence.
    return q.handler == nullptr ? "missing" : q.reportsOnly ? "report" : "implemented";
}

// The list file as the catalogue would write it.
std::string catalogueAsList() {
    std::string text =
        "# SDK names of the runtime's catalogue: name, namespace, state (implemented, report,\n"
        "# missing). Kept in step with nxrRuntime/stubs/SdkNameTables.cpp by tools_forwarder_tests.\n";
    // Syscalls come first, then stubs, each in table order. The file comparison goes index by
    // index, so the list file must keep this order too.
    for (const auto& e : ps2_stubs::syscallNameTable())
        text += std::string(e.name) + " ps2_syscalls " + stateOf(e) + "\n";
    for (const auto& e : ps2_stubs::stubNameTable())
        text += std::string(e.name) + " ps2_stubs " + stateOf(e) + "\n";
    return text;
}

TEST(SdkNameList, FileMatchesTheRuntimeCatalogue) {
    const SdkNameList list = SdkNameList::fromFile(NXR_SDK_NAMES_FILE);
    // The catalogue's text goes through the same parser as the file, so records are compared and
    // not raw text.
    const SdkNameList expected = SdkNameList::parse(catalogueAsList(), "catalogue");
    bool same = list.records().size() == expected.records().size();
    // Equal sizes are established first, which keeps the index valid for both lists; the loop ends
    // at the first difference.
    for (size_t i = 0; same && i < list.records().size(); ++i) {
        const SdkNameRecord &a = list.records()[i], &b = expected.records()[i];
        same = a.name == b.name && a.nameSpace == b.nameSpace && a.state == b.state;
    }
    if (!same) {
        std::ofstream("SdkNames.txt.expected") << catalogueAsList();
        FAIL() << NXR_SDK_NAMES_FILE << " differs from the runtime's catalogue; the catalogue's form is in "
               << "SdkNames.txt.expected in the test's working folder";
    }
}

// The generator answers every name as the runtime's resolver does.
TEST(SdkNameList, LookupAgreesWithTheRuntimeResolver) {
    // This test queries the runtime directly and not through stateOf, so it has to bind the
    // handlers itself.
    ps2_storage::bindStorageStubs();
    nxr::pad::bindPadStubs();
    nxr::sif::bindSifStubs();
    const SdkNameList list = SdkNameList::fromFile(NXR_SDK_NAMES_FILE);
    const char* names[] = {"FlushCache", "_FlushCache",   "__divdi3",     "___divdi3",     "_divdi3",
                           "divdi3",     "__kernel_cosf", "_kernel_cosf", "sceSifSendCmd", "scecdread",
                           "",           "sceDeci2Open",  "memcpy",       "printf",        "exit",
                           "_exit",      "close",         "main",         "_start",        "guest_00100008"};
    for (const char* name : names) {
        const ps2_stubs::SdkNameQuery q = ps2_stubs::querySdkName(name);
        const std::optional<SdkNameRecord> r = list.find(name);
        ASSERT_EQ(r.has_value(), q.kind != ps2_stubs::SdkNameKind::NotAnSdkName) << name;
        if (!r)
            continue;
        // The record is compared with the resolver's q.name and not with the spelling asked for,
        // because the two may differ: the test below asks for _memcpy and gets the handler memcpy.
        EXPECT_EQ(r->name, q.name) << name;
        EXPECT_EQ(r->nameSpace, q.nameSpace) << name;
        const bool missing = q.kind == ps2_stubs::SdkNameKind::WithoutImplementation;
        EXPECT_EQ(r->state == SdkNameState::Missing, missing) << name;
        EXPECT_EQ(r->state == SdkNameState::ReportOnly, !missing && q.reportsOnly) << name;
    }
}

// Without a symbol table the side file's names choose the forwarders; a forwarder registers its
// entry only, and a name the catalogue lacks is translated.
TEST(SdkNameList, SideFileNamesMakeForwardersOfAStrippedProgram) {
    const ElfImage image = ElfImage::fromFile(TOOLS_FORWARDERS_ELF);
    std::map<std::string, uint32_t> at;
    for (const ElfSymbol& sym : image.symbols())
        at[sym.name] = sym.value;
    // operator[] gives 0 for a symbol the image lacks, which the assertion then catches. The
    // symbols serve only to find these addresses.
    const uint32_t memcpyAt = at["memcpy"], flushAt = at["sceMpegFlush"], mainAt = at["main"];
    ASSERT_TRUE(memcpyAt && flushAt && mainAt);
    DiscoveryOptions discovery;
    // With the symbols ignored, the names parsed from the side text are the ones under test.
    discovery.ignoreSymbols = true;
    char names[128];
    // An address takes at most 8 hex digits, so the three lines need at most 17 + 22 + 14 = 53
    // characters and a terminator, well within the 128 bytes.
    std::snprintf(names, sizeof names, "%x _memcpy\n%x sceMpegFlush\n%x main\n", memcpyAt, flushAt, mainAt);
    discovery.namedFunctions = parseFunctionNames(names, "names");
    EmitOptions emit;
    emit.sdkNames = SdkNameList::fromFile(NXR_SDK_NAMES_FILE);
    const DiscoveredProgram program = discoverFunctions(image, discovery);
    // The table spans from the first function's start to the last code range's end, which relies
    // on both lists being non-empty and in address order.
    emit.tableBase = program.functions.front().start;
    emit.tableEnd = program.codeRanges.back().end;
    const GeneratedProgram out = generateProgram(program, emit);
    // _memcpy and sceMpegFlush are counted; main is not.
    EXPECT_EQ(out.forwarders, 2u);
    std::string units, registration;
    for (const GeneratedFile& f : out.files)
        (f.name == "guest_registration.cpp" ? registration : units) += f.contents;
    const std::string memcpyFn = guestFunctionName(memcpyAt);
    // The whole body is matched because pc must be set from r31, the return address, before the
    // handler is called.
    EXPECT_NE(units.find("void " + memcpyFn +
                         "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {\n"
                         "    ctx->pc = static_cast<uint32_t>(ctx->r[31].u64[0]);\n"
                         "    return ::ps2_stubs::memcpy(rdram, ctx, runtime);\n}"),
              std::string::npos)
        << units;
    EXPECT_NE(
        units.find("return ::ps2_stubs::reportUnimplementedStub(\"sceMpegFlush\", rdram, ctx, runtime);"),
        std::string::npos);
    // The forwarder is registered at its entry alone.
    const size_t line = registration.find("{&" + memcpyFn + ", ");
    // This has to stop the test, since substr throws when given npos as its start.
    ASSERT_NE(line, std::string::npos);
    const std::string entry = registration.substr(line, registration.find('\n', line) - line);
    EXPECT_TRUE(entry.ends_with(", 0, 0},")) << entry;
    EXPECT_EQ(units.find("return ::ps2_stubs::main("), std::string::npos);
}

TEST(SdkNameList, MalformedLinesNameTheirLine) {
    const char* bad[] = {
        "memcpy ps2_stubs\n",                   // no state
        "memcpy ps2_stubs implemented extra\n", // trailing text
        "memcpy nxr implemented\n",             // unknown namespace
        "mem-cpy ps2_stubs implemented\n",      // not an identifier: would break the generated code
        "memcpy ps2_stubs done\n",              // unknown state
        "memcpy ps2_stubs implemented\nmemcpy ps2_stubs missing\n", // twice
    };
    // A comment line precedes each text, so the bad line is never the first one; for the duplicate
    // it is the third.
    for (const char* text : bad) {
        try {
            SdkNameList::parse(std::string("# comment\n") + text, "list");
            // Reached only if parse returns normally. The failure is recorded without leaving the
            // loop, so the remaining texts are still tried.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("list:"), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace nxr::gen
