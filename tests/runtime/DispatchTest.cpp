#include "nxrRuntime/ee/BranchDebugAids.h"
#include "nxrRuntime/ee/GuestFunctionTable.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/ee/RecentGuestPcs.h"
#include "nxrRuntime/ee/TranslatedRuntimeCalls.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/support/GuestRunLoop.h"
#include "tests/support/ScopedGuestFunctionTable.h"
#include "tests/support/ScriptedSchedulerHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace nxr {
namespace {

using test::GuestRunOutcome;
using test::runGuestUntilReturn;
using test::ScopedGuestFunctionTable;
using test::ScriptedSchedulerHooks;

// The test program's code lies in [0x100000, 0x100100).
constinit GuestFunctionTableStorage<0x100000u, 0x100100u> testTable;

constexpr uint32_t kCaller = 0x100000; // JAL kCallee at 0x100010, resumes at 0x100018
constexpr uint32_t kCallerResume = 0x100018;
constexpr uint32_t kCallee = 0x100040;       // returns through ra
constexpr uint32_t kStaysAtEntry = 0x100050; // returns with pc left at its entry
constexpr uint32_t kReturnsZero = 0x100060;  // returns with pc = 0
constexpr uint32_t kLeavesElsewhere = 0x100070;
constexpr uint32_t kElsewhere = 0x100080; // registered, never called here
constexpr uint32_t kLoop = 0x1000A0;      // counts a1 down to 0, loop head at 0x1000A8
constexpr uint32_t kLoopHead = 0x1000A8;
constexpr uint32_t kStops = 0x1000C0;  // asks the runtime to stop, then returns
constexpr uint32_t kNoCode = 0x100090; // inside the table, slot left empty

int calleeRuns = 0;

// Hand-written stand-ins for translated functions, in the translated-code frame: pc names the
// instruction being run, results and return addresses live in the context.
void guestCallee(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ++calleeRuns;
    ctx->setGpr32(kRegV0, ctx->gpr32(kRegV0) + 1);
    ctx->pc = ctx->gpr32(kRegRa); // JR ra
}
void guestStaysAtEntry(uint8_t*, R5900Context*, PS2Runtime*) {
    ++calleeRuns;
}
void guestReturnsZero(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = 0;
}
void guestLeavesElsewhere(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->pc = kElsewhere;
}
void guestStops(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    runtime->requestStop();
    ctx->pc = ctx->gpr32(kRegRa);
}

// Keeps ra in s1 (as real code keeps it on the stack), calls kCallee, adds 10 to v0, returns.
void guestCaller(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (ctx->pc == kCallerResume) {
        goto resume;
    }
    ctx->pc = kCaller;
    ctx->r[kRegS1] = ctx->r[kRegRa];
    ctx->pc = 0x100010;
    ctx->setGpr64(kRegRa, kCallerResume);
    ctx->pc = kCallee;
    if (!runtime->dispatchGuestBranch(rdram, ctx, kCallee, 0x100010, kCallerResume,
                                      GuestBranchKind::DirectCall, "JAL")) {
        return;
    }
resume:
    ctx->pc = kCallerResume;
    ctx->setGpr32(kRegV0, ctx->gpr32(kRegV0) + 10);
    ctx->pc = ctx->gpr32(kRegS1);
}

// a1 counts down with a taken backward branch per turn.
void guestLoop(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (ctx->pc == kLoopHead) {
        goto head;
    }
    ctx->pc = kLoop;
head:
    ctx->pc = kLoopHead;
    if (ctx->gpr32(kRegA1) != 0) {
        ctx->setGpr32(kRegA1, ctx->gpr32(kRegA1) - 1);
        ctx->pc = kLoopHead;
        if (runtime->checkYield(32)) {
            return;
        }
        goto head;
    }
    ctx->pc = ctx->gpr32(kRegRa);
}

class DispatchTest : public testing::Test {
protected:
    DispatchTest() : scoped_(testTable.table()) {
        for (GuestFunction& slot : testTable.slots) {
            slot = nullptr;
        }
        const GuestFunctionTable table = testTable.table();
        table.store(kCaller, guestCaller);
        table.store(kCallerResume, guestCaller);
        table.store(kCallee, guestCallee);
        table.store(kStaysAtEntry, guestStaysAtEntry);
        table.store(kReturnsZero, guestReturnsZero);
        table.store(kLeavesElsewhere, guestLeavesElsewhere);
        table.store(kElsewhere, guestCallee);
        table.store(kLoop, guestLoop);
        table.store(kLoopHead, guestLoop);
        table.store(kStops, guestStops);
        calleeRuns = 0;
        EXPECT_TRUE(runtime.memory.initialize(32u << 20));
        rdram = runtime.memory.rdram;
        runtime.bindSchedulerHooks(&kernel);
    }

