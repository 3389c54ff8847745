/*
 * Pins the register state of a new R5900Context, the write rules of its general registers, the
 * independence of copies, and the mapping from COP0 register numbers to storage slots.
 */
#include "nxrRuntime/ee/R5900Context.h"

#include <gtest/gtest.h>

namespace nxr {
namespace {

TEST(R5900Context, DefaultsMatchTheConsoleResetState) {
    R5900Context ctx;
    EXPECT_EQ(ctx.pc, 0u);
    for (const auto& reg : ctx.r) {
        // The OR is zero only if both 64-bit halves are zero.
        EXPECT_EQ(reg.u64[0] | reg.u64[1], 0u);
    }
    EXPECT_EQ(ctx.vf[0].u32[0] | ctx.vf[0].u32[1] | ctx.vf[0].u32[2], 0u);
    // Register vf0 is the constant (0, 0, 0, 1), so its w must start as 1.0 while the other vector
    // registers start at zero.
    EXPECT_EQ(ctx.vf[0].u32[3], 0x3F800000u);
    for (int n = 1; n < 32; ++n) {
        EXPECT_EQ(ctx.vf[n].u64[0] | ctx.vf[n].u64[1], 0u);
    }
    EXPECT_EQ(ctx.q, 1.0f);
    EXPECT_EQ(ctx.cop0[kCop0Random], 47u);
    EXPECT_EQ(ctx.cop0[kCop0Status], 0x10001u);
    EXPECT_EQ(ctx.cop0[kCop0PRId], 0x2E20u);
    EXPECT_EQ(ctx.cop0[kCop0Index], 0u);
    EXPECT_EQ(ctx.cop0[kCop0Wired], 0u);
    EXPECT_EQ(ctx.inDelaySlot, 0);
    EXPECT_EQ(ctx.fcr31, 0x01000001u); // round toward zero, bit 24 set
}

TEST(R5900Context, ThirtyTwoBitResultSignExtendsAndKeepsUpperHalf) {
    R5900Context ctx;
    // The upper half gets a recognisable value first, so a 32-bit write that cleared or
    // sign-filled it would show.
    ctx.r[8].u64[1] = 0x1122334455667788ull;
    ctx.setGpr32(8, 0x80000000u);
    EXPECT_EQ(ctx.r[8].u64[0], 0xFFFFFFFF80000000ull);
    EXPECT_EQ(ctx.r[8].u64[1], 0x1122334455667788ull);
    // Writes to register 0 are dropped in both widths.
    ctx.setGpr32(0, 5);
    ctx.setGpr64(0, 5);
    EXPECT_EQ(ctx.r[0].u64[0], 0u);
}

TEST(R5900Context, CopiesShareNothing) {
    R5900Context a;
    a.r[4].u32[0] = 7;
    R5900Context b = a;
    b.r[4].u32[0] = 9;
    b.vf[3].f[1] = 2.0f;
    EXPECT_EQ(a.r[4].u32[0], 7u);
    EXPECT_EQ(a.vf[3].f[1], 0.0f);
    EXPECT_EQ(b.r[4].u32[0], 9u);
}

// The result indexes ctx.cop0. Numbers without a slot, in range (7, 31) or not (99), give -1, so
// test for that before indexing.
TEST(R5900Context, Cop0SlotsFollowRegisterNumbers) {
    EXPECT_EQ(cop0SlotOfRegister(0), kCop0Index);
    EXPECT_EQ(cop0SlotOfRegister(7), -1);
    EXPECT_EQ(cop0SlotOfRegister(8), kCop0BadVAddr);
    EXPECT_EQ(cop0SlotOfRegister(12), kCop0Status);
    EXPECT_EQ(cop0SlotOfRegister(14), kCop0Epc);
    EXPECT_EQ(cop0SlotOfRegister(23), kCop0BadPAddr);
    EXPECT_EQ(cop0SlotOfRegister(30), kCop0ErrorEpc);
    EXPECT_EQ(cop0SlotOfRegister(31), -1);
    EXPECT_EQ(cop0SlotOfRegister(99), -1);
}

} // namespace
} // namespace nxr
