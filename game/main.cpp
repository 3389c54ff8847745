// The main program's entry: the log file, the boot executable and settings, and one PS2Runtime
// carried through initialise, ELF load and run. The entry alone decides the exit code.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include "nxrRuntime/platform/System.h"
#include "nxrRuntime/runtime/BootPath.h"
#include "nxrRuntime/runtime/LogRedirect.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/runtime/TerminateHandler.h"
#include "nxrRuntime/stubs/StdioStubs.h"
#include "nxrRuntime/vu/Vu1Census.h"

namespace {

// The process ends without destructors after a run: what the guest wrote to its files goes out now,
// and so do the VU1 census files and lift statistics.
void closeGuestFiles() {
    ps2_stubs::StdioHandleTable& table = ps2_stubs::stdioHandleTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (auto& [handle, file] : table.files) {
        if (file) {
            std::fclose(file);
        }
    }
    table.files.clear();
}

[[noreturn]] void endProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path executableFolder = nxr::executableDirectory(argc >= 1 ? argv[0] : nullptr);
    nxr::redirectConsoleToLog(executableFolder);
    std::set_terminate(nxr::terminateHandler);

    try {
        const std::filesystem::path bootPath = resolveBootPath(
            nxr::parseBootArguments(argc, const_cast<const char* const*>(argv)), executableFolder);
        const std::string elfPath = bootPath.string();
        const std::string title = nxr::windowTitleForBootFile(bootPath.filename().string());

        nxr::PS2Runtime runtime;
        if (!runtime.initialize(title.c_str())) {
            std::fprintf(stderr, "Failed to initialize PS2 runtime\n");
            return 1;
        }
        if (!runtime.loadELF(elfPath)) {
            std::fprintf(stderr, "Failed to load ELF file: %s\n", elfPath.c_str());
            return 1;
        }
        runtime.run();
        closeGuestFiles();
        nxr::finishVu1Diagnostics();
        endProcess(nxr::exitCodeFor(runtime.runOutcome()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[main] fatal exception: %s\n", e.what());
        nxr::platform::showErrorMessage(nxr::kGameTitle, e.what());
        endProcess(1);
    } catch (...) {
        std::fprintf(stderr, "[main] fatal exception: unknown\n");
        endProcess(1);
    }
}
