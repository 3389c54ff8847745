// System-call dispatch, overrides, the thread calls' records and exits, and the system calls.

#include <filesystem>

#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/kernel/EeGuestMemory.h"
#include "tests/kernel/KernelFixture.h"

namespace nxr::test {
namespace {

using K = KernelTest;

// Drives the kernel through its system-call interface and checks results, register contents, guest
// memory and stderr reports. Tests work in one of two ways. Some bind thread 1 with caller() and
// issue calls directly from the host through call(). Others register lambdas as guest code at
// chosen addresses, then boot and run the kernel, each guest step naming the pc where the next one
// continues. Guest steps hand their observations to the test body through the fixture's values and
// log, which are read once run() has returned. The plain tests at the end need no kernel and check
// address translation and host path mapping.
class SyscallTest : public KernelTest {
public:
    // Thread 1 bound as the caller of host-side calls; returns its context.
    R5900Context& caller() {
        boot(0);
        R5900Context ctx;
        kernel->bindCurrentThread(ctx, rdram());
        // The context is fetched back from the kernel because the local ctx ends with this
        // function, while the tests go on using the returned reference.
        return *kernel->currentContext();
    }
    int32_t call(R5900Context& ctx, int32_t number, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
                 uint32_t a3 = 0) {
        // Arguments and result are 32 bits wide here. A test that needs a full 64-bit register
        // must set or read ctx.r itself, as the GS register test does.
        K::syscall(rdram(), &ctx, runtime(), number, a0, a1, a2, a3);
        return v0(&ctx);
    }
};

TEST_F(SyscallTest, NumbersReachTheirHandlersAndOthersAreReportedRateLimited) {
    R5900Context& ctx = caller();
    // Interrupt-context numbers that share a handler with the thread form.
    EXPECT_EQ(call(ctx, -47), 1);
    EXPECT_EQ(call(ctx, kGetThreadId), 1);
    EXPECT_EQ(call(ctx, -38, 1), kEeErrorIllegalThreadId); // TerminateThread of the caller
    EXPECT_EQ(call(ctx, -58, 0), kEeErrorIllegalThreadId); // ResumeThread(0)
    // SetAlarm refuses a handler address that has no code, so a function must be registered at
    // 0x600000 before the next call can answer alarm id 1.
    code(0x600000, [](uint8_t*, R5900Context* c, PS2Runtime*) { c->pc = 0; });
    EXPECT_EQ(call(ctx, 252, 1, 0x600000), 1); // SetAlarm
    EXPECT_EQ(call(ctx, -255, 1), 0);          // iCancelAlarm
    // A recognisable value is put in v0 first, so that a handler which leaves the register alone
    // can be told from one that returns 0.
    ctx.setGpr32(kRegV0, 0x77);
    EXPECT_TRUE(dispatchSyscall(-124, rdram(), &ctx, runtime())); // Deci2Call: no effect
    EXPECT_EQ(ctx.gpr32(kRegV0), 0x77u);
    // False means that no handler exists for the number, which leaves the reporting to the caller
    // of dispatchSyscall.
    EXPECT_FALSE(dispatchSyscall(38, rdram(), &ctx, runtime()));
    EXPECT_FALSE(dispatchSyscall(0x7FFFFFFF, rdram(), &ctx, runtime()));

    // The upper half of v0 is made non-zero so that the last two checks prove the report clears
    // the full 128-bit register and not just its low word.
    ctx.r[kRegV0].u64[1] = 0x1234;
    // With an encoded number of 0 the report takes the id from v1, so this value is the one that
    // appears as syscallId in the text.
    ctx.setGpr32(kRegV1, 0x7FFFFFFE);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5000; ++i) {
        reportUnimplementedSyscall(rdram(), &ctx, runtime(), 0);
    }
    // A non-zero encoded number is used in place of v1: -3 is printed as 0xfffffffd. It is the
    // first hit of a different id, so it is reported at once and brings the total to three
    // reports.
    reportUnimplementedSyscall(rdram(), &ctx, runtime(), -3);
    const std::string err = testing::internal::GetCapturedStderr();
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        // The search resumes one character after each match, and the loop ends when find answers
        // npos.
        for (size_t at = err.find(needle); at != std::string::npos; at = err.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    // The first call and the 5000th, not every call.
    EXPECT_EQ(count("[Syscall TODO]"), 3u);
    // The newline in the search text matters: without it "hits=1" would also match a longer number
    // such as hits=10.
    EXPECT_EQ(count("  -> Unknown syscallId=0x7ffffffe hits=1\n"), 1u);
    EXPECT_EQ(count("  -> Unknown syscallId=0x7ffffffe hits=5000\n"), 1u);
    EXPECT_EQ(count("Chosen=0xfffffffd"), 1u);
    EXPECT_EQ(ctx.r[kRegV0].u64[0], 0u);
    EXPECT_EQ(ctx.r[kRegV0].u64[1], 0u);
}

// Override of CreateSema: issues CreateSema itself (the built-in answers) and returns id + 1000.
void createSemaOverride(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    K& t = K::of(rt);
    // The registers are recorded before the inner call, which loads its own argument and result
    // registers.
    t.values["overrideSp"] = ctx->gpr32(kRegSp);
    t.values["overrideRa"] = ctx->gpr32(kRegRa);
    t.values["overrideA0"] = ctx->gpr32(kRegA0);
    // While this override is running, the same number goes to the built-in handler. Without that
    // rule the call would enter the override again and never end.
    K::syscall(rdram, ctx, rt, kCreateSema, ctx->gpr32(kRegA0));
    // The added 1000 shows that the result passed through here: the built-in's id 1 reaches the
    // original caller as 1001.
    ctx->setGpr32(kRegV0, static_cast<uint32_t>(K::v0(ctx) + 1000));
    // The invocation starts with ra = 0, so returning to ra sets pc to 0, which ends it just as
    // the handlers that write 0 directly do.
    ctx->pc = ctx->gpr32(kRegRa);
}

TEST_F(SyscallTest, RuntimePointersAreHandlesThatOnlyTheirOwnerMapsBack) {
    EXPECT_EQ(eeKernelOf(runtime()), kernel.get());
    EXPECT_EQ(&K::of(runtime()), this);
    // Any other pointer is not read: it answers no kernel.
    int unrelated = 0;
    // The address of a plain int stands in for a foreign pointer. The lookup may only compare it
    // with the known handles, since reading through it as a runtime would be invalid.
    EXPECT_EQ(eeKernelOf(reinterpret_cast<PS2Runtime*>(&unrelated)), nullptr);
    EXPECT_THROW(K::of(reinterpret_cast<PS2Runtime*>(&unrelated)), std::logic_error);
    PS2Runtime* gone = nullptr;
    {
        // The handle has no owning kernel, yet find() still answers it while it lives: being
        // registered and having a kernel are separate things.
        KernelRuntimeHandle other(nullptr);
        gone = other.runtime();
        EXPECT_NE(KernelRuntimeHandle::find(gone), nullptr);
    }
    // The pointer value is kept after its handle was destroyed. It must no longer be found, so
    // destruction has to take the handle out of the lookup.
    EXPECT_EQ(KernelRuntimeHandle::find(gone), nullptr);
}

TEST_F(SyscallTest, SetSyscallOverrideRunsOnItsOwnStackAndItsInnerCallReachesTheBuiltIn) {
    code(0x700000, createSemaOverride);
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        K::syscall(rdram, ctx, rt, kSetSyscall, kCreateSema, 0x700000);
        t.putWords(0x8000, {0, 1, 0, 0, 0, 0});
        t.values["callerSp"] = ctx->gpr32(kRegSp);
        // The call goes to the override, and the guest continues at 0x100004 only after the
        // override has returned. That next step therefore sees the override's v0 and the caller's
        // restored stack pointer.
        K::call(rdram, ctx, rt, 0x100004, kCreateSema, 0x8000);
    });
    code(0x100004, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        t.values["result"] = K::v0(ctx);
        t.values["sp"] = ctx->gpr32(kRegSp);
        K::syscall(rdram, ctx, rt, 91, kCreateSema); // GetEntryAddress
        t.values["entry"] = K::v0(ctx);
        // A handler address of 0 removes the override, after which GetEntryAddress answers 0 for
        // the number.
        K::syscall(rdram, ctx, rt, kSetSyscall, kCreateSema, 0);
        K::syscall(rdram, ctx, rt, 91, kCreateSema);
        t.values["entryAfter"] = K::v0(ctx);
        t.kernel->requestStop();
    });
    boot(0x100000);
    run();
    // The first semaphore gets id 1 and the override adds 1000 once. A result of 2001 would mean
    // that the override had been applied twice.
    EXPECT_EQ(values["result"], 1001);
    EXPECT_EQ(values["overrideA0"], 0x8000);
    EXPECT_EQ(values["overrideRa"], 0);
    EXPECT_NE(values["overrideSp"], values["callerSp"]);
    EXPECT_EQ(values["sp"], values["callerSp"]); // the caller's registers are its own again
    EXPECT_EQ(values["entry"], 0x700000);
    EXPECT_EQ(values["entryAfter"], 0);
}

