// Charges counted inline (countTicks, the translated code's yield check) against one advanceTicks per
// call: the same call answers true first, at the same tick, with the timers charged alike. The same
// holds for a loop that keeps its counted ticks in a local and hands them over before its runtime
// calls, for one that counts down a tick budget and settles it before them, and for one whose passes
// run without the check where the budget, or with it closed the room below the threshold, covers
// them (a loop nest's counted copy).

#include <functional>

#include "tests/kernel/KernelFixture.h"

namespace nxr::test {
namespace {

constexpr uint32_t kCheckTicks = 32;
constexpr int kMaxCalls = 10000;

struct Side {
    FakeHost host;
    FakeClock clock;
    EeKernel kernel{nullptr, &host};

    Side() {
        kernel.setClock(&clock);
        R5900Context ctx;
        ctx.pc = 0x100000;
        kernel.reset(host.rdram.data(), ctx);
        kernel.bindCurrentThread(ctx, host.rdram.data());
    }
};

struct Outcome {
    int call = -1; // the first call that answered true
    uint64_t tick = 0;
    uint64_t timerCharged = 0;
    uint64_t timerChargedAtObserve = 0;
};

// `during` runs before call k with the call index; it may change what the kernel waits for.
using During = std::function<void(Side&, int)>;

enum class Charge { EachCall, Counted, PendingLocal, Budget, Spent };

Outcome run(Charge charge, const std::function<void(Side&)>& setup, const During& during) {
    Side s;
    setup(s);
    Outcome out;
    uint64_t pending = 0;
    int64_t budget = -1;
    for (int i = 0; i < kMaxCalls; ++i) {
        // Every tenth iteration makes a runtime call (all the events below come at those).
        if (i % 10 == 0) {
            s.kernel.addCountedTicks(pending);
            pending = 0;
            s.kernel.settleTickBudget(budget);
        }
        during(s, i);
        if (i == 20) {
            s.kernel.syncTimersForGuestAccess(false); // a guest read of a timer register
            out.timerChargedAtObserve = s.host.timerCharged;
        }
        bool yield = false;
        switch (charge) {
            case Charge::EachCall:
                yield = s.kernel.advanceTicks(kCheckTicks);
                break;
            case Charge::Counted:
                yield = s.kernel.countTicks(kCheckTicks);
                break;
            case Charge::PendingLocal:
                yield = s.kernel.countTicks(kCheckTicks, pending);
                break;
            case Charge::Spent:
                if (budget >= 0 ? kCheckTicks <= budget : s.kernel.spendTicks(kCheckTicks)) {
                    if (budget >= 0)
                        budget -= kCheckTicks;
                    break;
                }
                [[fallthrough]];
            case Charge::Budget:
                if ((budget -= kCheckTicks) < 0)
                    yield = (budget = s.kernel.refillTickBudget(kCheckTicks, budget)) == EeKernel::kYieldNow;
                break;
        }
        if (yield) {
            EXPECT_EQ(pending, 0u);
            s.kernel.settleTickBudget(budget); // what the translated code's exit does
            out.call = i;
            break;
        }
    }
    out.tick = s.kernel.tick();
    out.timerCharged = s.host.timerCharged;
    return out;
}

TEST(CountedTicksTest, YieldAtTheSameCallAndTickAsOneChargePerCall) {
    const auto nothing = [](Side&, int) {};
    const auto armTimer = [](Side& s) { s.host.timerDue = 5000; };
    struct Case {
        const char* name;
        std::function<void(Side&)> setup;
        During during;
    };
    const Case cases[] = {
        {"timer interrupt", armTimer, nothing},
        {"time slice with a ready thread of the same priority",
         [](Side& s) {
             EeThreadParams params;
             params.entry = 0x200000;
             params.stack = 0x1000000;
             params.stackSize = 0x8000;
             R5900Context caller;
             EXPECT_EQ(s.kernel.startThread(s.kernel.createThread(params), 0, caller, false), 0);
         },
         nothing},
        // The threshold armed by the first calls lies beyond these: they must make it ask again.
        {"timed event added nearer than the armed threshold", [](Side&) {},
         [](Side& s, int i) {
             if (i == 30) {
                 s.kernel.scheduleTimedEvent(s.kernel.tick() + 1000, s.clock.now, EeHostEvent{});
             }
         }},
        {"timer armed by a guest write after the threshold", [](Side&) {},
         [](Side& s, int i) {
             if (i == 40) {
                 s.kernel.syncTimersForGuestAccess(false);
                 s.host.timerDue = s.host.timerCharged + 700;
                 s.kernel.syncTimersForGuestAccess(true);
             }
         }},
        {"host event posted", [](Side&) {},
         [](Side& s, int i) {
             if (i == 50) {
                 EeHostEvent event;
                 event.kind = kEventVblankStart;
                 s.kernel.postEvent(event);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome each = run(Charge::EachCall, c.setup, c.during);
        ASSERT_GE(each.call, 0);
        for (Charge charge : {Charge::Counted, Charge::PendingLocal, Charge::Budget, Charge::Spent}) {
            SCOPED_TRACE(static_cast<int>(charge));
            const Outcome counted = run(charge, c.setup, c.during);
            EXPECT_EQ(counted.call, each.call);
            EXPECT_EQ(counted.tick, each.tick);
            EXPECT_EQ(counted.timerCharged, each.timerCharged);
            EXPECT_EQ(counted.timerChargedAtObserve, each.timerChargedAtObserve);
        }
    }
    // Twenty calls came before the observation.
    const Outcome timer = run(Charge::PendingLocal, armTimer, nothing);
    EXPECT_EQ(timer.timerChargedAtObserve, 20u * kCheckTicks);
    EXPECT_EQ(run(Charge::Budget, armTimer, nothing).timerChargedAtObserve, 20u * kCheckTicks);
}

} // namespace
} // namespace nxr::test
