// The IOP kernel's threads, semaphores and event flags, run by the emulator's loop: small thread
// programs that call the kernel through import stubs, and host-context calls as a module's start
// function makes them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/iop/IopEmulatorRig.h"

namespace nxr::test {
namespace {

using iop::detail::IopThreadState;
using namespace r3000;

// A thread that counts in a data word forever, rotating the ready queue after each count or not.
uint32_t counterThread(EmulatorRig& rig, uint32_t slot, bool rotate) {
    // The loop has no exit, so the thread stays ready for as long as the test runs, and the word
    // at `slot` tells how many turns of the loop it was given.
    return rig.code([&](IopAsm& a) {
        const uint32_t loop = a.here();
        a.increment(EmulatorRig::data(slot));
        if (rotate) {
            a.call("thbase", 16);
        }
        a.jumpTo(loop);
    });
}

// A thread that waits on a semaphore (a0 = the semaphore, a1 = where its result goes), stores the
// result and sleeps for good.
uint32_t semaphoreWaiter(EmulatorRig& rig) {
    return rig.code([&](IopAsm& a) {
        // The result address moves to s0 because a1 is a caller-saved register that the import may
        // overwrite; s0 must survive the call under the MIPS calling convention.
        a.emit(ADDU(s0, a1, zero));
        a.call("thsemap", 8);
        a.emit(SW(v0, 0, s0));
        // A wake-up makes the sleep return, so the jump back puts the thread to sleep again. It
        // never runs off its end, and its stored result is written just once.
        const uint32_t park = a.here();
        a.call("thbase", 24);
        a.jumpTo(park);
    });
}

TEST(IopThreads, TheMostUrgentThreadRunsAndRotationGivesItsPeersATurn) {
    EmulatorRig rig;
    // A lower number is more urgent: the two threads at 10 share the processor, and the one at 20
    // gets it only if neither of them is ready.
    rig.startThread(counterThread(rig, 0, true), 10);
    rig.startThread(counterThread(rig, 1, true), 10);
    rig.startThread(counterThread(rig, 2, false), 20);
    rig.emu.advance(100'000);
    EXPECT_GT(rig.word(0), 1000u);
    // The counts are unsigned, so they are cast before subtracting; otherwise a lead of one by the
    // second thread would wrap to a huge value. A difference of at most 1 means the peers strictly
    // alternate.
    EXPECT_LE(std::abs(int(rig.word(0)) - int(rig.word(1))), 1);
    EXPECT_EQ(rig.word(2), 0u) << "a less urgent thread ran while peers were ready";
}

TEST(IopThreads, WithoutRotationTheFirstReadyPeerKeepsTheProcessor) {
    EmulatorRig rig;
    rig.startThread(counterThread(rig, 0, false), 10);
    rig.startThread(counterThread(rig, 1, false), 10);
    // Equal priority alone brings no time slicing: however many slices these cycles span, the
    // second thread must not count once.
    rig.emu.advance(50'000);
    EXPECT_GT(rig.word(0), 1000u);
    EXPECT_EQ(rig.word(1), 0u);
}

TEST(IopThreads, SleepWakeupAndPendingWakeups) {
    EmulatorRig rig;
    // The count follows the sleep call, so the word holds the number of sleeps that have returned,
    // not the number begun.
    const uint32_t entry = rig.code([&](IopAsm& a) {
        const uint32_t loop = a.here();
        a.call("thbase", 24);
        a.increment(EmulatorRig::data(0));
        a.jumpTo(loop);
    });
    const int32_t id = rig.startThread(entry, 30);
    rig.emu.advance(1000);
    EXPECT_EQ(rig.state(id), IopThreadState::Sleeping);
    EXPECT_EQ(rig.word(0), 0u);

    // Host calls change the thread's state at once, but its code runs only in advance(). The first
    // call makes it ready, so the second already finds it awake and is kept as pending.
    rig.thbase(25, uint32_t(id)); // wakes it
    rig.thbase(25, uint32_t(id)); // not sleeping any more: counted
    rig.emu.advance(1000);
    EXPECT_EQ(rig.word(0), 2u) << "the pending wake-up lets the next sleep return at once";
    EXPECT_EQ(rig.state(id), IopThreadState::Sleeping);

    // Again the first call wakes the thread and the other two are counted. Cancelling drops those
    // 2, so only one sleep returns and the word goes from 2 to 3.
    rig.thbase(25, uint32_t(id));
    rig.thbase(25, uint32_t(id));
    rig.thbase(25, uint32_t(id));
    EXPECT_EQ(rig.thbase(27, uint32_t(id)), 2u) << "CancelWakeupThread answers the pending count";
    rig.emu.advance(1000);
    EXPECT_EQ(rig.word(0), 3u);
}

TEST(IopThreads, DelaysWakeOnTimeAndIdleTimeIsSkippedInOneJump) {
    EmulatorRig rig;
    const uint32_t entry = rig.code([&](IopAsm& a) {
        const uint32_t loop = a.here();
        a.li(a0, 1000); // 1 ms: 36,864 cycles
        a.call("thbase", 33);
        a.increment(EmulatorRig::data(0));
        a.jumpTo(loop);
    });
    rig.startThread(entry, 30);
    // Ten delays of 36,864 cycles, plus 1000 cycles for the loop's own steps in those rounds. The
    // slack is far too short for an eleventh wake-up.
    rig.emu.advance(36'864 * 10 + 1000);
    EXPECT_EQ(rig.word(0), 10u);
    // Stepping through the waits would retire several hundred thousand instructions; ten rounds of
    // about a dozen steps stay well below 300.
    EXPECT_LT(rig.emu.instructionsRetired(), 300u);

    // 100 seconds of IOP time with one thread that waits 1 ms at a time: 100,000 wake-ups, no
    // stepping of the time between them: the steps retired show it.
    const uint64_t steps = rig.emu.instructionsRetired();
    rig.emu.advance(iop::detail::kIopCyclesPerSecond * 100);
    // Each round also runs its own dozen steps.
    EXPECT_GE(rig.word(0), 99'900u);
    // The word still holds the 10 rounds from above, hence 100,010 at most. The lower bound leaves
    // room for the loop's steps, which stretch each round slightly beyond 1 ms.
    EXPECT_LE(rig.word(0), 100'010u);
    EXPECT_LT(rig.emu.instructionsRetired() - steps, 100'010u * 14)
        << "idle time was stepped instead of skipped";
}

// CPU time of this host thread alone: a loaded machine stretches wall time, hardly this.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

TEST(IopThreads, AnIdleMinuteCostsLessHostTimeThanAMillionBusySteps) {
    // A loop that passed over idle time cycle by cycle, even without stepping, would spend at least
    // a host instruction on each of the minute's 2.2 billion IOP cycles: far more than a million
    // interpreted steps cost. Both are measured side by side, so the machine's load cancels out.
    EmulatorRig idle;
    idle.startThread(idle.code([&](IopAsm& a) {
        const uint32_t loop = a.here();
        // The delay is given in microseconds, so 1,000,000 is one second and the thread wakes
        // about sixty times in the measured minute.
        a.li(a0, 1'000'000).call("thbase", 33); // one second
        a.increment(EmulatorRig::data(0));
        a.jumpTo(loop);
    }),
                     30);
    // The clock is read directly around advance(), which keeps building the rig and assembling the
    // thread out of the measured cost.
    const double idleStart = threadCpuSeconds();
    idle.emu.advance(iop::detail::kIopCyclesPerSecond * 60);
    const double idleCost = threadCpuSeconds() - idleStart;
    // Each round lasts one second plus a few steps, so the sixtieth wake-up can fall just past the
    // end of the minute; 59 is therefore enough.
    EXPECT_GE(idle.word(0), 59u);

    EmulatorRig busy;
    busy.startThread(counterThread(busy, 0, false), 30);
    const double busyStart = threadCpuSeconds();
    busy.emu.advance(1'000'000);
    const double busyCost = threadCpuSeconds() - busyStart;
    // Confirms the yardstick: the busy thread filled every one of its million cycles with a step,
    // so busyCost really is the price of a million interpreted steps.
    EXPECT_EQ(busy.emu.instructionsRetired(), 1'000'000u);
    EXPECT_LT(idleCost, busyCost) << "idle time was passed over cycle by cycle";
}

TEST(IopThreads, AnIdleAdvanceMovesTimeByItsLengthAndNoMore) {
    EmulatorRig rig;
    // A zero-length advance must leave the clock alone. The following calls add up exactly, 0 + 1
    // + 1,000,000, so no slice length is rounded into the idle time.
    rig.emu.advance(0);
    EXPECT_EQ(rig.emu.cycles(), 0u);
    rig.emu.advance(1);
    EXPECT_EQ(rig.emu.cycles(), 1u);
    rig.emu.advance(1'000'000);
    EXPECT_EQ(rig.emu.cycles(), 1'000'001u);
    EXPECT_EQ(rig.emu.instructionsRetired(), 0u);
}

TEST(IopThreads, AThreadDeletingItselfIsReapedAtTheEndOfItsSlice) {
    EmulatorRig rig;
    const uint32_t entry = rig.code([&](IopAsm& a) {
        a.call("thbase", 20); // GetThreadId
        a.emit(ADDU(a0, v0, zero));
        a.call("thbase", 5); // DeleteThread
        // Reached only if the thread goes on after deleting itself; the word staying 0 shows that
        // DeleteThread does not return to its caller here.
        a.increment(EmulatorRig::data(0));
        a.ret();
    });
    const int32_t id = rig.startThread(entry, 30);
    // Taken after the thread was created, when its stack is already allocated, so any growth seen
    // later comes from the stack being given back.
    const uint32_t freeBefore = rig.memory.maxFreeSysMemory();
    rig.emu.advance(1000);
    EXPECT_EQ(rig.kernel.findThread(id), nullptr);
    EXPECT_EQ(rig.word(0), 0u) << "the deleted thread ran on";
    EXPECT_GT(rig.memory.maxFreeSysMemory(), freeBefore) << "its stack was not freed";
}

TEST(IopThreads, AThreadEndingInATailCallToABlockingImportWaitsBeforeItEnds) {
    // The thread's last act is a jump into the import with ra still at the thread sentinel, as a
    // compiler emits `WaitSema(s);` or `SleepThread();` at the end of a thread function.
    struct Case {
        const char* name;
        const char* library;
        uint32_t index;
        IopThreadState waiting;
    };
    const Case cases[] = {
        {"semaphore wait", "thsemap", 8, IopThreadState::WaitingSemaphore},
        {"sleep", "thbase", 24, IopThreadState::Sleeping},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorRig rig;
        const int32_t sema = rig.createSema(0, 1);
        const uint32_t entry = rig.code([&](IopAsm& a) {
            a.li(a0, uint32_t(sema));
            // J, unlike JAL, leaves ra untouched, so the import returns straight to the thread
            // sentinel. The NOP fills the jump's delay slot. The sleep case is handed the same a0
            // but has no use for it.
            a.emit(J(rigStub(c.library, c.index))).emit(NOP);
        });
        const int32_t id = rig.startThread(entry, 20);
        rig.emu.advance(1000);
        ASSERT_EQ(rig.state(id), c.waiting) << "the wait was lost at the sentinel";

        if (c.waiting == IopThreadState::WaitingSemaphore) {
            rig.thsemap(6, uint32_t(sema));
            // A signal that found nobody waiting would leave the count at 1. In the same way, a
            // wake-up sent to a thread that is not asleep would raise wakeupCount in the other
            // branch.
            EXPECT_EQ(rig.kernel.findSemaphore(sema)->count, 0) << "the waiter took the signal";
        } else {
            rig.thbase(25, uint32_t(id));
            EXPECT_EQ(rig.kernel.findThread(id)->wakeupCount, 0) << "the wake-up found it asleep";
        }
        rig.emu.advance(1000);
        EXPECT_EQ(rig.state(id), IopThreadState::Dormant) << "released, it returned to the sentinel";
    }
}

TEST(IopThreads, CreationClampsPrioritiesAndRefusesStacksThatCannotExist) {
    EmulatorRig rig;
    struct Case {
        uint32_t priority;
        uint32_t stackSize;
        int32_t result; // > 0: an id
        uint32_t expectedPriority;
        uint32_t expectedStack;
    };
    // A priority of 0 is raised to 1, and 200 is lowered to 126. -5 is read as unsigned,
    // 0xFFFFFFFB, so it is clamped to 126 and not to 1. Adding the 64 extra bytes to 0xFFFFFFF0 in
    // 32 bits would wrap to 0x30, a size that looks easy to allocate.
    const Case cases[] = {
        {0, 0, 1, 1, 256},
        {200, 512, 1, 126, 512},
        {uint32_t(-5), 512, 1, 126, 512},
        {40, 0xFFFFFFF0u, iop::detail::kIopErrorNoMemory, 0, 0},
        {40, 0x100000, iop::detail::kIopErrorNoMemory, 0, 0},
    };
    for (const Case& c : cases) {
        const int32_t id = rig.createThread(0x10000, c.priority, c.stackSize);
        // Rows with a negative result compare the exact error. In the others the 1 only stands for
        // success, and the id merely has to be positive.
        if (c.result < 0) {
            EXPECT_EQ(id, c.result) << c.stackSize;
            continue;
        }
        ASSERT_GT(id, 0);
        const iop::detail::IopThread* t = rig.kernel.findThread(id);
        EXPECT_EQ(t->currentPriority, c.expectedPriority);
        EXPECT_EQ(t->stackSize, c.expectedStack);
        // The block behind the stack is 64 bytes larger than the stack size the thread reports: a
        // request of 0 gives a stack of 256 and a block of 320.
        EXPECT_EQ(rig.memory.findSysMemoryBlock(t->stackAddress)->size, c.expectedStack + 64);
    }
}

TEST(IopThreads, ClockConversionsAndThreadStatus) {
    EmulatorRig rig;
    constexpr uint32_t clock = EmulatorRig::data(20);
    // One microsecond is 36.864 cycles and the conversion drops the fraction, giving 36. The other
    // way, 36,864,000 cycles make exactly 1 second and 0 microseconds.
    rig.thbase(39, 1, clock);
    EXPECT_EQ(rig.memory.read32(clock), 36u);
    rig.memory.write32(clock, 36'864'000);
    rig.memory.write32(clock + 4, 0);
    rig.thbase(40, clock, EmulatorRig::data(22), EmulatorRig::data(23));
    EXPECT_EQ(rig.word(22), 1u);
    EXPECT_EQ(rig.word(23), 0u);

    const int32_t id = rig.createThread(0x10000, 33);
    // The status block starts at word 30, so word 32 is its field at byte 8, the state, and word
    // 38 its field at byte 32, the priority.
    EXPECT_EQ(rig.thbase(22, uint32_t(id), EmulatorRig::data(30)), 0u);
    EXPECT_EQ(rig.word(32), 16u) << "dormant";
    EXPECT_EQ(rig.word(38), 33u);
    EXPECT_EQ(rig.thbase(22, 999, EmulatorRig::data(30)), uint32_t(-1));
    EXPECT_EQ(rig.thbase(22, uint32_t(id), 0), uint32_t(-1));
}

// ---- Semaphores -----------------------------------------------------------------------------------

TEST(IopSemaphores, TwoThreadsPingPong) {
    EmulatorRig rig;
    // Only one of the two semaphores starts with a count, so the players cannot both get past
    // their first wait; the second depends on the first one's signal.
    const int32_t ping = rig.createSema(1, 1);
    const int32_t pong = rig.createSema(0, 1);
    rig.startThread(rig.semaphorePlayer(ping, pong, 0), 20);
    rig.startThread(rig.semaphorePlayer(pong, ping, 1), 20);
    rig.emu.advance(200'000);
    EXPECT_GT(rig.word(0), 1000u);
    // The subtraction is unsigned on purpose or not, but it also pins the order: if the second
    // player were ahead, the result would wrap and exceed 1.
    EXPECT_LE(rig.word(0) - rig.word(1), 1u);
}

TEST(IopSemaphores, SignalsReleaseTheMostUrgentWaiterFirstThenInWaitingOrder) {
    EmulatorRig rig;
    const int32_t sema = rig.createSema(0, 3);
    const uint32_t waiter = semaphoreWaiter(rig);
    int32_t ids[3];
    const uint32_t priorities[3] = {20, 10, 10};
    for (int i = 0; i < 3; ++i) {
        ids[i] = rig.createThread(waiter, priorities[i]);
        rig.thbase(6, uint32_t(ids[i]), uint32_t(sema));
        // Starting a thread passes a single argument, which lands in a0. The result address is put
        // directly into the saved registers, before advance() first runs the thread.
        rig.kernel.findThread(ids[i])->cpu.gpr[a1] = EmulatorRig::data(uint32_t(i));
        // The marker differs from the 0 of a successful wait, so reading 0 later proves that the
        // thread woke and stored its result.
        rig.memory.write32(EmulatorRig::data(uint32_t(i)), 0xEEEE);
    }
    rig.emu.advance(2000);
    for (int32_t id : ids) {
        ASSERT_EQ(rig.state(id), IopThreadState::WaitingSemaphore);
    }
    // Threads 1 and 2 have priority 10 and are released in the order they began waiting; thread 0,
    // at 20, comes last although it was started first.
    for (int expected : {1, 2, 0}) {
        rig.thsemap(6, uint32_t(sema));
        EXPECT_EQ(rig.state(ids[expected]), IopThreadState::Ready) << expected;
        rig.emu.advance(2000);
        EXPECT_EQ(rig.word(uint32_t(expected)), 0u);
    }
    EXPECT_EQ(rig.kernel.findSemaphore(sema)->count, 0) << "each signal's count went to its waiter";
}

TEST(IopSemaphores, PollsLimitsDeletionSuspensionAndReleasedWaits) {
    EmulatorRig rig;
    using iop::detail::kIopErrorReleaseWait;
    using iop::detail::kIopErrorSemaphoreZero;
    using iop::detail::kIopErrorWaitDeleted;

    // A maximum of 0 is raised to 1, so the semaphore can still be signalled. Two signals then
    // leave a count of 1, the first poll takes it and the second fails.
    const int32_t capped = rig.createSema(0, 0);
    EXPECT_EQ(rig.kernel.findSemaphore(capped)->maxCount, 1);
    rig.thsemap(6, uint32_t(capped));
    rig.thsemap(6, uint32_t(capped));
    EXPECT_EQ(rig.kernel.findSemaphore(capped)->count, 1) << "a signal at the maximum adds nothing";
    EXPECT_EQ(rig.thsemap(9, uint32_t(capped)), 0u);
    EXPECT_EQ(int32_t(rig.thsemap(9, uint32_t(capped))), kIopErrorSemaphoreZero);
    EXPECT_EQ(int32_t(rig.thsemap(8, uint32_t(capped))), kIopErrorSemaphoreZero)
        << "a host-context wait with nothing pending fails";
    EXPECT_EQ(int32_t(rig.thsemap(6, 999)), -1);
    EXPECT_EQ(rig.createSema(5, 1), capped + 1);
    // The initial count is not cut down to the maximum: 5 is kept even though the limit is 1.
    EXPECT_EQ(rig.kernel.findSemaphore(capped + 1)->count, 5);

    const uint32_t waiter = semaphoreWaiter(rig);
    // Starts a waiter on `sema` and runs it until it blocks, so each scenario below begins with a
    // thread that is already waiting and a marker in its result word.
    auto waitOn = [&](int32_t sema, uint32_t slot) {
        const int32_t id = rig.createThread(waiter, 20);
        rig.thbase(6, uint32_t(id), uint32_t(sema));
        rig.kernel.findThread(id)->cpu.gpr[a1] = EmulatorRig::data(slot);
        rig.memory.write32(EmulatorRig::data(slot), 0xEEEE);
        rig.emu.advance(1000);
        EXPECT_EQ(rig.state(id), IopThreadState::WaitingSemaphore);
        return id;
    };

    // Deleting a semaphore releases its waiters with the deletion error.
    const int32_t doomed = rig.createSema(0, 1);
    waitOn(doomed, 0);
    EXPECT_EQ(rig.thsemap(5, uint32_t(doomed)), 0u);
    rig.emu.advance(1000);
    EXPECT_EQ(int32_t(rig.word(0)), kIopErrorWaitDeleted);

    // A suspended waiter keeps its wait: the signal's count is taken when it resumes.
    const int32_t sema = rig.createSema(0, 1);
    const int32_t id = waitOn(sema, 1);
    rig.thbase(29, uint32_t(id));
    // The signal cannot be handed to a suspended thread, so the count rises to 1 and stays there.
    // Resuming completes the wait, takes the count back to 0 and gives the normal result of 0.
    rig.thsemap(6, uint32_t(sema));
    EXPECT_EQ(rig.kernel.findSemaphore(sema)->count, 1);
    rig.thbase(31, uint32_t(id));
    EXPECT_EQ(rig.kernel.findSemaphore(sema)->count, 0);
    rig.emu.advance(1000);
    EXPECT_EQ(rig.word(1), 0u);

    // ReleaseWaitThread ends a wait with the release error.
    const int32_t other = rig.createSema(0, 1);
    const int32_t released = waitOn(other, 2);
    rig.thbase(18, uint32_t(released));
    rig.emu.advance(1000);
    EXPECT_EQ(int32_t(rig.word(2)), kIopErrorReleaseWait);
    // The wait id must be cleared too, or the thread would still appear tied to a semaphore it has
    // stopped waiting for.
    EXPECT_EQ(rig.kernel.findThread(released)->waitId, 0);
}

// ---- Event flags ----------------------------------------------------------------------------------

// A thread that waits on a flag (a0 flag, a1 bits, a2 mode, a3 result address), stores v0 at the
// result address + 4 and sleeps for good.
uint32_t flagWaiter(EmulatorRig& rig) {
    return rig.code([&](IopAsm& a) {
        a.emit(ADDU(s0, a3, zero));
        a.call("thevent", 10);
        // The wait itself writes the flag's pattern to the result address, so the return value
        // goes in the next word and both can be checked.
        a.emit(SW(v0, 4, s0));
        const uint32_t park = a.here();
        a.call("thbase", 24);
        a.jumpTo(park);
    });
}

TEST(IopEventFlags, WaitModesReleaseTheWaitersTheyShould) {
    struct Waiter {
        uint32_t bits;
        uint32_t mode;
    };
    struct Case {
        const char* name;
        Waiter waiters[2];
        uint32_t set;
        bool released[2];
        uint32_t bitsAfter;
    };
    // Mode 0x10 clears the flag on release, 0x01 accepts any of the bits, and 0 needs all of them.
    // In the first row the first waiter clears the flag to 0, so the second, wanting the same bit,
    // stays blocked. In the last row 0x1 satisfies only the waiter that accepts any bit of 0x3.
    const Case cases[] = {
        {"a clearing waiter ends the scan", {{0x1, 0x10}, {0x1, 0x00}}, 0x1, {true, false}, 0},
        {"both without clearing", {{0x1, 0x00}, {0x2, 0x00}}, 0x3, {true, true}, 0x3},
        {"all bits must be set", {{0x3, 0x00}, {0x3, 0x01}}, 0x1, {false, true}, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorRig rig;
        const int32_t flag = rig.createEventFlag(0);
        const uint32_t waiter = flagWaiter(rig);
        int32_t ids[2];
        for (uint32_t i = 0; i < 2; ++i) {
            ids[i] = rig.createThread(waiter, 20);
            rig.thbase(6, uint32_t(ids[i]), uint32_t(flag));
            iop::IopCpuState& cpu = rig.kernel.findThread(ids[i])->cpu;
            cpu.gpr[a1] = c.waiters[i].bits;
            cpu.gpr[a2] = c.waiters[i].mode;
            // Each waiter gets its own group of four words: waiter 0 uses words 0 and 1, waiter 1
            // uses words 4 and 5. The first holds the pattern, the second the return value.
            cpu.gpr[a3] = EmulatorRig::data(4 * i);
            rig.memory.write32(EmulatorRig::data(4 * i), 0xEEEE);
            rig.memory.write32(EmulatorRig::data(4 * i + 1), 0xEEEE);
        }
        rig.emu.advance(2000);
        EXPECT_EQ(rig.thevent(6, uint32_t(flag), c.set), 0u);
        rig.emu.advance(2000);
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(rig.state(ids[i]) != IopThreadState::WaitingEventFlag, c.released[i]) << i;
            if (c.released[i]) {
                // The flag starts at 0, so its pattern at release equals the bits just set. This
                // holds for the clearing waiter as well: it is given the value from before the
                // clear.
                EXPECT_EQ(rig.word(4 * i), c.set) << "the pattern at release";
                EXPECT_EQ(rig.word(4 * i + 1), 0u);
            }
        }
        EXPECT_EQ(rig.kernel.findEventFlag(flag)->bits, c.bitsAfter);
    }
}

TEST(IopEventFlags, PollsPatternZeroClearDeleteAndStatus) {
    EmulatorRig rig;
    const int32_t flag = rig.createEventFlag(0x5);
    constexpr uint32_t result = EmulatorRig::data(10);
    EXPECT_EQ(rig.thevent(11, uint32_t(flag), 0x4, 0, result), 0u);
    // The poll asks for 0x4 only but reports the whole pattern, 0x5, so a caller also sees bits it
    // did not ask for.
    EXPECT_EQ(rig.word(10), 0x5u);
    EXPECT_EQ(int32_t(rig.thevent(11, uint32_t(flag), 0x2, 0, result)), iop::detail::kIopErrorEventPoll);
    EXPECT_EQ(int32_t(rig.thevent(10, uint32_t(flag), 0, 0, result)), iop::detail::kIopErrorIllegalPattern)
        << "a pattern of 0 could never be satisfied";
    EXPECT_EQ(int32_t(rig.thevent(10, uint32_t(flag), 0x2, 0, result)), iop::detail::kIopErrorEventPoll)
        << "a host-context wait with nothing pending fails";
    // The argument is a mask of bits to keep, not of bits to clear: 0x5 & 0xFFFFFFFE leaves 0x4.
    rig.thevent(8, uint32_t(flag), 0xFFFFFFFE);
    EXPECT_EQ(rig.kernel.findEventFlag(flag)->bits, 0x4u);
    EXPECT_EQ(rig.thevent(13, uint32_t(flag), EmulatorRig::data(20)), 0u);
    EXPECT_EQ(rig.word(22), 0x4u);
    EXPECT_EQ(rig.word(23), 0x4u);
    EXPECT_EQ(int32_t(rig.thevent(8, 999, 0)), -1);

    const int32_t id = rig.createThread(flagWaiter(rig), 20);
    rig.thbase(6, uint32_t(id), uint32_t(flag));
    // The flag holds 0x4, so waiting for 0x100 blocks until the deletion ends the wait. With the
    // result address at word 30, the error returned in v0 is stored in word 31.
    rig.kernel.findThread(id)->cpu.gpr[a1] = 0x100;
    rig.kernel.findThread(id)->cpu.gpr[a3] = EmulatorRig::data(30);
    rig.emu.advance(1000);
    ASSERT_EQ(rig.state(id), IopThreadState::WaitingEventFlag);
    EXPECT_EQ(rig.thevent(5, uint32_t(flag)), 0u);
    rig.emu.advance(1000);
    EXPECT_EQ(int32_t(rig.word(31)), iop::detail::kIopErrorWaitDeleted);
}

} // namespace
} // namespace nxr::test
