// Threads through the real scheduler: guest code is host functions registered at guest addresses.

#include <thread>

#include "tests/kernel/KernelFixture.h"

namespace nxr::test {
namespace {

using K = KernelTest;

class SchedulerTest : public KernelTest {};

// Boot code that starts the threads a test put in `values` ("t:<entry>" = priority) and ends itself.
void bootStartsThreads(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    K& t = K::of(rt);
    for (auto& [key, priority] : t.values) {
        if (key.rfind("t:", 0) == 0) {
            const uint32_t entry = static_cast<uint32_t>(std::stoul(key.substr(2), nullptr, 16));
            t.values["id:" + key.substr(2)] = t.spawn(entry, static_cast<int32_t>(priority));
        }
    }
    K::call(rdram, ctx, rt, 0x100004, kExitThread);
}

TEST_F(SchedulerTest, HigherPriorityThreadReadiedBySignalRunsBeforeTheSignallerContinues) {
    // B (priority 5) waits on a semaphore; C (priority 20) signals it and then notes "C2".
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        t.putWords(0x8000, {0, 1, 0, 0, 0, 0});
        K::syscall(rdram, ctx, rt, kCreateSema, 0x8000);
        t.values["sema"] = K::v0(ctx);
        t.values["B"] = t.spawn(0x200000, 5);
        t.values["C"] = t.spawn(0x300000, 20);
        K::call(rdram, ctx, rt, 0x100004, kExitThread);
    });
    code(0x200000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K::call(rdram, ctx, rt, 0x200004, kWaitSema, static_cast<uint32_t>(K::of(rt).values["sema"]));
    });
    code(0x200004, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        t.note("B woke v0=" + std::to_string(K::v0(ctx)));
        const auto& queue20 = t.kernel->readyQueues()[20];
        t.values["front20"] = queue20.empty() ? 0 : queue20.front();
        ctx->pc = 0; // returns: the thread ends
    });
    code(0x300000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K::of(rt).note("C1");
        K::call(rdram, ctx, rt, 0x300004, kSignalSema, static_cast<uint32_t>(K::of(rt).values["sema"]));
        K::of(rt).note("C continued in the same call");
    });
    code(0x300004, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K::of(rt).note("C2 v0=" + std::to_string(K::v0(ctx)));
        K::kernelOf(rt).requestStop();
    });
    boot(0x100000);
    run();
    const std::string s = std::to_string(values["sema"]);
    EXPECT_EQ(log, (std::vector<std::string>{"C1", "B woke v0=" + s, "C2 v0=" + s}));
    EXPECT_EQ(values["front20"], values["C"]);
}

// A thread that counts its dispatches and never blocks.
template <uint32_t Entry>
void spinner(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    K& t = K::of(rt);
    const std::string me = std::to_string(Entry);
    if (t.log.empty() || t.log.back() != me) {
        t.note(me);
    }
    ++t.values["n" + me];
    if (t.log.size() >= 4) {
        K::kernelOf(rt).requestStop();
    }
    ctx->pc = Entry;
}

TEST_F(SchedulerTest, EqualPriorityThreadsRotateEveryTimeSlice) {
    values["t:400000"] = 10;
    values["t:500000"] = 10;
    code(0x100000, bootStartsThreads);
    code(0x400000, spinner<0x400000>);
    code(0x500000, spinner<0x500000>);
    boot(0x100000);
    run();
    const std::string a = std::to_string(0x400000), b = std::to_string(0x500000);
    EXPECT_EQ(log, (std::vector<std::string>{a, b, a, b}));
    // One slice is 0x10000 ticks at 8 ticks per dispatch.
    EXPECT_NEAR(static_cast<double>(values["n" + a]), 2.0 * 0x10000 / 8, 8.0);
}

// R (priority 10) changes a priority, then notes the call's v0; W (priority 15) is ready meanwhile.
struct PriorityCase {
    bool self; // R's own priority (a0 = 0), else W's
    int32_t priority;
    std::vector<std::string> log;
};
void PrintTo(const PriorityCase& c, std::ostream* out) {
    *out << (c.self ? "R" : "W") << "->" << c.priority;
}

