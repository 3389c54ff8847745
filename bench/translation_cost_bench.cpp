// What translating a large guest program costs: the C++ the generator writes and the CPU time the
// host compiler spends on it, per KiB of guest code, with the units compiled in parallel as a build
// does. Prints the figures and what they come to for the game's 5.6 MiB of code.
//
//   translation_cost_bench [jobs] [--against GENERATOR]... [--with-flag FLAG]...
//
// jobs defaults to the number of cores. --against also translates with another build of the
// generator (an older one, say), --with-flag compiles this generator's translation once more with
// one more compiler flag; all translations are compiled in the same run, their files taken in
// turns, so that all see the same load: their figures are then comparable.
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

// One generator's translation: what it wrote and what compiling it cost.
struct Translation {
    std::string generator;
    std::string extraFlag; // none when empty
    fs::path out;
    double generatorCpu = 0;
    uint64_t cppBytes = 0;
    std::vector<fs::path> compiled; // what the build compiles: the shards and the registration
    double compileCpu = 0;
    long maxRssKiB = 0;
};

bool translate(Translation& t, uint64_t shards) {
    fs::remove_all(t.out);
    const ChildCost generator =
        waitFor(spawn({t.generator, LARGE_PROGRAM_ELF, "--out", t.out.string(), "--shards",
                       std::to_string(shards), "--sdk-names", SDK_NAMES_FILE}));
    if (generator.status != 0) {
        std::fprintf(stderr, "%s failed\n", t.generator.c_str());
        return false;
    }
    t.generatorCpu = generator.cpuSeconds;
    for (const fs::directory_entry& e : fs::directory_iterator(t.out)) {
        t.cppBytes += e.file_size();
        const std::string name = e.path().filename().string();
        if (name.rfind("guest_shard_", 0) == 0 || name == "guest_registration.cpp")
            t.compiled.push_back(e.path());
    }
    std::sort(t.compiled.begin(), t.compiled.end());
    return true;
}

void report(const char* title, const Translation& t, double codeKiB) {
    constexpr double kGameCodeKiB = 5.6 * 1024;
    const double bytesPerKiB = static_cast<double>(t.cppBytes) / codeKiB;
    const double cpuPerKiB = t.compileCpu / codeKiB;
    std::printf("%s\n", title);
    std::printf("generator                   %10.2f CPU-s\n", t.generatorCpu);
    std::printf("C++ written                 %10.1f MB  = %8.1f KB per KiB of guest code (target <= 30)\n",
                static_cast<double>(t.cppBytes) / 1e6, bytesPerKiB / 1e3);
    std::printf("compile CPU                 %10.1f CPU-s = %8.3f CPU-s per KiB (target <= 0.75)\n",
                t.compileCpu, cpuPerKiB);
    std::printf("largest compiler            %10.0f MiB resident\n",
                static_cast<double>(t.maxRssKiB) / 1024.0);
    std::printf("a 5.6 MiB ELF would take    %10.0f MB of C++ and %.2f CPU-hours to compile\n",
                bytesPerKiB * kGameCodeKiB / 1e6, cpuPerKiB * kGameCodeKiB / 3600.0);
}

} // namespace

int main(int argc, char** argv) {
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Translation> translations(1);
    translations[0].generator = NXR_GENERATOR_EXE;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--against" && i + 1 < argc) {
            translations.emplace_back().generator = argv[++i];
        } else if (std::string(argv[i]) == "--with-flag" && i + 1 < argc) {
            Translation& t = translations.emplace_back();
            t.generator = NXR_GENERATOR_EXE;
            t.extraFlag = argv[++i];
        } else if (const int n = std::atoi(argv[i]); n > 0) {
            jobs = static_cast<unsigned>(n);
        } else {
            std::fprintf(
                stderr,
                "usage: translation_cost_bench [jobs] [--against GENERATOR]... [--with-flag FLAG]...\n");
            return 2;
        }
    }
    const fs::path tmp = fs::temp_directory_path() / ("nxr-translation-cost-" + std::to_string(::getpid()));
    for (size_t i = 0; i < translations.size(); ++i)
        translations[i].out = tmp / std::to_string(i);

    const nxr::gen::ElfImage image = nxr::gen::ElfImage::fromFile(LARGE_PROGRAM_ELF);
    const nxr::gen::DiscoveredProgram program = nxr::gen::discoverFunctions(image);
    uint64_t codeBytes = 0;
    for (const nxr::gen::CodeRange& r : program.codeRanges)
        codeBytes += r.end - r.begin;
    const double codeKiB = static_cast<double>(codeBytes) / 1024.0;

    // As many compiled files as nxr_translate_guest makes for an ELF given by its path.
    const uint64_t shards = std::clamp<uint64_t>(fs::file_size(LARGE_PROGRAM_ELF) / 65536, 4, 999);
    for (Translation& t : translations) {
        if (!translate(t, shards))
            return 1;
    }
    // The files of all translations in turns: each sees the load of the others' compilers.
    std::vector<std::pair<size_t, fs::path>> queue;
    for (size_t k = 0;; ++k) {
        bool any = false;
        for (size_t i = 0; i < translations.size(); ++i) {
            if (k < translations[i].compiled.size()) {
                queue.emplace_back(i, translations[i].compiled[k]);
                any = true;
            }
        }
        if (!any)
            break;
    }

    const auto start = std::chrono::steady_clock::now();
    std::map<pid_t, size_t> running;
    bool failed = false;
    for (size_t next = 0; next < queue.size() || !running.empty();) {
        while (next < queue.size() && running.size() < jobs) {
            const auto& [i, src] = queue[next++];
            std::vector<std::string> command = {NXR_CXX_COMPILER, "@" TRANSLATED_FLAGS_FILE,
                                                "-I" + translations[i].out.string()};
            if (!translations[i].extraFlag.empty())
                command.push_back(translations[i].extraFlag);
            command.insert(command.end(), {"-c", src.string(), "-o",
                                           (translations[i].out / (src.stem().string() + ".o")).string()});
            running[spawn(command)] = i;
        }
        rusage usage{};
        int status = 0;
        const pid_t pid = ::wait4(-1, &status, 0, &usage);
        if (pid < 0)
            break;
        Translation& t = translations[running[pid]];
        t.compileCpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
        t.maxRssKiB = std::max(t.maxRssKiB, usage.ru_maxrss);
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        running.erase(pid);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove_all(tmp);
    if (failed) {
        std::fprintf(stderr, "a translated unit did not compile\n");
        return 1;
    }

    std::printf("guest code                  %10.1f KiB in %zu functions\n", codeKiB,
                program.functions.size());
    std::printf("compiled                    %10zu files, %u at a time, %.1f s wall\n", queue.size(), jobs,
                wall);
    report("-- this generator", translations[0], codeKiB);
    for (size_t i = 1; i < translations.size(); ++i) {
        const Translation& t = translations[i];
        report((t.extraFlag.empty() ? "-- against " + t.generator : "-- this generator with " + t.extraFlag)
                   .c_str(),
               t, codeKiB);
        std::printf("this / that                 C++ %.3f, compile CPU %.3f\n",
                    static_cast<double>(translations[0].cppBytes) / static_cast<double>(t.cppBytes),
                    translations[0].compileCpu / t.compileCpu);
    }
    return 0;
}
