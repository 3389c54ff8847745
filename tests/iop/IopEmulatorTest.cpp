// The emulator around the interpreter: import dispatch, guest calls from host code with their own
// stacks and depth cap, interrupts from a device, timed callbacks, root counters, alarms, vertical blank,
// execution outside RAM and exceptions that end an advance.

#include <gtest/gtest.h>

#include <stdexcept>

#include "nxrRuntime/iop/IopLinker.h"
#include "nxrRuntime/iop/IopRootCounters.h"
#include "tests/iop/IopEmulatorRig.h"

namespace nxr::test {
namespace {

using iop::detail::IopGuestCallStatus;
using namespace r3000;

// A handler that counts in data word `slot` and answers data word `answerSlot`.
uint32_t countingHandler(EmulatorRig& rig, uint32_t slot, uint32_t answerSlot = 63) {
    // The answer is loaded from memory on each call, so a test can change what the handler returns
    // between two advances by writing the data word. The default, word 63, is written by no test
    // here. The handler makes no calls, so ra survives without a stack frame.
    return rig.code([&](IopAsm& a) {
        a.increment(EmulatorRig::data(slot));
        a.li(t1, EmulatorRig::data(answerSlot)).emit(LW(v0, 0, t1)).emit(NOP);
        a.ret();
    });
}

// A thread that counts in data word `slot` forever.
uint32_t counterThread(EmulatorRig& rig, uint32_t slot) {
    // The loop has no exit and makes no kernel call, so the thread gives up the processor only
    // when the emulator takes it away.
    return rig.code([&](IopAsm& a) {
        const uint32_t loop = a.here();
        a.increment(EmulatorRig::data(slot));
        a.jumpTo(loop);
    });
}

TEST(IopGuestCalls, ReturnBudgetAndStatus) {
    EmulatorRig rig;
    const uint32_t empty = rig.code([](IopAsm& a) { a.ret(); });
    const uint64_t cycles = rig.emu.cycles();
    const auto returned = rig.emu.executor().callGuestChecked(empty, 0, 0, 0, 0, 0, 1000);
    EXPECT_EQ(returned.status, IopGuestCallStatus::Returned);
    EXPECT_EQ(returned.v0, 0u);
    // The function is a jump to ra and the nop in its delay slot: two instructions, one cycle
    // each.
    EXPECT_EQ(rig.emu.cycles() - cycles, 2u);

    const uint32_t spin = rig.code([](IopAsm& a) {
        // v0 is set before the loop, so the value seen after the call is abandoned shows that the
        // registers are reported as they stood then.
        a.emit(ADDIU(v0, zero, 5));
        const uint32_t loop = a.here();
        a.jumpTo(loop);
    });
    const uint64_t steps = rig.emu.instructionsRetired();
    const auto abandoned = rig.emu.executor().callGuestChecked(spin, 0, 0, 0, 0, 0, 100'000);
    EXPECT_EQ(abandoned.status, IopGuestCallStatus::OutOfBudget);
    EXPECT_EQ(abandoned.v0, 5u);
    // The budget is exact: the call is cut off after 100,000 instructions, not at some later
    // check.
    EXPECT_EQ(rig.emu.instructionsRetired() - steps, 100'000u);
    EXPECT_EQ(rig.emu.faults().abandonedGuestCalls, 1u);
}

TEST(IopGuestCalls, NestedCallsGetTheirOwnStacksUpToTheDepthCap) {
    EmulatorRig rig;
    // f: counts, records its sp, then calls itself through intrman export 14.
    constexpr uint32_t count = EmulatorRig::data(0);
    constexpr uint32_t sps = EmulatorRig::data(1);
    // The entry address is taken before the code is built, because f loads its own address and
    // code() returns it only once the builder has run. Both are the same, as code() places the
    // routine at codeCursor.
    const uint32_t f = rig.codeCursor;
    rig.code([&](IopAsm& a) {
        a.increment(count);
        // increment leaves the new count in t0, so call n stores its sp at sps - 4 + 4n: the first
        // call writes data word 1, the sixteenth word 16. The sp is noted before the frame is
        // taken off it.
        a.emit(SLL(t0, t0, 2)).li(t1, sps - 4).emit(ADDU(t1, t1, t0)).emit(SW(sp, 0, t1));
        // The import call overwrites ra, so it is saved in a frame above the 16 bytes the calling
        // convention reserves for a callee's arguments.
        a.emit(ADDIU(sp, sp, -24)).emit(SW(ra, 16, sp));
        a.li(a0, f).call("intrman", 14);
        a.emit(LW(ra, 16, sp)).emit(NOP).emit(ADDIU(sp, sp, 24));
        a.ret();
    });
    const auto result = rig.emu.executor().callGuestChecked(f, 0, 0, 0, 0, 0, 1'000'000);
    EXPECT_EQ(result.status, IopGuestCallStatus::Returned);
    // Sixteen calls run and the seventeenth is refused. The refusal goes back to the innermost f
    // as an ordinary return, so all levels unwind and the outer call still ends as Returned.
    EXPECT_EQ(rig.word(0), 16u);
    EXPECT_EQ(rig.emu.faults().refusedGuestCalls, 1u);
    EXPECT_EQ(rig.word(1), 0x1FFEE0u);
    EXPECT_EQ(rig.word(2), 0x1FDEE0u);
    // The first two stacks lie 0x2000 apart. Fifteen such steps would end at 0x1E1EE0, under the
    // lower bound checked here, so the deeper stacks have to lie closer together.
    for (uint32_t i = 1; i <= 16; ++i) {
        const uint32_t sp = rig.word(i);
        EXPECT_GE(sp, 0x1F0100u) << i;
        EXPECT_LT(sp, 0x200000u) << i;
        if (i > 1) {
            EXPECT_LT(sp, rig.word(i - 1)) << i;
        }
    }
}

TEST(IopGuestCalls, RunAheadLetsThreadsAsUrgentAsTheServerRunFirst) {
    EmulatorRig rig;
    // Each counts once in the data word its argument names, then sleeps.
    const uint32_t once = rig.code([&](IopAsm& a) {
        a.emit(ADDU(s0, a0, zero));
        a.emit(LW(t0, 0, s0)).emit(NOP).emit(ADDIU(t0, t0, 1)).emit(SW(t0, 0, s0));
        a.call("thbase", 24);
        a.ret();
    });
    // The server is created but not started; what counts here is its priority of 40. A lower
    // number is more urgent, so 30 goes ahead of it and 41 does not.
    const int32_t server = rig.createThread(once, 40);
    rig.startThread(once, 30, EmulatorRig::data(0));
    rig.startThread(once, 40, EmulatorRig::data(1));
    rig.startThread(once, 41, EmulatorRig::data(2));
    rig.emu.executor().runRpcAhead(server);
    EXPECT_EQ(rig.word(0), 1u);
    EXPECT_EQ(rig.word(1), 1u) << "a tie with the server's priority runs ahead";
    EXPECT_EQ(rig.word(2), 0u);
    // The threads that ran ahead are asleep by now, and none of them may stay behind as the
    // current thread.
    EXPECT_EQ(rig.kernel.currentThread(), nullptr);
}

TEST(IopImportDispatch, HostLibrariesModuleExportsAndDeclinedCalls) {
    EmulatorRig rig;
    // A library name in capitals selects the same host library.
    constexpr uint32_t table = 0x3000;
    // The rig's eight tables fill 0x2000 to 0x2FFF, so this one starts right behind them. Its
    // layout is the same: version at 8, name at 12, then stubs of two words from 20, with the
    // export index in the low half of the second word.
    rig.memory.write32(table, iop::kImportTableMagic);
    rig.memory.write32(table + 8, 0x0101);
    rig.memory.writeBlock(table + 12, "THBASE\0\0", 8);
    rig.memory.write32(table + 20, iop::kImportStubJump);
    rig.memory.write32(table + 24, (iop::kImportStubIndexHigh << 16) | 21);
    const uint32_t caps = rig.code([&](IopAsm& a) { a.emit(JAL(table + 20)).emit(NOP).endCall(); });
    EXPECT_EQ(rig.emu.executor().callGuestFunction(caps, 0, 0, 0, 0, 0), 4096u);

    // A declined index of a silent library keeps v0 and is reported once.
    const uint32_t declined =
        rig.code([&](IopAsm& a) { a.emit(ADDIU(v0, zero, 77)).call("thbase", 47).endCall(); });
    // v0 was loaded with 77 before the call and comes back untouched. The second call gives the
    // same answer but adds no second log line.
    EXPECT_EQ(rig.emu.executor().callGuestFunction(declined, 0, 0, 0, 0, 0), 77u);
    EXPECT_EQ(rig.emu.executor().callGuestFunction(declined, 0, 0, 0, 0, 0), 77u);
    EXPECT_EQ(rig.host.count("[IOP] declined import thbase:47"), 1);

    EXPECT_EQ(rig.guestImport("dmacman", 40, 1), 0u);
    // The one line is the report for thbase:47, so the dmacman call logged nothing.
    EXPECT_EQ(rig.host.lines.size(), 1u);

    // An index the host library declines and no module exports: v0 = 0 and one warning however
    // often it is called.
    EXPECT_EQ(rig.guestImport("sysmem", 11), 0u);
    EXPECT_EQ(rig.guestImport("sysmem", 11), 0u);
    // The text stops before the address, which depends on where the guest code was placed.
    ASSERT_EQ(rig.host.count("[IOP] unhandled import sysmem:11 version=0x101 pc=0x"), 1);

    // Once a module exports the library, the call continues at its export.
    constexpr uint32_t exports = 0x3400;
    const uint32_t function = rig.code([](IopAsm& a) { a.li(v0, 0x1234).ret(); });
    rig.memory.write32(exports, iop::kExportTableMagic);
    rig.memory.write32(exports + 8, 0x0101);
    rig.memory.writeBlock(exports + 12, "sysmem\0\0", 8);
    // Entries 0 to 11 follow the 20-byte header. The unused ones get a non-zero address, because
    // the zero word written behind entry 11, at offset 68, ends the list.
    for (uint32_t i = 0; i < 12; ++i) {
        rig.memory.write32(exports + 20 + 4 * i, i == 11 ? function : 0x1000);
    }
    rig.memory.write32(exports + 20 + 48, 0);
    ASSERT_TRUE(rig.emu.linker().registerLibrary(exports));
    EXPECT_EQ(rig.guestImport("sysmem", 11), 0x1234u);
}

TEST(IopInterrupts, ADeviceInterruptRaisedWhileDisabledIsDeliveredAfterEnable) {
    EmulatorRig rig;
    const uint32_t handler = countingHandler(rig, 0);
    rig.guestImport("intrman", 4, 9, 0, handler, 0);
    rig.emu.raiseInterruptNow(9);
    rig.emu.advance(1000);
    EXPECT_EQ(rig.word(0), 0u);

    rig.guestImport("intrman", 6, 9);
    EXPECT_NE(rig.memory.interruptMask() & (1u << 9), 0u);
    rig.emu.advance(1000);
    EXPECT_EQ(rig.word(0), 1u) << "the held interrupt came with the enable";

    // CPU interrupts suspended: a due interrupt waits for the resume.
    rig.guestImport("intrman", 17, EmulatorRig::data(10));
    rig.emu.raiseInterruptAt(9, rig.emu.cycles() + 10);
    rig.emu.advance(1000);
    EXPECT_EQ(rig.word(0), 1u);
    // The suspend call stored the previous interrupt state in data word 10; handing that word back
    // restores it.
    rig.guestImport("intrman", 18, rig.word(10));
    rig.emu.advance(1000);
    EXPECT_EQ(rig.word(0), 2u);
}

TEST(IopInterrupts, DueInterruptsComeInAscendingNumberAndARaiseReplacesTheDueTime) {
    EmulatorRig rig;
    // Each handler appends its argument to a list in data words 1...
    const uint32_t append = rig.code([&](IopAsm& a) {
        a.increment(EmulatorRig::data(0));
        a.emit(SLL(t0, t0, 2)).li(t1, EmulatorRig::data(0)).emit(ADDU(t1, t1, t0)).emit(SW(a0, 0, t1));
        a.ret();
    });
    for (uint32_t n : {36u, 40u}) {
        rig.guestImport("intrman", 4, n, 0, append, n);
        rig.guestImport("intrman", 6, n);
    }
    // The time is taken after the guest calls above, since those use up cycles themselves.
    const uint64_t t = rig.emu.cycles() + 1000;
    // 40 is raised first but 36 is expected first in the list: with equal due times the lower
    // number goes first, whatever the order of the raises.
    rig.emu.raiseInterruptAt(40, t);
    rig.emu.raiseInterruptAt(36, t + 500);
    rig.emu.raiseInterruptAt(36, t); // replaces the later time
    // This stops 10 cycles after t and well short of t + 500, so 36 can be in the list only if its
    // later time was replaced. The next advance passes t + 500 and must bring no second delivery.
    rig.emu.advance(t - rig.emu.cycles() + 10);
    EXPECT_EQ(rig.word(0), 2u);
    EXPECT_EQ(rig.word(1), 36u);
    EXPECT_EQ(rig.word(2), 40u);
    rig.emu.advance(1000);
    EXPECT_EQ(rig.word(0), 2u) << "one delivery each";
}

TEST(IopTimedCallbacks, RunInTimeOrderThenInsertionOrder) {
    EmulatorRig rig;
    const uint32_t append = rig.code([&](IopAsm& a) {
        a.increment(EmulatorRig::data(0));
        a.emit(SLL(t0, t0, 2)).li(t1, EmulatorRig::data(0)).emit(ADDU(t1, t1, t0)).emit(SW(a0, 0, t1));
        a.ret();
    });
    rig.emu.scheduleCallback(500, {append, 0, 2});
    rig.emu.scheduleCallback(500, {append, 0, 3});
    rig.emu.scheduleCallback(200, {append, 0, 1});
    // It falls due at 300, inside the first advance, and has no function address. The count must
    // still be 1 after that advance.
    rig.emu.scheduleCallback(300, {0, 0, 9}); // nothing to run
    rig.emu.advance(400);
    EXPECT_EQ(rig.word(0), 1u);
    // Both callbacks left are due at 500 and run as they were scheduled, 2 before 3.
    rig.emu.advance(400);
    EXPECT_EQ(rig.word(0), 3u);
    EXPECT_EQ(rig.word(1), 1u);
    EXPECT_EQ(rig.word(2), 2u);
    EXPECT_EQ(rig.word(3), 3u);
}

TEST(IopTimedCallbacks, AHostContextWaitLetsTimePassUntilACallbackSetsTheFlag) {
    EmulatorRig rig;
    const int32_t flag = rig.createEventFlag(0);
    const uint32_t setter = rig.code([&](IopAsm& a) {
        a.emit(ADDIU(sp, sp, -24)).emit(SW(ra, 16, sp));
        a.li(a1, 0x4).call("thevent", 7); // iSetEventFlag (a0 = the flag)
        a.emit(LW(ra, 16, sp)).emit(NOP).emit(ADDIU(sp, sp, 24));
        a.ret();
    });
    rig.emu.scheduleCallback(5000, {setter, 0, uint32_t(flag)});
    // There is no thread to put to sleep in host context, and the test never calls advance, so the
    // wait itself has to move time on until the callback sets bit 0x4. The bits found are stored
    // in data word 0.
    EXPECT_EQ(rig.thevent(10, uint32_t(flag), 0x4, 0, EmulatorRig::data(0)), 0u);
    EXPECT_EQ(rig.word(0), 0x4u);
    EXPECT_GE(rig.emu.cycles(), 5000u);
    EXPECT_LT(rig.emu.cycles(), 5100u) << "the wait jumped to the callback's time";
}

TEST(IopRootCounters, AllocationCompareHandlersAndSetupErrors) {
    EmulatorRig rig;
    using iop::detail::IopRootCounters;
    EXPECT_EQ(rig.guestImport("timrman", 4, 1, 16, 1), IopRootCounters::timerId(2));
    EXPECT_EQ(rig.guestImport("timrman", 4, 1, 16, 1), IopRootCounters::timerId(0));
    EXPECT_EQ(rig.guestImport("timrman", 4, 1, 16, 1), IopRootCounters::timerId(1));
    // The three counters that suit this request have been handed out, in the order 2, 0, 1, so a
    // fourth request fails.
    EXPECT_EQ(int32_t(rig.guestImport("timrman", 4, 1, 16, 1)), -150);
    // A prescale of 257 is refused with the same code although a 32-bit counter is still free: the
    // next request, with 256, gets one.
    EXPECT_EQ(int32_t(rig.guestImport("timrman", 4, 1, 32, 257)), -150);
    const uint32_t id = rig.guestImport("timrman", 4, 1, 32, 256);
    EXPECT_EQ(id, IopRootCounters::timerId(5));

    // Each of these three calls changes one argument of the setup accepted further down (1, 0, 1)
    // and gets its own error code. None of them counts as a setup, so the start that follows fails
    // too.
    EXPECT_EQ(int32_t(rig.guestImport("timrman", 22, id, 1, 2, 1)), -405);
    EXPECT_EQ(int32_t(rig.guestImport("timrman", 22, id, 2, 0, 1)), -152);
    EXPECT_EQ(int32_t(rig.guestImport("timrman", 22, id, 1, 0, 0)), -153);
    EXPECT_EQ(int32_t(rig.guestImport("timrman", 23, id)), -155);
    EXPECT_EQ(int32_t(rig.guestImport("timrman", 10, 0x12345678)), -151);

    // A compare handler answering 100 re-arms the counter with compare 100; answering 0 stops it.
    const uint32_t handler = countingHandler(rig, 0, 1);
    rig.memory.write32(EmulatorRig::data(1), 100);
    EXPECT_EQ(rig.guestImport("timrman", 20, id, 1000, handler, 0), 0u);
    EXPECT_EQ(rig.guestImport("timrman", 22, id, 1, 0, 1), 0u);
    EXPECT_EQ(rig.guestImport("timrman", 23, id), 0u);
    // The compare value cannot be changed while the counter runs.
    EXPECT_EQ(int32_t(rig.guestImport("timrman", 20, id, 5, handler, 0)), -156);
    // The handler runs at 1000, 1100 and so on up to 2000, which makes 11 calls. The 50 cycles on
    // top leave room for the guest call just made without reaching 2100.
    rig.emu.advance(1000 + 100 * 10 + 50);
    EXPECT_EQ(rig.word(0), 11u) << "once at 1000, then every 100 cycles";
    rig.memory.write32(EmulatorRig::data(1), 0);
    // 200 cycles take in both 2100 and 2200. The call at 2100 answers 0 and stops the counter, so
    // just one more is counted.
    rig.emu.advance(200);
    EXPECT_EQ(rig.word(0), 12u);
    EXPECT_EQ(rig.guestImport("timrman", 8, id), 0u) << "stopped";
    rig.emu.advance(10'000);
    EXPECT_EQ(rig.word(0), 12u);
}

TEST(IopRootCounters, ValuesAndTickConversions) {
    using iop::detail::IopRootCounter;
    using iop::detail::IopRootCounters;
    IopRootCounter c;
    c.width = 16;
    c.running = true;
    // A 16-bit counter wraps: 0x10010 cycles leave 0x10.
    EXPECT_EQ(IopRootCounters::valueAt(c, 0x10010), 0x10u);
    c.source = 4;
    EXPECT_EQ(IopRootCounters::ticksToCycles(c, 1), 2343u);
    c.source = 2;
    EXPECT_EQ(IopRootCounters::ticksToCycles(c, 1), 3u);
    c.source = 1;
    // Zero ticks stand for a full turn of the 16-bit counter, 0x10000, not for no time at all.
    EXPECT_EQ(IopRootCounters::ticksToCycles(c, 0), 0x10000u);
    // A time exactly on a field start gives the next one, 2 * 615,014. The blank ends 38,438
    // cycles into a field, so from 40,000 the next end is 615,014 + 38,438 = 653,452.
    EXPECT_EQ(iop::detail::nextFieldStart(615'014), 1'230'028u);
    EXPECT_EQ(iop::detail::nextVblankEnd(10), 38'438u);
    EXPECT_EQ(iop::detail::nextVblankEnd(40'000), 653'452u);
}

TEST(IopAlarms, AHandlerComesAfterItsDelayThenAfterEachIntervalItAnswersUntilZero) {
    EmulatorRig rig;
    // Counts in word 0, keeps the time of its previous call in word 6, notes the IOP time in words
    // 4 and 5, and answers word 1: the next interval.
    const uint32_t handler = rig.code([&](IopAsm& a) {
        a.emit(ADDIU(sp, sp, -24)).emit(SW(ra, 16, sp));
        a.increment(EmulatorRig::data(0));
        a.li(t1, EmulatorRig::data(4)).emit(LW(t0, 0, t1)).emit(NOP);
        // The old time is moved to word 6 before the call below overwrites words 4 and 5 with the
        // present one.
        a.li(t1, EmulatorRig::data(6)).emit(SW(t0, 0, t1));
        a.li(a0, EmulatorRig::data(4)).call("thbase", 34);
        // The answer is loaded after the import call, which may leave its own result in v0.
        a.li(t1, EmulatorRig::data(1)).emit(LW(v0, 0, t1)).emit(NOP);
        a.emit(LW(ra, 16, sp)).emit(NOP).emit(ADDIU(sp, sp, 24));
        a.ret();
    });
    constexpr uint32_t clock = EmulatorRig::data(10);
    rig.memory.write32(clock, 1000);
    rig.memory.write32(EmulatorRig::data(1), 500);
    const uint64_t set = rig.emu.cycles();
    EXPECT_EQ(rig.guestImport("thbase", 35, clock, handler, 7), 0u);
    // An alarm is known by its handler and argument together, so the same pair cannot be set
    // twice.
    EXPECT_EQ(int32_t(rig.guestImport("thbase", 36, clock, handler, 7)), iop::detail::kIopErrorAlarmExists);
    rig.emu.advance(set + 990 - rig.emu.cycles());
    EXPECT_EQ(rig.word(0), 0u) << "early";
    // This ends at set + 2990. Counted from set, the alarm falls due shortly after 1000, 1500,
    // 2000 and 2500, so it has come four times and the one after 3000 is still ahead.
    rig.emu.advance(2000);
    EXPECT_EQ(rig.word(0), 4u) << "at its delay, then every 500 cycles";
    EXPECT_EQ(rig.word(4) - rig.word(6), 500u) << "re-armed from its due time, reached in one jump";

    rig.memory.write32(EmulatorRig::data(1), 0);
    rig.emu.advance(1000);
    EXPECT_EQ(rig.word(0), 5u);
    rig.emu.advance(10'000);
    EXPECT_EQ(rig.word(0), 5u) << "an answer of 0 ends the alarm";
    // The alarm went away when its handler answered 0, so there is nothing left to cancel, and the
    // same pair can be set again below.
    EXPECT_EQ(int32_t(rig.guestImport("thbase", 37, handler, 7)), iop::detail::kIopErrorAlarmNotFound);

    rig.memory.write32(EmulatorRig::data(1), 500);
    EXPECT_EQ(rig.guestImport("thbase", 35, clock, handler, 7), 0u);
    EXPECT_EQ(rig.guestImport("thbase", 38, handler, 7), 0u);
    rig.emu.advance(10'000);
    EXPECT_EQ(rig.word(0), 5u) << "a cancelled alarm came";
    // The advances add up to about 24,000 cycles, so a count under 2000 shows that idle stretches
    // were skipped and not run through.
    EXPECT_LT(rig.emu.instructionsRetired(), 2000u) << "idle time between alarms was stepped";
}

TEST(IopVblank, HandlersRunAtTheEesVerticalBlankAndWaitsFollowTheFieldClock) {
    EmulatorRig rig;
    const uint32_t start = countingHandler(rig, 0);
    const uint32_t end = countingHandler(rig, 1);
    rig.guestImport("vblank", 8, 0, 64, start, 0);
    rig.guestImport("vblank", 8, 1, 64, end, 0);
    rig.emu.signalVblank(true);
    rig.emu.signalVblank(true);
    rig.emu.signalVblank(false);
    // The handlers run inside signalVblank, with no advance in between: two starts and one end.
    EXPECT_EQ(rig.word(0), 2u);
    EXPECT_EQ(rig.word(1), 1u);
    rig.guestImport("vblank", 9, 0, start);
    rig.emu.signalVblank(true);
    EXPECT_EQ(rig.word(0), 2u);

    const uint32_t waiter = rig.code([&](IopAsm& a) {
        const uint32_t loop = a.here();
        a.call("vblank", 4);
        a.increment(EmulatorRig::data(2));
        a.jumpTo(loop);
    });
    rig.startThread(waiter, 40);
    // The waiter wakes without any signalVblank call, from the cycle count alone. Field start 59
    // comes at 59 * 615,014 = 36,285,826 cycles and the sixtieth at 36,900,840, just past one
    // second of the 36.864 MHz clock.
    rig.emu.advance(iop::detail::kIopCyclesPerSecond - rig.emu.cycles());
    EXPECT_EQ(rig.word(2), 59u);
}

TEST(IopExecution, AThreadThatDisabledInterruptsKeepsTheProcessorAndHoldsThemBack) {
    EmulatorRig rig;
    const uint32_t handler = countingHandler(rig, 0);
    rig.guestImport("intrman", 4, 9, 0, handler, 0);
    rig.guestImport("intrman", 6, 9);
    const uint32_t spinner = rig.code([&](IopAsm& a) {
        a.call("intrman", 8);
        // The jump goes to its own address, so the disabling call is made once and interrupts stay
        // off.
        a.jumpTo(a.here());
    });
    rig.startThread(spinner, 30);
    rig.startThread(counterThread(rig, 1), 30);
    rig.emu.raiseInterruptAt(9, rig.emu.cycles() + 10);
    const uint64_t steps = rig.emu.instructionsRetired();
    rig.emu.advance(300);
    // 256 + 256 * 256 is 65,792 instructions, far more than the 300 cycles asked for: a thread
    // with interrupts disabled runs on past the end of the advance, but only up to this bound.
    EXPECT_EQ(rig.emu.instructionsRetired() - steps, 256u + 256u * 256u);
    EXPECT_EQ(rig.word(0), 0u) << "an interrupt came while they were disabled";
    EXPECT_EQ(rig.word(1), 0u) << "a peer ran while interrupts were disabled";
    // The spinner never enables interrupts again, so the test does it from outside. The interrupt
    // held since the first advance then arrives.
    rig.memory.setInterruptControl(1);
    rig.emu.advance(300);
    EXPECT_EQ(rig.word(0), 1u);
}

TEST(IopExecution, LeavingRamEndsTheThreadWithOneLine) {
    EmulatorRig rig;
    // 0x200000 is the first address behind the 2 MB of RAM.
    const uint32_t entry = rig.code([](IopAsm& a) { a.li(t2, 0x200000).emit(JR(t2)).emit(NOP); });
    const int32_t id = rig.startThread(entry, 30);
    rig.emu.advance(1000);
    EXPECT_EQ(rig.host.count("[IOP] execution outside RAM pc=0x200000"), 1);
    // The thread has ended but still exists; state() would answer Deleted if the kernel no longer
    // knew its id.
    EXPECT_EQ(rig.state(id), iop::detail::IopThreadState::Dormant);
}

TEST(IopExecution, AnExceptionEndsTheAdvanceAndIsCounted) {
    // The clock is declared before the rig and so outlives it, as locals are destroyed in reverse
    // order. It announces no event of its own, so it is the advance itself that calls it and meets
    // the exception.
    struct ThrowingClock : iop::detail::IopSoundClock {
        void advance(uint64_t) override { throw std::runtime_error("sound unit failed"); }
        uint64_t nextEventTime() const override { return iop::detail::kIopNoEvent; }
    } clock;
    EmulatorRig rig;
    const int32_t id = rig.startThread(rig.code([](IopAsm& a) { a.jumpTo(a.here()); }), 30);
    rig.emu.attachSoundClock(&clock);
    rig.emu.advance(1000);
    // The exception is caught inside advance and counted, so it does not reach the test.
    EXPECT_EQ(rig.emu.faults().advanceExceptions, 1u);
    rig.emu.attachSoundClock(nullptr);
    rig.emu.advance(1000);
    EXPECT_GE(rig.emu.cycles(), 1000u);
    // With the clock detached the emulator carries on, and the spinning thread must have been put
    // back from Running when the advance ended.
    EXPECT_NE(rig.state(id), iop::detail::IopThreadState::Running) << "the thread was left current";
}

} // namespace
} // namespace nxr::test
