// Lifted VU1 programs: the settings, the selection of a row by its image and the cache behind it,
// the starts that stay with the interpreter, the shared budget (out-of-budget stops resumed, hand-
// offs continued), and the lifted results the interpreter must agree with.

#include <gtest/gtest.h>

#include <bit>

#include <random>

#include "nxrRuntime/vu/LiftedVu1.h"
#include "nxrRuntime/vu/LiftedVu1Scheme.h"
#include "tests/vu/LiftTestRig.h"

namespace nxr::test {
namespace {

// Runs the rig's start to its end: interpreted when `lifted` is false.
void runToEnd(LiftRig& rig, bool lifted, uint32_t entry, uint64_t budget = 1000000) {
    ScopedLiftTable table(lifted ? liftFixturePrograms() : std::span<const LiftedVu1Program>{});
    rig.execute(entry, budget);
}

TEST(LiftedVu1Settings, SwitchValues) {
    struct Case {
        const char* lift;
        const char* verify;
        bool wantLift, wantVerify;
    };
    const Case cases[] = {
        {nullptr, nullptr, true, false}, {"0", nullptr, false, false}, {"00", nullptr, true, false},
        {"off", nullptr, true, false},   {"0", "1", false, true},      {nullptr, "", true, false},
        {nullptr, "0", true, false},     {nullptr, "00", true, true},
    };
    for (const Case& c : cases) {
        const Vu1LiftSettings s = vu1LiftSettingsFrom(c.lift, c.verify);
        EXPECT_EQ(s.lift, c.wantLift)
            << (c.lift ? c.lift : "unset") << " " << (c.verify ? c.verify : "unset");
        EXPECT_EQ(s.verify, c.wantVerify)
            << (c.lift ? c.lift : "unset") << " " << (c.verify ? c.verify : "unset");
    }
}

TEST(LiftedVu1Table, EveryFixtureHasARowWithItsEntries) {
    for (const LiftFixture& fixture : liftFixtures()) {
        const LiftedVu1Program& row = rowFor(fixture);
        for (uint32_t entry : fixture.entries) {
            EXPECT_TRUE(row.hasEntry(entry)) << fixture.name << " " << entry;
        }
        EXPECT_FALSE(row.hasEntry(4)) << fixture.name;
        EXPECT_FALSE(row.comparesFlags);
        EXPECT_EQ(std::strlen(row.name), 16u);
    }
}

TEST(LiftedVu1Selection, WhichStartsAreLifted) {
    const LiftFixture& fixture = liftFixture("long-loop");
    struct Case {
        const char* name;
        void (*prepare)(LiftRig& rig);
        uint32_t entry;
        bool lifted;
    };
    const Case cases[] = {
        {"a start at a block head", [](LiftRig&) {}, 0, true},
        {"a second block head", [](LiftRig&) {}, 8, true},
        {"a start PC without a block", [](LiftRig&) {}, 16, false},
        {"bytes past the image may differ", [](LiftRig& rig) { rig.micro[0x2000] = 0xAB; }, 0, true},
        {"an image that differs", [](LiftRig& rig) { rig.load("nop | nop [e]\nnop | nop\n", 0x30); }, 0,
         false},
        {"D enable", [](LiftRig& rig) { rig.core->regs.dbitEnable = true; }, 0, false},
        {"T enable", [](LiftRig& rig) { rig.core->regs.tbitEnable = true; }, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiftRig rig(fixture);
        c.prepare(rig);
        ScopedLiftTable table(liftFixturePrograms());
        const uint64_t before = vu1LiftStats().liftedRuns;
        rig.execute(c.entry);
        EXPECT_EQ(vu1LiftStats().liftedRuns - before, c.lifted ? 1u : 0u);
    }
}

// Starts in a row on one unit and one table: each PC's answer is its own, and an upload is asked
// again even when the start PC repeats.
TEST(LiftedVu1Selection, RepeatedStartsFollowTheirPcAndTheUploads) {
    const LiftFixture& fixture = liftFixture("long-loop");
    LiftRig rig(fixture);
    ScopedLiftTable table(liftFixturePrograms());
    const std::vector<uint8_t> image(rig.micro, rig.micro + rig.size);
    struct Step {
        const char* name;
        void (*prepare)(LiftRig& rig, const std::vector<uint8_t>& image);
        uint32_t entry;
        bool lifted;
    };
    auto nothing = [](LiftRig&, const std::vector<uint8_t>&) {};
    const Step steps[] = {
        {"a block head", nothing, 0, true},
        {"the same head again", nothing, 0, true},
        {"a PC without a block", nothing, 16, false},
        {"that PC again", nothing, 16, false},
        {"the first head after it", nothing, 0, true},
        {"another head", nothing, 8, true},
        {"an upload of another image, same PC",
         [](LiftRig& r, const std::vector<uint8_t>&) { r.load("nop | nop [e]\nnop | nop\n", 0x30); }, 8,
         false},
        {"the image uploaded back, same PC",
         [](LiftRig& r, const std::vector<uint8_t>& bytes) {
             std::memcpy(r.micro, bytes.data(), bytes.size());
             r.memory->vu1MicroGeneration += 1;
         },
         8, true},
        {"D enable at a head asked before",
         [](LiftRig& r, const std::vector<uint8_t>&) { r.core->regs.dbitEnable = true; }, 8, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.prepare(rig, image);
        const uint64_t before = vu1LiftStats().liftedRuns;
        rig.execute(step.entry);
        EXPECT_EQ(vu1LiftStats().liftedRuns - before, step.lifted ? 1u : 0u);
    }
}

TEST(LiftedVu1Selection, MemoryThatCannotBeLifted) {
    const LiftFixture& fixture = liftFixture("long-loop");
    LiftRig rig(fixture);
    ScopedLiftTable table(liftFixturePrograms());
    std::vector<uint8_t> copy(rig.micro, rig.micro + rig.size);
    std::vector<uint8_t> data(rig.size);
    struct Case {
        const char* name;
        const uint8_t* micro;
        uint32_t dataSize;
        PS2Memory* memory;
    };
    const Case cases[] = {
        {"no PS2Memory", rig.micro, rig.size, nullptr},
        {"micro memory that is not PS2Memory's", copy.data(), rig.size, rig.memory.get()},
        {"a data memory of 12 bytes", rig.micro, 12, rig.memory.get()},
        {"a data memory of 24 bytes", rig.micro, 24, rig.memory.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = vu1LiftStats().liftedRuns;
        rig.core->execute(c.micro, rig.size, data.data(), c.dataSize, &rig.sink, c.memory, 0, 0, 0, 100000);
        EXPECT_EQ(vu1LiftStats().liftedRuns, before);
    }
}

TEST(LiftedVu1Selection, CachedPerGenerationAndPointer) {
    const LiftFixture& fixture = liftFixture("long-loop");
    LiftRig rig(fixture);
    ScopedLiftTable table(liftFixturePrograms());
    const uint64_t generation = rig.memory->vu1MicroGeneration;
    const LiftedVu1Program* row = findLiftedVu1Program(rig.micro, rig.size, generation);
    ASSERT_NE(row, nullptr);
    // Bytes changed without an upload: the cached row stands.
    rig.micro[0] ^= 1;
    EXPECT_EQ(findLiftedVu1Program(rig.micro, rig.size, generation), row);
    // An upload: searched again, and nothing matches now.
    EXPECT_EQ(findLiftedVu1Program(rig.micro, rig.size, generation + 1), nullptr);
    rig.micro[0] ^= 1;
    EXPECT_EQ(findLiftedVu1Program(rig.micro, rig.size, generation + 1), nullptr); // cached null
    EXPECT_EQ(findLiftedVu1Program(rig.micro, rig.size, generation + 2), row);
    // Too little micro memory for the image.
    EXPECT_EQ(findLiftedVu1Program(rig.micro, row->imageSize - 8, generation + 3), nullptr);
}

TEST(LiftedVu1Selection, EarlierRowWins) {
    const LiftedVu1Program& row = rowFor(liftFixture("long-loop"));
    LiftedVu1Program first = row;
    first.name = "first";
    LiftedVu1Program second = row;
    second.name = "second";
    const LiftedVu1Program rows[] = {first, second};
    ScopedLiftTable table(rows);
    LiftRig rig(liftFixture("long-loop"));
    rig.execute();
    ASSERT_NE(currentLiftedVu1Program(), nullptr);
    EXPECT_STREQ(currentLiftedVu1Program()->name, "first");
}

// A program that claims a start but enters nothing must not swallow it.
LiftedVu1Result enterNothing(VuCore&, const LiftedVu1Context&, uint32_t) {
    return LiftedVu1Result::NotEntered;
}

TEST(LiftedVu1Selection, NotEnteredLeavesTheStartToTheInterpreter) {
    LiftedVu1Program row = rowFor(liftFixture("backup-at-head"));
    row.run = &enterNothing;
    const LiftedVu1Program rows[] = {row};
    ScopedLiftTable table(rows);
    LiftRig rig(liftFixture("backup-at-head"));
    const uint64_t before = vu1LiftStats().notEntered;
    rig.execute();
    EXPECT_EQ(vu1LiftStats().notEntered, before + 1);
    EXPECT_EQ(rig.core->regs.vi[6], 1); // the interpreter ran the program
}

TEST(LiftedVu1Scheme, AgreesWithTheInterpreterFromEveryEntry) {
    std::mt19937 rng(19);
    for (const LiftFixture& fixture : liftFixtures()) {
        if (fixture.racesXgkick || fixture.kicksAnyPacket) {
            continue;
        }
        for (uint32_t entry : fixture.entries) {
            for (int round = 0; round < 20; ++round) {
                LiftRig interpreted(fixture), lifted(fixture);
                randomiseVu1State(interpreted, rng);
                copyVu1State(interpreted, lifted);
                runToEnd(interpreted, false, entry);
                runToEnd(lifted, true, entry);
                ASSERT_EQ(outcomeDifferences(interpreted, lifted), "")
                    << fixture.name << " entry " << entry << " round " << round;
            }
        }
    }
}

// A start resets the scoreboard unless only lifted runs came since the last reset (they leave it
// alone): an interpreted start stalls as one on a fresh unit, whatever ran before.
TEST(LiftedVu1Scheme, InterpretedStartIsTimedAsOnAFreshUnit) {
    // The first run ends with a product whose register is not ready yet; the second reads it.
    const char* const kTwoStarts = "nop | nop [e]\nmul.xyzw vf1, vf2, vf3 | nop\n"
                                   "add.xyzw vf4, vf1, vf1 | nop [e]\nnop | nop\n";
    VuTestRig after, fresh;
    for (VuTestRig* rig : {&after, &fresh}) {
        rig->usePs2Memory();
        rig->load(kTwoStarts);
    }
    after.execute(0);
    const uint64_t afterStart = after.core->cycle, freshStart = fresh.core->cycle;
    after.execute(16);
    fresh.execute(16);
    EXPECT_EQ(after.core->cycle - afterStart, fresh.core->cycle - freshStart);

    const LiftFixture& fixture = liftFixture("transform");
    LiftRig mixed(fixture), once(fixture);
    for (bool lifted : {false, true, true}) {
        runToEnd(mixed, lifted, 0);
    }
    const uint64_t mixedStart = mixed.core->cycle, onceStart = once.core->cycle;
    runToEnd(mixed, false, 0);
    runToEnd(once, false, 0);
    EXPECT_EQ(mixed.core->cycle - mixedStart, once.core->cycle - onceStart);
    EXPECT_EQ(outcomeDifferences(once, mixed), "");
}

// Operands are clamped four lanes at once (the lifted form clamps only when a lane needs it); the
// result must be the one-lane rule's, at every edge.
TEST(LiftedVu1Scheme, FourLaneClampIsTheOneLaneRule) {
    const uint32_t magnitudes[] = {0,          1,          0x007FFFFF, 0x00800000, 0x00800001, 0x3F800000,
                                   0x7F000000, 0x7F7FFFFF, 0x7F800000, 0x7F800001, 0x7FC00000, 0x7FFFFFFF};
    for (uint32_t magnitude : magnitudes) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            const uint32_t bits = magnitude | sign;
            const uint32_t lanes[4] = {bits, 0x3F800000, bits ^ 0x80000000u, 0};
            uint32_t clamped[4], lifted[4];
            _mm_storeu_ps(reinterpret_cast<float*>(clamped), vuClamp4(lanes));
            _mm_storeu_ps(reinterpret_cast<float*>(lifted), liftClamp4(lanes));
            for (int lane = 0; lane < 4; ++lane) {
                EXPECT_EQ(clamped[lane], vuClamp(lanes[lane])) << std::hex << lanes[lane];
                EXPECT_EQ(lifted[lane], vuClamp(lanes[lane])) << "lifted, " << std::hex << lanes[lane];
            }
        }
    }
}

// The quick result test lets a lane stand only with an exponent from 2 to 253.
TEST(LiftedVu1Scheme, RangeTestMarksExponentsOutside2To253) {
    for (uint32_t exponent = 0; exponent < 256; ++exponent) {
        const bool outside = exponent < 2 || exponent > 253;
        for (uint32_t low : {0u, 1u, 0x7FFFFFu}) {
            const uint32_t bits = exponent << 23 | low;
            const __m128i lanes = _mm_setr_epi32(static_cast<int>(bits), static_cast<int>(bits | 0x80000000u),
                                                 0x3F800000, static_cast<int>(bits));
            EXPECT_EQ(liftLanesOutside(lanes), outside ? 0xB : 0) << "exponent " << exponent;
        }
    }
}

// A plain sum or product flushes its lanes below the smallest normal to zero, keeping the sign;
// the lifted write tests for such lanes first, within the destination's lanes only.
TEST(LiftedVu1Scheme, FlushTestFindsEveryLaneBelowTheNormalRange) {
    const uint32_t magnitudes[] = {0,          1,          2,          0x007FFFFF, 0x00800000, 0x00800001,
                                   0x3F800000, 0x7F7FFFFF, 0x7F800000, 0x7FC00000, 0x7FFFFFFF};
    for (uint32_t magnitude : magnitudes) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            const uint32_t bits = magnitude | sign;
            const bool below = magnitude != 0 && magnitude < 0x00800000;
            const uint32_t want = below ? sign : bits;
            for (uint8_t mask = 1; mask < 16; ++mask) {
                const uint32_t lanes[4] = {0x3F800000, bits, 0x40000000, 0xC0000000}; // y under test
                uint32_t flushed[4];
                _mm_storeu_ps(
                    reinterpret_cast<float*>(flushed),
                    liftFlushSeldomDenormals(_mm_loadu_ps(reinterpret_cast<const float*>(lanes)), mask));
                if ((mask & 4) != 0) {
                    EXPECT_EQ(flushed[1], want) << std::hex << bits << " mask " << int{mask};
                }
                EXPECT_EQ(flushed[0], lanes[0]);
                EXPECT_EQ(flushed[2], lanes[2]);
                EXPECT_EQ(flushed[3], lanes[3]);
            }
        }
    }
}

// A masked result write takes exactly the named lanes (8 x, 4 y, 2 z, 1 w) of the new value, bit
// for bit (NaN patterns included), and keeps the others.
TEST(LiftedVu1Scheme, MergeTakesTheLanesOfTheMask) {
    const uint32_t old[4] = {0x11111111, 0x7FC00001, 0x33333333, 0x80000001};
    const uint32_t value[4] = {0xFF800001, 0x55555555, 0x7F800001, 0x00000001};
    auto load = [](const uint32_t* v) { return _mm_loadu_ps(reinterpret_cast<const float*>(v)); };
    for (uint8_t mask = 0; mask < 16; ++mask) {
        uint32_t merged[4], shuffled[4];
        std::memcpy(merged, old, sizeof merged);
        liftStoreLanes(merged, value, mask);
        // The shuffles serve where the tables are built without SSE4.1.
        _mm_storeu_ps(reinterpret_cast<float*>(shuffled),
                      liftMergeLanesByShuffles(load(old), load(value), mask));
        for (int lane = 0; lane < 4; ++lane) {
            const uint32_t want = (mask & (8 >> lane)) != 0 ? value[lane] : old[lane];
            EXPECT_EQ(merged[lane], want) << "mask " << int{mask} << " lane " << lane;
            EXPECT_EQ(shuffled[lane], want) << "shuffles, mask " << int{mask} << " lane " << lane;
        }
    }
}

// The lifted DIV tells a zero divisor and a quotient to flush by the quotient's exponent: in the
// unit's rounding mode it must give the rule's quotient, as Q holds it, and flags for every pair of
// clamped operands.
TEST(LiftedVu1Scheme, DivideIsTheRuleForEveryOperandPair) {
    const uint32_t magnitudes[] = {0,          0x00800000, 0x00C00000, 0x0D000000, 0x3F800000,
                                   0x40400000, 0x71000000, 0x7F000000, 0x7F7FFFFF};
    VuRoundTowardZero rounding;
    for (uint32_t n : magnitudes) {
        for (uint32_t d : magnitudes) {
            for (uint32_t signs = 0; signs < 4; ++signs) {
                const float numerator = ps2FloatFromBits(n | (signs & 1) << 31);
                const float denominator = ps2FloatFromBits(d | (signs & 2) << 30);
                const LiftQuotient4 lifted = liftDivide4(_mm_set1_ps(numerator), _mm_set1_ps(denominator));
                const VuDivision rule = vuDivideClamped(numerator, denominator);
                uint32_t lanes[4];
                _mm_storeu_ps(reinterpret_cast<float*>(lanes), lifted.q);
                for (uint32_t lane : lanes) {
                    EXPECT_EQ(lane, vuClamp(rule.q)) << std::hex << n << " / " << d << " signs " << signs;
                }
                EXPECT_EQ(lifted.flags, rule.flags) << std::hex << n << " / " << d << " signs " << signs;
            }
        }
    }
}

// FTOI takes its lanes unclamped: at every edge the result must be that of the clamped lanes.
TEST(LiftedVu1Scheme, FtoiOfUnclampedLanesIsFtoiOfClampedOnes) {
    const uint32_t magnitudes[] = {0,          1,          0x007FFFFF, 0x00800000, 0x3F000000, 0x4EFFFFFF,
                                   0x4F000000, 0x7F7FFFFF, 0x7F800000, 0x7F800001, 0x7FC00000, 0x7FFFFFFF};
    auto check = [&]<uint32_t kScaleBits>() {
        for (uint32_t magnitude : magnitudes) {
            const uint32_t lanes[4] = {magnitude, magnitude | 0x80000000u, magnitude >> 1, 0x80000000u};
            uint32_t raw[4], clamped[4], rule[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(raw), liftFtoi4<kScaleBits>(liftClean4(lanes)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(clamped), liftFtoi4<kScaleBits>(vuClamp4(lanes)));
            for (int lane = 0; lane < 4; ++lane) {
                rule[lane] = liftFtoi(lanes[lane], std::bit_cast<float>(kScaleBits));
                EXPECT_EQ(raw[lane], clamped[lane]) << std::hex << lanes[lane] << " scale " << kScaleBits;
                EXPECT_EQ(raw[lane], rule[lane]) << std::hex << lanes[lane] << " scale " << kScaleBits;
            }
        }
    };
    check.operator()<0x3F800000u>(); // 1
    check.operator()<0x41800000u>(); // 16
    check.operator()<0x45800000u>(); // 4096
    check.operator()<0x47000000u>(); // 32768
}

TEST(LiftedVu1Scheme, AfterARunVf0Vi0AndCycle) {
    LiftRig rig(liftFixture("every-kind"));
    runToEnd(rig, true, 0);
    EXPECT_EQ(rig.core->regs.vf[0][0], 0u);
    EXPECT_EQ(rig.core->regs.vf[0][3], kVuOneBits);
    EXPECT_EQ(rig.core->regs.vi[0], 0);
    EXPECT_EQ(rig.core->regs.cycle, rig.core->cycle);
}

TEST(LiftedVu1Scheme, OverflowAndUnderflowLanes) {
    LiftRig rig(liftFixture("overflow"));
    rig.setVf(1, 1e30f, 1e-30f, 2.0f, -3.0f);
    rig.setVf(2, -1e30f, 1e-30f, 4.0f, 5.0f);
    runToEnd(rig, true, 0);
    EXPECT_EQ(rig.core->regs.vf[3][0], 0xFF7FFFFFu); // the largest magnitude, the product's sign
    EXPECT_EQ(rig.core->regs.vf[3][1], 0u);          // zero
    EXPECT_EQ(rig.core->regs.vf[3][2], F(8.0f));
    EXPECT_EQ(rig.core->regs.vf[3][3], F(-15.0f));
}

// Multiply-adds that share one range test: a lane of one member that falls below the normal range
// must end as the interpreter's zero, in that member and in those after it, whichever lanes and
// registers the chain reads and writes.
TEST(LiftedVu1Scheme, ChainedMultiplyAddsSettleLanesOutsideTheRange) {
    struct Case {
        const char* what;
        float vf1[4], vf2[4], vf3[4], vf4[4], vf5[4], vf6[4], vf7[4];
    };
    const float tiny = std::bit_cast<float>(0x00C00000u);  // 1.5 x 2^-126
    const float minus = std::bit_cast<float>(0x80800000u); // -2^-126
    const Case cases[] = {
        {"a sum below the normal range in the second member, carried by zero factors",
         {1, 1, 1, 1},
         {1, 1, 1, 1},
         {1, 2, 3, 4},
         {tiny, 1, 1, 1},
         {0, 1, 1, 1},
         {minus, 1, 1, 1},
         {0, 1, 1, 1}},
        {"a zero in the broadcast lane of every member",
         {0, 0, 0, 0},
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         {1, 2, 3, 4}},
        {"a product below the normal range in the MULA before the chain, carried by zero factors",
         {0x1p-30f, 1, 1, 1},
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         {0x1p-100f, 1, 1, 1},
         {0, 1, 1, 1},
         {0, 1, 1, 1},
         {0, 1, 1, 1}},
        {"a product below the normal range in the second chain, whose last member reads its register",
         {0, 0x1p-100f, 0, 1},
         {1, 0x1p-27f, 1, 1},
         {1, 0x1p-30f, 3, 4},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        LiftRig interpreted(liftFixture("madd-chain")), lifted(liftFixture("madd-chain"));
        const float* regs[] = {c.vf1, c.vf2, c.vf3, c.vf4, c.vf5, c.vf6, c.vf7};
        for (int reg = 1; reg <= 7; ++reg) {
            const float* v = regs[reg - 1];
            interpreted.setVf(reg, v[0], v[1], v[2], v[3]);
        }
        copyVu1State(interpreted, lifted);
        runToEnd(interpreted, false, 0);
        runToEnd(lifted, true, 0);
        EXPECT_EQ(outcomeDifferences(interpreted, lifted), "") << c.what;
    }
}

// A product below the normal range is flushed, unless the FTOI of the next pair alone reads it
// before overwriting it (it converts to 0 either way): lanes that FTOI leaves, or a store in its
// pair, still see the flushed value.
TEST(LiftedVu1Scheme, ProductsBelowTheRangeBeforeAnFtoi) {
    LiftRig interpreted(liftFixture("converted-results")), lifted(liftFixture("converted-results"));
    interpreted.setVf(1, 0x1p-70f, 0x1p-70f, -0x1p-70f, 3.0f);
    interpreted.setVf(2, 0x1p-70f, -0x1p-70f, 0x1p-70f, 5.0f);
    copyVu1State(interpreted, lifted);
    runToEnd(interpreted, false, 0);
    runToEnd(lifted, true, 0);
    EXPECT_EQ(outcomeDifferences(interpreted, lifted), "");
    EXPECT_EQ(lifted.core->regs.vf[4][2], 0x80000000u); // left by the FTOI: the flushed product
}

// The lifted XGKICK sends a packet that lies inside data memory straight from there; one that
// wraps past its end, or outgrows the staging buffer, goes the transfer's own way.
TEST(LiftedVu1Scheme, KickedPacketsWhereverTheyLie) {
    struct Tag {
        uint32_t nloop;
        bool eop;
    };
    struct Case {
        const char* what;
        uint32_t quad;
        std::vector<Tag> tags; // IMAGE tags, one after the other
        size_t packetBytes;    // 0: none, the staging fault (which stops only the interpreter)
    };
    const Case cases[] = {
        {"inside, two tags", 0x300, {{2, false}, {3, true}}, 112},
        {"ending at the end of data memory", 0x3FB, {{4, true}}, 80},
        {"data wrapping to the start", 0x3FE, {{4, true}}, 80},
        {"second tag at the start", 0x3FC, {{3, false}, {1, true}}, 96},
        {"all of data memory", 0x100, {{0x3FF, true}}, 0x4000},
        {"beyond the staging buffer", 0x100, {{0x7FFF, true}}, 0},
    };
    for (const Case& c : cases) {
        LiftRig interpreted(liftFixture("kick-anywhere")), lifted(liftFixture("kick-anywhere"));
        interpreted.core->regs.vi[1] = static_cast<int32_t>(c.quad);
        uint32_t quad = c.quad;
        for (const Tag& tag : c.tags) {
            const uint32_t words[4] = {tag.nloop | (tag.eop ? 0x8000u : 0), 2u << 26, 0, 0};
            std::memcpy(interpreted.data + (quad % 0x400) * 16, words, 16);
            quad += 1 + tag.nloop;
        }
        copyVu1State(interpreted, lifted);
        runToEnd(interpreted, false, 0);
        runToEnd(lifted, true, 0);
        ASSERT_EQ(lifted.sink.packets.size(), c.packetBytes != 0 ? 1u : 0u) << c.what;
        if (c.packetBytes == 0) {
            EXPECT_TRUE(interpreted.sink.packets.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(outcomeDifferences(interpreted, lifted), "") << c.what;
        EXPECT_EQ(lifted.sink.packets[0].size(), c.packetBytes) << c.what;
    }
}

TEST(LiftedVu1Budget, StartWithTheLimitReached) {
    LiftRig rig(liftFixture("long-loop"));
    ScopedLiftTable table(liftFixturePrograms());
    ASSERT_NE(findLiftedVu1Program(rig.micro, rig.size, rig.memory->vu1MicroGeneration), nullptr);
    rig.core->regs.pc = 8;
    rig.setVf(1, 1, 2, 3, 4);
    // Selects the row and stops at once.
    EXPECT_TRUE(
        rig.core->tryRunLiftedVu1(rig.micro, rig.size, rig.data, rig.size, &rig.sink, rig.memory.get(), 0));
    EXPECT_EQ(rig.core->regs.pc, 8u);
    EXPECT_EQ(rig.core->regs.vf[1][3], F(4));
    const uint64_t before = vu1LiftStats().outOfBudget;
    const LiftedVu1Result result =
        runLiftedVu1(*rig.core, rig.micro, rig.size, rig.data, rig.size, &rig.sink, rig.memory.get(), 0);
    EXPECT_EQ(result, LiftedVu1Result::OutOfBudget);
    EXPECT_EQ(vu1LiftStats().outOfBudget, before + 1);
    EXPECT_EQ(rig.core->regs.pc, 8u);
}

// A lifted run stopped for lack of budget, resumed until it ends (lifted, a budget at a time, or
// interpreted to the end), equals one interpreted run.
TEST(LiftedVu1Budget, StopAndResumeEqualsOneRun) {
    for (const char* name : {"long-loop", "backup-at-head", "subroutine", "every-kind"}) {
        const LiftFixture& fixture = liftFixture(name);
        for (bool interpretResume : {false, true}) {
            for (uint64_t budget : {1, 2, 3, 4, 5, 8, 13, 21, 34}) {
                SCOPED_TRACE(std::string(name) + " budget " + std::to_string(budget) +
                             (interpretResume ? " interpreted resume" : " lifted resume"));
                LiftRig once(fixture), pieces(fixture);
                runToEnd(once, false, 0);
                uint64_t stops = vu1LiftStats().outOfBudget;
                runToEnd(pieces, true, 0, budget);
                bool stopped = vu1LiftStats().outOfBudget > stops;
                const bool everStopped = stopped;
                if (interpretResume && stopped) {
                    ScopedLiftTable none({});
                    pieces.resume(1000000);
                }
                for (int resumes = 0; !interpretResume && stopped && resumes < 100000; ++resumes) {
                    ScopedLiftTable table(liftFixturePrograms());
                    stops = vu1LiftStats().outOfBudget;
                    pieces.resume(budget);
                    stopped = vu1LiftStats().outOfBudget > stops;
                }
                if (std::string(name) == "long-loop") {
                    EXPECT_TRUE(everStopped);
                }
                EXPECT_EQ(outcomeDifferences(once, pieces), "");
            }
        }
    }
}

// An interpreted run stopped for lack of budget may leave results queued (an integer load's VI);
// a lifted continuation from its stop must see them land, as the interpreter's own does.
TEST(LiftedVu1Budget, LiftedResumeOfAnInterpretedStop) {
    std::mt19937 rng(151);
    for (const char* name : {"queued-at-head", "transform", "subroutine"}) {
        const LiftFixture& fixture = liftFixture(name);
        int liftedResumes = 0;
        for (uint64_t budget = 1; budget <= 24; ++budget) {
            SCOPED_TRACE(std::string(name) + " budget " + std::to_string(budget));
            LiftRig interpreted(fixture), lifted(fixture);
            randomiseVu1State(interpreted, rng);
            copyVu1State(interpreted, lifted);
            runToEnd(interpreted, false, 0, budget);
            runToEnd(lifted, false, 0, budget);
            interpreted.resume(1000000);
            const uint64_t runs = vu1LiftStats().liftedRuns;
            {
                ScopedLiftTable table(liftFixturePrograms());
                lifted.resume(1000000);
            }
            liftedResumes += vu1LiftStats().liftedRuns > runs ? 1 : 0;
            EXPECT_EQ(outcomeDifferences(interpreted, lifted), "");
        }
        EXPECT_GT(liftedResumes, 0) << name;
    }
}

TEST(LiftedVu1Budget, HandOffContinuesInTheInterpreter) {
    const LiftFixture& fixture = liftFixture("hand-off");
    LiftRig rig(fixture);
    const uint64_t before = vu1LiftStats().handedOff;
    runToEnd(rig, true, 0);
    EXPECT_EQ(vu1LiftStats().handedOff, before + 1);
    EXPECT_EQ(rig.core->regs.vi[3], 3); // run by the interpreter from the jump's target
    EXPECT_EQ(rig.core->regs.vi[2], 5); // the delay slot ran lifted
    EXPECT_EQ(rig.core->regs.pc, 72u);
}

TEST(LiftedVu1Budget, HandOffWithTheBudgetUsedUp) {
    LiftRig rig(liftFixture("hand-off"));
    ScopedLiftTable table(liftFixturePrograms());
    rig.execute(0, 3); // the three lifted pairs use it all
    EXPECT_EQ(rig.core->regs.pc, 48u);
    EXPECT_EQ(rig.core->regs.vi[3], 0);
}

} // namespace
} // namespace nxr::test
