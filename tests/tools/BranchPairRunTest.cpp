// A branch or jump in the delay slot of another, run as the console's pipeline runs the pair: the
// second transfer takes the instruction at the first one's destination as its own delay slot.

#include "nxrRuntime/ee/R5900Context.h"
#include "tests/tools/GuestProgram.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace nxr::translated::branch_pairs {
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

constexpr uint64_t kTake = 0, kSkip = ~uint64_t{0};
constexpr int kA2 = 6, kT7 = 15;

class BranchPairRun : public ::testing::Test {
protected:
    // Runs `name` with the first branch's register a0 and the second's a1; v0 has a bit per word run.
    uint64_t run(const std::string& name, uint64_t first, uint64_t second, uint32_t registerTarget = 0x30,
                 bool fpuCondition = false) {
        p.reg(kRegV0) = 0;
        p.reg(kRegA0) = first;
        p.reg(kRegA1) = second;
        p.reg(kA2) = p.symbol(name) + registerTarget;
        p.ctx.fcr31 = fpuCondition ? R5900Context::kFcr31Condition : 0;
        p.call(name);
        EXPECT_EQ(p.ctx.inDelaySlot, 0);
        return p.reg(kRegV0);
    }
    GuestProgram p{TOOLS_BRANCH_PAIRS_ELF, translated::branch_pairs::registerGuestFunctions};
};

// v0 bits: 0x1 and 0x2 the two words after the pair, 0x10 and 0x20 the first transfer's target and
// the word after it, 0x100 the second transfer's target (which returns through ra).
TEST_F(BranchPairRun, EveryCombinationOfTakenAndNotTaken) {
    struct Case {
        const char* name;
        uint64_t first, second;
        uint64_t expected;
    };
    const Case cases[] = {
        // Both taken: the first's target runs as the second's slot, then the second's target.
        {"pair_beq_beq", kTake, kTake, 0x110},
        {"pair_beq_beq", kTake, kSkip, 0x30},  // the first's target and on
        {"pair_beq_beq", kSkip, kTake, 0x101}, // the word after the pair is the second's slot
        {"pair_beq_beq", kSkip, kSkip, 0x3},
        // A likely second branch not taken annuls the instruction at the first's destination.
        {"pair_beq_beql", kTake, kTake, 0x110},
        {"pair_beq_beql", kTake, kSkip, 0x20},
        {"pair_beq_beql", kSkip, kTake, 0x101},
        {"pair_beq_beql", kSkip, kSkip, 0x2},
        // A likely first branch not taken annuls the second.
        {"pair_beql_beq", kTake, kTake, 0x110},
        {"pair_beql_beq", kTake, kSkip, 0x30},
        {"pair_beql_beq", kSkip, kTake, 0x3},
        {"pair_beql_beql", kTake, kSkip, 0x20},
        {"pair_beql_beql", kSkip, kTake, 0x3},
        // Jumps always transfer.
        {"pair_j_beq", kSkip, kTake, 0x110},
        {"pair_j_beq", kSkip, kSkip, 0x30},
        {"pair_beq_j", kTake, kSkip, 0x110},
        {"pair_beq_j", kSkip, kSkip, 0x101},
        {"pair_beq_jr", kTake, kSkip, 0x110},
        {"pair_beq_jr", kSkip, kSkip, 0x101},
        // JAL first: taken second, the callee's first word runs and the second's target returns to
        // after the pair; not taken, the call is made.
        {"pair_jal_beq", kSkip, kTake, 0x113},
        {"pair_jal_beq", kSkip, kSkip, 0x33},
        // A link in the slot names the address after the slot's own slot (+0x10).
        {"pair_beq_jal", kTake, kSkip, 0x112},
        {"pair_beq_jal", kSkip, kSkip, 0x103},
        {"pair_beq_jalr", kTake, kSkip, 0x112},
        {"pair_beq_jalr", kSkip, kSkip, 0x103},
        {"pair_beq_bgezal", kTake, kTake, 0x112},
        {"pair_beq_bgezal", kTake, kSkip, 0x32}, // linked although not taken
        {"pair_beq_bgezal", kSkip, kTake, 0x103},
        {"pair_beq_bgezal", kSkip, kSkip, 0x3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.name, c.first, c.second), c.expected)
            << c.name << " first " << (c.first == kTake) << " second " << (c.second == kTake);
        EXPECT_EQ(p.reg(kRegRa), 0u) << c.name;
    }
}

TEST_F(BranchPairRun, FpuBranchesInEachOthersSlots) {
    // BC1T then BC1F: one of the two is taken.
    EXPECT_EQ(run("pair_bc1t_bc1f", 0, 0, 0x30, true), 0x30u);
    EXPECT_EQ(run("pair_bc1t_bc1f", 0, 0, 0x30, false), 0x101u);
    // BC1TL then BC1FL: taken first, annulling second; not taken first, annulled second.
    EXPECT_EQ(run("pair_bc1tl_bc1fl", 0, 0, 0x30, true), 0x20u);
    EXPECT_EQ(run("pair_bc1tl_bc1fl", 0, 0, 0x30, false), 0x3u);
}

// The annulled loop head: each taken back edge continues past it, also after a yield there.
TEST_F(BranchPairRun, LikelySlotOfABackEdgeSkipsTheLoopHead) {
    for (uint32_t period : {1000u, 1u}) {
        YieldEvery hooks(period);
        p.runtime.bindSchedulerHooks(&hooks);
        p.reg(kRegV0) = 0;
        p.reg(kRegA0) = 5;
        p.reg(kRegA1) = kSkip;
        const size_t calls = p.call("pair_loop");
        p.runtime.bindSchedulerHooks(nullptr);
        EXPECT_EQ(p.reg(kRegV0), 0x105u) << period;
        EXPECT_EQ(calls, period == 1 ? 5u : 1u); // a yield at every back edge, each resumed past the head
    }
    p.reg(kRegV0) = 0;
    p.reg(kRegA0) = 5;
    p.reg(kRegA1) = kTake;
    p.call("pair_loop");
    EXPECT_EQ(p.reg(kRegV0), 0x201u); // the head ran again as the slot, then the loop was left
    EXPECT_EQ(p.reg(kRegA0), 4u);
}

// Entered at the second transfer itself (every instruction of a function with a JALR resumes), it
// runs as an ordinary jump with its own slot.
TEST_F(BranchPairRun, EnteredAtTheSecondItRunsAlone) {
    const uint32_t entry = p.symbol("pair_beq_jalr");
    p.reg(kRegV0) = 0;
    p.reg(kA2) = entry + 0x30;
    p.reg(kT7) = 0;
    p.runFrom(entry + 8);
    EXPECT_EQ(p.reg(kRegV0), 0x103u);
}

// After a register jump the second transfer's slot is not known when it is taken: that path stops
// with the untranslated-instruction error; the other one runs.
TEST_F(BranchPairRun, RegisterJumpFirstRunsWhenTheSecondIsNotTaken) {
    EXPECT_EQ(run("pair_jr_beq", 0, kSkip, 0x20), 0x30u);
    try {
        run("pair_jr_beq", 0, kTake, 0x20);
        ADD_FAILURE() << "ran";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Untranslated guest instruction 'beq a1,zero,"),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace nxr