    static GuestFunctionTable table() { return testTable.table(); }

    // Through dispatchGuestBranch, or (`own`) through the transfer's own entry point, which JAL,
    // JALR, J and JR have.
    bool dispatch(uint32_t target, GuestBranchKind kind, uint32_t source = 0x100010, bool own = false) {
        const uint32_t returnPc = isGuestCallKind(kind) ? source + 8 : 0;
        ctx.setGpr64(kRegRa, returnPc);
        return own ? dispatchThroughOwnEntry(runtime, rdram, ctx, target, source, kind)
                   : runtime.dispatchGuestBranch(rdram, &ctx, target, source, returnPc, kind, "OP");
    }
    static bool hasOwnEntry(GuestBranchKind kind) { return static_cast<uint32_t>(kind) <= 3; }
    static bool dispatchThroughOwnEntry(PS2Runtime& runtime, uint8_t* rdram, R5900Context& ctx,
                                        uint32_t target, uint32_t source, GuestBranchKind kind) {
        switch (kind) {
            case GuestBranchKind::DirectCall:
                return dispatchGuestCall(&runtime, rdram, &ctx, target, source);
            case GuestBranchKind::IndirectCall:
                return dispatchGuestIndirectCall(&runtime, rdram, &ctx, target, source);
            case GuestBranchKind::DirectJump:
                dispatchGuestJump(&runtime, rdram, &ctx, target, source);
                return false;
            default:
                dispatchGuestIndirectJump(&runtime, rdram, &ctx, target, source);
                return false;
        }
    }

