// Semaphores, event flags and alarms: the wait and wake rules, error codes, and alarm timing.

#include "tests/kernel/KernelFixture.h"

namespace nxr::test {
namespace {

using K = KernelTest;

class SyncTest : public KernelTest {
public:
    // A kernel with thread 1 bound, for calling the operations directly.
    void bound() {
        boot(0);
        R5900Context ctx;
        kernel->bindCurrentThread(ctx, rdram());
    }
};

TEST_F(SyncTest, SemaphoreCountsAndErrorCodes) {
    bound();
    struct Case {
        int32_t initial, max, expect;
    };
    for (const Case& c : {Case{2, 1, -1}, Case{0, 0, -1}, Case{-1, 1, -1}, Case{0, 1, 1}}) {
        EXPECT_EQ(kernel->createSemaphore(c.initial, c.max, 0, 0), c.expect) << c.initial << "/" << c.max;
    }
    EXPECT_EQ(kernel->signalSemaphore(1, false), 1);
    EXPECT_EQ(kernel->signalSemaphore(1, false), kEeErrorSemaOverflow);
    EXPECT_EQ(kernel->findSemaphore(1)->count, 1);
    EXPECT_EQ(kernel->pollSemaphore(1), 1);
    EXPECT_EQ(kernel->pollSemaphore(1), kEeErrorSemaZero);
    EXPECT_EQ(kernel->pollSemaphore(9), kEeErrorUnknownSemaphore);
    EXPECT_EQ(kernel->signalSemaphore(9, false), kEeErrorUnknownSemaphore);
    EXPECT_EQ(kernel->waitSemaphore(9), kEeErrorUnknownSemaphore);
    // Ids go on counting: a deleted id is not handed out again before the counter wraps.
    EXPECT_EQ(kernel->createSemaphore(0, 1, 0, 0), 2);
    EXPECT_EQ(kernel->deleteSemaphore(1, false), 1);
    EXPECT_EQ(kernel->createSemaphore(0, 1, 0, 0), 3);
    EXPECT_EQ(kernel->deleteEventFlag(kernel->createEventFlag(0, 0, 0), false), 0);
}

// Waits on the semaphore in values["sema"] and notes how the wait ended.
void semaphoreWaiter(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    K::call(rdram, ctx, rt, 0x200100, kWaitSema, static_cast<uint32_t>(K::of(rt).values["sema"]));
}
void semaphoreWaiterWoke(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    K::of(rt).note("T" + std::to_string(K::kernelOf(rt).currentThreadId()) + "=" +
                   std::to_string(K::v0(ctx)));
    K::call(rdram, ctx, rt, 0, kExitThread);
}

class SemaphoreWaitTest : public SyncTest {
public:
    // Boot at a lower priority than the two waiters; `release` is what it does once they wait, one
    // step per call, stopping the kernel after its last.
    void runWith(GuestFunction release) {
        code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
            K& t = K::of(rt);
            t.putWords(0x8000, {0, 1, 0, 0, 0, 0});
            K::syscall(rdram, ctx, rt, kCreateSema, 0x8000);
            t.values["sema"] = K::v0(ctx);
            K::syscall(rdram, ctx, rt, kChangePriority, 0, 20);
            t.values["W1"] = t.spawn(0x200000, 10);
            t.values["W2"] = t.spawn(0x200000, 10);
            K::call(rdram, ctx, rt, 0x100004, kRotate, 0);
        });
        // `release` runs once per step (each step may switch to a woken waiter); then the test ends.
        code(0x100004, release);
        code(0x200000, semaphoreWaiter);
        code(0x200100, semaphoreWaiterWoke);
        boot(0x100000);
        run();
    }
};

TEST_F(SemaphoreWaitTest, SignalsWakeWaitersInTheOrderTheyBeganToWait) {
    runWith([](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        ctx->pc = 0x100004;
        if (t.values["step"]++ == 2) {
            K::kernelOf(rt).requestStop();
            return;
        }
        K::syscall(rdram, ctx, rt, kSignalSema, static_cast<uint32_t>(t.values["sema"]));
    });
    const std::string s = std::to_string(values["sema"]);
    EXPECT_EQ(log, (std::vector<std::string>{"T" + std::to_string(values["W1"]) + "=" + s,
                                             "T" + std::to_string(values["W2"]) + "=" + s}));
    EXPECT_EQ(kernel->findSemaphore(static_cast<int32_t>(values["sema"]))->count, 0);
}

