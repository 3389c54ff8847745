// Speed of the VU1 interpreter on a transform-style microprogram (per vertex: a load, a 4x4 matrix
// product through ACC, the divide by w, the scale to fixed point and a store, in a counted loop),
// run out of PS2Memory's VU1 memories as the VIF starts it. Two forms take turns, best of 31
// rounds each (or the count given as the argument): the program as it is, whose flag-use scan finds no flag
// reads, and the same program with a flag read after its end, so that every FMAC result queues its MAC and
// status update. Rates are pairs per second against the real VU1's 150 M pairs/s (goal: at least 50 M).
//
// Times are the thread's CPU time, so that the figures hold steadier on a loaded machine.
//
// `vu_interp_bench [rounds] [--against OTHER]`: with another build of this benchmark named, this
// build and the other take turns, each round a fresh process of each running one round, so that
// both see the same load and the same start; the ratios of their best rates are printed.
// `--form skipped` or `--form queued` times that form alone (for counting instructions per form).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <time.h>
#include <utility>

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/VuCore.h"
#include "tests/support/VuAssembler.h"

namespace {

using namespace nxr;

constexpr uint32_t kVertices = 200;
constexpr uint32_t kPairsBeforeLoop = 7;
constexpr uint32_t kPairsPerVertex = 12;
constexpr uint32_t kPairsAfterLoop = 2;
constexpr uint64_t kPairsPerRun = kPairsBeforeLoop + uint64_t{kPairsPerVertex} * kVertices + kPairsAfterLoop;
constexpr double kRealVu1PairsPerSecond = 150e6;

const char* const kTransform = "nop | iaddiu vi1, vi0, 0\n"
                               "nop | iaddiu vi2, vi0, 0x200\n"
                               "nop | iaddiu vi3, vi0, 200\n"
                               "nop | lq.xyzw vf4, 0x3c0(vi0)\n"
                               "nop | lq.xyzw vf5, 0x3c1(vi0)\n"
                               "nop | lq.xyzw vf6, 0x3c2(vi0)\n"
                               "nop | lq.xyzw vf7, 0x3c3(vi0)\n"
                               "loop:\n"
                               "nop | lqi.xyzw vf1, (vi1++)\n"
                               "mulax.xyzw acc, vf4, vf1 | nop\n"
                               "madday.xyzw acc, vf5, vf1 | nop\n"
                               "maddaz.xyzw acc, vf6, vf1 | nop\n"
                               "maddw.xyzw vf2, vf7, vf1 | nop\n"
                               "nop | div q, vf0.w, vf2.w\n"
                               "nop | waitq\n"
                               "mulq.xyz vf3, vf2, q | nop\n"
                               "ftoi4.xyzw vf3, vf3 | isubiu vi3, vi3, 1\n"
                               "nop | sqi.xyzw vf3, (vi2++)\n"
                               "nop | ibne vi3, vi0, loop\n"
                               "nop | nop\n"
                               "nop | nop [e]\n"
                               "nop | nop\n";

struct Rig {
    PS2Memory memory;
    std::unique_ptr<VuCore> core = std::make_unique<VuCore>(1);

    explicit Rig(bool flagReadAfterEnd) {
        if (!memory.initialize(kRdramSize)) {
            std::fprintf(stderr, "memory initialisation failed\n");
            std::exit(1);
        }
        std::string program = kTransform;
        if (flagReadAfterEnd) {
            program += "nop | fsand vi4, 0xfff\n";
        }
        test::storeVuProgram(test::assembleVu(program), memory.vu1MicroMemory);
        float* data = reinterpret_cast<float*>(memory.vu1DataMemory);
        for (uint32_t v = 0; v < kVertices; ++v) {
            const float vertex[4] = {float(v % 17) - 8.0f, float(v % 13) * 0.5f, float(v % 7) + 2.0f, 1.0f};
            std::memcpy(data + v * 4, vertex, 16);
        }
        const float matrix[16] = {0.9f, 0.1f,  0.0f, 0.0f, -0.1f, 0.9f,  0.2f,  0.0f,
                                  0.0f, -0.2f, 0.8f, 0.1f, 3.0f,  -2.0f, 10.0f, 1.0f};
        std::memcpy(data + 0x3C0 * 4, matrix, sizeof matrix);
    }

    void run() {
        core->execute(memory.vu1MicroMemory, kVu1MemorySize, memory.vu1DataMemory, kVu1MemorySize, nullptr,
                      &memory, 0, 0, 0, 0x1000000);
    }
};

// The thread's own CPU time: on a shared machine the wall clock also counts the time the thread
// waited for a core.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Seconds of thread CPU time for `runs` starts of the program.
double timeRuns(Rig& rig, int runs) {
    const double start = threadSeconds();
    for (int k = 0; k < runs; ++k) {
        rig.run();
    }
    return threadSeconds() - start;
}

// One round of a build in its own process: its two rates in pairs per second, or zeros when it
// printed none.
std::pair<double, double> buildRates(const std::string& program) {
    const std::string command = "'" + program + "' 1 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {0, 0};
    }
    double rates[2] = {0, 0};
    int found = 0;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const char* colon = std::strchr(line, ':');
        if (colon != nullptr && found < 2 && std::strstr(line, "M pairs/s") != nullptr) {
            rates[found++] = std::atof(colon + 1) * 1e6;
        }
    }
    pclose(pipe);
    return {rates[0], rates[1]};
}

} // namespace

