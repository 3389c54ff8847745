/*
 * Calls the kernel-library stubs and checks what they leave behind in registers, in the runtime's
 * stop flag and on stderr. They fall into groups: fixed results, a stop request that still returns
 * to the guest, a call that touches nothing, and stubs that warn and then throw. Registers are
 * filled with markers beforehand, so a missing write shows up.
 */
#include "nxrRuntime/stubs/KernelLibraryStubs.h"
#include "nxrRuntime/stubs/UnimplementedStub.h"
#include "tests/stubs/StubTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ps2_stubs::test {
namespace {

using KernelLibraryStubs = StubTest;

TEST_F(KernelLibraryStubs, FixedResultsFillTheWholeRegister) {
    const std::pair<GuestFunction, uint64_t> cases[] = {
        {builtin_set_imask, 0}, {getpid, 1}, {sceDevVif0Reset, 0},
        {sceDevVu0Reset, 0},    {sceIDC, 0}, {sceSDC, 0},
    };
    for (const auto& [stub, expected] : cases) {
        // Both halves start with garbage, so a stub that set just the low 32 bits would leave
        // 0xDEAD in the result and fail.
        ctx.r[nxr::kRegV0].u64[0] = 0xDEADBEEFCAFEull;
        ctx.r[nxr::kRegV0].u64[1] = 0x1234;
        stub(rdram, &ctx, runtime.get());
        EXPECT_EQ(v0(), expected);
        EXPECT_EQ(v0High(), 0u);
    }
    EXPECT_FALSE(runtime->isStopRequested());
}

TEST_F(KernelLibraryStubs, ExitStopsTheRunAndReturns) {
    ctx.pc = 0x100400;
    ctx.setGpr32(nxr::kRegV0, 9);
    call(exit, {3});
    EXPECT_TRUE(runtime->isStopRequested());
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(ctx.pc, 0x100400u) << "returns to the guest normally";

    ctx.setGpr32(nxr::kRegV0, 9);
    // Without a runtime nothing can be stopped, but v0 is still cleared.
    exit(rdram, &ctx, nullptr);
    EXPECT_EQ(v0(), 0u);
}

TEST_F(KernelLibraryStubs, Deci2CallChangesNothing) {
    ctx.r[nxr::kRegV0].u64[0] = 0x77;
    ctx.r[nxr::kRegV0].u64[1] = 0x88;
    // Comparing the whole context byte by byte also catches a changed pc or an unrelated register.
    const nxr::R5900Context before = ctx;
    ps2_syscalls::Deci2Call(rdram, &ctx, runtime.get());
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

TEST_F(KernelLibraryStubs, DebugChannelAndLinkCallsReportThemselves) {
    const std::pair<GuestFunction, const char*> cases[] = {
        {sceSetBrokenLink, "sceSetBrokenLink"},   {sceSetPtm, "sceSetPtm"},
        {sceDeci2Open, "sceDeci2Open"},           {sceDeci2Close, "sceDeci2Close"},
        {sceDeci2ReqSend, "sceDeci2ReqSend"},     {sceDeci2Poll, "sceDeci2Poll"},
        {sceDeci2ExRecv, "sceDeci2ExRecv"},       {sceDeci2ExSend, "sceDeci2ExSend"},
        {sceDeci2ExReqSend, "sceDeci2ExReqSend"}, {sceDeci2ExLock, "sceDeci2ExLock"},
        {sceDeci2ExUnLock, "sceDeci2ExUnLock"},
    };
    for (const auto& [stub, name] : cases) {
        ::testing::internal::CaptureStderr();
        // A stub that returns normally is recorded as a failure and the loop goes on. The
        // exception is caught here so that the captured stderr is fetched in each round; Google
        // Test allows one stderr capture at a time.
        try {
            call(stub, {1, 2, 3, 4});
            ADD_FAILURE() << name << " returned";
        } catch (const FatalStubError& e) {
            EXPECT_EQ(e.what(), std::string("Unimplemented PS2 stub called: ") + name);
        }
        // Just the start of the line is fixed, since the remainder describes the call's context.
        EXPECT_THAT(
            ::testing::internal::GetCapturedStderr(),
            ::testing::StartsWith(std::string("Warning: Unimplemented PS2 stub called. name=") + name + " "));
    }
}

} // namespace
} // namespace ps2_stubs::test
