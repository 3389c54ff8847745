// An idle guest waiting for vertical blanks must leave the host CPU idle: the game thread sleeps
// until each blank's host time instead of spinning. Runs 60 blanks (one second) on the real clock and
// prints the CPU time the process used against the wall time.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "tests/support/FakeEeKernelHost.h"

namespace nxr {

namespace {

constexpr uint64_t kBlanks = 60;

struct Idle {
    test::FakeHost host;
    EeKernel kernel{reinterpret_cast<PS2Runtime*>(this), &host};
};

Idle& of(PS2Runtime* rt) {
    return *reinterpret_cast<Idle*>(rt);
}

// The guest thread: wait for the next vertical blank until enough have passed.
void waitForBlanks(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    Idle& idle = of(rt);
    if (idle.kernel.vblankCount() >= kBlanks) {
        idle.kernel.requestStop();
        return;
    }
    ctx->pc = 0x200000;
    waitVSyncBlocking(rdram, ctx, rt, -1);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

EeKernel* eeKernelOf(PS2Runtime* runtime) {
    return runtime ? &of(runtime).kernel : nullptr;
}

} // namespace nxr

int main() {
    using namespace nxr;
    auto idle = std::make_unique<Idle>();
    idle->host.functions = {{0x200000, waitForBlanks}};
    R5900Context boot;
    boot.pc = 0x200000;
    idle->kernel.reset(idle->host.rdram.data(), boot);

    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    idle->kernel.runScheduler();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;

    std::printf("idle vertical-blank wait: %llu blanks in %.3f s wall, %.3f s CPU, CPU/wall %.3f\n",
                static_cast<unsigned long long>(idle->kernel.vblankCount()), wall, cpu, cpu / wall);
    return 0;
}
