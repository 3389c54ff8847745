// nxr-generator as a user runs it: what it answers for an ELF whose entry lies outside its code.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/TempFolder.h"
#include "tests/tools/TinyElf.h"

namespace nxr::gen {
namespace {

struct CommandResult {
    // Stays -1 if popen fails, and is also -1 when the command does not exit normally.
    int status = -1;
    std::string output; // standard error and output together
};

CommandResult runGenerator(const std::string& arguments) {
    CommandResult r;
    // popen captures standard output only, so standard error is redirected into it.
    const std::string command = std::string(NXR_GENERATOR_EXE) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buf[512];
    // Reads to end of file before pclose closes the pipe; n bounds each append because buf is not
    // null-terminated.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        r.output.append(buf, n);
    const int raw = ::pclose(pipe);
    // The raw value is a wait status, whose exit code is meaningful only after a normal exit.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

TEST(GeneratorCommand, EntryOutsideTheCodeIsAWarningOrUnderStrictAnError) {
    test::TempFolder folder;
    TinyElf elf;
    elf.put32(24, 0x200000); // the entry: no code segment holds it
    const std::string path = (folder.path() / "entry.elf").string();
    // The temporary stream is destroyed at the end of this statement, so the ELF is flushed and
    // closed before the generator opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(elf.b.data()), elf.b.size());
    const std::string out = (folder.path() / "out").string();
    const std::string expected = path + ": entry point 0x200000 lies outside every code segment";

    const CommandResult lenient = runGenerator(path + " --out " + out);
    EXPECT_EQ(lenient.status, 0) << lenient.output;
    EXPECT_NE(lenient.output.find("[generator] warning: " + expected), std::string::npos) << lenient.output;

    // Same ELF and output folder as before, so only --strict can turn the warning with status 0
    // into an error with status 1.
    const CommandResult strict = runGenerator(path + " --out " + out + " --strict");
    EXPECT_EQ(strict.status, 1) << strict.output;
    EXPECT_NE(strict.output.find("[generator] error: " + expected), std::string::npos) << strict.output;
}

} // namespace
} // namespace nxr::gen
