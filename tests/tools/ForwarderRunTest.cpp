// A translated program whose library calls are forwarders: the host stubs do the work, the guest
// resumes at the caller, and SDK names without an implementation end the run with the report.

#include "nxrRuntime/stubs/UnimplementedStub.h"
#include "tests/tools/GuestProgram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace nxr::translated::forwarders {
size_t registerGuestFunctions();
}
namespace nxr::translated::sdk_standins {
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

class ForwarderRun : public ::testing::Test {
protected:
    int32_t word(const std::string& name) {
        int32_t v = 0;
        std::memcpy(&v, p.rdram + (p.symbol(name) & 0x1FFFFFF), 4);
        return v;
    }
    // Runs `name` expecting the unimplemented-stub report of `stub`; returns standard error.
    std::string callExpectingReport(const std::string& name, const std::string& stub) {
        testing::internal::CaptureStderr();
        try {
            p.call(name);
            ADD_FAILURE() << name << " returned";
        } catch (const ps2_stubs::FatalStubError& e) {
            EXPECT_EQ(std::string(e.what()), "Unimplemented PS2 stub called: " + stub);
        }
        return testing::internal::GetCapturedStderr();
    }

    GuestProgram p{TOOLS_FORWARDERS_ELF, translated::forwarders::registerGuestFunctions};
    uint8_t* rdram = p.rdram;
    R5900Context& ctx = p.ctx;
};

TEST_F(ForwarderRun, HostStubsAnswerAndTheCallerContinues) {
    const std::string err = callExpectingReport("main", "sceMpegFlush");
    // memcpy and printf ran on the host (the guest stand-ins would answer -100 and copy nothing).
    EXPECT_STREQ(reinterpret_cast<const char*>(rdram + (p.symbol("fw_dest") & 0x1FFFFFF)), "forwarded!");
    EXPECT_EQ(word("fw_printed"), static_cast<int32_t>(std::strlen("sum=42 forwarded!\n")));
    EXPECT_EQ(word("fw_stage"), 2); // stopped in sceMpegFlush, which has no host function
    // The report names the forwarder's caller: pc = ra, inside main.
    const uint32_t main = p.symbol("main");
    EXPECT_GT(ctx.pc, main);
    EXPECT_EQ(ctx.pc, static_cast<uint32_t>(ctx.r[kRegRa].u64[0]));
    char pc[64];
    std::snprintf(pc, sizeof pc, " PC=0x%x, RA=0x%x", ctx.pc, ctx.pc);
    EXPECT_NE(err.find(std::string("Warning: Unimplemented PS2 stub called. name=sceMpegFlush") + pc),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  Args: $a0=0x3, "), std::string::npos) << err;
}

TEST_F(ForwarderRun, ReportOnlyStubReportsItsOwnName) {
    const std::string err = callExpectingReport("fw_open_deci2", "sceDeci2Open");
    EXPECT_NE(err.find("name=sceDeci2Open"), std::string::npos) << err;
    EXPECT_NE(err.find("  Args: $a0=0x5, $a1=0x0"), std::string::npos) << err;
}

TEST_F(ForwarderRun, ForwarderHasOnlyItsEntryAndIgnoresPc) {
    const uint32_t memcpyEntry = p.symbol("memcpy");
    EXPECT_TRUE(p.runtime.hasGuestFunction(memcpyEntry));
    EXPECT_FALSE(p.runtime.hasGuestFunction(memcpyEntry + 4));
    // Entered with any pc, it does the same: pc = ra, the stub's work, v0 = its result.
    std::memcpy(rdram + 0x1000, "abcd", 4);
    ctx.r[kRegA0].u64[0] = 0x2000;
    ctx.r[kRegA1].u64[0] = 0x1000;
    ctx.r[kRegA2].u64[0] = 4;
    ctx.r[kRegRa].u64[0] = 0x12345678;
    ctx.pc = 0xDEAD0000;
    p.runtime.lookupGuestFunction(memcpyEntry)(rdram, &ctx, &p.runtime);
    EXPECT_EQ(ctx.pc, 0x12345678u);
    EXPECT_EQ(std::memcmp(rdram + 0x2000, "abcd", 4), 0);
    EXPECT_EQ(ctx.r[kRegV0].u64[0], 0x2000u);
}

// Code beside a forwarder, reached only through an address built in registers, is translated.
TEST_F(ForwarderRun, CodeCalledThroughARegisterBesideAForwarderIsTranslated) {
    p.call("fw_call_unnamed");
    EXPECT_EQ(p.reg(kRegV0), 33u);
}

// Every listed SDK name is a forwarder to a host function that links (the stand-ins only exist so
// that the translation refers to each one).
TEST(ForwarderList, EveryListedNameHasAForwarderThatLinks) {
    GuestProgram p(TOOLS_SDK_STANDINS_ELF, translated::sdk_standins::registerGuestFunctions);
    const gen::ElfImage image = gen::ElfImage::fromFile(TOOLS_SDK_STANDINS_ELF);
    size_t forwarded = 0;
    for (const gen::ElfSymbol& sym : image.symbols()) {
        if (sym.name == "_start" || !sym.isFunction())
            continue;
        EXPECT_TRUE(p.runtime.hasGuestFunction(sym.value)) << sym.name;
        EXPECT_FALSE(p.runtime.hasGuestFunction(sym.value + 4)) << sym.name; // the entry only
        ++forwarded;
    }
    EXPECT_GT(forwarded, 600u);
}

} // namespace
} // namespace nxr
