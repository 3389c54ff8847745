// Speed of the VU1 interpreter on a transform-style microprogram (per vertex: a load, a 4x4 matrix
// product through ACC, the divide by w, the scale to fixed point and a store, in a counted loop),
// run out of PS2Memory's VU1 memories as the VIF starts it. Two forms take turns, best of 31
// rounds each (or the count given as the argument): the program as it is, whose flag-use scan finds no flag
// reads, and the same program with a flag read after its end, so that every FMAC result queues its MAC and
// status update. Rates are pairs per second against the real VU1's 150 M pairs/s (goal: at least 50 M).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

// Seconds for `runs` starts of the program.
double timeRuns(Rig& rig, int runs) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < runs; ++k) {
        rig.run();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    // A smaller count of rounds suits instruction counting under callgrind.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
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
    for (int round = 0; round < rounds; ++round) {
        bestScanned = std::min(bestScanned, timeRuns(scanned, kRuns));
        bestFlagged = std::min(bestFlagged, timeRuns(flagged, kRuns));
    }
    const double pairs = double(kPairsPerRun) * kRuns;
    const double scannedRate = pairs / bestScanned;
    const double flaggedRate = pairs / bestFlagged;
    std::printf("VU1 transform, %u vertices, %llu pairs and %llu cycles per run\n", kVertices,
                static_cast<unsigned long long>(kPairsPerRun), static_cast<unsigned long long>(cyclesPerRun));
    std::printf("  flags skipped (scan found no reads): %7.1f M pairs/s  %.2f x real VU1\n",
                scannedRate / 1e6, scannedRate / kRealVu1PairsPerSecond);
    std::printf("  flags queued (program reads them):   %7.1f M pairs/s  %.2f x real VU1\n",
                flaggedRate / 1e6, flaggedRate / kRealVu1PairsPerSecond);
    std::printf("  flags skipped / flags queued: %.2fx (goal: each at least 0.33 x real VU1)\n",
                scannedRate / flaggedRate);
    return 0;
}