class ChangePriorityTest : public KernelTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(ChangePriorityTest, ReschedulesOnlyWhenAReadyThreadNowComesFirst) {
    code(0x300000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        const PriorityCase& c = GetParam();
        const uint32_t id = c.self ? 0 : static_cast<uint32_t>(K::of(rt).values["W"]);
        K::call(rdram, ctx, rt, 0x300004, kChangePriority, id, static_cast<uint32_t>(c.priority));
    });
    code(0x300004, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K::of(rt).note("R v0=" + std::to_string(K::v0(ctx)));
        ctx->pc = 0;
    });
    noteAndReturn(0x500000, "W");
    bootStarting({{"R", 0x300000, 10}, {"W", 0x500000, 15}});
    run();
    std::vector<std::string> expected = GetParam().log;
    expected.push_back("boot");
    EXPECT_EQ(log, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangePriorityTest,
    ::testing::Values(
        // R lowers itself below W: W runs before R's call returns. Equal priorities do not count.
        PriorityCase{true, 20, {"W", "R v0=10"}}, PriorityCase{true, 15, {"R v0=10", "W"}},
        PriorityCase{true, 5, {"R v0=10", "W"}},
        // W raised above R preempts it; raised but still below R it waits.
        PriorityCase{false, 5, {"W", "R v0=15"}}, PriorityCase{false, 12, {"R v0=15", "W"}},
        PriorityCase{true, 128, {"R v0=-403", "W"}}));

TEST_F(SchedulerTest, RotateThreadReadyQueueMovesTheCallerOrTheQueueFront) {
    // A rotates another queue (its front goes to the back), then its own: it gives way to B and C.
    code(0x300000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        K::syscall(rdram, ctx, rt, kRotate, 20);
        const int32_t other = K::v0(ctx);
        const auto& queue20 = t.kernel->readyQueues()[20];
        K::syscall(rdram, ctx, rt, kRotate, 128);
        t.note("A other=" + std::to_string(other) + " front20=" +
               (queue20.front() == t.values["Y"] ? "Y" : "X") + " bad=" + std::to_string(K::v0(ctx)));
        K::call(rdram, ctx, rt, 0x300004, kRotate, 0);
    });
    code(0x300004, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K::of(rt).note("A resumed v0=" + std::to_string(K::v0(ctx)));
        ctx->pc = 0;
    });
    noteAndReturn(0x400000, "B");
    noteAndReturn(0x500000, "C");
    noteAndReturn(0x700000, "Y");
    // X, alone at its priority by then, gives way and is picked again at once.
    code(0x600000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K::of(rt).note("X");
        K::call(rdram, ctx, rt, 0x600004, kRotate, 0);
    });
    noteAndReturn(0x600004, "X again");
    bootStarting({{"A", 0x300000, 10},
                  {"B", 0x400000, 10},
                  {"C", 0x500000, 10},
                  {"X", 0x600000, 20},
                  {"Y", 0x700000, 20}});
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"A other=0 front20=Y bad=-403", "B", "C", "A resumed v0=0", "Y",
                                             "X", "X again", "boot"}));
}

TEST_F(SchedulerTest, CancelWakeupThreadAnswersAndClearsTheWakeupCount) {
    boot(0);
    R5900Context ctx;
    kernel->bindCurrentThread(ctx, rdram());
    const int32_t id = spawn(0x200000, 10);
    const auto s = static_cast<uint32_t>(id);
    kernel->findThread(1)->wakeupCount = 3;
    struct Step {
        int32_t number;
        uint32_t a0;
        int32_t v0;
    };
    const Step steps[] = {
        {kWakeup, s, id},
        {kWakeup, s, id},
        {kCancelWakeup, s, 2},
        {kCancelWakeup, s, 0},
        // The interrupt forms (iWakeupThread, iCancelWakeupThread); then id 0, the caller, which the
        // interrupt form refuses.
        {-52, s, id},
        {-54, s, 1},
        {kCancelWakeup, 0, 3},
        {kCancelWakeup, 0, 0},
        {-54, 0, kEeErrorIllegalThreadId},
        {kCancelWakeup, 99, kEeErrorUnknownThread},
    };
    for (const Step& step : steps) {
        K::syscall(rdram(), &ctx, runtime(), step.number, step.a0);
        EXPECT_EQ(v0(&ctx), step.v0) << step.number << " a0=" << step.a0;
    }
    EXPECT_EQ(kernel->findThread(id)->wakeupCount, 0);
}

TEST_F(SchedulerTest, SleepWakeupAndPendingWakeups) {
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        t.values["S"] = t.spawn(0x200000, 10);
        // A wakeup sent to a thread that is not sleeping is kept for its next SleepThread.
        K::syscall(rdram, ctx, rt, kWakeup, static_cast<uint32_t>(t.values["S"]));
        t.values["wake1"] = K::v0(ctx);
        K::call(rdram, ctx, rt, 0x100004, kSleep);
    });
    code(0x100004, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        t.note("boot woke v0=" + std::to_string(K::v0(ctx)));
        K::syscall(rdram, ctx, rt, kWakeup, 1);
        t.values["wakeSelf"] = K::v0(ctx);
        K::kernelOf(rt).requestStop();
    });
    code(0x200000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K::call(rdram, ctx, rt, 0x200004, kSleep);
        K::of(rt).note("first sleep returned v0=" + std::to_string(K::v0(ctx)));
        // Waking the higher-priority boot thread switches to it at once.
        K::call(rdram, ctx, rt, 0x200004, kWakeup, 1);
        K::of(rt).note("not reached");
    });
    code(0x200004, [](uint8_t*, R5900Context*, PS2Runtime* rt) { K::of(rt).note("S resumed"); });
    boot(0x100000);
    run();
    EXPECT_EQ(values["wake1"], values["S"]);
    EXPECT_EQ(log, (std::vector<std::string>{"first sleep returned v0=0", "boot woke v0=0"}));
    EXPECT_EQ(values["wakeSelf"], kEeErrorIllegalThreadId);
}

