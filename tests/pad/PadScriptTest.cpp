// The input script: its text, the reads its entries press, the problems it reports by entry, and
// its application by socket reads.

#include "nxrRuntime/pad/PadScript.h"
#include "nxrRuntime/pad/PadStubs.h"
#include "tests/pad/PadTestSupport.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace nxr::pad::test {
namespace {

using E = PadScriptEntry;

TEST(PadScriptText, ParsesEntriesAsWritten) {
    const struct {
        const char* text;
        std::vector<E> entries;
    } cases[] = {
        {"100:cross", {{100, 1, kPadCross}}},
        {"100:cross+circle:30", {{100, 30, kPadCross | kPadCircle}}},
        {"5:start:0,5:start:1", {{5, 1, kPadStart}, {5, 1, kPadStart}}},
        {"100:Cross", {{100, 1, 0}}},
        {"100,,7:l1+r2", {{7, 1, kPadL1 | kPadR2}}},
        {"abc:cross", {{0, 1, kPadCross}}},
        {" +12:up", {{12, 1, kPadUp}}},
        {"4294967295:select:4294967295", {{0xFFFFFFFFu, 0xFFFFFFFFu, kPadSelect}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePadScript(c.text).entries, c.entries) << c.text;
    EXPECT_EQ(parsePadButtonName("select+l3+r3+start+up+right+down+left"), 0x00FF);
    EXPECT_EQ(parsePadButtonName("l2+r2+l1+r1+triangle+circle+cross+square"), 0xFF00);
    EXPECT_EQ(parsePadButtonName("cross++nothing+"), kPadCross);
}

TEST(PadScriptText, MalformedEntriesAreReportedWithTheirNumber) {
    std::vector<std::string> problems;
    parsePadScript("0:cross,100,7:Cross+up,x9:down,3:left:ten,,8:right", &problems);
    const std::vector<std::string> expected = {
        "NXR_PAD_SCRIPT entry 2 \"100\": no ':' after the read index; the entry is skipped",
        "NXR_PAD_SCRIPT entry 3 \"7:Cross+up\": unknown button \"Cross\" presses nothing",
        "NXR_PAD_SCRIPT entry 4 \"x9:down\": the read index is not a decimal number; it counts as 0",
        "NXR_PAD_SCRIPT entry 5 \"3:left:ten\": the count is not a decimal number; it counts as 0",
    };
    EXPECT_EQ(problems, expected);
}

TEST(PadScriptApply, PressesOnTheReadsOfEachWindow) {
    const PadScript script = parsePadScript("100:cross+circle:30,110:up,4294967290:l1:100");
    auto at = [&](uint32_t index) {
        uint16_t buttons = 0xFFFF;
        applyPadScript(script, buttons, index);
        return buttons;
    };
    EXPECT_EQ(at(99), 0xFFFF);
    EXPECT_EQ(at(100), 0xFFFF & ~(kPadCross | kPadCircle));
    EXPECT_EQ(at(110), 0xFFFF & ~(kPadCross | kPadCircle | kPadUp));
    EXPECT_EQ(at(129), 0xFFFF & ~(kPadCross | kPadCircle));
    EXPECT_EQ(at(130), 0xFFFF);
    // A window reaching past 2^32 does not wrap around to the first reads.
    EXPECT_EQ(at(5), 0xFFFF);
    EXPECT_EQ(at(4294967295u), 0xFFFF & ~kPadL1);
    // The script only presses: what the host holds stays held.
    uint16_t held = 0xFFFF & ~kPadSquare;
    applyPadScript(script, held, 100);
    EXPECT_EQ(held, 0xFFFF & ~(kPadSquare | kPadCross | kPadCircle));
}

// Socket reads of port 0 with NXR_PAD_SCRIPT set; reads that are refused do not count. Exits 0
// when every read gave the scripted word.
[[noreturn]] void runScriptedSocketReads() {
    setenv("NXR_PAD_SCRIPT", "1:triangle,2:cross:2", 1);
    std::vector<uint8_t> rdram(kRdramBytes);
    R5900Context ctx;
    auto run = [&](GuestFunction fn, uint32_t a0, uint32_t a1) {
        ctx.r[kRegA0].u64[0] = a0;
        ctx.r[kRegA1].u64[0] = a1;
        fn(rdram.data(), &ctx, nullptr);
        return static_cast<int64_t>(ctx.r[kRegV0].u64[0]);
    };
    run(ps2_stubs::pad2InitSockets, 0, 0);
    bool same = run(ps2_stubs::pad2CreateSocket, 0, 0) == 0;
    const uint16_t expected[] = {0xFFFF, 0xEFFF, 0xBFFF, 0xBFFF, 0xFFFF};
    for (uint16_t word : expected) {
        same = same && run(ps2_stubs::pad2Read, 0, kRdramBytes - 4) == 0;
        same = same && run(ps2_stubs::pad2Read, 0, 0x1000) == 18;
        same = same && (rdram[0x1000] | rdram[0x1001] << 8) == word;
    }
    std::exit(same ? 0 : 1);
}

// The script and its read index belong to the process, so the reads run in a fresh process of their
// own (the threadsafe style starts the test binary again rather than forking this one).
TEST(PadScriptApply, SocketReadsOfPortZeroApplyTheEnvironmentsScript) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runScriptedSocketReads(), ::testing::ExitedWithCode(0),
                "\\[pad2:script\\] read=1 buttons=0xefff\n"
                "\\[pad2:script\\] read=2 buttons=0xbfff\n"
                "\\[pad2:script\\] read=3 buttons=0xbfff\n$");
}

} // namespace
} // namespace nxr::pad::test
