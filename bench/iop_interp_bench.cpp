// Speed of the IOP's R3000 interpreter on two plain C routines built for the IOP (CRC-32 over 4 KiB
// and an insertion sort of 400 integers), run from IOP RAM as a guest call. Each routine is timed in
// two forms, best of 31 rounds (or the count given as the argument): bare steps, and steps with
// the import-stub check at every jr ra that the execution loop makes. Rates are steps per second
// against the real IOP's 36.864 M instructions/s (goal: at least 150 M/s on one core).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopLinker.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "tools/generator/ElfImage.h"

namespace {

using namespace nxr;

constexpr uint32_t kSentinel = 0x1FFFFF04;
constexpr uint32_t kBuffer = 0x100000;
constexpr double kRealIopStepsPerSecond = 36.864e6;

uint32_t symbol(const gen::ElfImage& image, const char* name) {
    for (const gen::ElfSymbol& s : image.symbols()) {
        if (s.name == name) {
            return s.value;
        }
    }
    std::fprintf(stderr, "iop_interp_bench: no symbol %s\n", name);
    std::exit(1);
}

struct Machine {
    iop::IopMemory memory;
    iop::IopCpu cpu{memory};
    iop::IopLinker linker{memory};
};

template <bool kCheckStubs>
uint64_t runCall(Machine& m, uint32_t function, uint32_t a0, uint32_t a1) {
    iop::IopCpuState s;
    s.pc = function;
    s.gpr[iop::kIopA0] = a0;
    s.gpr[iop::kIopA1] = a1;
    s.gpr[iop::kIopSp] = 0x1FFF00;
    s.gpr[iop::kIopRa] = kSentinel;
    const auto notReturned = [](const iop::IopCpuState& c) { return c.pc != kSentinel; };
    uint64_t steps = 0;
    if constexpr (kCheckStubs) {
        steps = m.cpu.run(s, UINT64_MAX, notReturned, [&m](iop::IopCpuState& c) {
            if (m.linker.resolveImportStub(c.pc)) {
                std::fprintf(stderr, "iop_interp_bench: unexpected import stub at %08x\n", c.pc);
                std::exit(1);
            }
            return false;
        });
    } else {
        steps = m.cpu.run(s, UINT64_MAX, notReturned);
    }
    if (s.pc != kSentinel) {
        std::fprintf(stderr, "iop_interp_bench: the call stopped at %08x\n", s.pc);
        std::exit(1);
    }
    return steps;
}

struct Routine {
    const char* name;
    uint32_t function;
    void (*prepare)(Machine&);
    uint32_t a0, a1;
};

std::vector<uint8_t> crcBytes(4096);
std::vector<int32_t> unsorted(400);

void prepareCrc(Machine& m) {
    m.memory.writeBlock(kBuffer, crcBytes.data(), crcBytes.size());
}
void prepareSort(Machine& m) {
    m.memory.writeBlock(kBuffer, unsorted.data(), unsorted.size() * 4);
}

template <bool kCheckStubs>
double bestRate(Machine& m, const Routine& r, int rounds, uint64_t& steps) {
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        r.prepare(m);
        const auto start = std::chrono::steady_clock::now();
        steps = runCall<kCheckStubs>(m, r.function, r.a0, r.a1);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, double(steps) / seconds);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    std::mt19937 random(7);
    for (uint8_t& b : crcBytes) {
        b = uint8_t(random());
    }
    for (int32_t& v : unsorted) {
        v = int32_t(random()) >> 4;
    }

    const gen::ElfImage image = gen::ElfImage::fromFile(IOP_ROUTINES_ELF);
    Machine m;
    for (const gen::ElfSegment& seg : image.segments()) {
        const auto bytes = image.segmentBytes(seg);
        m.memory.writeBlock(seg.vaddr, bytes.data(), bytes.size());
    }
    const Routine routines[] = {
        {"crc32 4 KiB", symbol(image, "iop_crc32"), prepareCrc, kBuffer, uint32_t(crcBytes.size())},
        {"insertion sort 400", symbol(image, "iop_sort"), prepareSort, kBuffer, uint32_t(unsorted.size())},
    };

    std::printf("IOP interpreter, best of %d rounds (real IOP: %.3f M steps/s)\n", rounds,
                kRealIopStepsPerSecond / 1e6);
    for (const Routine& r : routines) {
        uint64_t steps = 0;
        const double bare = bestRate<false>(m, r, rounds, steps);
        const double checked = bestRate<true>(m, r, rounds, steps);
        std::printf("  %-20s %9llu steps  %7.1f M steps/s (%5.2fx real)  with stub check %7.1f M steps/s "
                    "(%5.2fx real)\n",
                    r.name, (unsigned long long)steps, bare / 1e6, bare / kRealIopStepsPerSecond,
                    checked / 1e6, checked / kRealIopStepsPerSecond);
    }
    return 0;
}
