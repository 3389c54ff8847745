#pragma once

// A kernel on a fake host: guest "code" is host functions registered at guest addresses, host time is
// a fake clock that jumps when the kernel waits, and the runtime pointer handed to guest functions is
// the fixture's handle, which leads back to the fixture.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "tests/support/FakeEeKernelHost.h"
#include "tests/support/KernelRuntimeHandle.h"

namespace nxr::test {

// System-call numbers the tests use.
enum Call : int32_t {
    kExit = 4,
    kAddIntcHandler = 16,
    kEnableIntc = 20,
    kDisableIntc = 21,
    kSetAlarm = 24,
    kCancelAlarm = 25,
    kCreateThread = 32,
    kDeleteThread = 33,
    kStartThread = 34,
    kExitThread = 35,
    kExitDeleteThread = 36,
    kTerminateThread = 37,
    kChangePriority = 41,
    kRotate = 43,
    kReleaseWait = 45,
    kGetThreadId = 47,
    kReferThreadStatus = 48,
    kSleep = 50,
    kWakeup = 51,
    kCancelWakeup = 53,
    kSuspend = 55,
    kResume = 57,
    kSetupThread = 60,
    kCreateSema = 64,
    kDeleteSema = 65,
    kSignalSema = 66,
    kISignalSema = -67,
    kWaitSema = 68,
    kPollSema = 69,
    kCreateEventFlag = 80,
    kSetEventFlag = 82,
    kWaitEventFlag = 86,
    kPollEventFlag = 87,
    kSetVSyncFlag = 115,
    kSetSyscall = 116,
};

class KernelTest : public ::testing::Test {
public:
    FakeHost host;
    FakeClock clock;
    KernelRuntimeHandle handle{this};
    std::unique_ptr<EeKernel> kernel;
    std::vector<std::string> log; // what the guest functions of a test did, in order
    std::map<std::string, int64_t> values;

    KernelTest() {
        kernel = std::make_unique<EeKernel>(runtime(), &host);
        kernel->setClock(&clock);
        handle.bind(kernel.get());
    }

    PS2Runtime* runtime() { return handle.runtime(); }
    uint8_t* rdram() { return host.rdram.data(); }
    static KernelTest& of(PS2Runtime* runtime) { return KernelRuntimeHandle::ownerOf<KernelTest>(runtime); }
    static EeKernel& kernelOf(PS2Runtime* runtime) { return *of(runtime).kernel; }

    void code(uint32_t pc, GuestFunction f) { host.functions[pc] = f; }

    // Resets the kernel with a boot thread starting at `pc`.
    void boot(uint32_t pc) {
        R5900Context ctx;
        ctx.pc = pc;
        ctx.setGpr32(kRegSp, 0x1F80000);
        ctx.setGpr32(kRegGp, 0x600000);
        kernel->reset(rdram(), ctx);
    }

    // Runs the scheduler until a guest function stops it.
    void run() { kernel->runScheduler(); }

    // Makes a guest thread entering at `entry` with `priority` and starts it.
    int32_t spawn(uint32_t entry, int32_t priority, uint32_t argument = 0) {
        EeThreadParams params;
        params.entry = entry;
        params.initialPriority = priority;
        params.stack = 0x1000000 + 0x10000 * static_cast<uint32_t>(spawned++);
        params.stackSize = 0x8000;
        const int32_t id = kernel->createThread(params);
        R5900Context caller;
        EXPECT_EQ(kernel->startThread(id, argument, caller, false), 0);
        return id;
    }
    int spawned = 0;

    // Resets the kernel with boot code that starts `threads` (each id goes to values[name]) and then
    // waits, ready, at priority 127 behind them; when it runs again it notes "boot" and stops the run.
    struct Start {
        std::string name;
        uint32_t entry;
        int32_t priority;
    };
    void bootStarting(std::vector<Start> threads) {
        starts = std::move(threads);
        code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
            KernelTest& t = of(rt);
            for (const Start& start : t.starts) {
                t.values[start.name] = t.spawn(start.entry, start.priority);
            }
            call(rdram, ctx, rt, 0x100004, kChangePriority, 0, 127);
        });
        code(0x100004, [](uint8_t*, R5900Context*, PS2Runtime* rt) {
            of(rt).note("boot");
            kernelOf(rt).requestStop();
        });
        boot(0x100000);
    }
    std::vector<Start> starts;

    // Guest code at `pc` that notes `tag` and returns, so that a thread entered there ends.
    void noteAndReturn(uint32_t pc, std::string tag) {
        tags[pc] = std::move(tag);
        code(pc, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
            KernelTest& t = of(rt);
            t.note(t.tags.at(ctx->pc));
            ctx->pc = 0;
        });
    }
    std::map<uint32_t, std::string> tags;

    // Calls a system call as the current guest context would.
    static void syscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int32_t number,
                        uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        ctx->setGpr32(kRegA0, a0);
        ctx->setGpr32(kRegA1, a1);
        ctx->setGpr32(kRegA2, a2);
        ctx->setGpr32(kRegA3, a3);
        if (!dispatchSyscall(number, rdram, ctx, runtime)) {
            reportUnimplementedSyscall(rdram, ctx, runtime, number);
        }
    }
    // The same with pc set first to where the calling code continues (a call that blocks resumes there).
    static void call(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t next, int32_t number,
                     uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        ctx->pc = next;
        syscall(rdram, ctx, runtime, number, a0, a1, a2, a3);
    }
    void putWords(uint32_t address, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            std::memcpy(rdram() + address, &w, 4);
            address += 4;
        }
    }
    uint32_t word(uint32_t address) {
        uint32_t w;
        std::memcpy(&w, rdram() + address, 4);
        return w;
    }
    void note(const std::string& text) { log.push_back(text); }
    static int32_t v0(const R5900Context* ctx) { return static_cast<int32_t>(ctx->gpr32(kRegV0)); }
};

} // namespace nxr::test