TEST_F(SemaphoreWaitTest, DeleteWakesEveryWaiterWith425AndReleaseWaitGives418) {
    runWith([](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        // The first waiter is released, the second woken by the deletion.
        K& t = K::of(rt);
        ctx->pc = 0x100004;
        const int64_t step = t.values["step"]++;
        if (step == 0) {
            K::syscall(rdram, ctx, rt, kReleaseWait, static_cast<uint32_t>(t.values["W1"]));
        } else if (step == 1) {
            K::syscall(rdram, ctx, rt, kDeleteSema, static_cast<uint32_t>(t.values["sema"]));
        } else {
            K::kernelOf(rt).requestStop();
        }
    });
    EXPECT_EQ(log, (std::vector<std::string>{"T" + std::to_string(values["W1"]) + "=-418",
                                             "T" + std::to_string(values["W2"]) + "=-425"}));
}

TEST_F(SemaphoreWaitTest, TerminatedWaiterLeavesTheQueueAndTheNextSignalGoesPastIt) {
    runWith([](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        ctx->pc = 0x100004;
        const int64_t step = t.values["step"]++;
        const auto w1 = static_cast<uint32_t>(t.values["W1"]);
        if (step == 0) {
            K::syscall(rdram, ctx, rt, kTerminateThread, w1);
            const int32_t result = K::v0(ctx);
            K::syscall(rdram, ctx, rt, kTerminateThread, w1);
            const int32_t again = K::v0(ctx);
            const EeSemaphore* sema = t.kernel->findSemaphore(static_cast<int32_t>(t.values["sema"]));
            t.note("terminate v0=" + std::to_string(result) + " again=" + std::to_string(again) +
                   " status=" + std::to_string(t.kernel->findThread(static_cast<int32_t>(w1))->status) +
                   " waiters=" + std::to_string(sema->waiters.size()));
            K::syscall(rdram, ctx, rt, kTerminateThread, 0);
            t.values["zero"] = K::v0(ctx);
            K::syscall(rdram, ctx, rt, kTerminateThread, 1);
            t.values["self"] = K::v0(ctx);
        } else if (step == 1) {
            K::syscall(rdram, ctx, rt, kSignalSema, static_cast<uint32_t>(t.values["sema"]));
        } else {
            K::kernelOf(rt).requestStop();
        }
    });
    EXPECT_EQ(log, (std::vector<std::string>{"terminate v0=0 again=-413 status=5 waiters=1",
                                             "T" + std::to_string(values["W2"]) + "=" +
                                                 std::to_string(values["sema"])}));
    EXPECT_EQ(values["zero"], kEeErrorIllegalThreadId);
    EXPECT_EQ(values["self"], kEeErrorIllegalThreadId);
}

TEST_F(SyncTest, EventFlagWakeWalksWaitersInOrderAndWritesScratchpadResults) {
    // Thread A waits for bit 0 (AND, clear all), B for bit 1 (AND); setting 0x3 wakes only A.
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        t.putWords(0x8000, {2, 0, 0}); // several waiters allowed
        K::syscall(rdram, ctx, rt, kCreateEventFlag, 0x8000);
        t.values["flag"] = K::v0(ctx);
        K::syscall(rdram, ctx, rt, kChangePriority, 0, 20);
        t.values["A"] = t.spawn(0x200000, 10);
        t.values["B"] = t.spawn(0x300000, 10);
        K::call(rdram, ctx, rt, 0x100004, kRotate, 0);
    });
    code(0x100004, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        ctx->pc = 0x100008;
        K::syscall(rdram, ctx, rt, kSetEventFlag, static_cast<uint32_t>(K::of(rt).values["flag"]), 0x3);
    });
    code(0x100008, [](uint8_t*, R5900Context*, PS2Runtime* rt) { K::kernelOf(rt).requestStop(); });
    code(0x200000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K::call(rdram, ctx, rt, 0x200004, kWaitEventFlag, static_cast<uint32_t>(K::of(rt).values["flag"]),
                0x1, 0x20, 0x70000100);
    });
    code(0x200004, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K::of(rt).note("A=" + std::to_string(K::v0(ctx)));
        ctx->pc = 0;
    });
    code(0x300000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K::call(rdram, ctx, rt, 0x300004, kWaitEventFlag, static_cast<uint32_t>(K::of(rt).values["flag"]),
                0x2, 0, 0x9000);
    });
    code(0x300004, [](uint8_t*, R5900Context*, PS2Runtime* rt) { K::of(rt).note("B woke"); });
    boot(0x100000);
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"A=0"}));
    uint32_t result;
    std::memcpy(&result, host.spr.data() + 0x100, 4);
    EXPECT_EQ(result, 0x3u);
    EeEventFlag* flag = kernel->findEventFlag(static_cast<int32_t>(values["flag"]));
    EXPECT_EQ(flag->bits, 0u);
    ASSERT_EQ(flag->waiters.size(), 1u);
    EXPECT_EQ(flag->waiters.front(), values["B"]);
}

