#include "tools/generator/CodeEmitter.h"
#include "tools/generator/FunctionDiscovery.h"

#include "tests/tools/TinyElf.h"

#include <gtest/gtest.h>

#include <functional>

namespace nxr::gen {
namespace {

uint32_t symbolValue(const ElfImage& image, const std::string& name) {
    for (const ElfSymbol& sym : image.symbols())
        if (sym.name == name)
            return sym.value;
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

std::vector<uint32_t> starts(const DiscoveredProgram& p) {
    std::vector<uint32_t> out;
    for (const GuestFunctionInfo& f : p.functions)
        out.push_back(f.start);
    return out;
}

TEST(Discovery, ResumeAddressesFollowTheRules) {
    ElfImage image = ElfImage::fromFile(TOOLS_FLOW_ELF);
    DiscoveredProgram p = discoverFunctions(image);
    struct Case {
        const char* function;
        std::vector<uint32_t> offsets; // resume addresses relative to the entry
        bool every;
    };
    const Case cases[] = {
        {"flow_likely", {0}, false},      {"flow_loop", {0, 4}, false}, // the loop head
        {"flow_syscall", {0, 12}, false},                               // after the SYSCALL
        {"flow_chain_b", {0}, false},                                   // J to an entry needs nothing
        {"flow_switch", {0}, false},                                    // JR through a recognised table
        {"flow_eret", {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const uint32_t entry = symbolValue(image, c.function);
        const GuestFunctionInfo* f = p.functionAt(entry);
        ASSERT_NE(f, nullptr);
        std::set<uint32_t> expected;
        for (uint32_t o : c.offsets)
            expected.insert(entry + o);
        EXPECT_EQ(f->resumeAddresses, expected);
        EXPECT_EQ(f->everyInstructionResumes, c.every);
    }
    // A JALR makes every instruction a resume address.
    const GuestFunctionInfo* calls = p.functionAt(symbolValue(image, "flow_calls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_TRUE(calls->everyInstructionResumes);
    EXPECT_EQ(calls->resumeAddresses.size(), (calls->end - calls->start) / 4);

    // A table base set up before the loop is the table's while nothing can change it on the way to
    // the JR; otherwise the JR's targets are unknown and every instruction resumes.
    struct TableCase {
        const char* function;
        bool table;
    };
    for (const TableCase& c :
         {TableCase{"flow_loop_switch", true}, TableCase{"flow_loop_switch_clobbered", false},
          TableCase{"flow_loop_switch_call", false}, TableCase{"flow_loop_switch_skip", false},
          TableCase{"flow_loop_switch_entered", false}}) {
        SCOPED_TRACE(c.function);
        const GuestFunctionInfo* f = p.functionAt(symbolValue(image, c.function));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->jumpTables.size(), c.table ? 1u : 0u);
        EXPECT_EQ(f->everyInstructionResumes, !c.table);
        if (c.table) {
            EXPECT_EQ(f->resumeAddresses, (std::set<uint32_t>{f->start, f->start + 12})); // the loop head
            EXPECT_EQ(f->jumpTables.begin()->second.targets,
                      (std::vector<uint32_t>{f->start + 48, f->start + 56, f->start + 64}));
        }
    }

    const GuestFunctionInfo* sw = p.functionAt(symbolValue(image, "flow_switch"));
    ASSERT_EQ(sw->jumpTables.size(), 1u);
    const JumpTable& table = sw->jumpTables.begin()->second;
    ASSERT_EQ(table.targets.size(), 3u);
    EXPECT_EQ(table.targets[0], sw->start + 36);
    EXPECT_EQ(table.targets[2], sw->start + 52);
}

// 0x100000: jal 0x100018; nop; j 0x100024; nop; jr ra; nop
// 0x100018: addiu v0, zero, 1; jr ra; nop; 0x100024: addiu v0, v0, 1; jr ra; nop
const std::vector<uint32_t> kTailCallCode = {0x0C040006, 0,          0x08040009, 0,          0x03E00008, 0,
                                             0x24020001, 0x03E00008, 0,          0x24420001, 0x03E00008, 0};

TEST(Discovery, EntriesWithAndWithoutSymbols) {
    struct Case {
        const char* what;
        bool symbols;
        std::map<uint32_t, std::string> named;
        std::vector<uint32_t> starts;
    };
    const Case cases[] = {
        // The J lands inside the call target's function: a resume address there, not an entry.
        {"symbols", true, {}, {0x100000, 0x100018}},
        // Stripped: a J that leaves its function is a tail call, so its target starts a function.
        {"stripped", false, {}, {0x100000, 0x100018, 0x100024}},
        {"side file", true, {{0x100010, "tail"}}, {0x100000, 0x100010, 0x100018}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElfImage image = ElfImage::fromBytes(TinyElf(kTailCallCode, c.symbols).b, "tail.elf");
        DiscoveryOptions options;
        options.namedFunctions = c.named;
        DiscoveredProgram p = discoverFunctions(image, options);
        EXPECT_EQ(starts(p), c.starts);
        EXPECT_EQ(p.functions.back().end, 0x100030u);
        const GuestFunctionInfo* first = p.functionAt(0x100000);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->resumeAddresses.contains(0x100008)); // the JAL's return address
        if (c.symbols && c.named.empty()) {
            EXPECT_EQ(p.functionAt(0x100018)->resumeAddresses, (std::set<uint32_t>{0x100018, 0x100024}));
        }
    }
    ElfImage image = ElfImage::fromBytes(TinyElf(kTailCallCode).b, "tail.elf");
    DiscoveryOptions options;
    options.namedFunctions = {{0x100010, "tail"}};
    EXPECT_EQ(discoverFunctions(image, options).functionAt(0x100010)->name, "tail");
}

// 0x100000: lui t9, 0x10; addiu t9, t9, 0x30; jalr t9; nop; lui a0, 0x10; addiu a0, a0, 0x40;
//           jr ra; nop
// 0x100020: jr ra; addiu v0, zero, -100 (named memcpy: a forwarder); nop; nop (padding)
// 0x100030: jr ra; addiu v0, zero, 1 (called through t9); nop; nop
// 0x100040: jr ra; addiu v0, zero, 2 (its address is only built, in a0)
const std::vector<uint32_t> kRegisterCallCode = {
    0x3C190010, 0x27390030, 0x0320F809, 0, 0x3C040010, 0x24840040, 0x03E00008, 0, //
    0x03E00008, 0x2402FF9C, 0,          0, 0x03E00008, 0x24020001, 0,          0, //
    0x03E00008, 0x24020002};

// What precedes a function does not decide whether it is found: padding or a forwarded neighbour
// do not hide a function called through an address built in registers.
TEST(Discovery, FunctionsCalledThroughRegistersAreEntriesWhateverPrecedesThem) {
    struct Case {
        const char* what;
        bool symbols;
        std::vector<uint32_t> starts;
    };
    const Case cases[] = {
        {"symbols", true, {0x100000, 0x100020, 0x100030}},
        // Stripped: the address built in a0 is taken too, past the padding.
        {"stripped", false, {0x100000, 0x100020, 0x100030, 0x100040}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElfImage image = ElfImage::fromBytes(TinyElf(kRegisterCallCode, c.symbols).b, "calls.elf");
        DiscoveryOptions options;
        options.namedFunctions = {{0x100020, "memcpy"}};
        const DiscoveredProgram program = discoverFunctions(image, options);
        EXPECT_EQ(starts(program), c.starts);
        EmitOptions emit;
        emit.sdkNames = SdkNameList::parse("memcpy ps2_stubs implemented\n", "list");
        emit.tableBase = 0x100000;
        emit.tableEnd = program.codeRanges.back().end;
        const GeneratedProgram out = generateProgram(program, emit);
        EXPECT_EQ(out.forwarders, 1u);
        EXPECT_NE(out.files.back().contents.find("{&guest_00100030, 0x100030u, "), std::string::npos)
            << out.files.back().contents;
    }
}

// Function names come from the ELF or a side file and land in comments of the generated code: a line
// end or a line-splicing backslash in one must not let text escape the comment.
TEST(Discovery, FunctionNamesCannotEscapeTheirCommentInGeneratedCode) {
    ElfImage image = ElfImage::fromBytes(TinyElf(kTailCallCode).b, "tail.elf");
    DiscoveryOptions options;
    options.namedFunctions = {{0x100010, "evil\\\nint injected;"}};
    const DiscoveredProgram program = discoverFunctions(image, options);
    EmitOptions emit;
    emit.tableBase = program.functions.front().start;
    emit.tableEnd = program.codeRanges.back().end;
    std::string code;
    for (const GeneratedFile& f : generateProgram(program, emit).files)
        code += f.contents;
    EXPECT_NE(code.find("// evil??int injected;"), std::string::npos) << code;
    EXPECT_EQ(code.find("\nint injected;"), std::string::npos);
}

// A loop whose every register holds words gets the narrow form (its locals reload through NXR_RN)
// with its wide fallback; one that computes a doubleword keeps that register wide.
TEST(Discovery, LoopsOverWordsAreEmittedNarrowWithAWideFallback) {
    const ElfImage image = ElfImage::fromFile(TOOLS_FLOW_ELF);
    const DiscoveredProgram program = discoverFunctions(image, {});
    auto code = [&](const char* name, size_t narrowLimit = kDefaultNarrowFunctionLimit) {
        std::vector<UntranslatedInstruction> untranslated;
        std::set<uint32_t> references;
        return emitFunction(program, *program.functionAt(symbolValue(image, name)), untranslated, references,
                            {}, narrowLimit);
    };
    const std::string loop = code("flow_word_loop");
    EXPECT_NE(loop.find("static void guest_"), std::string::npos) << loop;
    EXPECT_NE(loop.find("NXR_RN(3)"), std::string::npos) << loop;
    EXPECT_NE(loop.find(" && NXR_NOT_NARROW())) [[unlikely]]"), std::string::npos) << loop;
    // Entered at its start, only the registers read before they are written are tested: a0 and a1,
    // not v0, t3 or v1; a resume at the loop's head tests all of them.
    const std::string entry = code("flow_word_loop_entry");
    const size_t testFrom = entry.find("\nif ((NXR_NW("), testTo = entry.find(" || (ctx->pc != 0x");
    ASSERT_LT(testFrom, testTo) << entry;
    const std::string atStart = entry.substr(testFrom, testTo - testFrom);
    EXPECT_NE(atStart.find("NXR_NW(4)"), std::string::npos) << entry;
    EXPECT_NE(atStart.find("NXR_NW(5)"), std::string::npos) << entry;
    for (const char* dead : {"NXR_NW(2)", "NXR_NW(3)", "NXR_NW(11)"})
        EXPECT_EQ(atStart.find(dead), std::string::npos) << dead << "\n" << entry;
    EXPECT_NE(entry.find("#define NXR_NOT_NARROW() ((NXR_NW(2) | NXR_NW(3) | "), std::string::npos) << entry;
    // MFLO gives words when LO holds them: checked like a register read from the context.
    const std::string lo = code("flow_word_loop_lo");
    EXPECT_NE(lo.find("NXR_RN(3)"), std::string::npos) << lo;
    EXPECT_NE(lo.find("notSignExtended32(ctx->lo)"), std::string::npos) << lo;
    const std::string call = code("flow_word_loop_call");
    EXPECT_NE(call.find("NXR_RN(8)"), std::string::npos) << call;
    EXPECT_NE(call.find("ctx->pc = 0x"), std::string::npos);
    // No loop, or a function longer than the narrow form pays for: the wide form alone.
    EXPECT_EQ(code("flow_doubleword").find("_wide"), std::string::npos);
    const std::string longLoop = code("flow_word_loop", 2);
    EXPECT_EQ(longLoop.find("_wide"), std::string::npos) << longLoop;
    EXPECT_NE(longLoop.find("NXR_R(3)"), std::string::npos) << longLoop;
}

TEST(Discovery, StrippedCompiledCodeFindsTheSameFunctions) {
    ElfImage image = ElfImage::fromFile(TOOLS_C_SAMPLE_ELF);
    DiscoveryOptions stripped;
    stripped.ignoreSymbols = true;
    // Functions reached only through the table of function pointers are found from the data.
    EXPECT_EQ(starts(discoverFunctions(image, stripped)), starts(discoverFunctions(image)));
}

TEST(Discovery, FunctionNameFile) {
    auto names = parseFunctionNames("# boot\n0x100008 start\n\n  1238d8   exit  # host stub\n", "names.txt");
    EXPECT_EQ(names, (std::map<uint32_t, std::string>{{0x100008, "start"}, {0x1238d8, "exit"}}));
    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad bad[] = {
        {"0x100008\n", "names.txt:1: expected an address and a name"},
        {"\n0x10zz08 f\n", "names.txt:2: bad address"},
        {"0x100009 f\n", "not a multiple of 4"},
        {"0x100008 f g\n", "unexpected text"},
        {"0x1000000000 f\n", "bad address"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        try {
            parseFunctionNames(b.text, "names.txt");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(readFunctionNameFile("/nonexistent/names.txt"), std::runtime_error);
}

// What one ELF may make the generator do is bounded: code, functions and C++ written.
TEST(Discovery, BoundsOfOneProgramAreClearErrors) {
    ElfImage image = ElfImage::fromFile(TOOLS_C_SAMPLE_ELF);
    auto errorOf = [](const std::function<void()>& run) -> std::string {
        try {
            run();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "accepted";
    };
    DiscoveryOptions fewFunctions;
    fewFunctions.maxFunctions = 3;
    EXPECT_EQ(errorOf([&] { discoverFunctions(image, fewFunctions); }),
              std::string(TOOLS_C_SAMPLE_ELF) + ": more than 3 functions found");
    DiscoveryOptions littleCode;
    littleCode.maxCodeBytes = 64;
    const std::string tooMuchCode = errorOf([&] { discoverFunctions(image, littleCode); });
    EXPECT_EQ(tooMuchCode.rfind(std::string(TOOLS_C_SAMPLE_ELF) + ": ", 0), 0u) << tooMuchCode;
    EXPECT_NE(tooMuchCode.find("bytes of code, more than the 64 a program can have"), std::string::npos);

    const DiscoveredProgram program = discoverFunctions(image);
    EmitOptions smallOutput;
    smallOutput.functionsPerUnit = 1;
    smallOutput.maxOutputBytes = 4096;
    EXPECT_THROW(generateProgram(program, smallOutput), OutputLimitError);
    EXPECT_NO_THROW(generateProgram(program, EmitOptions{}));
}

} // namespace
} // namespace nxr::gen
