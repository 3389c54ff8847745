// Lifted VU1 programs against the interpreter on the same microprograms (the lift tests' synthetic
// programs, a vertex transform loop among them), from the same starting state, taking turns in one
// run, in the thread's CPU time: best of 15 rounds each (or the count given as the first argument; a second
// names one program). Pairs per run come from the census of one interpreted run. Every start also pays the
// start's own costs (the pipeline reset, the rounding mode, the time account), which dominate the shortest
// programs. Goal: lifted at least 20x the interpreter's pairs per second for the programs whose runs
// are long enough (100 pairs or more) that their time is the program's rather than the start's. The
// lift tests' short programs (4 to 46 pairs) exercise the scheme's corners: their time is the start's
// fixed work (on the shortest, the time account's two clock reads alone cost more than a twentieth
// of the interpreter's whole run) or the rare paths they exist for. The lowest ratio of all is
// printed too.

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
#ifdef NXR_BENCH_SAMPLE_LIFTED
namespace nxr::sample {
std::span<const LiftedVu1Program> sampleLiftedVu1Programs();
}
#endif

namespace {

using namespace nxr;

struct Rig {
    PS2Memory memory;
    std::unique_ptr<VuCore> core = std::make_unique<VuCore>(1);
    std::vector<uint8_t> startData;
    VuRegisters startRegs{};

    // Micro memory holds `image`; data memory random values, then what `prepare` puts there.
    Rig(const std::vector<uint8_t>& image, void (*prepare)(uint8_t* data)) {
        if (!memory.initialize(kRdramSize)) {
            std::fprintf(stderr, "memory initialisation failed\n");
            std::exit(1);
        }
        std::memcpy(memory.vu1MicroMemory, image.data(), std::min<size_t>(image.size(), kVu1MemorySize));
        memory.vu1MicroGeneration += 1;
        std::mt19937 rng(20);
        std::uniform_real_distribution<float> value(-4.0f, 4.0f);
        float* data = reinterpret_cast<float*>(memory.vu1DataMemory);
        for (uint32_t i = 0; i < kVu1MemorySize / 4; ++i) {
            data[i] = value(rng);
        }
        prepare(memory.vu1DataMemory);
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

// Pairs a run from which a program's time is its own rather than its start's.
constexpr uint64_t kLongProgramPairs = 100;

struct Measured {
    uint64_t pairs;
    double ratio;
};

// Pairs per run from the census of one interpreted run, then the rounds taking turns.
Measured measure(const char* name, Rig& rig, uint32_t entry, std::span<const LiftedVu1Program> table,
                 int rounds) {
    const auto censusFolder =
        std::filesystem::temp_directory_path() / ("nxr-vu-lift-bench-" + std::to_string(::getpid()));
    installLiftedVu1Programs({});
    armVu1Census(censusFolder.string());
    rig.restart();
    rig.run(entry);
    const uint64_t pairs = vu1CensusState().programs.empty() ? 0 : vu1CensusState().programs[0].instructions;
    vu1CensusState() = Vu1CensusState{};
    vu1CensusState().envRead = true;
    std::filesystem::remove_all(censusFolder);

    const int runs = static_cast<int>(std::max<uint64_t>(1, 400000 / std::max<uint64_t>(pairs, 1)));
    double interpreted = 1e9, lifted = 1e9;
    for (int round = 0; round < rounds; ++round) {
        interpreted = std::min(interpreted, timeRuns(rig, entry, runs, {}));
        lifted = std::min(lifted, timeRuns(rig, entry, runs, table));
    }
    const double work = double(pairs) * runs;
    const double ratio = interpreted / lifted;
    std::printf("%-16s %10llu %14.1f %14.1f %7.1fx\n", name, static_cast<unsigned long long>(pairs),
                work / interpreted / 1e6, work / lifted / 1e6, ratio);
    return {pairs, ratio};
}

#ifdef NXR_BENCH_SAMPLE_LIFTED
// The sample cube's data as its EE side UNPACKs it: a packet of ten NOP items and the triangles'
// tag at 11 (RGBAQ and XYZ2 per vertex), the matrix's columns at 0x54-0x57 (w = z + 8), the screen
// offset at 0x58, 36 vertices of the unit cube's size from 0x60.
void prepareSampleCube(uint8_t* data) {
    auto quad = [data](uint32_t at, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        const uint32_t words[4] = {a, b, c, d};
        std::memcpy(data + at * 16, words, 16);
    };
    auto vector = [data](uint32_t at, float x, float y, float z, float w) {
        const float lanes[4] = {x, y, z, w};
        std::memcpy(data + at * 16, lanes, 16);
    };
    quad(0, 10, 1u << 28, 0xF, 0); // PACKED, NREG 1, the NOP register
    for (uint32_t q = 1; q <= 10; ++q) {
        quad(q, 0, 0, 0, 0);
    }
    // EOP, NLOOP 36, PRE with PRIM = triangle, NREG 2: RGBAQ, XYZ2
    quad(11, 0x8000u | 36u, (1u << 14) | (3u << 15) | (2u << 28), 0x51, 0);
    vector(0x54, 20.0f, 0, 0, 0);
    vector(0x55, 0, 20.0f, 0, 0);
    vector(0x56, 0, 0, 1.0f, 1.0f);
    vector(0x57, 0, 0, 0, 8.0f);
    vector(0x58, 2048.0f, 2048.0f, 0, 0);
    std::mt19937 rng(36);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    for (uint32_t v = 0; v < 36; ++v) {
        vector(0x60 + v, coordinate(rng), coordinate(rng), coordinate(rng), 1.0f);
        quad(12 + 2 * v, 128, 128, 128, 128);
    }
}
#endif

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string only = argc > 2 ? argv[2] : "";
    std::printf("%-16s %10s %14s %14s %8s\n", "program", "pairs/run", "interp M/s", "lifted M/s", "ratio");
    double worst = 1e9, worstLong = 1e9;
    auto note = [&](const Measured& m) {
        worst = std::min(worst, m.ratio);
        if (m.pairs >= kLongProgramPairs)
            worstLong = std::min(worstLong, m.ratio);
    };
    for (const test::LiftFixture& fixture : test::liftFixtures()) {
        if (fixture.racesXgkick || fixture.kicksAnyPacket || (!only.empty() && only != fixture.name)) {
            continue;
        }
        std::vector<uint8_t> image(kVu1MemorySize);
        test::storeVuProgram(test::assembleVu(fixture.source), image.data());
        Rig rig(image, test::storeLiftFixturePacket);
        note(measure(fixture.name, rig, fixture.entries.front(), test::liftFixturePrograms(), rounds));
    }
#ifdef NXR_BENCH_SAMPLE_LIFTED
    // The sample's own VU1 program, lifted from the census of a sample run at build time.
    const std::span<const LiftedVu1Program> sample = sample::sampleLiftedVu1Programs();
    if (!sample.empty() && sample[0].imageSize != 0 && (only.empty() || only == "sample-cube")) {
        std::vector<uint8_t> image(sample[0].image, sample[0].image + sample[0].imageSize);
        Rig rig(image, prepareSampleCube);
        note(measure("sample-cube", rig, 0, sample, rounds));
    }
#endif
    std::printf(
        "lifted / interpreted, lowest: %.1fx; of programs of %llu pairs or more a run: %.1fx (goal: at "
        "least 20x)\n",
        worst, static_cast<unsigned long long>(kLongProgramPairs), worstLong);
    return 0;
}