TEST_F(SyncTest, EventFlagCallChecksRunInOrder) {
    bound();
    R5900Context& ctx = *kernel->currentContext();
    putWords(0x8000, {0, 0, 0x6}); // single waiter, bits 0x6
    K::syscall(rdram(), &ctx, runtime(), kCreateEventFlag, 0x8000);
    const uint32_t flag = static_cast<uint32_t>(v0(&ctx));
    struct Case {
        uint32_t id, pattern, mode, result;
        int32_t expect;
    };
    const Case cases[] = {
        {flag, 0x4, 0x02, 0, kEeErrorIllegalMode},
        {99, 0, 0, 0, kEeErrorEventFlagPatternZero}, // pattern checked before the id
        {99, 1, 0, 0, kEeErrorUnknownEventFlag},
        {flag, 0x4, 0x01, 0x9002, kEeErrorGeneric}, // misaligned result word
        {flag, 0x4, 0x01, 0x40000000, kEeErrorGeneric},
        {flag, 0x1, 0x00, 0, kEeErrorEventFlagCondition},
    };
    for (const Case& c : cases) {
        K::syscall(rdram(), &ctx, runtime(), kPollEventFlag, c.id, c.pattern, c.mode, c.result);
        EXPECT_EQ(v0(&ctx), c.expect) << c.id << " " << c.pattern << " " << c.mode;
    }
    // OR wait that holds: the bits go to the result word and stay in the flag.
    K::syscall(rdram(), &ctx, runtime(), kWaitEventFlag, flag, 0x4, 0x01, 0x9000);
    EXPECT_EQ(v0(&ctx), 0);
    EXPECT_EQ(word(0x9000), 0x6u);
    EXPECT_EQ(kernel->findEventFlag(static_cast<int32_t>(flag))->bits, 0x6u);
    // A waiter is present: a flag without multi-wait refuses a second one, also for a poll.
    kernel->findEventFlag(static_cast<int32_t>(flag))->waiters.push_back(5);
    K::syscall(rdram(), &ctx, runtime(), kPollEventFlag, flag, 0x4, 0x01, 0);
    EXPECT_EQ(v0(&ctx), kEeErrorEventFlagMultiWait);
    K::syscall(rdram(), &ctx, runtime(), kWaitEventFlag, flag, 0x4, 0x01, 0);
    EXPECT_EQ(v0(&ctx), kEeErrorEventFlagMultiWait);
    kernel->findEventFlag(static_cast<int32_t>(flag))->waiters.clear();
    // Clear modes of a satisfied poll: 0x10 clears the pattern's bits, 0x20 all.
    K::syscall(rdram(), &ctx, runtime(), kPollEventFlag, flag, 0x2, 0x10, 0x9000);
    EXPECT_EQ(word(0x9000), 0x6u);
    EXPECT_EQ(kernel->findEventFlag(static_cast<int32_t>(flag))->bits, 0x4u);
    EXPECT_EQ(kernel->clearEventFlag(static_cast<int32_t>(flag), 0xFFFFFFFB), 0);
    EXPECT_EQ(kernel->findEventFlag(static_cast<int32_t>(flag))->bits, 0u);
}

// Alarm handler: notes its arguments and the guest tick, then returns.
void alarmHandler(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    K& t = K::of(rt);
    t.note("alarm id=" + std::to_string(ctx->gpr32(kRegA0)) + " time=" + std::to_string(ctx->gpr32(kRegA1)) +
           " arg=" + std::to_string(ctx->gpr32(kRegA2)));
    t.values["firedAt" + std::to_string(ctx->gpr32(kRegA0))] = static_cast<int64_t>(t.kernel->tick());
    t.values["firedNs" + std::to_string(ctx->gpr32(kRegA0))] = static_cast<int64_t>(t.clock.now);
    ctx->pc = 0;
}

