/*
 * Checks the text that formatMissingTargetReport gives for a guest branch with a missing target.
 * The fixture owns a zeroed RDRAM image and a register context; a test sets registers, plants
 * words in memory and compares the returned line, whole or in part. Expected strings spell out
 * field order, spacing and lowercase hex, so a change to the report's format must be matched here.
 */
#include "nxrRuntime/ee/MissingTargetReport.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/ee/RecentGuestPcs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace nxr {
namespace {

// 32 MiB, so the last whole word starts at 0x1FFFFFC.
constexpr size_t kRdramSize = 32u << 20;

class MissingTargetReportTest : public testing::Test {
protected:
    void SetUp() override { rdram.assign(kRdramSize, 0); }
    // There is no bounds check: at must not exceed kRdramSize - 4.
    void putWord(uint32_t at, uint32_t value) { std::memcpy(rdram.data() + at, &value, 4); }

    // The report as the dispatcher builds it, on a fresh thread so the trace is known.
    std::string report(const R5900Context* context, MissingTargetInfo info, bool withRdram = true) {
        std::string text;
        std::thread([&] {
            // The only PC recorded on this thread, hence the lone trace=0x100008 in the full line.
            recordRecentGuestPc(0x100008u);
            text = formatMissingTargetReport(withRdram ? rdram.data() : nullptr, context, info);
        }).join();
        return text;
    }

    std::vector<uint8_t> rdram;
    R5900Context ctx;
};

TEST_F(MissingTargetReportTest, FullLineWithChainedProbes) {
    ctx.pc = 0x123450;
    ctx.setGpr32(kRegRa, 0x100200);
    ctx.setGpr32(kRegSp, 0x1FFF000);
    ctx.setGpr32(kRegGp, 0x300000);
    ctx.setGpr32(kRegA0, 0x1000);
    ctx.setGpr32(kRegA1, 1);
    ctx.setGpr32(kRegA2, 2);
    ctx.setGpr32(kRegA3, 3);
    ctx.setGpr32(kRegS0, 0x2000);
    ctx.setGpr32(kRegS1, 0xFFFFFFFFu);
    ctx.setGpr32(kRegV0, 0xABC);
    ctx.setGpr32(kRegV1, 0);
    // a0 points at an object whose first word is its vtable; s0[4] points at a record.
    putWord(0x1000, 0x4000);
    putWord(0x1004, 0x11);
    // The record probe follows this word: 0x5000 + 8 is the address planted with 0xB2 below,
    // printed as record[8].
    putWord(0x2004, 0x5000);
    putWord(0x4000, 0xA0);
    putWord(0x400C, 0xA3);
    putWord(0x5008, 0xB2);

    const std::string line =
        report(&ctx, {0x685F64u, 0x100040u, GuestBranchKind::DirectCall, "JAL", false, 1});
    EXPECT_EQ(line, "[guest-branch:missing-target] kind=DirectCall op=JAL source=0x100040 target=0x685f64 "
                    "pc=0x123450 ra=0x100200 sp=0x1fff000 gp=0x300000 a0=0x1000 a1=0x1 a2=0x2 a3=0x3 "
                    "s0=0x2000 s1=0xffffffff v0=0xabc v1=0x0 "
                    "a0Readable=yes a0[0]=0x4000 a0[4]=0x11 a0[8]=0x0 a0[c]=0x0 "
                    "s0Readable=yes s0[0]=0x0 s0[4]=0x5000 s0[8]=0x0 s0[c]=0x0 "
                    "recordReadable=yes record[0]=0x0 record[4]=0x0 record[8]=0xb2 record[c]=0x0 "
                    "vtableReadable=yes vtbl[0]=0xa0 vtbl[4]=0x0 vtbl[8]=0x0 vtbl[c]=0xa3 "
                    "codeRegion=no policy=1 trace=0x100008");
}

TEST_F(MissingTargetReportTest, WildPointersPrintNoAndZeros) {
    struct Case {
        uint32_t a0;
        const char* a0Part;
    };
    // The last two words of RDRAM. A 16-byte probe from 0x1FFFFF8 runs 8 bytes past the end, so it
    // reports no yet still prints these two. Since 0x77 would itself be an address inside RDRAM,
    // the vtable check below shows that a0Readable, not the word's value, decides whether that
    // probe is made.
    putWord(0x1FFFFF8, 0x77);
    putWord(0x1FFFFFC, 0x88);
    for (const Case& c : {Case{0x1FFFFF8u, "a0Readable=no a0[0]=0x77 a0[4]=0x88 a0[8]=0x0 a0[c]=0x0 "},
                          Case{0x80100000u, "a0Readable=no a0[0]=0x0 a0[4]=0x0 a0[8]=0x0 a0[c]=0x0 "},
                          Case{0xFFFFFFFCu, "a0Readable=no a0[0]=0x0 a0[4]=0x0 a0[8]=0x0 a0[c]=0x0 "}}) {
        R5900Context context;
        context.setGpr32(kRegA0, c.a0);
        const std::string line = report(&context, {0, 0, GuestBranchKind::IndirectJump, "JR", true, 1});
        EXPECT_NE(line.find(c.a0Part), std::string::npos) << line;
        // An unreadable a0 makes no vtable probe.
        EXPECT_NE(line.find("vtableReadable=no vtbl[0]=0x0 "), std::string::npos) << line;
        EXPECT_NE(line.find(" codeRegion=yes "), std::string::npos);
    }
}

TEST_F(MissingTargetReportTest, UnknownKindNullOpNullContextAndNoRdram) {
    const std::string line = report(
        nullptr, {0x12345u, 0, static_cast<GuestBranchKind>(7), nullptr, false, 1}, /*withRdram=*/false);
    // rfind with position 0 can match only at the start, making this a prefix test.
    EXPECT_EQ(
        line.rfind("[guest-branch:missing-target] kind=Unknown op=<unknown> source=0x0 target=0x12345 pc=0x0 "
                   "ra=0x0 ",
                   0),
        0u)
        << line;
    EXPECT_NE(line.find("a0Readable=no a0[0]=0x0"), std::string::npos);
    EXPECT_NE(line.find("s0Readable=no s0[0]=0x0"), std::string::npos);
}

} // namespace
} // namespace nxr