TEST_F(SyscallTest, OverrideWithoutTranslatedCodeIsReportedOnceAndTheBuiltInRuns) {
    R5900Context& ctx = caller();
    // Installing the override succeeds in silence even though nothing is registered at 0x7F0000.
    // The missing code is noticed only when the overridden number is called.
    call(ctx, kSetSyscall, kCreateSema, 0x7F0000);
    putWords(0x8000, {0, 1, 0, 0, 0, 0});
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ctx, kCreateSema, 0x8000), 1);
    EXPECT_EQ(call(ctx, kCreateSema, 0x8000), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    // Equal first and last positions mean that the text occurs at most once. They would also be
    // equal if it were absent, so the next check asks for the details of the report.
    EXPECT_EQ(err.find("no translated code"), err.rfind("no translated code"));
    EXPECT_NE(err.find("syscall 64 points at 0x7f0000"), std::string::npos);
}

// Nested overrides: the handler of 65 makes call 64 (also overridden) from inside its invocation.
void outerOverride(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    K& t = K::of(rt);
    // The run counter is part of the key, so the first invocation writes "sp0outer" and the second
    // "sp1outer".
    t.values["sp" + std::to_string(t.values["depthRuns"]++) + "outer"] = ctx->gpr32(kRegSp);
    // The outer invocation is still unfinished when call 64 starts the inner one, and it resumes
    // at 0x710004 afterwards. Two invocation stacks are therefore in use at the same time.
    K::call(rdram, ctx, rt, 0x710004, kCreateSema, 0x8000);
}
// Second half of the outer override. It is a separate function because guest code that makes a
// call through K::call continues at a new pc, and writing 0 here ends the outer invocation.
void outerOverrideDone(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = 0;
}
void innerOverride(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    K::of(rt).values["innerSp"] = ctx->gpr32(kRegSp);
    ctx->setGpr32(kRegV0, 5);
    ctx->pc = 0;
}