TEST_F(SchedulerTest, SuspendWhileWaitingThenWakeLeavesTheThreadSuspended) {
    boot(0);
    R5900Context ctx;
    kernel->bindCurrentThread(ctx, rdram());
    const int32_t sema = kernel->createSemaphore(0, 1, 0, 0);
    const int32_t id = spawn(0x200000, 10);
    EeThread* t = kernel->findThread(id);
    // Make it wait on the semaphore as the scheduler would.
    kernel->removeFromReadyQueue(*t);
    t->status = kThreadWaiting;
    t->wait.kind = kWaitSemaphore;
    t->wait.data = sema;
    kernel->findSemaphore(sema)->waiters.push_back(id);

    EXPECT_EQ(kernel->suspendThread(id, false), 0);
    EXPECT_EQ(kernel->suspendThread(id, false), 0);
    EXPECT_EQ(kernel->resumeThread(id, false), 0);
    EXPECT_EQ(t->status, kThreadWaitSuspended);
    EXPECT_EQ(t->suspendCount, 1);
    EXPECT_EQ(kernel->signalSemaphore(sema, false), sema);
    EXPECT_EQ(t->status, kThreadSuspended);
    EXPECT_EQ(kernel->resumeThread(id, false), 0);
    EXPECT_EQ(t->status, kThreadReady);
    EXPECT_EQ(kernel->readyQueues()[10].back(), id);
    EXPECT_EQ(kernel->resumeThread(id, false), kEeErrorNotSuspended);
    EXPECT_EQ(kernel->resumeThread(0, false), kEeErrorIllegalThreadId);
}

TEST_F(SchedulerTest, ThreadIdsCycleAndRecycleAfterDelete) {
    boot(0);
    // After a reset: thread 1 alone, ready at priority 0, and the first vertical blank scheduled.
    EXPECT_EQ(kernel->readyQueues()[0], std::deque<int32_t>{1});
    EXPECT_EQ(kernel->timedEventCount(), 1u);
    EXPECT_EQ(kernel->vblankCount(), 0u);
    EeThreadParams params;
    params.entry = 0x200000;
    for (int i = 2; i <= 255; ++i) {
        ASSERT_EQ(kernel->createThread(params), i);
    }
    EXPECT_EQ(kernel->createThread(params), kEeErrorGeneric);
    uint32_t stack = 0;
    EXPECT_EQ(kernel->deleteThread(7, stack), 0);
    EXPECT_EQ(kernel->createThread(params), 7);
    EXPECT_EQ(kernel->deleteThread(1, stack), kEeErrorIllegalThreadId);
    params.initialPriority = -1;
    EXPECT_EQ(kernel->createThread(params), kEeErrorIllegalPriority);
    params.initialPriority = 128;
    EXPECT_EQ(kernel->createThread(params), kEeErrorIllegalPriority);
}

TEST_F(SchedulerTest, ReturningThreadBecomesDormantAndCanStartAgain) {
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        // Below T's priority, so that T finishes before this thread runs again.
        K::syscall(rdram, ctx, rt, kChangePriority, 0, 20);
        t.values["T"] = t.spawn(0x200000, 10);
        K::call(rdram, ctx, rt, 0x100004, kSleep);
    });
    code(0x100004, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        if (t.values["runs"] == 2) {
            K::kernelOf(rt).requestStop();
            return;
        }
        EXPECT_EQ(t.kernel->findThread(static_cast<int32_t>(t.values["T"]))->status, kThreadDormant);
        K::syscall(rdram, ctx, rt, kStartThread, static_cast<uint32_t>(t.values["T"]), 0x55);
        EXPECT_EQ(K::v0(ctx), 0);
        K::call(rdram, ctx, rt, 0x100004, kSleep);
    });
    code(0x200000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        ++t.values["runs"];
        t.note("arg=" + std::to_string(ctx->gpr32(kRegA0)));
        // Return from the entry function (ra is 0) right after waking the boot thread.
        K::call(rdram, ctx, rt, ctx->gpr32(kRegRa), kWakeup, 1);
    });
    boot(0x100000);
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"arg=0", "arg=85"}));
}

