// Interrupt handlers, vertical blank and the EE timers, driven by the fake clock.

#include <fstream>
#include <thread>

#include "nxrRuntime/kernel/EeMemoryDump.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/support/TempFolder.h"

namespace nxr::test {
namespace {

using K = KernelTest;

// Handlers note "<tag>:<a0>" with the guest tick and host time of the run.
template <char Tag>
void handler(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    K& t = K::of(rt);
    t.note(std::string(1, Tag) + ":" + std::to_string(ctx->gpr32(kRegA0)));
    t.values[std::string("tick") + Tag + std::to_string(t.values[std::string("n") + Tag])] =
        static_cast<int64_t>(t.kernel->tick());
    t.values[std::string("ns") + Tag + std::to_string(t.values[std::string("n") + Tag]++)] =
        static_cast<int64_t>(t.clock.now);
    if (t.values.count("gameThread")) {
        EXPECT_TRUE(t.kernel->onGameThread());
    }
    ctx->pc = 0;
}

// A guest loop with a yield check per iteration (pc unchanged), until the vblank count reaches
// values["until"].
constexpr uint32_t kLoopTicks = 1024;
void spinUntilVblank(uint8_t*, R5900Context*, PS2Runtime* rt) {
    K& t = K::of(rt);
    if (t.kernel->vblankCount() >= static_cast<uint64_t>(t.values["until"])) {
        t.kernel->requestStop();
        return;
    }
    while (!t.kernel->advanceTicks(kLoopTicks)) {
    }
}

class InterruptTest : public KernelTest {
public:
    R5900Context& hostCall() {
        R5900Context& ctx = *kernel->currentContext();
        return ctx;
    }
    void add(int32_t number, uint32_t cause, uint32_t fn, int32_t next, uint32_t argument = 0) {
        R5900Context ctx;
        ctx.setGpr32(kRegGp, 0x7000);
        K::syscall(rdram(), &ctx, runtime(), number, cause, fn, static_cast<uint32_t>(next), argument);
        handlerIds.push_back(v0(&ctx));
    }
    std::vector<int32_t> handlerIds;
};

TEST_F(InterruptTest, VblankHandlersRunInOrderKeyAtTheVblankCadence) {
    code(0x100000, spinUntilVblank);
    code(0x600000, handler<'A'>);
    code(0x610000, handler<'B'>);
    code(0x620000, handler<'C'>);
    code(0x630000, handler<'E'>);
    boot(0x100000);
    // A and B at the head (B, added last, runs first), C at the tail; E on the vblank end.
    add(kAddIntcHandler, 2, 0x600000, 0);
    add(kAddIntcHandler, 2, 0x610000, 0);
    add(kAddIntcHandler, 2, 0x620000, -1);
    add(kAddIntcHandler, 3, 0x630000, 1);
    add(kAddIntcHandler, 2, 0x640000, 1); // no code there: never run
    values["until"] = 3;
    const uint64_t ns0 = clock.now;
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"B:2", "A:2", "C:2", "E:3", "B:2", "A:2", "C:2", "E:3", "B:2",
                                             "A:2", "C:2"}));
    for (int i = 0; i < 3; ++i) {
        const int64_t tick = values["tickB" + std::to_string(i)];
        EXPECT_GE(tick, static_cast<int64_t>((i + 1) * kVblankPeriodTicks));
        EXPECT_LT(tick, static_cast<int64_t>((i + 1) * kVblankPeriodTicks + kLoopTicks + 64));
        // In step with host time: the fake clock was moved exactly to each due time.
        EXPECT_EQ(values["nsB" + std::to_string(i)] - static_cast<int64_t>(ns0),
                  static_cast<int64_t>((i + 1) * kVblankPeriodNs));
    }
    EXPECT_NEAR(values["tickE0"] - values["tickB0"], static_cast<int64_t>(kVblankEndTicks), kLoopTicks + 64);
    EXPECT_EQ(values["nsE0"] - values["nsB0"], static_cast<int64_t>(kVblankEndNs));
    EXPECT_EQ(kernel->vblankCount(), 3u);
    EXPECT_EQ(host.gs.vblankCount, 3u);
    EXPECT_EQ(host.gsVblanks, 3u);
    EXPECT_NE(host.gs.csr.load() & 0x2000, 0u); // odd count: field bit set
}

