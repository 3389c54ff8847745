// Debug probes from a table, attached to a translated fixture function: each kind prints on its
// schedule, reads guest memory and registers as the table says, and leaves guest state alone.

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/ee/RecentGuestPcs.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tools/generator/DebugProbes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace nxr::translated::probes {
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

constexpr uint32_t kFixture = 0x100008, kRecord = 0x90000, kName = 0x1F0000;

TEST(DebugProbes, EachKindPrintsOnItsSchedule) {
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory.initialize(kRdramSize));
    uint8_t* rdram = runtime.memory.rdram;
    ASSERT_EQ(translated::probes::registerGuestFunctions(), 0u);
    auto word = [&](uint32_t address, uint32_t value) { std::memcpy(rdram + address, &value, 4); };
    std::memcpy(rdram + kName, "fixture-name", 13);
    word(0x80010, 0x11);
    word(0x80014, 0x22);
    R5900Context ctx;
    ctx.r[kRegA0].u64[0] = kRecord;
    ctx.r[kRegA1].u64[0] = kName;

    struct Call {
        std::function<void()> before;
        std::string printed;
    };
    const Call calls[] = {
        {[] {}, "[probe fix] call 1 a0=0x90000 ra=0x0\n[px fix] hit=1 w=0x0 b=0 f4=0\n[probe fixstr] "
                "fixture-name | \n"
                "[fix t0] n=1 t0=0x51 v0=0x1\n[fixhist] n=1 hist={hist}\n"},
        // A signed byte changes; a1 outside RDRAM prints "?"; a2 now names the string.
        {[&] {
             rdram[0x80004] = 0xFF;
             ctx.r[kRegA1].u64[0] = 0x2000000;
             ctx.r[kRegA2].u64[0] = kName;
         },
         "[probe fix] call 2 a0=0x90000 ra=0x0\n[px fix] hit=2 w=0x0 b=-1 f4=0\n[probe fixstr] ? | fixt\n"
         "[fixdump] n=2 11 22\n"},
        {[] {}, "[fix t0] n=3 t0=0x53 v0=0x3\n"},
        // A field of the record at a0 changes: the change probe's last print (limit 3).
        {[&] {
             word(kRecord + 4, 9);
             word(0x80014, 0x33);
         },
         "[px fix] hit=4 w=0x0 b=-1 f4=9\n[fixdump] n=4 11 33\n"},
        // The change probe is exhausted; the late probe's condition (a3 != 7) does not hold.
        {[&] {
             word(0x80000, 0xABC);
             word(0x80010, 0x44);
             ctx.r[kRegA3].u64[0] = 7;
         },
         "[probe fix] call 5 a0=0x90000 ra=0x0\n"},
        // The dump's third change is counted but not printed; the late probe prints once its
        // condition holds (its force flag is still set).
        {[&] { ctx.r[kRegA3].u64[0] = 1; }, "[px late] hit=6 w=0xabc a3=0x1\n"},
        // Only the watched word counts for the late probe.
        {[&] { ctx.r[kRegA3].u64[0] = 2; }, ""},
        // A dump through pointers: the record at the word 0x80020, and the record its third word names
        // (zeros while that is 0 or outside RDRAM). Only the dumped words are compared, not the pointer.
        {[&] {
             word(0x80020, 0x1F1000);
             word(0x1F1004, 0xAA);
         },
         "[fixptr] n=8 p=0x1f1000 aa 0\n"},
        {[&] {
             word(0x1F1008, 0x1F2000);
             word(0x1F2000, 0xBB);
         },
         "[fixptr] n=9 p=0x1f1000 aa bb\n"},
        {[&] { word(0x1F1008, 0x2000000); },
         "[probe fix] call 10 a0=0x90000 ra=0x0\n[fixptr] n=10 p=0x1f1000 aa 0\n"},
        {[&] {
             word(0x80020, 0x1F3000);
             word(0x1F3004, 0xAA);
         },
         ""},
    };
    int n = 0;
    for (const Call& c : calls) {
        ++n;
        c.before();
        ctx.r[kRegRa].u64[0] = 0;
        ctx.pc = kFixture;
        const GuestFunction f = runtime.lookupGuestFunction(ctx.pc);
        std::string expected = c.printed;
        if (const size_t at = expected.find("{hist}"); at != std::string::npos)
            expected.replace(at, 6, formatRecentGuestPcs());
        testing::internal::CaptureStderr();
        f(rdram, &ctx, &runtime);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << "call " << n;
        // The function's own work is unchanged by its probes.
        EXPECT_EQ(ctx.pc, 0u);
        EXPECT_EQ(ctx.r[kRegV0].u64[0], static_cast<uint64_t>(n));
        EXPECT_EQ(ctx.r[8].u64[0], static_cast<uint64_t>(n + 0x50));
    }
}