TEST_F(SchedulerTest, ThreadWithoutCodeAtItsPcEndsWithAReport) {
    code(0x100000, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        t.values["T"] = t.spawn(0x200000, 10);
        t.values["U"] = t.spawn(0x300000, 20);
        ctx->pc = 0x100004; // no code there
    });
    code(0x200000, [](uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = 0x20DEAD0; });
    code(0x300000, [](uint8_t*, R5900Context*, PS2Runtime* rt) { K::kernelOf(rt).requestStop(); });
    boot(0x100000);
    run();
    EXPECT_EQ(host.missing, (std::vector<uint32_t>{0x100004, 0x20DEAD0}));
    EXPECT_EQ(kernel->findThread(1)->status, kThreadDormant);
    EXPECT_EQ(kernel->findThread(static_cast<int32_t>(values["T"]))->status, kThreadDormant);
}

TEST_F(SchedulerTest, StaleIdInAReadyQueueIsDroppedNotBlocking) {
    code(0x200000, [](uint8_t*, R5900Context*, PS2Runtime* rt) { K::kernelOf(rt).requestStop(); });
    boot(0x100000);
    EeThread* boot = kernel->findThread(1);
    kernel->removeFromReadyQueue(*boot);
    boot->status = kThreadDormant;
    const int32_t id = spawn(0x200000, 3);
    // A queue entry for a thread that no longer exists, ahead of a real one.
    const_cast<std::deque<int32_t>&>(kernel->readyQueues()[0]).push_back(77);
    run();
    EXPECT_TRUE(kernel->readyQueues()[0].empty());
    EXPECT_EQ(kernel->findThread(id)->status, kThreadRunning);
}

TEST_F(SchedulerTest, ExceptionFromGuestCodeLeavesTheScheduler) {
    code(0x100000, [](uint8_t*, R5900Context*, PS2Runtime*) { throw std::runtime_error("stub failed"); });
    boot(0x100000);
    EXPECT_THROW(run(), std::runtime_error);
    // The kernel is still usable: a stop request ends a new run at once.
    kernel->requestStop();
    run();
}

TEST_F(SchedulerTest, BindingAHostCallNeverForcesAWaitingBootThreadToRun) {
    code(0x100000, [](uint8_t*, R5900Context*, PS2Runtime* rt) { K::kernelOf(rt).requestStop(); });
    boot(0x100000);
    R5900Context hostCtx;
    // Thread 1 is ready: a host-side call runs on its behalf.
    kernel->bindCurrentThread(hostCtx, rdram());
    EXPECT_EQ(kernel->currentThreadId(), 1);
    EXPECT_THROW(kernel->sleepCurrentThread(), EeDispatcherTransfer);
    EeThread* boot = kernel->findThread(1);
    ASSERT_EQ(boot->status, kThreadWaiting);

    // Thread 1 sleeps now: binding again must not make it run.
    kernel->bindCurrentThread(hostCtx, rdram());
    EXPECT_LT(kernel->currentThreadId(), 0); // a carrier stands in
    EXPECT_EQ(boot->status, kThreadWaiting);
    // A blocking call from such a binding answers at once instead of waiting.
    const int32_t sema = kernel->createSemaphore(0, 1, 0, 0);
    EXPECT_EQ(kernel->waitSemaphore(sema), kEeErrorGeneric);
    // A wakeup still reaches the real thread 1, which then runs.
    EXPECT_EQ(kernel->wakeupThread(1, false), 0);
    EXPECT_EQ(boot->status, kThreadReady);
    run();
    EXPECT_EQ(boot->status, kThreadRunning);
}

} // namespace
} // namespace nxr::test

namespace nxr::test {
namespace {

using K = KernelTest;

TEST_F(KernelTest, HostKeyWaitEndsByAnEventFromAnotherHostThreadAndRunsItsCompletion) {
    code(0x100000, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        EeKernel& k = K::kernelOf(rt);
        // Another key changes nothing; the matching one, posted from another host thread, wakes it.
        std::thread([&k] {
            k.postEvent(EeHostEvent{kEventWakeHostKey, 7, 8});
            k.postEvent(EeHostEvent{kEventWakeHostKey, 7, 9});
        }).join();
        ctx->pc = 0x100004; // where it would resume without the completion
        k.blockOnHostKey(kWaitHostKeyMovie, 7, 9, [](R5900Context& c) { c.pc = 0x100008; });
    });
    code(0x100004, [](uint8_t*, R5900Context*, PS2Runtime* rt) { K::of(rt).note("wrong resume"); });
    code(0x100008, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K::of(rt).note("resumed v0=" + std::to_string(K::v0(ctx)));
        K::kernelOf(rt).requestStop();
    });
    boot(0x100000);
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"resumed v0=0"}));
}

} // namespace
} // namespace nxr::test