TEST_F(InterruptTest, MasksAndHandlerEnablesDecideDelivery) {
    code(0x100000, spinUntilVblank);
    code(0x600000, handler<'A'>);
    code(0x610000, handler<'D'>);
    code(0x620000, handler<'X'>);
    boot(0x100000);
    add(kAddIntcHandler, 2, 0x600000, 1);
    add(18, 5, 0x610000, 1); // DMAC cause 5
    add(18, 5, 0x620000, 1);
    add(kAddIntcHandler, 40, 0x620000, 1);
    R5900Context ctx;
    K::syscall(rdram(), &ctx, runtime(), kDisableIntc, 2);
    K::syscall(rdram(), &ctx, runtime(), kDisableIntc, 40); // no mask bit: no effect
    K::syscall(rdram(), &ctx, runtime(), 95, 5, static_cast<uint32_t>(handlerIds[2])); // disable X on DMAC
    raiseDmacInterrupt(rdram(), runtime(), 5);
    kernel->raiseInterrupt(kIntc, 40);
    values["until"] = 2;
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"D:5", "X:40"}));
    EXPECT_EQ(kernel->vblankCount(), 2u);
    EXPECT_EQ(host.gs.csr.load() & 0x2000, 0u);
    // RemoveIntcHandler needs the matching cause.
    K::syscall(rdram(), &ctx, runtime(), 17, 3, static_cast<uint32_t>(handlerIds[0]));
    EXPECT_NE(kernel->findInterruptHandler(kIntc, handlerIds[0]), nullptr);
    K::syscall(rdram(), &ctx, runtime(), 17, 2, static_cast<uint32_t>(handlerIds[0]));
    EXPECT_EQ(kernel->findInterruptHandler(kIntc, handlerIds[0]), nullptr);
}

TEST_F(InterruptTest, HandlersWaitWhileTheGuestHasInterruptsDisabled) {
    // The boot thread disables interrupts, spins past two vertical blanks, then enables them.
    code(0x100000, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        ctx->cop0[kCop0Status] &= ~0x10000u; // DI
        if (t.kernel->vblankCount() >= 2) {
            ctx->cop0[kCop0Status] |= 0x10000u; // EI
            t.note("EI");
            // Held handlers make the very next check return to the scheduler.
            t.values["yield"] = t.kernel->advanceTicks(32);
            ctx->pc = 0x100004;
            return;
        }
        while (!t.kernel->advanceTicks(kLoopTicks)) {
        }
    });
    code(0x100004, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K::of(rt).note("after EI");
        K::kernelOf(rt).requestStop();
        ctx->pc = 0x100004;
    });
    code(0x600000, handler<'A'>);
    boot(0x100000);
    add(kAddIntcHandler, 2, 0x600000, 1);
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"EI", "A:2", "A:2", "after EI"}));
    EXPECT_EQ(values["yield"], 1);
}

TEST_F(InterruptTest, HandlersRequestedFromAnotherHostThreadRunOnTheGameThread) {
    code(0x600000, handler<'S'>);
    values["gameThread"] = 1;
    // Thread 1 asks from another host thread, then waits for the handler's wakeup.
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        std::thread([rt] { K::kernelOf(rt).runInterruptHandlersNow(kIntc, 0); }).join();
        K::call(rdram, ctx, rt, 0x100004, kSleep);
    });
    code(0x100004, [](uint8_t*, R5900Context*, PS2Runtime* rt) { K::kernelOf(rt).requestStop(); });
    code(0x600000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        EXPECT_TRUE(K::kernelOf(rt).onGameThread());
        K::of(rt).note("signal handler");
        K::call(rdram, ctx, rt, 0, -52, 1); // iWakeupThread
    });
    boot(0x100000);
    add(kAddIntcHandler, 0, 0x600000, 1);
    testing::internal::CaptureStderr();
    run();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, (std::vector<std::string>{"signal handler"}));
    // Thread 1 slept, so a carrier ran the handler; carriers end silently after every callback.
    EXPECT_EQ(err.find("[thread:returned] id=-"), std::string::npos) << err;
}

TEST_F(InterruptTest, SynchronousRunOnTheGameThreadFinishesBeforeTheCallReturns) {
    code(0x600000, handler<'S'>);
    code(0x100000, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        t.kernel->runInterruptHandlersNow(kIntc, 0);
        t.note("after");
        ctx->pc = 0;
        t.kernel->requestStop();
    });
    boot(0x100000);
    add(kAddIntcHandler, 0, 0x600000, 1);
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"S:0", "after"}));
}