// Boot makes the overridden call 65 twice, one after the other. The first outer invocation has
// ended before the second begins, so its stack is free for reuse at the same depth.
TEST_F(SyscallTest, NestedInvocationsRunOnTheirOwnStacksAndReuseThemByDepth) {
    code(0x710000, outerOverride);
    code(0x710004, outerOverrideDone);
    code(0x720000, innerOverride);
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K::syscall(rdram, ctx, rt, kSetSyscall, kDeleteSema, 0x710000);
        K::syscall(rdram, ctx, rt, kSetSyscall, kCreateSema, 0x720000);
        K::call(rdram, ctx, rt, 0x100004, kDeleteSema, 1);
    });
    code(0x100004, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K::call(rdram, ctx, rt, 0x100008, kDeleteSema, 1);
    });
    code(0x100008, [](uint8_t*, R5900Context*, PS2Runtime* rt) { K::kernelOf(rt).requestStop(); });
    boot(0x100000);
    run();
    // A key that was never written reads as 0. This check makes sure that the override ran, so the
    // comparisons below do not hold merely because both sides are 0.
    EXPECT_NE(values["sp0outer"], 0);
    EXPECT_NE(values["innerSp"], values["sp0outer"]);
    EXPECT_EQ(values["sp1outer"], values["sp0outer"]);
}

