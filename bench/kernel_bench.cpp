// Cost of one block and resume through EeDispatcherTransfer: two guest threads pass a token back and
// forth over two semaphores. The baseline runs the same calls without ever blocking.

#include <benchmark/benchmark.h>

#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "tests/support/FakeEeKernelHost.h"

namespace nxr {

namespace {

struct Bench {
    test::FakeHost host;
    test::FakeClock clock;
    EeKernel kernel{reinterpret_cast<PS2Runtime*>(this), &host};
    benchmark::State* state = nullptr;
    int32_t semaA = 0, semaB = 0;
};

Bench& of(PS2Runtime* rt) {
    return *reinterpret_cast<Bench*>(rt);
}

void call(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t next, int32_t number, int32_t a0) {
    ctx->pc = next;
    ctx->setGpr32(kRegA0, static_cast<uint32_t>(a0));
    dispatchSyscall(number, rdram, ctx, rt);
}

// Thread A: signal B, wait for A; one benchmark iteration per round.
void pingSignal(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    Bench& b = of(rt);
    if (!b.state->KeepRunning()) {
        b.kernel.requestStop();
        return;
    }
    call(rdram, ctx, rt, 0x200004, 66, b.semaB);
}
void pingWait(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    call(rdram, ctx, rt, 0x200000, 68, of(rt).semaA);
}
// Thread B: wait for B, signal A.
void pongWait(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    call(rdram, ctx, rt, 0x300004, 68, of(rt).semaB);
}
void pongSignal(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    call(rdram, ctx, rt, 0x300000, 66, of(rt).semaA);
}

// Baseline: the same two calls per round on one thread, never blocking.
void soloRound(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    Bench& b = of(rt);
    if (!b.state->KeepRunning()) {
        b.kernel.requestStop();
        return;
    }
    call(rdram, ctx, rt, 0x400004, 66, b.semaA);
}
void soloPoll(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    call(rdram, ctx, rt, 0x400000, 69, of(rt).semaA);
}

void startThread(Bench& b, uint32_t entry) {
    EeThreadParams params;
    params.entry = entry;
    params.initialPriority = 10;
    params.stack = 0x1000000 + (entry >> 4);
    params.stackSize = 0x1000;
    const int32_t id = b.kernel.createThread(params);
    R5900Context caller;
    b.kernel.startThread(id, 0, caller, false);
}

void runScenario(benchmark::State& state, bool pingPong) {
    auto b = std::make_unique<Bench>();
    b->state = &state;
    b->kernel.setClock(&b->clock);
    b->host.functions = {{0x200000, pingSignal}, {0x200004, pingWait},  {0x300000, pongWait},
                         {0x300004, pongSignal}, {0x400000, soloRound}, {0x400004, soloPoll}};
    R5900Context boot;
    b->kernel.reset(b->host.rdram.data(), boot);
    // Thread 1 has no code (pc 0): it returns at once and leaves the two threads alone.
    b->semaA = b->kernel.createSemaphore(0, 1, 0, 0);
    b->semaB = b->kernel.createSemaphore(0, 1, 0, 0);
    if (pingPong) {
        startThread(*b, 0x200000);
        startThread(*b, 0x300000);
    } else {
        startThread(*b, 0x400000);
    }
    b->kernel.runScheduler();
}

void BM_SemaphorePingPong(benchmark::State& state) {
    runScenario(state, true);
}
void BM_SignalAndPollWithoutBlocking(benchmark::State& state) {
    runScenario(state, false);
}

} // namespace

EeKernel* eeKernelOf(PS2Runtime* runtime) {
    return runtime ? &of(runtime).kernel : nullptr;
}

} // namespace nxr

BENCHMARK(nxr::BM_SignalAndPollWithoutBlocking);
BENCHMARK(nxr::BM_SemaphorePingPong);
BENCHMARK_MAIN();
