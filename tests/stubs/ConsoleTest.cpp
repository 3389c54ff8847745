/*
 * Checks that the guest's printf prints nothing on the host and leaves the guest registers alone,
 * while an unimplemented TTY call writes a warning to stderr and throws. The last test calls the
 * reporter directly until its warning limit is used up, after which it returns to the caller with
 * an answer in v0 instead of throwing.
 */
#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/UnimplementedStub.h"
#include "tests/stubs/StubTestSupport.h"

#include <gtest/gtest.h>

namespace ps2_stubs::test {
namespace {

using ConsoleStubs = StubTest;

TEST_F(ConsoleStubs, ScePrintfFormatsAndDropsItsText) {
    putString(0x100000, "value %d\n");
    ctx.setGpr32(nxr::kRegV0, 0x55);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    call(scePrintf, {0x100000, 5});
    putString(0x100000, "%5000d");
    call(scePrintf, {0x100000, 5});
    setArgs({0});
    // The copy is taken after setArgs and the stub is then called directly, so a difference in the
    // memcmp below can only come from the stub itself.
    const nxr::R5900Context before = ctx;
    scePrintf(rdram, &ctx, runtime.get());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(v0(), 0x55u);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

TEST_F(ConsoleStubs, TtyDeviceCallsReportThemselves) {
    ctx.pc = 0x100100;
    ctx.setGpr32(nxr::kRegRa, 0x1234);
    ::testing::internal::CaptureStderr();
    try {
        call(sceTtyWrite, {0, 1, 2, 3});
        FAIL() << "an unimplemented stub ends the guest program";
    } catch (const FatalStubError& e) {
        EXPECT_STREQ(e.what(), "Unimplemented PS2 stub called: sceTtyWrite");
    }
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "Warning: Unimplemented PS2 stub called. name=sceTtyWrite PC=0x100100, RA=0x1234, Stub# guess (from "
        "$v0)=0x0\n  Args: $a0=0x0, $a1=0x1, $a2=0x2, $a3=0x3\n");
}

TEST_F(ConsoleStubs, ReporterSuppressesAfterEightWarnings) {
    ::testing::internal::CaptureStderr();
    // Uses up the limit under a name of the test's own, so warnings counted for other stubs cannot
    // shift the point of suppression.
    for (int i = 0; i < kUnimplementedWarningLimit; ++i) {
        EXPECT_THROW(reportUnimplementedStub("reporterTestStub", rdram, &ctx, runtime.get()), FatalStubError);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(v0(), 0u) << "v0 untouched while warning";

    ::testing::internal::CaptureStderr();
    // The first call past the limit prints the notice and the second prints nothing; comparing the
    // whole text proves the notice comes once.
    reportUnimplementedStub("reporterTestStub", rdram, &ctx, runtime.get());
    reportUnimplementedStub("reporterTestStub", rdram, &ctx, runtime.get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Further calls to PS2 stub 'reporterTestStub' are suppressed after 8 warnings\n");
    // A suppressed call answers -1 in the low 64 bits and zero in the upper half.
    EXPECT_EQ(v0(), ~uint64_t{0});
    EXPECT_EQ(v0High(), 0u);

    // Counted per name; a null name counts as "unknown".
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(reportUnimplementedStub(nullptr, rdram, &ctx, runtime.get()), FatalStubError);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("name=unknown "), std::string::npos);
}

} // namespace
} // namespace ps2_stubs::test
