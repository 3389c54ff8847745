// Pipeline timing: short programs from a fresh unit, with the cycles they take (the final drain
// included) and the registers they leave.

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>

#include "tests/vu/VuTestRig.h"

namespace nxr::test {
namespace {

// VF1.x / VF2.x = 1 / 4, VF4.x = 8.
void setDivisionOperands(VuTestRig& r) {
    // Powers of two keep the results exact, so the checks can compare bit patterns: 1 / 4 gives Q
    // = 0.25, and 8 times that is 2.
    r.setVf(1, 1, 0, 0, 0);
    r.setVf(2, 4, 0, 0, 0);
    r.setVf(4, 8, 0, 0, 0);
}
// VF1.x + VF2.x overflows.
void setOverflowingSum(VuTestRig& r) {
    // The largest finite float added to itself: the x lane sets O (0x008) and its sticky copy OS
    // (0x200) in the status flag, and 0x8000 in the MAC flag.
    r.setVfBits(1, 0x7F7FFFFF, 0, 0, 0);
    r.setVfBits(2, 0x7F7FFFFF, 0, 0, 0);
}

// One program with its expected outcome. The setup runs after the program is loaded and before it
// starts; the check gets the rig read-only once the run, drain included, is over.
struct TimingCase {
    const char* name;
    const char* program;
    std::function<void(VuTestRig&)> setup;
    uint64_t cycles;
    std::function<void(const VuTestRig&)> check;
};

TEST(VuTiming, StallsAndLateResults) {
    // Each line of a program is one pair, upper instruction on the left and lower on the right.
    // The pair after the one marked [e] still executes, so each program closes with a pair behind
    // it.
    const TimingCase cases[] = {
        {"WAITQ stalls until the DIV lands; MULq after it uses the new Q",
         "nop | div q, vf1.x, vf2.x\nnop | waitq\nmulq.x vf3, vf4, q | nop [e]\nnop | nop\n",
         setDivisionOperands, 12, [](const VuTestRig& r) { EXPECT_EQ(r.core->regs.vf[3][0], F(2)); }},
        {"MULq two pairs after DIV multiplies by the old Q",
         "nop | div q, vf1.x, vf2.x\nnop | nop\nmulq.x vf3, vf4, q | nop [e]\nnop | nop\n",
         setDivisionOperands, 7,
         [](const VuTestRig& r) {
             // The DIV issues at cycle 0 and lands at 7, but MULq issues at 2 and takes the Q a
             // fresh unit starts with, 1.0: 8 * 1 = 8. The run lasts 7 cycles because the drain
             // waits for the quotient.
             EXPECT_EQ(r.core->regs.vf[3][0], F(8));
             EXPECT_EQ(r.core->regs.q, F(0.25f));
         }},
        {"a second DIV waits for the first",
         "nop | div q, vf1.x, vf2.x\nnop | div q, vf4.x, vf2.x\nnop | nop [e]\nnop | nop\n",
         setDivisionOperands, 14, [](const VuTestRig& r) { EXPECT_EQ(r.core->regs.q, F(2)); }},
        {"ESUM waits for the EFU after ESADD, WAITP for the P result, MFP then reads it",
         "nop | esadd p, vf1\nnop | esum p, vf2\nnop | waitp\nnop | mfp.x vf3, p [e]\nnop | nop\n",
         [](VuTestRig& r) {
             // ESADD of this vector would give 1 + 4 + 9 = 14, while ESUM of VF2 gives 1 + 2 + 3 +
             // 4 = 10, so the value read by MFP tells which of the two results P held.
             r.setVf(1, 1, 2, 3, 0);
             r.setVf(2, 1, 2, 3, 4);
         },
         25, [](const VuTestRig& r) { EXPECT_EQ(r.core->regs.vf[3][0], F(10)); }},
        {"flags land four cycles after issue",
         "add.x vf3, vf1, vf2 | nop\nnop | fsand vi1, 0xfff\nnop | nop\nnop | nop\n"
         "nop | fsand vi2, 0xfff [e]\nnop | nop\n",
         setOverflowingSum, 6,
         [](const VuTestRig& r) {
             // The ADD issues at cycle 0. This FSAND runs at cycle 1 and still sees a clear
             // status; the one at cycle 4 is the first that can see O and OS.
             EXPECT_EQ(r.core->regs.vi[1], 0);
             EXPECT_EQ(r.core->regs.vi[2], 0x208);
         }},
        {"flags of consecutive instructions land in issue order",
         "add.x vf3, vf1, vf2 | nop\nadd.y vf4, vf5, vf5 | nop\nnop | fmand vi1, vi2\nnop | nop\n"
         "nop | fmand vi3, vi2\nnop | fmand vi4, vi2 [e]\nnop | nop\n",
         [](VuTestRig& r) {
             setOverflowingSum(r);
             // 2 + 2 raises no flag, so the second ADD's MAC is 0 and can be told from the first
             // one's 0x8000. The mask in VI2 lets all 16 MAC bits through.
             r.setVf(5, 0, 2, 0, 0);
             r.core->regs.vi[2] = 0xFFFF;
         },
         7,
         [](const VuTestRig& r) {
             // The ADDs issue at cycles 0 and 1, so their flags land at 4 and 5. The FMANDs at
             // cycles 2, 4 and 5 thus read nothing, the first MAC, then the second.
             EXPECT_EQ(r.core->regs.vi[1], 0);
             EXPECT_EQ(r.core->regs.vi[3], 0x8000);
             EXPECT_EQ(r.core->regs.vi[4], 0);
             EXPECT_EQ(r.core->regs.status, 0x200u); // O replaced, OS kept
         }},
        {"FSSET in the pair of a flag-setting upper cancels its status update, not its MAC",
         "add.x vf3, vf1, vf2 | fsset 0xfc0\nnop | nop\nnop | nop\nnop | nop [e]\nnop | nop\n",
         setOverflowingSum, 5,
         [](const VuTestRig& r) {
             // The overflow still reaches the MAC flag. In the status flag the missing bit 0x008
             // is the evidence of the cancelled update, since OS (0x200) is among the bits FSSET
             // writes anyway.
             EXPECT_EQ(r.core->regs.mac, 0x8000u);
             EXPECT_EQ(r.core->regs.status, 0xFC0u);
         }},
        {"flags in flight across a stall land in order with the divider's D: FSSET, then DIV",
         "nop | div q, vf1.x, vf0.x\nadd.x vf3, vf1, vf2 | nop\nnop | fsset 0\nnop | waitq\n"
         "nop | fsand vi1, 0xfff\nnop | nop [e]\nnop | nop\n",
         setOverflowingSum, 11,
         [](const VuTestRig& r) {
             // VF0.x is 0, so the DIV raises D. The ADD's flags land at cycle 5, FSSET at 6 and
             // the DIV at 7, all while WAITQ stalls. Landing them in another order would leave OS
             // set or lose the sticky D: 0x828 = 0x800 + 0x020 + 0x008.
             EXPECT_EQ(r.core->regs.vi[1], 0x828); // O and D, the sticky O cleared, the sticky D after
             EXPECT_EQ(r.core->regs.status, 0x828u);
             EXPECT_EQ(r.core->regs.mac, 0x8000u);
         }},
        {"a stall does not land an FSSET due after the divider's D before it",
         "nop | div q, vf1.x, vf0.x\nnop | nop\nnop | nop\nnop | nop\nnop | fsset 0\n"
         "add.x vf4, vf5, vf5 | nop\nadd.x vf6, vf4, vf4 | nop\nnop | fsand vi1, 0xfff\nnop | nop [e]\n"
         "nop | nop\n",
         setOverflowingSum, 13,
         [](const VuTestRig& r) {
             // The DIV lands at cycle 7, FSSET at 8 and the first ADD's zero sum at 9, which is
             // also when the second ADD stops waiting for VF4. The value splits into 0x040 + 0x020
             // + 0x001; the DIV's 0x800 is gone because FSSET landed after it.
             EXPECT_EQ(r.core->regs.vi[1], 0x061); // D cleared with the sticky bits; Z and its sticky copy
             EXPECT_EQ(r.core->regs.status, 0x061u);
         }},
        {"a load's VI result stalls its reader until it is ready",
         "nop | ilw.x vi1, 0(vi0)\nnop | iadd vi2, vi1, vi1\nnop | nop [e]\nnop | nop\n",
         [](VuTestRig& r) {
             // ILW issues at cycle 0 and IADD waits until 4, giving 21 + 21; two more pairs bring
             // the run to 7 cycles.
             r.storeQuad(0, {21, 0, 0, 0});
         },
         7, [](const VuTestRig& r) { EXPECT_EQ(r.core->regs.vi[2], 42); }},
        {"an FMAC result stalls its reader for the upper latency",
         "add.xyzw vf3, vf1, vf2 | nop\nadd.xyzw vf4, vf3, vf3 | nop [e]\nnop | nop\n",
         [](VuTestRig& r) {
             // The second ADD waits from cycle 1 to 4 for VF3 = 2, then needs four cycles of its
             // own: 8 in all.
             r.setVf(1, 1, 1, 1, 1);
             r.setVf(2, 1, 1, 1, 1);
         },
         8, [](const VuTestRig& r) { EXPECT_EQ(r.core->regs.vf[4][0], F(4)); }},
        {"the drain after an E bit waits for a pending RSQRT", "nop | rsqrt q, vf1.x, vf2.x [e]\nnop | nop\n",
         [](VuTestRig& r) {
             r.setVf(1, 1, 0, 0, 0);
             r.setVf(2, 16, 0, 0, 0);
         },
         13, [](const VuTestRig& r) { EXPECT_EQ(r.core->regs.q, F(0.25f)); }},
        {"the branch after IADD sees the VI backup without a stall",
         "nop | iadd vi1, vi2, vi2\nnop | ibne vi1, vi0, away\nnop | nop\nnop | iaddiu vi3, vi0, 1 [e]\nnop "
         "| nop\n"
         "away:\nnop | iaddiu vi4, vi0, 1 [e]\nnop | nop\n",
         [](VuTestRig& r) { r.core->regs.vi[2] = 5; }, 5,
         [](const VuTestRig& r) {
             // IADD has written 10, yet the branch in the next pair compares the earlier value.
             // Had it seen 10, it would have gone to the label and set VI4 instead of VI3.
             EXPECT_EQ(r.core->regs.vi[1], 10);
             EXPECT_EQ(r.core->regs.vi[3], 1); // compared the old 0: not taken
             EXPECT_EQ(r.core->regs.vi[4], 0);
         }},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new unit for each case, so that flags, Q and the cycle count start afresh.
        VuTestRig rig;
        rig.load(c.program);
        c.setup(rig);
        rig.execute();
        EXPECT_EQ(rig.core->cycle, c.cycles);
        // The count is also kept among the registers, and the two must agree after a run.
        EXPECT_EQ(rig.core->regs.cycle, c.cycles);
        c.check(rig);
    }
}

// Builds the low 64 bits of a GIF tag: NLOOP from bit 0, EOP at 15, FLG from 58 and NREG from 60.
// Nothing is masked, so NLOOP must stay within 0x7FFF or it runs into EOP. gifTag(1, true, 0, 1)
// is 0x1000000000008001.
uint64_t gifTag(uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg) {
    return uint64_t{nloop} | uint64_t{eop} << 15 | uint64_t{flg} << 58 | uint64_t{nreg} << 60;
}

// Stores the tag as a whole quadword, low word first. The upper half, the register descriptors,
// stays zero: these tests look at packet lengths and bytes, not at what the registers mean.
void storeTag(VuTestRig& rig, uint32_t address, uint64_t tag) {
    const uint32_t lanes[4] = {static_cast<uint32_t>(tag), static_cast<uint32_t>(tag >> 32), 0, 0};
    std::memcpy(rig.data + address, lanes, 16);
}

TEST(VuXgkick, SecondKickStallsUntilTheFirstPacketIsDelivered) {
    VuTestRig rig;
    rig.load("nop | xgkick vi1\nnop | xgkick vi2\nnop | nop [e]\nnop | nop\n");
    // XGKICK takes its address in quadwords: 0x10 is byte address 0x100, and 0x20 is 0x200.
    rig.core->regs.vi[1] = 0x10;
    rig.core->regs.vi[2] = 0x20;
    storeTag(rig, 0x100, gifTag(1, true, 0, 1));
    rig.storeQuad(0x110, {0xA1, 0xA2, 0xA3, 0xA4});
    storeTag(rig, 0x200, gifTag(0, true, 0, 0));
    std::vector<uint64_t> deliveredAt;
    // Runs inside execute at each delivery, so it records the cycle at which a packet leaves, not
    // merely the order.
    rig.sink.onPacket = [&](const uint8_t*, uint32_t) { deliveredAt.push_back(rig.core->cycle); };
    rig.execute();
    ASSERT_EQ(rig.sink.packets.size(), 2u);
    EXPECT_EQ(rig.sink.packets[0].size(), 32u);
    EXPECT_EQ(0, std::memcmp(rig.sink.packets[0].data(), rig.data + 0x100, 32));
    EXPECT_EQ(rig.sink.packets[1].size(), 16u);
    // The first packet has two quadwords and is kicked at cycle 0, so it is out at 3. The second
    // kick waits until then, and its lone tag takes one step more; the last two pairs end the run
    // at 6.
    EXPECT_EQ(deliveredAt, (std::vector<uint64_t>{3, 4})); // 2N - 1 steps after each kick
    EXPECT_EQ(rig.core->cycle, 6u);
}

TEST(VuXgkick, PacketLengthsFollowTheirTags) {
    struct Case {
        const char* name;
        std::vector<uint64_t> tags; // each tag's data follows it, zero-filled
        uint32_t bytes;
    };
    const Case cases[] = {
        {"NLOOP 0 with EOP: the tag alone", {gifTag(0, true, 0, 1)}, 16},
        {"PACKED with NREG 0 counts 16 registers", {gifTag(1, true, 0, 0)}, 16 + 256},
        {"REGLIST with NREG x NLOOP = 3 carries 32 bytes", {gifTag(1, true, 1, 3)}, 16 + 32},
        {"IMAGE carries NLOOP quadwords", {gifTag(3, true, 2, 5)}, 16 + 48},
        {"two tags, the first without EOP, make one packet",
         {gifTag(1, false, 0, 1), gifTag(0, true, 0, 1)},
         48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VuTestRig rig;
        rig.load("nop | xgkick vi1 [e]\nnop | nop\n");
        rig.core->regs.vi[1] = 0x10;
        uint32_t address = 0x100;
        for (uint64_t tag : c.tags) {
            storeTag(rig, address, tag);
            // The tag is taken apart again to find where its data ends, because the next tag must
            // sit right there for the packet to continue.
            const uint64_t nloop = tag & 0x7FFF;
            const uint32_t flg = (tag >> 58) & 3;
            const uint64_t nreg = (tag >> 60) == 0 ? 16 : tag >> 60;
            // PACKED data takes 16 bytes per register. REGLIST takes 8, with an odd count rounded
            // up to fill the quadword: 3 registers become 4, or 32 bytes. Otherwise NLOOP alone
            // counts quadwords.
            address += 16 + static_cast<uint32_t>(flg == 0   ? nloop * nreg * 16
                                                  : flg == 1 ? ((nloop * nreg + 1) & ~1ull) * 8
                                                             : nloop * 16);
        }
        rig.execute();
        ASSERT_EQ(rig.sink.packets.size(), 1u);
        EXPECT_EQ(rig.sink.packets[0].size(), c.bytes);
        // The E bit's run drains until the packet is out: 2N - 1 steps after the kick.
        EXPECT_EQ(rig.core->cycle, std::max<uint64_t>(2, 2 * (c.bytes / 16) - 1));
    }
}

TEST(VuXgkick, KickAtTheLastQuadwordWrapsToAddressZero) {
    VuTestRig rig;
    rig.load("nop | xgkick vi1 [e]\nnop | nop\n");
    // Quadword 0x3FF is byte address 0x3FF0, where the tag fills the end of VU1's 16 KiB data
    // memory, so its one quadword of data has to come from address 0.
    rig.core->regs.vi[1] = 0x3FF;
    storeTag(rig, 0x3FF0, gifTag(1, true, 0, 1));
    rig.storeQuad(0, {0xB1, 0xB2, 0xB3, 0xB4});
    rig.execute();
    ASSERT_EQ(rig.sink.packets.size(), 1u);
    ASSERT_EQ(rig.sink.packets[0].size(), 32u);
    // The packet is contiguous but its source is not, hence two comparisons; a single one of 32
    // bytes would read past the end of data memory.
    EXPECT_EQ(0, std::memcmp(rig.sink.packets[0].data(), rig.data + 0x3FF0, 16));
    EXPECT_EQ(0, std::memcmp(rig.sink.packets[0].data() + 16, rig.data, 16));
}

TEST(VuXgkick, APacketTooLargeForStagingIsDroppedWithAFault) {
    VuTestRig rig;
    rig.load("nop | xgkick vi1 [e]\nnop | nop\n");
    // VI1 is left at 0, so the kick finds its tag at address 0. With the tag itself the packet
    // would be 16 + 0x7FFF * 16 = 524288 bytes.
    storeTag(rig, 0, gifTag(0x7FFF, true, 2, 1)); // 512 KiB of IMAGE data
    // Capturing has to begin before the run, which is when the fault is reported.
    testing::internal::CaptureStderr();
    rig.execute();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rig.sink.packets.empty());
    // Dropping the packet must also end the kick, not leave it pending.
    EXPECT_FALSE(rig.core->kickActive);
    EXPECT_TRUE(rig.core->faulted);
    // The fault count is not tied to this rig, so the message is checked only while the count is
    // at most 16; the checks above apply regardless.
    if (vuFaultCount() <= 16) {
        EXPECT_NE(err.find("[VU1 reserved lower] cycle=1 pc=0x8 instruction=0xfffffffb"), std::string::npos)
            << err;
    }
}

} // namespace
} // namespace nxr::test