// The game's table holds each probe where the game needs it, with its kind and schedule. Probes of
// one function keep the table's order, which is the order they run in.
TEST(DebugProbes, GameTableHoldsTheGamesProbes) {
    using Kind = gen::DebugProbe::Kind;
    struct Expected {
        const char* tag;
        uint32_t function, point;
        Kind kind;
        const char* when; // passes: ranges and multiples, as the table writes them
        uint32_t limit, after, every;
        size_t values;
    };
    const Expected expected[] = {
        {"[probe ipu_decode]", 0x3BFC80, 0x3BFC80, Kind::Call, "1-5,*600", 0, 0, 1, 2},
        {"[probe ipu_show]", 0x3BFF20, 0x3BFF20, Kind::Call, "1-5,*600", 0, 0, 1, 2},
        {"[probe e3289a0]", 0x3289A0, 0x3289A0, Kind::Call, "1-5,*600", 0, 0, 1, 2},
        {"[probe e2af2a0]", 0x2AF2A0, 0x2AF2A0, Kind::Call, "1-5,*600", 0, 0, 1, 2},
        {"[probe e155950]", 0x155950, 0x155950, Kind::Call, "1-5,*600", 0, 0, 1, 2},
        {"[probe e156590]", 0x156590, 0x156590, Kind::Call, "1-5,*600", 0, 0, 1, 2},
        {"[probe e1556c0]", 0x1556C0, 0x1556C0, Kind::Call, "1-5,*600", 0, 0, 1, 5},
        {"[probe adxf_stop]", 0x230E78, 0x230E78, Kind::Call, "1-40", 0, 0, 1, 4},
        {"[probe adxf_read]", 0x231120, 0x231120, Kind::Call, "1-40", 0, 0, 1, 4},
        {"[probe adxf_open]", 0x2305B0, 0x2305B0, Kind::Call, "1-40", 0, 0, 1, 4},
        {"[probe adxf_close]", 0x230708, 0x230708, Kind::Call, "1-40", 0, 0, 1, 4},
        {"[probe cvFsOpen]", 0x243D58, 0x243D58, Kind::String, "1-40", 0, 0, 1, 2},
        {"[probe adxerr]", 0x22EA90, 0x22EA90, Kind::String, "1-200", 0, 0, 1, 2},
        {"[probe err22eb08]", 0x22EB08, 0x22EB08, Kind::String, "1-200", 0, 0, 1, 3},
        {"[probe err20b8f8]", 0x20B8F8, 0x20B8F8, Kind::String, "1-200", 0, 0, 1, 3},
        {"[probe mwPlyStartFname]", 0x206198, 0x206198, Kind::String, "1-8", 0, 0, 1, 3},
        {"[mode 1d0350]", 0x1D0350, 0x1D0350, Kind::Sampled, "1-5,*300", 0, 0, 1, 4},
        {"[mainloop]", 0x17A8B0, 0x17A8B0, Kind::Sampled, "2,30,*300", 0, 0, 1, 2},
        {"[gate 177538]", 0x177150, 0x177528, Kind::Sampled, "1-5,*300", 0, 0, 1, 2},
        {"[rmt]", 0x2125A0, 0x2125A0, Kind::Dump, "", 3000, 0, 10, 16},
        {"[rna]", 0x2125A0, 0x2125A0, Kind::Dump, "", 0, 130000, 30, 25},
        {"[px sfdadxt]", 0x2125A0, 0x2125A0, Kind::Change, "", 400, 0, 1, 5},
        {"[px sjin]", 0x2125A0, 0x2125A0, Kind::Change, "", 400, 133300, 1, 8},
        {"[px rnaflag]", 0x2125A0, 0x2125A0, Kind::Change, "", 200, 0, 1, 8},
    };
    auto passes = [](const gen::DebugProbe& p) {
        std::string text;
        for (const auto& [first, last] : p.passRanges) {
            text += (text.empty() ? "" : ",") + std::to_string(first) +
                    (first == last ? "" : "-" + std::to_string(last));
        }
        for (uint32_t m : p.passMultiples) {
            text += (text.empty() ? "*" : ",*") + std::to_string(m);
        }
        return text;
    };
    const std::vector<gen::DebugProbe> probes = gen::readProbeTable(NXR_GAME_PROBES_FILE);
    ASSERT_EQ(probes.size(), std::size(expected));
    for (size_t i = 0; i < probes.size(); ++i) {
        const gen::DebugProbe& p = probes[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.tag);
        EXPECT_EQ(p.format.rfind(e.tag, 0), 0u) << p.format;
        EXPECT_EQ(p.function, e.function);
        EXPECT_EQ(p.point, e.point);
        EXPECT_EQ(p.kind, e.kind);
        EXPECT_EQ(passes(p), e.when);
        EXPECT_EQ(p.limit, e.limit);
        EXPECT_EQ(p.after, e.after);
        EXPECT_EQ(p.every, e.every);
        EXPECT_EQ(p.values.size(), e.values);
    }
}

TEST(DebugProbes, MalformedLinesNameTheirLine) {
    const char* bad[] = {
        "0x100008 entry call \"[x] call %u\\n\"\n",                    // call without when=
        "0x100008 entry call when=1 \"[x] call %u a0=0x%x\\n\"\n",     // a conversion without a value
        "0x100008 entry call when=1 \"[x] call %u %s\\n\" a0\n",       // a number for %s
        "0x100008 entry change \"[x] hit=%u %s\\n\" str@a0\n",         // a text in a change probe
        "0x100008 entry call when=1 \"[x] %u %x\\n\" u32@0x2000000\n", // outside RDRAM
        "0x100008 entry call when=1 \"[x] %u %x\\n\" q9\n",            // no such register
        "0x100008 entry call when=1 \"[x] %u\\t\"\n", // an escape other than newline, quote and backslash
        "0x100008 entry sampled when=*0 \"[x] n=%u\\n\"\n", // every 0th pass
        "0x100009 entry call when=1 \"[x] %u\\n\"\n",       // unaligned
        "0x100008 entry call when=1 \"[x] %u %f\\n\" a0\n", // unsupported conversion
    };
    for (const char* text : bad) {
        try {
            gen::parseProbeTable(std::string("# probes\n") + text, "table");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("table:2: ", 0), 0u) << e.what();
        }
    }
}

} // namespace
} // namespace nxr
