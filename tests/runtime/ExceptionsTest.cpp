/*
 * Checks how a guest exception is recorded in the COP0 registers and where it sends pc. One table
 * drives raiseException directly; a second goes through the runtime's break, trap and raise calls
 * and expects the matching code, EPC and vector. The other tests cover a TLB write that first
 * succeeds and then raises, a syscall refused with a host exception instead of a guest one, and
 * the eret hook. A fresh context has Status 0x10001, which the syscall test relies on.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {
namespace {

TEST(RaiseException, RecordsEpcCauseStatusAndVector) {
    const struct {
        uint32_t code;
        bool refill;
        bool delaySlot;
        uint32_t status;
        uint32_t epc;
        uint32_t cause;
        uint32_t vector;
    } cases[] = {
        {12, false, false, 0x10001, 0x200000, 12 << 2, 0x80000080},
        {12, false, true, 0x10001, 0x1FFFF8, (12 << 2) | 0x80000000u, 0x80000080},
        {2, true, false, 0x10001, 0x200000, 2 << 2, 0x80000000},
        {2, true, false, 0x410001, 0x200000, 2 << 2, 0xBFC00200},    // BEV wins over refill
        {0x29, false, false, 0x10003, 0x200000, 9 << 2, 0x80000080}, // code masked to 5 bits; EXL already set
    };
    for (const auto& c : cases) {
        R5900Context ctx;
        ctx.pc = 0x200000;
        // Eight bytes below pc, so an EPC worked out as pc - 4 instead of being taken from
        // branchPc would fail the delay-slot case.
        ctx.branchPc = 0x1FFFF8;
        ctx.inDelaySlot = c.delaySlot;
        ctx.cop0[kCop0Status] = c.status;
        // The register starts as 0x8000037F so that leftovers show. For code 12 the code field
        // becomes 0x30 and BD is cleared, which leaves 0x333; the delay-slot case ends as
        // 0x80000333.
        ctx.cop0[kCop0Cause] = 0x80000300u | (31 << 2) | 3; // stale BD, pending bits, old code
        ctx.cop0[kCop0BadVAddr] = 0x1234;
        ctx.raiseException(c.code, c.refill);
        EXPECT_EQ(ctx.cop0[kCop0Epc], c.epc) << c.code;
        EXPECT_EQ(ctx.cop0[kCop0Cause], c.cause | 0x303u) << c.code; // bits 0-1 and 8-30 survive
        EXPECT_EQ(ctx.cop0[kCop0Status], c.status | 2u);
        EXPECT_EQ(ctx.pc, c.vector);
        EXPECT_EQ(ctx.inDelaySlot, 0);
        EXPECT_EQ(ctx.cop0[kCop0BadVAddr], 0x1234u); // only address errors name an address
    }
}

TEST(GuestExceptions, RuntimeOperationsRaiseTheirCodes) {
    PS2Runtime rt;
    ASSERT_TRUE(rt.memory.initialize(kRdramSize));
    const struct {
        std::function<void(R5900Context&)> op;
        uint32_t code;
        uint32_t vector;
    } cases[] = {
        {[&](R5900Context& c) { rt.handleBreak(rt.memory.rdram, &c); }, 9, 0x80000080},
        {[&](R5900Context& c) { rt.handleTrap(rt.memory.rdram, &c); }, 13, 0x80000080},
        {[&](R5900Context& c) { raiseGuestException(&rt, &c, 12); }, 12, 0x80000080},
        {[&](R5900Context& c) { raiseGuestException(&rt, &c, 2); }, 2, 0x80000000},
    };
    for (const auto& c : cases) {
        R5900Context ctx;
        ctx.pc = 0x123450;
        c.op(ctx);
        EXPECT_EQ((ctx.cop0[kCop0Cause] >> 2) & 0x1F, c.code);
        EXPECT_EQ(ctx.cop0[kCop0Epc], 0x123450u);
        EXPECT_EQ(ctx.pc, c.vector);
    }
}

TEST(GuestExceptions, TlbWriteIndexedUsesEntryLo0AndFailsPastTheTable) {
    PS2Runtime rt;
    ASSERT_TRUE(rt.memory.initialize(kRdramSize));
    R5900Context ctx;
    ctx.pc = 0x100000;
    // 0x45 & 0x3F is 5: the bit above the six index bits is ignored.
    ctx.cop0[kCop0Index] = 0x45; // index 5
    ctx.cop0[kCop0EntryHi] = 0x70000010;
    ctx.cop0[kCop0EntryLo0] = (0x123 << 6) | 2; // PFN 0x123, valid
    // All ones here would show up in the page frame if the write took its data from this register.
    ctx.cop0[kCop0EntryLo1] = 0xFFFFFFFF;
    ctx.cop0[kCop0PageMask] = 0x6000;
    rt.tlbWriteIndexed(rt.memory.rdram, &ctx);
    const TlbEntry& e = rt.memory.tlb[5];
    EXPECT_EQ(e.virtualPage, 0x70000000u);
    EXPECT_EQ(e.pageFrame, 0x123u);
    EXPECT_EQ(e.pageMask, 0x6000u);
    EXPECT_TRUE(e.valid);
    EXPECT_EQ(ctx.pc, 0x100000u); // no exception

    // 48 still fits in the six index bits but is one past the last slot, so the write raises code
    // 10 rather than wrapping to another entry.
    ctx.cop0[kCop0Index] = 48;
    rt.tlbWriteIndexed(rt.memory.rdram, &ctx);
    EXPECT_EQ((ctx.cop0[kCop0Cause] >> 2) & 0x1F, 10u);
    EXPECT_EQ(ctx.pc, 0x80000080u);
}

TEST(GuestExceptions, SyscallNumberAndDelaySlotRefusal) {
    R5900Context ctx;
    ctx.setGpr32(kRegV1, 0x3C);
    EXPECT_EQ(PS2Runtime::syscallNumber(ctx, 0), 0x3Cu);
    EXPECT_EQ(PS2Runtime::syscallNumber(ctx, 0x40), 0x40u);

    PS2Runtime rt;
    ctx.inDelaySlot = 1;
    ctx.pc = 0x100010;
    // The refusal reaches the host as a C++ exception. pc, the delay-slot flag and Status keep
    // their values, so no guest exception was entered.
    EXPECT_THROW(rt.handleSyscallCode(nullptr, &ctx, 0x3C), std::runtime_error);
    EXPECT_EQ(ctx.pc, 0x100010u);
    EXPECT_EQ(ctx.inDelaySlot, 1);
    EXPECT_EQ(ctx.cop0[kCop0Status], 0x10001u);
}

TEST(GuestExceptions, EretHookClearsTheEretWordOnly) {
    PS2Runtime rt;
    R5900Context ctx;
    ctx.eretWord = 0xFFFF;
    ctx.pc = 0x4000;
    rt.eretHook(&ctx);
    EXPECT_EQ(ctx.eretWord, 0u);
    EXPECT_EQ(ctx.pc, 0x4000u);
}

} // namespace
} // namespace nxr