TEST_F(SyscallTest, ExitHandlersRunInOrderAndLeaveWithTheirThread) {
    code(0x600000, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K::of(rt).note("handler a0=" + std::to_string(ctx->gpr32(kRegA0)) +
                       " ra=" + std::to_string(ctx->gpr32(kRegRa)));
        ctx->pc = 0;
    });
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        // Thread 1 drops to priority 20, where a lower number is more urgent, so the rotate below
        // lets the priority 10 thread run to its end before 0x100004 continues.
        K::syscall(rdram, ctx, rt, kChangePriority, 0, 20);
        t.values["T"] = t.spawn(0x200000, 10);
        K::call(rdram, ctx, rt, 0x100004, kRotate, 0);
    });
    code(0x100004, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        const int32_t old = static_cast<int32_t>(t.values["T"]);
        t.values["oldTls"] = t.values["tls"];
        // The deleted thread's id comes back; it must start without handlers and its block is free.
        t.kernel->findThread(1)->currentPriority = 20;
        EeThreadParams params;
        params.entry = 0x300000;
        params.initialPriority = 10;
        int32_t id = 0;
        // Ids are handed out by a counter that wraps, so threads are created until the old id
        // comes round again. A negative result is an error code and ends the loop, which then
        // fails the "reissued" check.
        while (id != old && id >= 0) {
            id = t.kernel->createThread(params);
        }
        t.values["reissued"] = id;
        // Counted before the new thread starts, so any handler found under this id would have been
        // left behind by the deleted thread.
        t.values["handlersAfter"] = static_cast<int64_t>(t.host.exits.count(id));
        // The new thread's priority 10 beats the caller's 20, so it runs and records its block
        // before 0x100008 stops the kernel.
        K::call(rdram, ctx, rt, 0x100008, kStartThread, static_cast<uint32_t>(id));
    });
    code(0x100008, [](uint8_t*, R5900Context*, PS2Runtime* rt) { K::kernelOf(rt).requestStop(); });
    code(0x200000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        K::syscall(rdram, ctx, rt, -1, 0); // report only: keeps the caller going
        ps2_syscalls::GetThreadTLS(rdram, ctx, rt);
        t.values["tls"] = K::v0(ctx);
        // Marks the block, so that the thread which gets it next can show that it was cleared and
        // not just handed on.
        rdram[static_cast<uint32_t>(K::v0(ctx))] = 0x5A;
        ctx->setGpr32(kRegA0, 0x600000);
        ctx->setGpr32(kRegA1, 11);
        ps2_syscalls::RegisterExitHandler(rdram, ctx, rt);
        ctx->setGpr32(kRegA0, 0x6F0000); // no code: skipped
        ps2_syscalls::RegisterExitHandler(rdram, ctx, rt);
        ctx->setGpr32(kRegA0, 0x600000);
        ctx->setGpr32(kRegA1, 22);
        ps2_syscalls::RegisterExitHandler(rdram, ctx, rt);
        ctx->setGpr32(kRegA0, 0);
        ps2_syscalls::RegisterExitHandler(rdram, ctx, rt);
        t.values["registerZero"] = K::v0(ctx);
        K::call(rdram, ctx, rt, 0x200004, kExitDeleteThread);
    });
    code(0x300000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        ps2_syscalls::GetThreadTLS(rdram, ctx, rt);
        t.values["newTls"] = K::v0(ctx);
        t.values["newTlsByte"] = rdram[static_cast<uint32_t>(K::v0(ctx))];
        K::call(rdram, ctx, rt, 0x300004, kExitThread);
    });
    boot(0x100000);
    // The call with number -1 above writes a report to stderr. The capture keeps it out of the
    // test output and its text is dropped.
    testing::internal::CaptureStderr();
    run();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(values["reissued"], values["T"]);
    // Handlers run in the order of registration, each with its own argument. The one without code,
    // registered between them, leaves no entry and does not stop the one after it.
    EXPECT_EQ(log, (std::vector<std::string>{"handler a0=11 ra=0", "handler a0=22 ra=0"}));
    EXPECT_EQ(values["registerZero"], kEeErrorGeneric);
    EXPECT_EQ(values["handlersAfter"], 0);
    EXPECT_EQ(values["tls"], static_cast<int64_t>(kTlsAreaBase));
    EXPECT_EQ(values["newTls"], static_cast<int64_t>(kTlsAreaBase)); // the freed block, cleared
    EXPECT_EQ(values["newTlsByte"], 0);
}