TEST_F(SyncTest, AlarmsFireOnceAfterTheirTimeInIdOrderAndCancelledOnesNever) {
    code(0x600000, alarmHandler);
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        t.values["t0"] = static_cast<int64_t>(t.kernel->tick());
        t.values["ns0"] = static_cast<int64_t>(t.clock.now);
        K::syscall(rdram, ctx, rt, kSetAlarm, 0, 0x600000, 7);       // time 0 counts as one unit
        K::syscall(rdram, ctx, rt, kSetAlarm, 0x10002, 0x600000, 8); // only 16 bits: 2 units
        K::syscall(rdram, ctx, rt, kSetAlarm, 2, 0x600000, 9);
        K::syscall(rdram, ctx, rt, kSetAlarm, 1, 0x600000, 10);
        t.values["cancelled"] = K::v0(ctx);
        K::syscall(rdram, ctx, rt, kCancelAlarm, static_cast<uint32_t>(K::v0(ctx)));
        t.values["cancel"] = K::v0(ctx);
        K::syscall(rdram, ctx, rt, kCancelAlarm, 99);
        t.values["cancelMissing"] = K::v0(ctx);
        K::syscall(rdram, ctx, rt, kSetAlarm, 1, 0x600004, 0); // no code at the handler
        t.values["noCode"] = K::v0(ctx);
        ctx->pc = 0x100004;
    });
    // Spin until the last alarm fired, then a little longer.
    code(0x100004, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        if (t.kernel->tick() > 10 * kAlarmUnitTicks) {
            K::kernelOf(rt).requestStop();
        }
        ctx->pc = 0x100004;
    });
    boot(0x100000);
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"alarm id=1 time=0 arg=7", "alarm id=2 time=2 arg=8",
                                             "alarm id=3 time=2 arg=9"}));
    EXPECT_EQ(values["cancel"], 0);
    EXPECT_EQ(values["cancelMissing"], kEeErrorGeneric);
    EXPECT_EQ(values["noCode"], kEeErrorGeneric);
    // Due by guest ticks and by host time, both from the moment of SetAlarm.
    EXPECT_GE(values["firedAt1"] - values["t0"], static_cast<int64_t>(kAlarmUnitTicks));
    EXPECT_LT(values["firedAt1"] - values["t0"], static_cast<int64_t>(kAlarmUnitTicks + 64));
    EXPECT_GE(values["firedNs1"] - values["ns0"], static_cast<int64_t>(kAlarmUnitNs));
    EXPECT_GE(values["firedAt2"] - values["t0"], static_cast<int64_t>(2 * kAlarmUnitTicks));
    EXPECT_EQ(kernel->findAlarm(1), nullptr);
}

// Guest code that stays at its pc until the tick passes values["until"], then stops the run.
void spinPastTick(uint8_t*, R5900Context*, PS2Runtime* rt) {
    K& t = K::of(rt);
    if (t.kernel->tick() > static_cast<uint64_t>(t.values["until"])) {
        t.kernel->requestStop();
    }
}

// Boot sets an alarm and keeps interrupts disabled past its time, so that its firing is held; then it
// cancels the alarm, enables interrupts and spins on until the alarm's time is long past.
TEST_F(SyncTest, CancelWithdrawsAFiringHeldByADiSection) {
    code(0x600000, alarmHandler);
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        K::syscall(rdram, ctx, rt, kSetAlarm, 1, 0x600000, 7);
        t.values["alarm"] = K::v0(ctx);
        ctx->cop0[kCop0Status] &= ~0x10000u; // DI
        ctx->pc = 0x100004;
    });
    code(0x100004, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        while (t.kernel->tick() < 2 * kAlarmUnitTicks) {
            if (t.kernel->advanceTicks(1024)) {
                return; // pc unchanged: spin on
            }
        }
        const size_t held = t.kernel->pendingInvocationCount();
        K::syscall(rdram, ctx, rt, kCancelAlarm, static_cast<uint32_t>(t.values["alarm"]));
        t.note("cancel v0=" + std::to_string(K::v0(ctx)) + " held=" + std::to_string(held));
        ctx->cop0[kCop0Status] |= 0x10000u; // EI
        ctx->pc = 0x100008;
    });
    code(0x100008, spinPastTick);
    values["until"] = 4 * kAlarmUnitTicks;
    boot(0x100000);
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"cancel v0=0 held=1"}));
    EXPECT_EQ(kernel->pendingInvocationCount(), 0u);
}

TEST_F(SyncTest, AlarmHandlerCancelsASiblingDueAtTheSameTickButNotItself) {
    code(0x600000, alarmHandler);
    code(0x600100, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        const uint32_t self = ctx->gpr32(kRegA0);
        K::syscall(rdram, ctx, rt, -31, static_cast<uint32_t>(t.values["B"])); // iCancelAlarm
        const int32_t sibling = K::v0(ctx);
        K::syscall(rdram, ctx, rt, -31, self); // its own firing has already started
        t.note("A cancels B v0=" + std::to_string(sibling) + " itself v0=" + std::to_string(K::v0(ctx)));
        ctx->pc = 0;
    });
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        K::syscall(rdram, ctx, rt, kSetAlarm, 1, 0x600100, 0);
        K::syscall(rdram, ctx, rt, kSetAlarm, 1, 0x600000, 8);
        t.values["B"] = K::v0(ctx);
        ctx->pc = 0x100004;
    });
    code(0x100004, spinPastTick);
    values["until"] = 3 * kAlarmUnitTicks;
    boot(0x100000);
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"A cancels B v0=0 itself v0=-1"}));
}

} // namespace
} // namespace nxr::test