TEST_F(InterruptTest, TimerInterruptsBecomeIntcCauses9To12) {
    code(0x100000, spinUntilVblank);
    code(0x600000, handler<'T'>);
    boot(0x100000);
    add(kAddIntcHandler, 10, 0x600000, 1); // timer 1
    host.timerDue = 100000;
    values["until"] = 1;
    run();
    ASSERT_EQ(log, (std::vector<std::string>{"T:10"}));
    EXPECT_GE(values["tickT0"], 100000);
    EXPECT_LT(values["tickT0"], 100000 + kLoopTicks + 64);
}

TEST_F(InterruptTest, VSyncCallbackRunsAtEveryVblankWithTheCount) {
    code(0x100000, spinUntilVblank);
    code(0x600000, handler<'V'>);
    boot(0x100000);
    EXPECT_EQ(kernel->setVSyncCallback(0x600000, 0x7000), 0u);
    values["until"] = 2;
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"V:1", "V:2"}));
    EXPECT_EQ(kernel->setVSyncCallback(0, 0), 0x600000u);
}

TEST_F(InterruptTest, SetVSyncFlagServesOneVerticalBlank) {
    code(0x100000, spinUntilVblank);
    boot(0x100000);
    R5900Context ctx;
    putWords(0x9000, {0xAAAA, 0xBBBB, 0xCCCC});
    K::syscall(rdram(), &ctx, runtime(), kSetVSyncFlag, 0x9002, 0);
    EXPECT_EQ(v0(&ctx), kEeErrorGeneric); // misaligned flag word
    K::syscall(rdram(), &ctx, runtime(), kSetVSyncFlag, 0x70000010, 0x9008);
    EXPECT_EQ(v0(&ctx), 0);
    EXPECT_EQ(word(0x9008), 0u); // cleared at once
    values["until"] = 1;
    run();
    uint32_t flag;
    std::memcpy(&flag, host.spr.data() + 0x10, 4);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(word(0x9008), 1u);
    // Not written again at the next vertical blank.
    putWords(0x9008, {0x77});
    values["until"] = 2;
    run();
    EXPECT_EQ(word(0x9008), 0x77u);
}

TEST_F(InterruptTest, VSyncWaitersWakeAtTheNextVblankWithModeOrParity) {
    code(0x100000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        K::syscall(rdram, ctx, rt, kChangePriority, 0, 20);
        t.spawn(0x200000, 10, 5);
        t.spawn(0x200000, 10, static_cast<uint32_t>(-1));
        ctx->pc = 0x100004;
    });
    code(0x100004, spinUntilVblank);
    code(0x200000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        ctx->pc = 0x200004;
        waitVSyncBlocking(rdram, ctx, rt, static_cast<int32_t>(ctx->gpr32(kRegA0)));
    });
    code(0x200004, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        t.note("vb=" + std::to_string(t.kernel->vblankCount()) + " v0=" + std::to_string(K::v0(ctx)));
        ctx->pc = 0;
    });
    boot(0x100000);
    values["until"] = 2;
    run();
    // Both woke at the first vertical blank (count 1, odd): mode 5 gives 5, mode -1 gives 0.
    EXPECT_EQ(log, (std::vector<std::string>{"vb=1 v0=5", "vb=1 v0=0"}));
}

} // namespace
} // namespace nxr::test

namespace nxr::test {
namespace {

TEST(MemoryDump, FilesAreCreatedNewInAPrivateFolderAndNeverThroughALink) {
    TempFolder temp;
    const std::filesystem::path dumps = temp.path() / "dumps";
    ::setenv("NXR_DUMP_DIR", dumps.c_str(), 1);
    const std::vector<uint8_t> data(64, 0x5A);
    ASSERT_TRUE(writeMemoryDump("eeram", 60, data.data(), data.size()));
    EXPECT_EQ(std::filesystem::file_size(dumps / "eeram_60.bin"), 64u);
    EXPECT_EQ(std::filesystem::status(dumps).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // A planted link is not followed and an existing file is not overwritten.
    const std::filesystem::path victim = temp.path() / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, dumps / "eeram_120.bin");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeMemoryDump("eeram", 120, data.data(), data.size()));
    EXPECT_FALSE(writeMemoryDump("eeram", 60, data.data(), data.size()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::filesystem::file_size(victim), 4u);
    // One line for the failures, not one per dump.
    EXPECT_EQ(err.find("[kernel]"), err.rfind("[kernel]"));
    EXPECT_NE(err.find("[kernel]"), std::string::npos);
    ::unsetenv("NXR_DUMP_DIR");
}

} // namespace
} // namespace nxr::test