    ScopedGuestFunctionTable scoped_;
    PS2Runtime runtime;
    ScriptedSchedulerHooks kernel;
    R5900Context ctx;
    uint8_t* rdram = nullptr;
};

TEST_F(DispatchTest, LookupFindsRegisteredAddressesAndRecordsEveryAddress) {
    std::thread([&] {
        EXPECT_EQ(runtime.lookupGuestFunction(kCallee), guestCallee);
        EXPECT_EQ(runtime.lookupGuestFunction(kLoopHead), guestLoop); // a resume point in mid-function
        EXPECT_TRUE(runtime.hasGuestFunction(kCaller));
        EXPECT_FALSE(runtime.hasGuestFunction(kNoCode)); // records and prints nothing
        EXPECT_FALSE(runtime.hasGuestFunction(0x100100u));
        EXPECT_FALSE(runtime.hasGuestFunction(kCallee + 2));
        EXPECT_EQ(formatRecentGuestPcs(), "0x100040 -> 0x1000a8");
    }).join();
}

// Runs `body` on a fresh host thread (empty trace) and returns what it wrote to stderr.
template <typename Body>
std::string stderrOnFreshThread(Body body) {
    std::string err;
    std::thread([&] {
        testing::internal::CaptureStderr();
        body();
        err = testing::internal::GetCapturedStderr();
    }).join();
    return err;
}

TEST_F(DispatchTest, FailedLookupPrintsTheErrorLineAndReturnsTheFallback) {
    runtime.memory.addCodeRegion(0x100000u, 0x100200u);
    struct Case {
        uint32_t address;
        const char* tail;
    };
    // Outside the table, an empty slot, the exclusive end, an unaligned address.
    for (const Case& c :
         {Case{0x12345u, "codeRegion=no trace=0x12345"}, Case{kNoCode, "codeRegion=yes trace=0x100090"},
          Case{0x100100u, "codeRegion=yes trace=0x100100"},
          Case{kCallee + 2, "codeRegion=yes trace=0x100042"}}) {
        PS2Runtime fresh; // the line's rate limit counts per runtime
        fresh.memory.addCodeRegion(0x100000u, 0x100200u);
        GuestFunction found = nullptr;
        const std::string err = stderrOnFreshThread([&] { found = fresh.lookupGuestFunction(c.address); });
        EXPECT_EQ(found, unresolvedGuestFunction);
        char head[64];
        std::snprintf(head, sizeof(head), "Error: No exact recompiled function for guest PC 0x%x ",
                      c.address);
        EXPECT_EQ(err, std::string(head) + "tableBase=0x100000 tableEnd=0x100100 " + c.tail + "\n");
    }
}

TEST_F(DispatchTest, RepeatedFailedLookupsPrintTheFirstThenEveryThousandth) {
    const std::string err = stderrOnFreshThread([&] {
        for (int i = 0; i < 2500; ++i) {
            runtime.lookupGuestFunction(kNoCode);
        }
    });
    size_t lines = 0;
    for (char ch : err) {
        lines += ch == '\n';
    }
    EXPECT_EQ(lines, 3u) << err;
    EXPECT_NE(err.find("trace=0x100090\n"), std::string::npos);
    EXPECT_NE(err.find(" (failed look-ups so far: 1000)\n"), std::string::npos);
    EXPECT_NE(err.find(" (failed look-ups so far: 2000)\n"), std::string::npos);
}

TEST_F(DispatchTest, RegisterReplacesSlotsInsideTheTableOnly) {
    const std::string err = stderrOnFreshThread([&] {
        EXPECT_FALSE(runtime.registerGuestFunction(0x100100u, guestCallee));
        EXPECT_FALSE(runtime.registerGuestFunction(0x100006u, guestCallee));
        EXPECT_TRUE(runtime.registerGuestFunction(kNoCode, guestStaysAtEntry));
        EXPECT_TRUE(runtime.registerGuestFunction(kCaller, guestCallee));
    });
    EXPECT_EQ(err, "[function-table] cannot replace guest PC 0x100100: outside generated dense table "
                   "[0x100000, 0x100100)\n"
                   "[function-table] cannot replace guest PC 0x100006: outside generated dense table "
                   "[0x100000, 0x100100)\n");
    EXPECT_EQ(runtime.lookupGuestFunction(kNoCode), guestStaysAtEntry);
    EXPECT_EQ(runtime.lookupGuestFunction(kCaller), guestCallee);
}

TEST_F(DispatchTest, EachKindWithFoundAndMissingTargets) {
    struct Case {
        uint32_t kind;
        uint32_t target;
        bool answer;
        uint32_t pc;
        int calleeRuns;
        bool missing;
    };
    for (const Case& c : {
             Case{0, kCallee, false, kCallee, 0, false}, // J: only moves pc
             Case{1, kCallee, true, 0x100018, 1, false}, // JAL: runs the callee, back at the return pc
             Case{2, kCallee, false, kCallee, 0, false}, // JR
             Case{3, kCallee, true, 0x100018, 1, false}, // JALR
             Case{4, kCallee, false, kCallee, 0, false}, // Return is no call kind
             Case{7, kCallee, false, kCallee, 0, false}, // an unknown kind acts as a jump
             Case{0, kNoCode, false, kNoCode, 0, true},
             Case{1, kNoCode, false, kNoCode, 0, true},
             Case{2, 0x100100u, false, 0x100100u, 0, true},
             Case{3, 0x12345u, false, 0x12345u, 0, true},
             Case{4, kNoCode, false, kNoCode, 0, true},
             Case{7, kNoCode, false, kNoCode, 0, true},
         }) {
        for (bool own : {false, true}) {
            const auto kind = static_cast<GuestBranchKind>(c.kind);
            if (own && !hasOwnEntry(kind))
                continue;
            SCOPED_TRACE(own ? "own entry" : "dispatchGuestBranch");
            calleeRuns = 0;
            ctx.pc = 0x100010;
            testing::internal::CaptureStderr();
            const bool answer = dispatch(c.target, kind, 0x100010, own);
            testing::internal::GetCapturedStderr();
            uint32_t missingAt = 0;
            const bool missing = runtime.takeMissingGuestCode(&missingAt);
            EXPECT_EQ(answer, c.answer) << c.kind << " " << std::hex << c.target;
            EXPECT_EQ(ctx.pc, c.pc) << c.kind << " " << std::hex << c.target;
            EXPECT_EQ(calleeRuns, c.calleeRuns) << c.kind;
            EXPECT_EQ(missing, c.missing) << c.kind << " " << std::hex << c.target;
            if (c.missing) {
                EXPECT_EQ(missingAt, c.target);
            }
        }
    }
    EXPECT_EQ(kernel.charges, std::vector<uint32_t>(20, 8u)); // 8 ticks per dispatched transfer
}

TEST_F(DispatchTest, CallAnswerFollowsWhereTheCalleeLeftPc) {
    struct Case {
        uint32_t target;
        bool answer;
        uint32_t pc;
    };
    for (const Case& c :
         {Case{kCallee, true, 0x100018},                // returned to the return pc
          Case{kStaysAtEntry, true, 0x100018},          // left pc at its entry: counts as returned
          Case{kReturnsZero, false, 0},                 // ended the invocation
          Case{kLeavesElsewhere, false, kElsewhere}}) { // went elsewhere: the scheduler continues
        for (bool own : {false, true}) {
            for (GuestBranchKind kind : {GuestBranchKind::DirectCall, GuestBranchKind::IndirectCall}) {
                EXPECT_EQ(dispatch(c.target, kind, 0x100010, own), c.answer) << std::hex << c.target;
                EXPECT_EQ(ctx.pc, c.pc) << std::hex << c.target;
            }
        }
    }
    // A stop requested while the callee ran ends the chain even though it returned properly.
    for (bool own : {false, true}) {
        runtime.stopRequested.store(false);
        EXPECT_FALSE(dispatch(kStops, GuestBranchKind::IndirectCall, 0x100010, own));
        EXPECT_EQ(ctx.pc, 0x100018u);
    }
}

TEST_F(DispatchTest, SchedulerChargeAskingForReturnLeavesBeforeAnyTest) {
    kernel.yieldAlways = true;
    testing::internal::CaptureStderr();
    for (int k = 0; k < 4; ++k) {
        for (bool own : {false, true}) {
            const auto kind = static_cast<GuestBranchKind>(k);
            EXPECT_FALSE(dispatch(kCallee, kind, 0x100010, own));
            EXPECT_EQ(ctx.pc, kCallee);
            EXPECT_FALSE(dispatch(kNoCode, kind, 0x100010, own));
            EXPECT_EQ(ctx.pc, kNoCode);
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(calleeRuns, 0);
    EXPECT_FALSE(runtime.takeMissingGuestCode(nullptr));
    EXPECT_FALSE(runtime.missingTargetReported.load());
}

TEST_F(DispatchTest, MissingTargetIsReportedOncePerRuntime) {
    ctx.setGpr32(kRegSp, 0x1F00000);
    const std::string err = stderrOnFreshThread([&] {
        EXPECT_FALSE(dispatch(0x685F64u, GuestBranchKind::DirectCall, 0x100020));
        EXPECT_FALSE(dispatch(kNoCode, GuestBranchKind::IndirectJump, 0x100030));
    });
    EXPECT_EQ(err.rfind("[guest-branch:missing-target] kind=DirectCall op=OP source=0x100020 target=0x685f64 "
                        "pc=0x685f64 ra=0x100028 sp=0x1f00000 ",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find(" codeRegion=no policy=1 trace=(empty)\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(ctx.pc, kNoCode);
    EXPECT_TRUE(runtime.missingTargetReported.load());
}

// The transfers' own entry points report the kind and operation they stand for.
TEST_F(DispatchTest, OwnEntryPointsReportTheirKindAndOperation) {
    struct Case {
        GuestBranchKind kind;
        const char* text;
    };
    for (const Case& c : {Case{GuestBranchKind::DirectCall, "kind=DirectCall op=JAL "},
                          Case{GuestBranchKind::IndirectCall, "kind=IndirectCall op=JALR "},
                          Case{GuestBranchKind::DirectJump, "kind=DirectJump op=J "},
                          Case{GuestBranchKind::IndirectJump, "kind=IndirectJump op=JR "}}) {
        PS2Runtime fresh; // one report per runtime
        const std::string err = stderrOnFreshThread(
            [&] { EXPECT_FALSE(dispatchThroughOwnEntry(fresh, rdram, ctx, kNoCode, 0x100020, c.kind)); });
        EXPECT_EQ(err.rfind(std::string("[guest-branch:missing-target] ") + c.text +
                                "source=0x100020 target=0x100090 pc=0x100090 ",
                            0),
                  0u)
            << err;
        EXPECT_EQ(ctx.pc, kNoCode);
    }
}

// A kernel that arms a charge threshold, as the EE kernel does: charges below it are counted
// inline, the one that reaches it goes to advanceTicks with everything counted so far.
class ArmedHooks final : public GuestSchedulerHooks {
public:
    bool advanceTicks(uint32_t ticks) override {
        asked.push_back(takeCountedTicks() + ticks);
        chargeThreshold_.store(rearm);
        return yield;
    }
    void arm(uint64_t threshold) { chargeThreshold_.store(rearm = threshold); }
    uint64_t counted() const { return countedTicks_; }
    uint64_t vblankCount() const override { return 0; }
    int32_t currentThreadId() const override { return 1; }

    std::vector<uint64_t> asked; // ticks handed over at each advanceTicks
    uint64_t rearm = 0;
    bool yield = false;
};

// Every entry charges 8 ticks once: inline below the threshold, through the kernel at it; a kernel
// asking for the scheduler leaves pc at the target and runs nothing.
TEST_F(DispatchTest, EveryEntryChargesOnceInlineOrThroughTheKernel) {
    ArmedHooks armed;
    runtime.bindSchedulerHooks(&armed);
    for (int k = 0; k < 4; ++k) {
        const auto kind = static_cast<GuestBranchKind>(k);
        for (bool own : {false, true}) {
            SCOPED_TRACE(testing::Message() << k << (own ? " own entry" : " dispatchGuestBranch"));
            armed.asked.clear();
            armed.yield = false;
            armed.arm(20); // 8 and 16 stay below, 24 reaches it
            calleeRuns = 0;
            dispatch(kCallee, kind, 0x100010, own);
            dispatch(kCallee, kind, 0x100010, own);
            EXPECT_EQ(armed.counted(), 16u);
            EXPECT_TRUE(armed.asked.empty());
            armed.yield = true;
            EXPECT_FALSE(dispatch(kCallee, kind, 0x100010, own));
            EXPECT_EQ(armed.asked, std::vector<uint64_t>{24});
            EXPECT_EQ(armed.counted(), 0u);
            EXPECT_EQ(ctx.pc, kCallee);
            EXPECT_EQ(calleeRuns, isGuestCallKind(kind) ? 2 : 0);
        }
    }
}

// The calls that take the caller's tick budget along settle it first and answer the next one open
// (the room left below the threshold), or kYieldNowBudget wherever the plain entries answer false.
TEST_F(DispatchTest, CallsWithABudgetSettleItAndOpenTheNext) {
    struct Case {
        uint32_t target;
        bool yield;
        int64_t answer;
        uint32_t pc;
    };
    for (bool indirect : {false, true}) {
        for (const Case& c : {Case{kCallee, false, 1000 - 140 - 1, 0x100018}, // 32 + 100 settled, 8 charged
                              Case{kLeavesElsewhere, false, kYieldNowBudget, kElsewhere},
                              Case{kNoCode, false, kYieldNowBudget, kNoCode}}) {
            ArmedHooks armed;
            runtime.bindSchedulerHooks(&armed);
            armed.arm(1000);
            const int64_t budget = armed.refillTickBudget(32, -1 - 32) - 100; // 32 at the refill, 100 since
            ctx.setGpr64(kRegRa, 0x100018);
            testing::internal::CaptureStderr();
            const int64_t answer =
                indirect
                    ? dispatchGuestIndirectCallWithBudget(&runtime, rdram, &ctx, c.target, 0x100010, budget)
                    : dispatchGuestCallWithBudget(&runtime, rdram, &ctx, c.target, 0x100010, budget);
            testing::internal::GetCapturedStderr();
            runtime.takeMissingGuestCode(nullptr);
            EXPECT_EQ(answer, c.answer) << std::hex << c.target;
            EXPECT_EQ(ctx.pc, c.pc) << std::hex << c.target;
            EXPECT_EQ(armed.counted(), 140u) << std::hex << c.target;
        }
    }
    // A kernel that asks for a return at the call's charge: nothing runs, pc is the target.
    ArmedHooks asking;
    asking.yield = true;
    runtime.bindSchedulerHooks(&asking);
    calleeRuns = 0;
    EXPECT_EQ(dispatchGuestCallWithBudget(&runtime, rdram, &ctx, kCallee, 0x100010, -1), kYieldNowBudget);
    EXPECT_EQ(ctx.pc, kCallee);
    EXPECT_EQ(calleeRuns, 0);
    // Without a kernel the next budget is the longest one.
    runtime.bindSchedulerHooks(nullptr);
    ctx.setGpr64(kRegRa, 0x100018);
    EXPECT_EQ(dispatchGuestCallWithBudget(&runtime, rdram, &ctx, kCallee, 0x100010, -1),
              GuestSchedulerHooks::kTickBudgetCap - 1);
    EXPECT_EQ(ctx.pc, 0x100018u);
}

// With an aid on, every entry shows it the transfer (pc already the target) and still charges once;
// calls, and only calls, leave their target in the recent-address ring.
TEST_F(DispatchTest, EveryEntryFeedsTheAidsAndTheRecentAddresses) {
    BranchDebugSettings settings;
    settings.setWatch("2000");
    BranchDebugAids aids(settings);
    runtime.branchDebugAids = &aids;
    std::string trace;
    const std::string err = stderrOnFreshThread([&] {
        uint64_t value = 1;
        std::memcpy(rdram + 0x2000, &value, 8);
        dispatch(kCallee, GuestBranchKind::DirectCall); // the watch's first look
        for (int k = 0; k < 4; ++k) {
            ++value;
            std::memcpy(rdram + 0x2000, &value, 8);
            dispatch(k % 2 ? kCallee : kElsewhere, static_cast<GuestBranchKind>(k), 0x100020 + 8 * k, true);
        }
        trace = formatRecentGuestPcs();
    });
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
    for (const char* line : {"[watch] 0x2000 0x1 -> 0x2 thread=1 at branch src=0x100020 -> 0x100080 ",
                             "[watch] 0x2000 0x2 -> 0x3 thread=1 at branch src=0x100028 -> 0x100040 ",
                             "[watch] 0x2000 0x3 -> 0x4 thread=1 at branch src=0x100030 -> 0x100080 ",
                             "[watch] 0x2000 0x4 -> 0x5 thread=1 at branch src=0x100038 -> 0x100040 "})
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    EXPECT_EQ(trace, "0x100040 -> 0x100040 -> 0x100040");
    EXPECT_EQ(kernel.charges, std::vector<uint32_t>(5, 8u));
    EXPECT_EQ(calleeRuns, 3);
}

// A function at address 0 that leaves pc there has ended the invocation, as any callee that
// leaves pc 0 has: the call does not continue.
TEST(DispatchAtZero, ACalleeAtAddressZeroLeavingPcThereEndsTheInvocation) {
    static constinit GuestFunctionTableStorage<0x0u, 0x10u> zeroTable;
    ScopedGuestFunctionTable scoped(zeroTable.table());
    zeroTable.table().store(0, guestStaysAtEntry);
    PS2Runtime runtime;
    runtime.bindSchedulerHooks(nullptr);
    R5900Context ctx;
    for (bool own : {false, true}) {
        const bool answer = own ? dispatchGuestCall(&runtime, nullptr, &ctx, 0, 0x100010)
                                : runtime.dispatchGuestBranch(nullptr, &ctx, 0, 0x100010, 0x100018,
                                                              GuestBranchKind::DirectCall, "JAL");
        EXPECT_FALSE(answer) << own;
        EXPECT_EQ(ctx.pc, 0u) << own;
    }
}

TEST_F(DispatchTest, FallbackReportsAnIndirectJumpFromDispatchAndKeepsPc) {
    ctx.pc = 0x12345;
    const std::string err = stderrOnFreshThread([&] { unresolvedGuestFunction(rdram, &ctx, &runtime); });
    EXPECT_EQ(
        err.rfind("[guest-branch:missing-target] kind=IndirectJump op=dispatch source=0x0 target=0x12345 "
                  "pc=0x12345 ",
                  0),
        0u)
        << err;
    EXPECT_EQ(ctx.pc, 0x12345u);
    uint32_t missingAt = 0;
    EXPECT_TRUE(runtime.takeMissingGuestCode(&missingAt));
    EXPECT_EQ(missingAt, 0x12345u);
    EXPECT_FALSE(runtime.takeMissingGuestCode(&missingAt)); // taken once
}

TEST_F(DispatchTest, CheckYieldChargesThirtyTwoAndAnswersTheKernelOrTheStopFlag) {
    EXPECT_FALSE(runtime.checkYield(32));
    kernel.yieldAlways = true;
    EXPECT_TRUE(runtime.checkYield(32));
    EXPECT_EQ(kernel.charges, (std::vector<uint32_t>{32, 32}));

    runtime.bindSchedulerHooks(nullptr); // no kernel: only a stop makes translated code return
    EXPECT_FALSE(runtime.checkYield(32));
    runtime.requestStop();
    EXPECT_TRUE(runtime.checkYield(32));
}

TEST_F(DispatchTest, RunLoopResumesACallerInTheMiddleAfterAYield) {
    // The first charge (the caller's JAL) sends the thread back to the scheduler with pc at the
    // callee; the callee then returns to 0x100018, where the caller is re-entered.
    kernel.yieldAfterCharges = 1;
    ctx.pc = kCaller;
    ctx.setGpr64(kRegRa, 0);
    const auto result = runGuestUntilReturn(runtime, rdram, ctx);
    EXPECT_EQ(result.outcome, GuestRunOutcome::Returned);
    EXPECT_EQ(result.steps, 3u); // caller, callee, caller again at its resume address
    EXPECT_EQ(ctx.gpr32(kRegV0), 11u);
    EXPECT_EQ(calleeRuns, 1);
}

TEST_F(DispatchTest, RunLoopContinuesALoopAtItsHeadAfterEachYield) {
    kernel.yieldAlways = true;
    ctx.pc = kLoop;
    ctx.setGpr32(kRegA1, 5);
    ctx.setGpr64(kRegRa, 0);
    const auto result = runGuestUntilReturn(runtime, rdram, ctx);
    EXPECT_EQ(result.outcome, GuestRunOutcome::Returned);
    EXPECT_EQ(result.steps, 6u); // each taken backward branch yields once
    EXPECT_EQ(ctx.gpr32(kRegA1), 0u);
}

TEST_F(DispatchTest, RunLoopEndsAThreadWithoutCodeInsteadOfSpinning) {
    ctx.pc = kNoCode;
    testing::internal::CaptureStderr();
    const auto result = runGuestUntilReturn(runtime, rdram, ctx);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.outcome, GuestRunOutcome::MissingCode);
    EXPECT_EQ(result.pc, kNoCode);
    EXPECT_EQ(result.steps, 1u);
    EXPECT_NE(err.find("Error: No exact recompiled function for guest PC 0x100090 "), std::string::npos);
    EXPECT_NE(err.find("[guest-branch:missing-target] kind=IndirectJump op=dispatch "), std::string::npos);

    // A call to a missing function ends the run the same way, at the missing address.
    ctx.pc = kCaller;
    table().store(kCallee, nullptr);
    testing::internal::CaptureStderr();
    const auto call = runGuestUntilReturn(runtime, rdram, ctx);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(call.outcome, GuestRunOutcome::MissingCode);
    EXPECT_EQ(call.pc, kCallee);
}

} // namespace
} // namespace nxr
