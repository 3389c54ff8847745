// The arithmetic of the test at a guarded loop's entry: how many passes the loop's compare allows,
// whether a moving window stays in plain RDRAM for all of them, how many of their back edges the
// open tick budget covers, and the ticks a counted copy charges at its exit.

#include "nxrRuntime/ee/TranslatedCodeHelpers.h"

#include <gtest/gtest.h>

namespace nxr {
namespace {

TEST(LoopGuardHelpers, PassesUntilTheCounterMeetsItsLimit) {
    struct Case {
        uint32_t counter, limit;
        int32_t step;
        uint64_t passes;
    } cases[] = {
        {5, 5, 1, 0},
        {0, 10, 1, 10},
        {10, 0, -1, 10},
        {0, 12, 4, 3},
        {0, 10, 4, UINT64_MAX}, // stepped over: meets the limit only after wrapping, if at all
        {0, 36, 12, 3},         // a stride of three words
        {0, 40, 12, UINT64_MAX},
        {0xFFFFFFFEu, 2, 1, 4}, // through the top of the word range
        {3, 2, 1, 0xFFFFFFFFu}, // all the way round
        {0x100, 0x80, -0x10, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loopPassesUntil(c.counter, c.limit, c.step), c.passes)
            << c.counter << " " << c.limit << " " << c.step;
}

TEST(LoopGuardHelpers, WindowsInPlainRdram) {
    struct Case {
        uint32_t base;
        int64_t low, high, stride;
        uint64_t passes;
        bool inside;
    } cases[] = {
        {0x100000, 0, 4, 4, 100, true},
        {kFastRdramSize - 404, 0, 4, 4, 100, true}, // the last pass ends at the last byte
        {kFastRdramSize - 403, 0, 4, 4, 100, false},
        {400, -4, 0, -4, 99, true}, // down to the first byte
        {400, -4, 0, -4, 100, false},
        {0x100000, 0, 4, 0, UINT64_MAX, true}, // a window that does not move needs no bound
        {0x100000, 0, 1, 1, UINT64_MAX, false},
        {0, 0, 1, 1, kFastRdramSize, false},                // more passes than RDRAM has bytes
        {kFastRdramSize - 1, 0, 1, -1, 0xFFFFFFFFu, false}, // ... down past its first byte
        {0, 0, 4, 0x10000, 0xFFFFFFFFu, false},             // the largest stride the generator takes
        {0x70000000u, 0, 4, 4, 1, false},                   // the scratchpad
        {0x80100000u, 0, 4, 4, 1, false},                   // a mirror: the checked form serves it
    };
    for (const Case& c : cases)
        EXPECT_EQ(loopWindowInRdram(c.base, c.low, c.high, c.stride, c.passes), c.inside)
            << std::hex << c.base;
}

// An inner loop's window over every pass of both loops: the moves of each add up, in either direction.
TEST(LoopGuardHelpers, NestWindowsInPlainRdram) {
    struct Case {
        uint32_t base;
        int64_t low, high, innerStride;
        uint64_t innerPasses;
        int64_t stride;
        uint64_t passes;
        bool inside;
    } cases[] = {
        {kFastRdramSize - 64, 0, 4, 16, 3, 4, 3, true},  // the matrix multiply's columns up to the last byte
        {kFastRdramSize - 60, 0, 4, 16, 3, 4, 3, false}, // its last column one word past it
        {kFastRdramSize - 16, 0, 4, 16, 0, 4, 3, true},  // one inner pass each
        {64, -4, 0, -16, 3, -4, 3, true},                // both walking down to the first byte
        {60, -4, 0, -16, 3, -4, 3, false},
        {0x100000, 0, 4, 0, UINT64_MAX, 0, UINT64_MAX, true}, // windows that move in neither loop
        {0x100000, 0, 4, 4, UINT64_MAX, 0, 1, false},
        {0x100000, 0, 4, 0, 1, 4, UINT64_MAX, false},
        {0x70000000u, 0, 4, 4, 1, 4, 1, false}, // the scratchpad
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            loopNestWindowInRdram(c.base, c.low, c.high, c.innerStride, c.innerPasses, c.stride, c.passes),
            c.inside)
            << std::hex << c.base;
}

// A window of a three-level nest's innermost loop moves in all three; its ticks are those of every back
// edge of the three loops.
TEST(LoopGuardHelpers, ThreeLevelNestWindowsAndTicks) {
    struct Case {
        uint32_t base;
        int64_t low, high, deepestStride;
        uint64_t deepestPasses;
        int64_t innerStride;
        uint64_t innerPasses;
        int64_t stride;
        uint64_t passes;
        bool inside;
    } cases[] = {
        {kFastRdramSize - 64, 0, 4, 4, 3, 0, 3, 16, 3,
         true}, // the matrix multiply's rows up to the last byte
        {kFastRdramSize - 60, 0, 4, 4, 3, 0, 3, 16, 3, false}, // its last row one word past it
        {kFastRdramSize - 64, 0, 4, 16, 3, 4, 3, 0, 3, true},  // its columns
        {kFastRdramSize - 60, 0, 4, 16, 3, 4, 3, 0, 3, false},
        {112, -4, 0, -16, 3, -4, 3, -16, 3, true}, // all three walking down to the first byte
        {108, -4, 0, -16, 3, -4, 3, -16, 3, false},
        {0x100000, 0, 4, 4, UINT64_MAX, 0, 1, 0, 1, false}, // no bound on the innermost loop
        {0x100000, 0, 4, 0, UINT64_MAX, 0, 1, 0, 1, true},  // a window it does not move
    };
    for (const Case& c : cases)
        EXPECT_EQ(loopNest3WindowInRdram(c.base, c.low, c.high, c.deepestStride, c.deepestPasses,
                                         c.innerStride, c.innerPasses, c.stride, c.passes),
                  c.inside)
            << std::hex << c.base;
    EXPECT_EQ(loopNest3Ticks(3, 3, 3, 32), (3 + 4 * (3 + 4 * 3)) * 32); // the matrix multiply's 63 checks
    EXPECT_EQ(loopNest3Ticks(0, 0, 0, 32), 0);
    EXPECT_EQ(loopNest3Ticks(1, 0, 2, 32), (1 + 2 * 2) * 32);
    for (const uint64_t big : {uint64_t{1} << 15, UINT64_MAX}) {
        EXPECT_EQ(loopNest3Ticks(big, 1, 1, 32), INT64_MAX);
        EXPECT_EQ(loopNest3Ticks(1, big, 1, 32), INT64_MAX);
        EXPECT_EQ(loopNest3Ticks(1, 1, big, 32), INT64_MAX);
    }
}

TEST(LoopGuardHelpers, BudgetsThatCoverEveryBackEdge) {
    struct Case {
        int64_t budget;
        uint64_t passes;
        bool covered;
    } cases[] = {
        {64, 1, true},  // two back edges of 32 leave the budget at 0: no check fires
        {63, 1, false}, // the second would take it below 0
        {31, 0, false}, // a budget below one check covers nothing
        {-1, 0, false}, // a closed budget asks at the first check
        {16383, 510, true},
        {16383, 511, false},
        {16383, UINT64_MAX, false}, // no bound
        {INT64_MAX, 0xFFFFFFFFu, true},
        {INT64_MAX, 0x100000000u, false}, // beyond any bound
    };
    for (const Case& c : cases)
        EXPECT_EQ(tickBudgetCoversPasses(c.budget, c.passes, 32), c.covered) << c.budget << " " << c.passes;
}

TEST(LoopGuardHelpers, CountedCopiesStopWhereTheBudgetRunsOut) {
    struct Case {
        int64_t budget;
        uint64_t passes;
        uint32_t edgesBefore;
        uint64_t counted;
    } cases[] = {
        {200, 100, 0, 6}, // six back edges of 32 fit in 200
        {200, 100, 1, 5}, // one of them comes before the first compare
        {200, 4, 0, 4},   // the loop's own bound comes first
        {31, 5, 0, 0},    // no back edge, but the first compare needs none
        {31, 5, 1, UINT64_MAX}, {-1, 5, 0, UINT64_MAX}, {16383, UINT64_MAX, 1, 510},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countedLoopPasses(c.budget, c.passes, 32, c.edgesBefore), c.counted)
            << c.budget << " " << c.passes << " " << c.edgesBefore;
}

TEST(LoopGuardHelpers, BackEdgesToldByTheCounter) {
    struct Case {
        uint32_t from;
        int32_t step;
        uint64_t passes;
    } cases[] = {
        {10, -1, 7},    {0, 1, 300}, {0xFFFFFFFEu, 4, 3}, // through the top of the word range
        {8, -16, 2},                                      // and below zero
        {0x100, 12, 5},                                   // a stride of three words
    };
    for (const Case& c : cases) {
        const uint32_t counter = loopCounterAfter(c.from, c.passes, c.step);
        EXPECT_EQ(loopTicksSince(c.from, counter, c.step, 32), static_cast<int64_t>(c.passes * 32))
            << c.from << " " << c.step;
        EXPECT_EQ(loopPassesUntil(c.from, counter, c.step), c.passes);
    }
}

// A counted copy that tests its end on a pointer works its counter out from how far the pointer
// moved, whichever way each goes and wherever either wraps round.
TEST(LoopGuardHelpers, CounterToldByAPointerInLockstep) {
    struct Case {
        uint32_t counterFrom;
        int32_t step;
        uint32_t pointerFrom;
        int32_t pointerStep;
        uint64_t passes;
    } cases[] = {
        {511, -1, 0x200800, -4, 300},           // the sort's inner loop: both go down
        {0, 1, 0x200000, -4, 40},               // the counter up, the pointer down
        {5, -1, 8, -16, 3},                     // the pointer below zero
        {0xFFFFFFFEu, 1, 0x100, 12, 6},         // the counter through the top, a three-word stride
        {7, 3, 0xFFFFFFF0u, 8, 1u << 15},       // the pointer through the top; the most passes counted
        {100, -1, 0x300000, 1 << 16, 1u << 15}, // the widest stride over the most passes
    };
    for (const Case& c : cases) {
        const uint32_t pointer = loopCounterAfter(c.pointerFrom, c.passes, c.pointerStep);
        EXPECT_EQ(loopCounterAlong(c.counterFrom, c.pointerFrom, pointer, c.pointerStep, c.step),
                  loopCounterAfter(c.counterFrom, c.passes, c.step))
            << c.counterFrom << " " << c.pointerFrom << " " << c.passes;
        EXPECT_EQ(loopCounterAlong(c.counterFrom, c.pointerFrom, c.pointerFrom, c.pointerStep, c.step),
                  c.counterFrom);
    }
}

} // namespace
} // namespace nxr
