// Lifted VU1 programs against the interpreter on the same microprograms (the lift tests' synthetic
// programs, a vertex transform loop among them), from the same starting state, taking turns in one
// run, in the thread's CPU time: best of 15 rounds each (or the count given as the first argument; a second
// names one program). Pairs per run come from the census of one interpreted run. Every start also pays the
// start's own costs (the pipeline reset, the rounding mode, the time account), which dominate the shortest
// programs. Goal: lifted at least 20x the interpreter's pairs per second.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <time.h>
#include <unistd.h>

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/LiftedVu1.h"
#include "nxrRuntime/vu/Vu1Census.h"
#include "nxrRuntime/vu/VuCore.h"
#include "tests/support/VuAssembler.h"
#include "tests/vu/LiftFixturePrograms.h"

namespace nxr::test {
std::span<const LiftedVu1Program> liftFixturePrograms();
}

namespace {

using namespace nxr;

struct Rig {
    PS2Memory memory;
    std::unique_ptr<VuCore> core = std::make_unique<VuCore>(1);
    std::vector<uint8_t> startData;
    VuRegisters startRegs{};

    explicit Rig(const test::LiftFixture& fixture) {
        if (!memory.initialize(kRdramSize)) {
            std::fprintf(stderr, "memory initialisation failed\n");
            std::exit(1);
        }
        test::storeVuProgram(test::assembleVu(fixture.source), memory.vu1MicroMemory);
        memory.vu1MicroGeneration += 1;
        std::mt19937 rng(20);
        std::uniform_real_distribution<float> value(-4.0f, 4.0f);
        float* data = reinterpret_cast<float*>(memory.vu1DataMemory);
        for (uint32_t i = 0; i < kVu1MemorySize / 4; ++i) {
            data[i] = value(rng);
        }
        test::storeLiftFixturePacket(memory.vu1DataMemory);
        for (int reg = 1; reg < 32; ++reg) {
            for (uint32_t& lane : core->regs.vf[reg]) {
                const float f = value(rng);
                std::memcpy(&lane, &f, 4);
            }
        }
        startRegs = core->regs;
        startData.assign(memory.vu1DataMemory, memory.vu1DataMemory + kVu1MemorySize);
    }

    void restart() {
        core->regs = startRegs;
        std::memcpy(memory.vu1DataMemory, startData.data(), startData.size());
    }
    // The programs set their own counters, so every start does the same work.
    void run(uint32_t entry) {
        core->execute(memory.vu1MicroMemory, kVu1MemorySize, memory.vu1DataMemory, kVu1MemorySize, nullptr,
                      &memory, entry, 0, 0, 0x1000000);
    }
};

// The thread's own CPU time: on a shared machine the wall clock also counts the time the thread
// waited for a core.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double timeRuns(Rig& rig, uint32_t entry, int runs, std::span<const LiftedVu1Program> table) {
    installLiftedVu1Programs(table);
    rig.restart();
    const double start = threadSeconds();
    for (int k = 0; k < runs; ++k) {
        rig.run(entry);
    }
    const double seconds = threadSeconds() - start;
    installLiftedVu1Programs({});
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const auto censusFolder =
        std::filesystem::temp_directory_path() / ("nxr-vu-lift-bench-" + std::to_string(::getpid()));
    std::printf("%-16s %10s %14s %14s %8s\n", "program", "pairs/run", "interp M/s", "lifted M/s", "ratio");
    double worst = 1e9;
    for (const test::LiftFixture& fixture : test::liftFixtures()) {
        if (fixture.racesXgkick || (argc > 2 && std::string(argv[2]) != fixture.name)) {
            continue;
        }
        const uint32_t entry = fixture.entries.front();
        Rig rig(fixture);
        armVu1Census(censusFolder.string());
        rig.restart();
        rig.run(entry);
        const uint64_t pairs =
            vu1CensusState().programs.empty() ? 0 : vu1CensusState().programs[0].instructions;
        vu1CensusState() = Vu1CensusState{};
        vu1CensusState().envRead = true;
        std::filesystem::remove_all(censusFolder);

        const int runs = static_cast<int>(std::max<uint64_t>(1, 400000 / std::max<uint64_t>(pairs, 1)));
        double interpreted = 1e9, lifted = 1e9;
        for (int round = 0; round < rounds; ++round) {
            interpreted = std::min(interpreted, timeRuns(rig, entry, runs, {}));
            lifted = std::min(lifted, timeRuns(rig, entry, runs, test::liftFixturePrograms()));
        }
        const double work = double(pairs) * runs;
        const double ratio = interpreted / lifted;
        worst = std::min(worst, ratio);
        std::printf("%-16s %10llu %14.1f %14.1f %7.1fx\n", fixture.name,
                    static_cast<unsigned long long>(pairs), work / interpreted / 1e6, work / lifted / 1e6,
                    ratio);
    }
    std::printf("lifted / interpreted, lowest: %.1fx (goal: at least 20x)\n", worst);
    return 0;
}
