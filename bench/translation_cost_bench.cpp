// What translating a large guest program costs: the C++ the generator writes and the CPU time the
// host compiler spends on it, per KiB of guest code, with the units compiled in parallel as a build
// does. Prints the figures and what they come to for the game's 5.6 MiB of code.
//
//   translation_cost_bench [jobs]      (default: the number of cores)
//
// CPU time is the compilers' own user + system time (wait4), which a busy machine changes much less
// than the wall time.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tools/generator/ElfImage.h"
#include "tools/generator/FunctionDiscovery.h"

namespace {

namespace fs = std::filesystem;

struct ChildCost {
    double cpuSeconds = 0;
    long maxRssKiB = 0;
    int status = -1;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

pid_t spawn(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::perror(args[0]);
        std::_Exit(127);
    }
    return pid;
}

ChildCost waitFor(pid_t pid) {
    ChildCost cost;
    rusage usage{};
    int status = 0;
    if (::wait4(pid, &status, 0, &usage) == pid) {
        cost.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        cost.maxRssKiB = usage.ru_maxrss;
        cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return cost;
}

} // namespace

int main(int argc, char** argv) {
    const unsigned jobs = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1]))
                                   : std::max(1u, std::thread::hardware_concurrency());
    const fs::path out = fs::temp_directory_path() / ("nxr-translation-cost-" + std::to_string(::getpid()));
    fs::remove_all(out);

    const nxr::gen::ElfImage image = nxr::gen::ElfImage::fromFile(LARGE_PROGRAM_ELF);
    const nxr::gen::DiscoveredProgram program = nxr::gen::discoverFunctions(image);
    uint64_t codeBytes = 0;
    for (const nxr::gen::CodeRange& r : program.codeRanges)
        codeBytes += r.end - r.begin;
    const double codeKiB = static_cast<double>(codeBytes) / 1024.0;

    // As many compiled files as nxr_translate_guest makes for an ELF given by its path.
    const uint64_t shards = std::clamp<uint64_t>(fs::file_size(LARGE_PROGRAM_ELF) / 65536, 4, 999);
    const ChildCost generator =
        waitFor(spawn({NXR_GENERATOR_EXE, LARGE_PROGRAM_ELF, "--out", out.string(), "--shards",
                       std::to_string(shards), "--sdk-names", SDK_NAMES_FILE}));
    if (generator.status != 0) {
        std::fprintf(stderr, "the generator failed\n");
        return 1;
    }
    uint64_t cppBytes = 0;
    std::vector<fs::path> compiled; // what the build compiles: the shards and the registration
    for (const fs::directory_entry& e : fs::directory_iterator(out)) {
        cppBytes += e.file_size();
        const std::string name = e.path().filename().string();
        if (name.rfind("guest_shard_", 0) == 0 || name == "guest_registration.cpp")
            compiled.push_back(e.path());
    }

    const auto start = std::chrono::steady_clock::now();
    std::map<pid_t, fs::path> running;
    double cpu = 0;
    long maxRss = 0;
    bool failed = false;
    for (size_t next = 0; next < compiled.size() || !running.empty();) {
        while (next < compiled.size() && running.size() < jobs) {
            const fs::path& src = compiled[next++];
            running[spawn({NXR_CXX_COMPILER, "@" TRANSLATED_FLAGS_FILE, "-I" + out.string(), "-c",
                           src.string(), "-o", (out / (src.stem().string() + ".o")).string()})] = src;
        }
        rusage usage{};
        int status = 0;
        const pid_t pid = ::wait4(-1, &status, 0, &usage);
        if (pid < 0)
            break;
        cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
        maxRss = std::max(maxRss, usage.ru_maxrss);
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        running.erase(pid);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove_all(out);
    if (failed) {
        std::fprintf(stderr, "a translated unit did not compile\n");
        return 1;
    }

    constexpr double kGameCodeKiB = 5.6 * 1024;
    const double bytesPerKiB = static_cast<double>(cppBytes) / codeKiB;
    const double cpuPerKiB = cpu / codeKiB;
    std::printf("guest code                  %10.1f KiB in %zu functions\n", codeKiB,
                program.functions.size());
    std::printf("generator                   %10.2f CPU-s\n", generator.cpuSeconds);
    std::printf("C++ written                 %10.1f MB  = %8.1f KB per KiB of guest code (target <= 30)\n",
                static_cast<double>(cppBytes) / 1e6, bytesPerKiB / 1e3);
    std::printf("compiled                    %10zu files, %u at a time, %.1f s wall\n", compiled.size(), jobs,
                wall);
    std::printf("compile CPU                 %10.1f CPU-s = %8.3f CPU-s per KiB (target <= 0.75)\n", cpu,
                cpuPerKiB);
    std::printf("largest compiler            %10.0f MiB resident\n", static_cast<double>(maxRss) / 1024.0);
    std::printf("a 5.6 MiB ELF would take    %10.0f MB of C++ and %.2f CPU-hours to compile\n",
                bytesPerKiB * kGameCodeKiB / 1e6, cpuPerKiB * kGameCodeKiB / 3600.0);
    return 0;
}
