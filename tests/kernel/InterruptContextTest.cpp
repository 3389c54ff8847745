// A handler runs in interrupt context: it is not the thread it interrupted, the i-forms of the thread
// calls act on the thread they name, and what the handler decides for the interrupted thread takes
// effect when the handler returns.

#include <functional>

#include "tests/kernel/KernelFixture.h"

namespace nxr::test {
namespace {

using K = KernelTest;

// System-call numbers of the interrupt forms.
enum ICall : int32_t {
    kIChangePriority = -42,
    kIRotate = -44,
    kISuspend = -56,
};
constexpr int32_t kResume = 57;

// Notes T's status and frame count, and resumes T when it is suspended.
void lookAtT(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    K& t = K::of(rt);
    const EeThread* target = t.kernel->findThread(static_cast<int32_t>(t.values["T"]));
    t.note("W T=" + std::to_string(target->status) + "/" + std::to_string(target->frames.size()));
    if (target->status == kThreadSuspended) {
        K::syscall(rdram, ctx, rt, kResume, static_cast<uint32_t>(target->id));
    }
    ctx->pc = 0;
}

// The handler's thread id and the boot thread's status, as the handler sees them.
std::string handlerView(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    K::syscall(rdram, ctx, rt, kGetThreadId);
    return "id=" + std::to_string(K::v0(ctx)) +
           " boot=" + std::to_string(K::kernelOf(rt).findThread(1)->status);
}

// What the handler does to the thread it interrupted before it finishes.
using HandlerAction = std::function<void(uint8_t*, R5900Context*, PS2Runtime*)>;

struct DecisionCase {
    const char* name;
    HandlerAction action;
    std::function<int64_t(K&)> v0;  // the action's result
    std::vector<std::string> after; // what runs once the handler has finished
};
void PrintTo(const DecisionCase& c, std::ostream* out) {
    *out << c.name;
}

class HandlerDecisionTest : public KernelTest, public ::testing::WithParamInterface<DecisionCase> {};

// B (priority 5) waits on a semaphore; T and W (10) are ready, T first. T raises INTC cause 7 once,
// and the handler runs on T in two host functions, the action in the first, so that a switch between
// them would show. T ends on its second run.
TEST_P(HandlerDecisionTest, TakesEffectWhenTheHandlerReturns) {
    code(0x200000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K::call(rdram, ctx, rt, 0x200004, kWaitSema, static_cast<uint32_t>(K::of(rt).values["sema"]));
    });
    noteAndReturn(0x200004, "B");
    code(0x300000, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        if (t.values["raised"]++ == 0) {
            t.kernel->raiseInterrupt(kIntc, 7);
            return; // pc unchanged: the handler starts on T at the next pass
        }
        ctx->pc = 0x300004;
    });
    noteAndReturn(0x300004, "T");
    code(0x500000, lookAtT);
    code(0x600000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        setKernelResult(*ctx, 0);
        GetParam().action(rdram, ctx, rt);
        t.values["actionV0"] = K::v0(ctx);
        // The next call in the same host function still runs for T.
        t.note("action " + handlerView(rdram, ctx, rt));
        ctx->pc = 0x600004;
    });
    code(0x600004, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K::of(rt).note("handler " + handlerView(rdram, ctx, rt));
        ctx->pc = 0;
    });
    bootStarting({{"B", 0x200000, 5}, {"T", 0x300000, 10}, {"W", 0x500000, 10}});
    values["sema"] = kernel->createSemaphore(0, 1, 0, 0);
    R5900Context registering;
    K::syscall(rdram(), &registering, runtime(), kAddIntcHandler, 7, 0x600000, 1);
    run();

    // The handler is not the interrupted thread: GetThreadId answers T and the boot thread stays ready.
    const std::string view = "id=" + std::to_string(values["T"]) + " boot=1";
    std::vector<std::string> expected = {"action " + view, "handler " + view};
    expected.insert(expected.end(), GetParam().after.begin(), GetParam().after.end());
    EXPECT_EQ(log, expected);
    EXPECT_EQ(values["actionV0"], GetParam().v0(*this));
    EXPECT_EQ(values["yields"], 0);
}

