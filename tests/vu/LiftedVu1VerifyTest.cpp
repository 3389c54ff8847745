// Lockstep verification (this binary runs with NXR_VU1_VERIFY set): every synthetic microprogram
// from every entry and many random states without a difference; a wrong lift, an XGKICK store race
// and other differences reported field by field; budget-cut runs skipped; the interpreter's
// outcome always kept.

#include <gtest/gtest.h>

#include <random>

#include "nxrRuntime/vu/LiftedVu1.h"
#include "tests/vu/LiftTestRig.h"

namespace nxr::test {
namespace {

// Runs one start through the check and returns what it printed.
std::string verifiedRun(LiftRig& rig, std::span<const LiftedVu1Program> rows, uint32_t entry = 0,
                        uint64_t budget = 1000000) {
    ScopedLiftTable table(rows);
    testing::internal::CaptureStderr();
    rig.execute(entry, budget);
    return testing::internal::GetCapturedStderr();
}

TEST(LiftedVu1Verify, SettingsAreOn) {
    EXPECT_TRUE(vu1LiftSettings().verify);
}

TEST(LiftedVu1Verify, NoMismatchOverRandomStates) {
    std::mt19937 rng(152);
    for (const LiftFixture& fixture : liftFixtures()) {
        if (fixture.racesXgkick || fixture.kicksAnyPacket) {
            continue;
        }
        for (uint32_t entry : fixture.entries) {
            const Vu1LiftStats before = vu1LiftStats();
            LiftRig rig(fixture);
            for (int round = 0; round < 300; ++round) {
                randomiseVu1State(rig, rng);
                const std::string printed = verifiedRun(rig, liftFixturePrograms(), entry);
                ASSERT_EQ(printed.find("MISMATCH"), std::string::npos)
                    << fixture.name << " entry " << entry << printed;
            }
            const Vu1LiftStats& after = vu1LiftStats();
            EXPECT_EQ(after.verifiedRuns - before.verifiedRuns, 300u) << fixture.name;
            EXPECT_EQ(after.mismatches, before.mismatches) << fixture.name;
            EXPECT_EQ(after.budgetSkipped, before.budgetSkipped) << fixture.name;
        }
    }
}

// A lift that is wrong in one lane of VF3.
const LiftedVu1Program* wrappedRow = nullptr;
LiftedVu1Result wrongInVf3y(VuCore& core, const LiftedVu1Context& context, uint32_t pc) {
    const LiftedVu1Result result = wrappedRow->run(core, context, pc);
    core.regs.vf[3][1] ^= 1;
    return result;
}
LiftedVu1Result wrongViExtension(VuCore& core, const LiftedVu1Context& context, uint32_t pc) {
    const LiftedVu1Result result = wrappedRow->run(core, context, pc);
    // The same 16 bits, extended into the slot as no VU instruction would.
    core.regs.vi[6] = static_cast<int32_t>(static_cast<uint32_t>(core.regs.vi[6]) | 0xFFFF0000u);
    return result;
}
LiftedVu1Result wrongFlags(VuCore& core, const LiftedVu1Context& context, uint32_t pc) {
    const LiftedVu1Result result = wrappedRow->run(core, context, pc);
    core.regs.mac ^= 0x10;
    core.regs.status ^= 0x2;
    return result;
}

TEST(LiftedVu1Verify, WrongLiftIsReportedAndTheInterpreterStands) {
    const LiftFixture& fixture = liftFixture("overflow");
    wrappedRow = &rowFor(fixture);
    LiftedVu1Program wrong = *wrappedRow;
    wrong.run = &wrongInVf3y;
    const LiftedVu1Program rows[] = {wrong};

    LiftRig reference(fixture), rig(fixture);
    reference.setVf(1, 1, 2, 3, 4);
    rig.setVf(1, 1, 2, 3, 4);
    verifiedRun(reference, liftFixturePrograms());
    const uint64_t mismatches = vu1LiftStats().mismatches;
    const std::string printed = verifiedRun(rig, rows);
    EXPECT_EQ(vu1LiftStats().mismatches, mismatches + 1);
    EXPECT_NE(printed.find("[vu1-verify] MISMATCH run "), std::string::npos) << printed;
    EXPECT_NE(printed.find(std::string(" image ") + wrong.name + " entry 0000 lift=1 (interp/lifted):"),
              std::string::npos)
        << printed;
    const std::string item = printed.substr(printed.find("(interp/lifted):") + 16);
    EXPECT_EQ(item.rfind(" vf3.y=", 0), 0u) << printed;
    EXPECT_EQ(item.find(" vf", 1), std::string::npos) << "a single VF item: " << printed;
    EXPECT_EQ(rig.core->regs.vf[3][1], reference.core->regs.vf[3][1]);
}

TEST(LiftedVu1Verify, DifferencesThatCountAndThatDoNot) {
    struct Case {
        const char* name;
        const char* fixture;
        LiftedVu1Result (*run)(VuCore&, const LiftedVu1Context&, uint32_t);
        const char* item; // null: no report
    };
    const Case cases[] = {
        {"a VI value extended differently", "backup-at-head", &wrongViExtension, " vi6="},
        {"MAC and status without comparesFlags", "mac-flags", &wrongFlags, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LiftFixture& fixture = liftFixture(c.fixture);
        wrappedRow = &rowFor(fixture);
        LiftedVu1Program wrong = *wrappedRow;
        wrong.run = c.run;
        const LiftedVu1Program rows[] = {wrong};
        LiftRig rig(fixture);
        const std::string printed = verifiedRun(rig, rows);
        if (c.item == nullptr) {
            EXPECT_EQ(printed.find("MISMATCH"), std::string::npos) << printed;
        } else {
            EXPECT_NE(printed.find(c.item), std::string::npos) << printed;
        }
    }
}

// The XGKICK store race: the interpreter sends the packet over cycles and a store right after the
// XGKICK reaches data it has not sent yet, while the lifted program sends it all at the XGKICK. The
// check reports the packet as different; the interpreter's packet is the one delivered.
TEST(LiftedVu1Verify, XgkickStoreRaceIsReported) {
    const LiftFixture& fixture = liftFixture("kick-race");
    LiftRig rig(fixture);
    rig.setVf(1, 1, 2, 3, 4);
    const std::string printed = verifiedRun(rig, liftFixturePrograms());
    EXPECT_NE(printed.find(" kick0(80/80 bytes)"), std::string::npos) << printed;
    ASSERT_EQ(rig.sink.packets.size(), 1u);
    uint32_t lastQuad[4];
    std::memcpy(lastQuad, rig.sink.packets[0].data() + 64, 16);
    EXPECT_EQ(lastQuad[0], F(1)); // the store made it into the interpreter's packet
}

TEST(LiftedVu1Verify, BudgetCutRunIsSkipped) {
    const LiftFixture& fixture = liftFixture("long-loop");
    LiftRig rig(fixture), reference(fixture);
    const Vu1LiftStats before = vu1LiftStats();
    const std::string printed = verifiedRun(rig, liftFixturePrograms(), 0, 50);
    EXPECT_EQ(vu1LiftStats().budgetSkipped, before.budgetSkipped + 1);
    EXPECT_EQ(vu1LiftStats().mismatches, before.mismatches);
    EXPECT_EQ(printed.find("[vu1-verify]"), std::string::npos) << printed;
    // The interpreter's stop stands.
    ScopedLiftTable none({});
    reference.execute(0, 50);
    EXPECT_EQ(rig.core->regs.pc, reference.core->regs.pc);
    EXPECT_EQ(rig.core->cycle, reference.core->cycle);
}

TEST(LiftedVu1Verify, PacketsReachTheGifOnce) {
    const LiftFixture& fixture = liftFixture("kick");
    LiftRig rig(fixture);
    verifiedRun(rig, liftFixturePrograms());
    ASSERT_EQ(rig.sink.packets.size(), 1u);
    EXPECT_EQ(rig.sink.packets[0].size(), kLiftFixturePacketBytes);
    EXPECT_EQ(rig.core->kickHook, nullptr);
}

} // namespace
} // namespace nxr::test