TEST_F(SyscallTest, CreateThreadValidatesItsBlockAndReferThreadStatusReportsWaits) {
    R5900Context& ctx = caller();
    struct Case {
        uint32_t stack;
        int32_t size, priority, expect;
    };
    // The stack range must fit in its memory. 0x1FFFF00 + 512 = 0x2000100 passes the end of RDRAM
    // and 0x70003F00 + 0x200 = 0x70004100 passes the end of the scratchpad, while 0x1FFFF00 + 256
    // ends exactly at 0x2000000 and is accepted. That thread gets id 2, so the refused calls used
    // up no ids.
    for (const Case& c : {Case{0, 0, 128, kEeErrorIllegalPriority}, Case{0, 0, -1, kEeErrorIllegalPriority},
                          Case{0, -4, 1, kEeErrorGeneric}, Case{0x1FFFF00, 512, 1, kEeErrorGeneric},
                          Case{0x70003F00, 0x200, 1, kEeErrorGeneric}, Case{0x1FFFF00, 256, 1, 2}}) {
        putWords(0x8000, {0, 0x200000, c.stack, static_cast<uint32_t>(c.size), 0,
                          static_cast<uint32_t>(c.priority), 0, 0x11, 0x22});
        EXPECT_EQ(call(ctx, kCreateThread, 0x8000), c.expect)
            << c.stack << " " << c.size << " " << c.priority;
    }
    EXPECT_EQ(call(ctx, kCreateThread, 0x8002), kEeErrorGeneric);    // misaligned block
    // The block is nine words, 36 bytes, so from 0x1FFFFE0 it would end at 0x2000004, four bytes
    // too far.
    EXPECT_EQ(call(ctx, kCreateThread, 0x1FFFFE0), kEeErrorGeneric); // runs past 32 MiB
    EXPECT_EQ(call(ctx, kCreateThread, 0), kEeErrorGeneric);

    // Thread 2 waits on a semaphore (as the scheduler would leave it), then is also suspended.
    const int32_t sema = kernel->createSemaphore(0, 1, 0, 0);
    EeThread* t = kernel->findThread(2);
    // The scheduler does not run in this test, so the waiting state is written into the thread by
    // hand.
    t->status = kThreadWaiting;
    t->wait.kind = kWaitSemaphore;
    t->wait.data = sema;
    EXPECT_EQ(call(ctx, kReferThreadStatus, 2, 0x9000), 0);
    EXPECT_EQ(word(0x9000), 4u);
    EXPECT_EQ(word(0x9000 + 28), 0x11u);
    // Offset 36 holds the kind of wait and offset 40 the id of the object waited for.
    EXPECT_EQ(word(0x9000 + 36), 2u);
    EXPECT_EQ(word(0x9000 + 40), static_cast<uint32_t>(sema));
    EXPECT_EQ(call(ctx, kSuspend, 2), 2);
    call(ctx, kReferThreadStatus, 2, 0x9000);
    // Suspending a waiting thread keeps the wait: the status becomes 4 | 8 = 12 instead of being
    // replaced.
    EXPECT_EQ(word(0x9000), 12u);
    // Only 16 bytes are left before the end of RDRAM, while the record reaches at least to the
    // word at offset 40.
    EXPECT_EQ(call(ctx, kReferThreadStatus, 2, 0x1FFFFF0), kEeErrorGeneric);
    EXPECT_EQ(call(ctx, kReferThreadStatus, 9, 0x9000), kEeErrorUnknownThread);
}