HandlerAction callWithT(int32_t number, uint32_t a1 = 0) {
    return [number, a1](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K::syscall(rdram, ctx, rt, number, static_cast<uint32_t>(K::of(rt).values["T"]), a1);
    };
}
std::function<int64_t(K&)> valueOf(const char* key) {
    return [key](K& t) { return t.values[key]; };
}
std::function<int64_t(K&)> constant(int64_t v) {
    return [v](K&) { return v; };
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, HandlerDecisionTest,
    ::testing::Values(
        DecisionCase{
            "Nothing", [](uint8_t*, R5900Context*, PS2Runtime*) {}, constant(0), {"T", "W T=5/0", "boot"}},
        // T is suspended at once and leaves the processor when the handler is done.
        DecisionCase{"SuspendThread", callWithT(kISuspend), valueOf("T"), {"W T=4/0", "T", "boot"}},
        DecisionCase{"RotateThreadReadyQueue",
                     [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
                         K::syscall(rdram, ctx, rt, kIRotate, 10);
                     },
                     constant(0),
                     {"W T=1/0", "T", "boot"}},
        DecisionCase{
            "ChangeThreadPriority", callWithT(kIChangePriority, 20), constant(10), {"W T=1/0", "T", "boot"}},
        // B (priority 5) is readied; T goes back to the front of its queue.
        DecisionCase{"SignalSema",
                     [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
                         K::syscall(rdram, ctx, rt, kISignalSema,
                                    static_cast<uint32_t>(K::of(rt).values["sema"]));
                     },
                     valueOf("sema"),
                     {"B", "T", "W T=5/0", "boot"}},
        // A handler that runs past T's time slice is not cut short; T rotates behind W afterwards.
        DecisionCase{"TimeSlice",
                     [](uint8_t*, R5900Context*, PS2Runtime* rt) {
                         K& t = K::of(rt);
                         const uint64_t until = t.kernel->tick() + 3 * kTimeSliceTicks;
                         while (t.kernel->tick() < until) {
                             t.values["yields"] += t.kernel->advanceTicks(32);
                         }
                     },
                     constant(0),
                     {"W T=1/0", "T", "boot"}}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

TEST_F(KernelTest, SynchronousHandlerThatSuspendsItsThreadFinishesFirst) {
    // T runs the INTC cause 0 handlers at once (the GS SIGNAL path); the handler suspends T. T's code
    // goes on to its next check, where it leaves the processor; W resumes it.
    code(0x300000, [](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        t.kernel->runInterruptHandlersNow(kIntc, 0);
        ctx->pc = 0x300004;
        const bool left = t.kernel->advanceTicks(32);
        t.note("T after the run: status=" +
               std::to_string(t.kernel->findThread(static_cast<int32_t>(t.values["T"]))->status) +
               " yields=" + std::to_string(left));
    });
    noteAndReturn(0x300004, "T resumed");
    code(0x500000, lookAtT);
    code(0x600000, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        K& t = K::of(rt);
        K::syscall(rdram, ctx, rt, kISuspend, static_cast<uint32_t>(t.values["T"]));
        t.note("handler v0=" + std::to_string(K::v0(ctx)) + " " + handlerView(rdram, ctx, rt));
        ctx->pc = 0;
    });
    bootStarting({{"T", 0x300000, 10}, {"W", 0x500000, 10}});
    R5900Context registering;
    K::syscall(rdram(), &registering, runtime(), kAddIntcHandler, 0, 0x600000, 1);
    run();
    const std::string id = std::to_string(values["T"]);
    EXPECT_EQ(log, (std::vector<std::string>{"handler v0=" + id + " id=" + id + " boot=1",
                                             "T after the run: status=4 yields=1", "W T=4/0", "T resumed",
                                             "boot"}));
}

} // namespace
} // namespace nxr::test