int main(int argc, char** argv) {
    // A smaller count of rounds suits instruction counting under callgrind.
    int rounds = 31;
    std::string against;
    bool timeSkipped = true, timeQueued = true;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--against") == 0 && k + 1 < argc) {
            against = argv[++k];
        } else if (std::strcmp(argv[k], "--form") == 0 && k + 1 < argc) {
            const std::string form = argv[++k];
            if (form != "skipped" && form != "queued") {
                std::fprintf(stderr, "--form: skipped or queued, please\n");
                return 2;
            }
            timeSkipped = form == "skipped";
            timeQueued = form == "queued";
        } else {
            rounds = std::max(1, std::atoi(argv[k]));
        }
    }
    if (!against.empty() && against.find('\'') != std::string::npos) {
        std::fprintf(stderr, "--against: a path without quotes, please\n");
        return 2;
    }
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (!against.empty() && (error || self.find('\'') != std::string::npos)) {
        std::fprintf(stderr, "--against: this program's own path cannot be run again\n");
        return 2;
    }
    Rig scanned(false);
    Rig flagged(true);
    scanned.run();
    flagged.run();
    const uint64_t before = scanned.core->cycle;
    scanned.run();
    const uint64_t cyclesPerRun = scanned.core->cycle - before;
    if (scanned.core->flagsNeeded || !flagged.core->flagsNeeded) {
        std::fprintf(stderr, "the flag-use scan did not see the programs as expected\n");
        return 1;
    }
    constexpr int kRuns = 200;
    double bestScanned = 1e9, bestFlagged = 1e9;
    double ownScanned = 0, ownFlagged = 0, otherScanned = 0, otherFlagged = 0;
    for (int round = 0; round < rounds; ++round) {
        if (timeSkipped) {
            bestScanned = std::min(bestScanned, timeRuns(scanned, kRuns));
        }
        if (timeQueued) {
            bestFlagged = std::min(bestFlagged, timeRuns(flagged, kRuns));
        }
        if (!against.empty()) {
            const auto [ownScannedRate, ownFlaggedRate] = buildRates(self);
            const auto [otherScannedRate, otherFlaggedRate] = buildRates(against);
            ownScanned = std::max(ownScanned, ownScannedRate);
            ownFlagged = std::max(ownFlagged, ownFlaggedRate);
            otherScanned = std::max(otherScanned, otherScannedRate);
            otherFlagged = std::max(otherFlagged, otherFlaggedRate);
        }
    }
    const double pairs = double(kPairsPerRun) * kRuns;
    const double scannedRate = pairs / bestScanned;
    const double flaggedRate = pairs / bestFlagged;
    std::printf("VU1 transform, %u vertices, %llu pairs and %llu cycles per run\n", kVertices,
                static_cast<unsigned long long>(kPairsPerRun), static_cast<unsigned long long>(cyclesPerRun));
    if (timeSkipped) {
        std::printf("  flags skipped (scan found no reads): %7.1f M pairs/s  %.2f x real VU1\n",
                    scannedRate / 1e6, scannedRate / kRealVu1PairsPerSecond);
    }
    if (timeQueued) {
        std::printf("  flags queued (program reads them):   %7.1f M pairs/s  %.2f x real VU1\n",
                    flaggedRate / 1e6, flaggedRate / kRealVu1PairsPerSecond);
    }
    if (timeSkipped && timeQueued) {
        std::printf("  flags skipped / flags queued: %.2fx (goal: each at least 0.33 x real VU1)\n",
                    scannedRate / flaggedRate);
    }
    if (!against.empty()) {
        if (otherScanned <= 0 || otherFlagged <= 0 || ownScanned <= 0 || ownFlagged <= 0) {
            std::fprintf(stderr, "--against: %s or this build printed no rates\n", against.c_str());
            return 1;
        }
        std::printf("this build against %s, best of %d fresh processes each, taken in turns:\n",
                    against.c_str(), rounds);
        std::printf("  flags skipped: %7.1f against %7.1f M pairs/s, %.2fx\n", ownScanned / 1e6,
                    otherScanned / 1e6, ownScanned / otherScanned);
        std::printf("  flags queued:  %7.1f against %7.1f M pairs/s, %.2fx\n", ownFlagged / 1e6,
                    otherFlagged / 1e6, ownFlagged / otherFlagged);
    }
    return 0;
}