TEST_F(SyscallTest, StartThreadAllocatesAStackThatDeleteFrees) {
    R5900Context& ctx = caller();
    // The function is never entered, since the kernel is not run here. It is needed because
    // StartThread refuses an entry without code, as the last check shows.
    code(0x200000, [](uint8_t*, R5900Context*, PS2Runtime*) {});
    // A stack address of 0 with size 0x1000 leaves the allocation to StartThread, and the address
    // chosen then appears in the status record.
    putWords(0x8000, {0, 0x200000, 0, 0x1000, 0, 30, 0, 0, 0});
    const int32_t id = call(ctx, kCreateThread, 0x8000);
    EXPECT_EQ(call(ctx, kStartThread, static_cast<uint32_t>(id), 7), 0);
    call(ctx, kReferThreadStatus, static_cast<uint32_t>(id), 0x9000);
    const uint32_t stack = word(0x9000 + 8);
    EXPECT_NE(stack, 0u);
    // The stack grows down from its end, rounded down to a multiple of 16.
    EXPECT_EQ(kernel->findThread(id)->baseContext.gpr32(kRegSp), (stack + 0x1000) & ~15u);
    EXPECT_EQ(call(ctx, kStartThread, static_cast<uint32_t>(id)), kEeErrorNotDormant);
    EXPECT_EQ(call(ctx, kDeleteThread, static_cast<uint32_t>(id)), kEeErrorNotDormant);
    // Terminating makes the thread dormant, which is the state DeleteThread asks for, and also
    // gives the allocated stack back.
    EXPECT_EQ(call(ctx, kTerminateThread, static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(host.freed, (std::vector<uint32_t>{stack}));
    EXPECT_EQ(call(ctx, kDeleteThread, static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(host.freed.size(), 1u); // terminate handed it back already
    putWords(0x8000, {0, 0x6F0000, 0, 0, 0, 30, 0, 0, 0});
    EXPECT_EQ(call(ctx, kStartThread, static_cast<uint32_t>(call(ctx, kCreateThread, 0x8000))),
              kEeErrorGeneric);
}

TEST_F(SyscallTest, SetupThreadAnswersTheStackTop) {
    struct Case {
        uint32_t stack, size, expectAnswer, expectRecorded;
    };
    // A stack of 0xFFFFFFFF places it at the end of RDRAM: the top is 0x2000000 and the base
    // 0x2000000 - 0x10000 = 0x1FF0000. Otherwise the top is base plus size rounded down to 16, so
    // 0x1000000 + 0x4001 gives 0x1004000. A stack of 0 answers the current sp rounded down, from
    // 0x1F7FFF8 to 0x1F7FFF0, and records no base.
    for (const Case& c :
         {Case{0xFFFFFFFF, 0x10000, 0x2000000, 0x1FF0000}, Case{0x1000000, 0x4001, 0x1004000, 0x1000000},
          Case{0x1FF8000, 0x8000, 0x2000000, 0x1FF8000}, Case{0, 0x100, 0x1F7FFF0, 0}}) {
        // Each case boots again, so the stack recorded by the case before cannot satisfy the
        // check.
        R5900Context& ctx = caller();
        ctx.setGpr32(kRegSp, 0x1F7FFF8);
        EXPECT_EQ(static_cast<uint32_t>(call(ctx, kSetupThread, 0x693370, c.stack, c.size)), c.expectAnswer);
        // The first argument becomes the caller's global pointer.
        EXPECT_EQ(ctx.gpr32(kRegGp), 0x693370u);
        EXPECT_EQ(kernel->findThread(1)->stack, c.expectRecorded);
    }
}

TEST_F(SyscallTest, SystemCallsOnGsRegistersMemoryAndBootModes) {
    R5900Context& ctx = caller();
    call(ctx, 2, 1, 2, 1); // GsSetCrt
    // Interlace sets bit 0 and the field mode argument sets bit 1, giving 3.
    EXPECT_EQ(host.gs.smode2, 3u);
    EXPECT_EQ(host.gs.pmode & 3u, 1u);
    ctx.r[kRegA0].u64[0] = 0x123456789ull; // all 64 bits of a0
    // Dispatched directly because call() would load a0 from a 32-bit argument and lose the upper
    // half.
    ASSERT_TRUE(dispatchSyscall(113, rdram(), &ctx, runtime()));
    EXPECT_EQ(host.gs.imr, 0x123456789ull);
    call(ctx, 112);
    EXPECT_EQ(ctx.r[kRegV0].u64[0], 0x123456789ull);
    EXPECT_EQ(ctx.r[kRegV1].u64[0], 1u);

    putWords(0x100000, {1, 0x00100004, 3});
    // The word stored at 0x100004 is 0x00100004, so the match with 0x80100004 disregards the top
    // bit. The answer is the address of the matching word, or 0 when the range holds none.
    EXPECT_EQ(call(ctx, 131, 0x100000, 0x100010, 0x80100004), 0x100004);
    EXPECT_EQ(call(ctx, 131, 0x100000, 0x100010, 0x55), 0);

    // Copy: overlapping ranges move like memmove; a range past the end of RDRAM copies nothing.
    putWords(0x200000, {1, 2, 3, 4});
    // The destination starts one word after the source. A plain forward copy would overwrite words
    // before reading them and leave 1 at 0x20000C instead of 3.
    call(ctx, 90, 0x200004, 0x200000, 12);
    EXPECT_EQ(word(0x200004), 1u);
    EXPECT_EQ(word(0x20000C), 3u);
    putWords(0x1FFFFFC, {0xAB});
    // One word would still fit, but the range is checked as a whole before anything is written, so
    // 0xAB stays.
    call(ctx, 90, 0x1FFFFFC, 0x200000, 16);
    EXPECT_EQ(word(0x1FFFFFC), 0xABu);

    call(ctx, 61, 0x3F0001, 0);
    // The heap start is rounded up to the next multiple of 16, so that it never falls below the
    // requested address.
    EXPECT_EQ(host.heapStart, 0x3F0010u);
    EXPECT_EQ(host.heapEnd, 0x1F00000u);
    call(ctx, 61, 0x3F0001, 0x2000000);
    EXPECT_EQ(host.heapEnd, 0x1F00000u);
    EXPECT_EQ(call(ctx, 127), 0x2000000);

    ctx.setGpr32(kRegA0, 3);
    ps2_syscalls::QueryBootMode(rdram(), &ctx, runtime());
    EXPECT_EQ(v0(&ctx), 0x1F30010);
    EXPECT_EQ(word(0x1F30010), 0x01030000u);
    ctx.setGpr32(kRegA0, 2);
    ps2_syscalls::QueryBootMode(rdram(), &ctx, runtime());
    EXPECT_EQ(v0(&ctx), 0);

    // Random is moved away from 47 first, so the check shows that the call wrote it.
    ctx.cop0[kCop0Random] = 3;
    call(ctx, 130);
    EXPECT_EQ(ctx.cop0[kCop0Random], 47u);
}

TEST_F(SyscallTest, OsdConfigurationWordsAndBadAddresses) {
    R5900Context& ctx = caller();
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ctx, 75, 0x40000000), kEeErrorGeneric); // no memory there: not RDRAM offset 0
    EXPECT_EQ(call(ctx, 75, 0x1FFFFFE), kEeErrorGeneric);  // the word would leave RDRAM
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("PS2 GetOsdConfigParam error: Invalid parameter address: 0x40000000"),
              std::string::npos);
    putWords(0, {0xDEADBEEF});
    EXPECT_EQ(call(ctx, 75, 0x9000), 0);
    // The mask drops the top 11 bits, the time zone offset, so the check does not depend on it.
    EXPECT_EQ(word(0x9000) & 0x1FFFFFu, 0x12011u);
    EXPECT_EQ(word(0), 0xDEADBEEFu);
    // Filling the word with ones shows that the call replaces the whole word and leaves none of
    // the old bits.
    putWords(0x9100, {0xFFFFFFFF});
    EXPECT_EQ(call(ctx, 111, 0x9100, 9), 0);
    EXPECT_EQ(word(0x9100), 0x01010000u);
    putWords(0x9200, {0xAAAA0000u | (5u << 13) | 6u}); // screen type 3, version 5
    EXPECT_EQ(call(ctx, 74, 0x9200), 0);
    call(ctx, 75, 0x9000);
    // Setting the out-of-range screen type 3 and version 5 succeeds, but they are not stored as
    // given: reading back gives 0 and 1.
    EXPECT_EQ((word(0x9000) >> 1) & 3u, 0u);
    EXPECT_EQ((word(0x9000) >> 13) & 7u, 1u);
}

TEST(GuestMemory, ObjectPointersNeverStraddleTheEndOfAMemory) {
    std::vector<uint8_t> ram(0x2000000), spr(0x4000);
    struct Case {
        uint32_t address, size, alignment;
        const uint8_t* expect;
    };
    // The first four cases sit on the boundaries: 0x1FFFFDC + 36 is exactly 0x2000000 and is
    // allowed, four bytes later it is not, and likewise at the 0x4000 end of the scratchpad.
    // Expected values are host pointers, so a match proves both the right memory and the right
    // offset.
    const Case cases[] = {
        {0x1FFFFDC, 36, 4, ram.data() + 0x1FFFFDC},
        {0x1FFFFE0, 36, 4, nullptr},
        {0x70003FDC, 36, 4, spr.data() + 0x3FDC},
        {0x70003FE0, 36, 4, nullptr},
        {0xF0000010, 4, 4, spr.data() + 0x10},
        {0xA0001000, 36, 4, ram.data() + 0x1000},
        {0x40000000, 4, 4, nullptr},
        {0x100004, 8, 8, nullptr},
        {0xC0000000, 4, 4, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(guestObjectPtr(ram.data(), spr.data(), c.address, c.size, c.alignment), c.expect)
            << std::hex << c.address;
    }
    // A scratchpad address without a scratchpad buffer gives null instead of an offset from a null
    // base.
    EXPECT_EQ(guestObjectPtr(ram.data(), nullptr, 0x70000000, 4, 4), nullptr);
    EXPECT_EQ(hashGuestBytes(ram.data(), 0x1000, 0), 0u);
}

TEST(GuestMemory, GuestPathsStayUnderTheirRoot) {
    const std::filesystem::path root = "/game";
    EXPECT_EQ(joinGuestPathToHost(root, "DATA\\MOVIE.PSS;1"), std::filesystem::path("/game/DATA/MOVIE.PSS"));
    EXPECT_EQ(joinGuestPathToHost(root, ""), root);
    // Joining an absolute path with std::filesystem would discard the root, so the leading slash
    // has to be removed first.
    EXPECT_EQ(joinGuestPathToHost(root, "/etc/passwd"), std::filesystem::path("/game/etc/passwd"));
    EXPECT_EQ(joinGuestPathToHost(root, "C:./a/./b"), std::filesystem::path("/game/a/b"));
    // The first ".." cancels "a" and the second would climb above the root, so there is no result
    // at all rather than a path clipped to the root.
    EXPECT_EQ(joinGuestPathToHost(root, "a/../../x"), std::nullopt);
    EXPECT_EQ(joinGuestPathToHost(root, "..\\x"), std::nullopt);
}

TEST(GuestMemory, DeviceRootsComeFromTheHostPathSet) {
    // hostPathSet() gives access to state shared by the whole process, so a copy is kept and put
    // back at the end. The checks between are EXPECT and not ASSERT, so a failing one does not
    // return before the restore.
    const HostPathSet saved = hostPathSet();
    HostPathSet set;
    set.elfDirectory = "/games/kestrune";
    set.cdrom0Root = "/discs/one";
    hostPathSet() = set; // as configured, before any fallback was filled in
    EXPECT_EQ(host0Root(), std::filesystem::path("/games/kestrune"));
    EXPECT_EQ(cdrom0Root(), std::filesystem::path("/discs/one"));
    // No memory card root was configured, so it is derived from the ELF directory.
    EXPECT_EQ(mc0Root(), std::filesystem::path("/games/kestrune/mc0"));
    hostPathSet() = saved;
}

} // namespace
} // namespace nxr::test
