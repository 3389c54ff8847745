/*
 * Checks the runtime's guest load and store calls, which turn a failed memory access into a guest
 * address error instead of a host exception. A failed load yields zero, and the context then holds
 * the faulting pc, the address and the load or store code. Successful accesses leave pc alone. A
 * 32-bit store has one more duty: once the word is written, it hands queued DMAC causes to the
 * bound sink, and an exception from that sink passes through to the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {
namespace {

class MemoryAccessors : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rt.memory.initialize(kRdramSize));
        // A known pc that is not a vector, so that both EPC and an unwanted jump can be
        // recognised.
        ctx.pc = 0x100200;
        rdram = rt.memory.rdram;
    }

    PS2Runtime rt;
    R5900Context ctx;
    uint8_t* rdram = nullptr;
};

TEST_F(MemoryAccessors, FailedAccessesBecomeAddressErrors) {
    uint8_t q[16];
    // Non-zero filler: the failed 128-bit load must clear the buffer, and the case checks its
    // first and last byte.
    std::memset(q, 0xEE, sizeof q);
    const struct {
        std::function<uint64_t()> access;
        uint32_t address;
        uint32_t code;
    } cases[] = {
        {[&] { return rt.guestRead16(rdram, &ctx, 0x70000001); }, 0x70000001, 4},
        {[&] { return rt.guestRead32(rdram, &ctx, 0xC0000000); }, 0xC0000000, 4},
        {[&] { return rt.guestRead64(rdram, &ctx, 0x00100004); }, 0x00100004, 4},
        {[&] {
             rt.guestRead128(rdram, &ctx, 0x00100008, q);
             return uint64_t{q[0]} | q[15];
         },
         0x00100008, 4},
        {[&] { return rt.guestRead8(rdram, &ctx, 0xD0000000); }, 0xD0000000, 4},
        {[&] {
             rt.guestWrite16(rdram, &ctx, 0x00100001, 1);
             return uint64_t{0};
         },
         0x00100001, 5},
        {[&] {
             rt.guestWrite32(rdram, &ctx, 0xC0001000, 1);
             return uint64_t{0};
         },
         0xC0001000, 5},
        {[&] {
             rt.guestWrite64(rdram, &ctx, 0x70000004, 1);
             return uint64_t{0};
         },
         0x70000004, 5},
        {[&] {
             rt.guestWrite128(rdram, &ctx, 0x00000004, q);
             return uint64_t{0};
         },
         0x00000004, 5},
        {[&] {
             rt.guestWrite8(rdram, &ctx, 0xE0000000, 1);
             return uint64_t{0};
         },
         0xE0000000, 5},
        // The unit an unaligned store merges into: its failure is the store's error.
        {[&] {
             bool ok = true;
             // This load is part of a store, so its failure reports code 5 rather than 4. If ok
             // were wrongly left true, the case would return 1 and the check for 0 would fail.
             const uint64_t v = rt.guestReadForStore32(rdram, &ctx, 0xC0000000, ok);
             return ok ? 1 : v;
         },
         0xC0000000, 5},
        {[&] {
             bool ok = true;
             const uint64_t v = rt.guestReadForStore64(rdram, &ctx, 0x70000004, ok);
             return ok ? 1 : v;
         },
         0x70000004, 5},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        // Assigned in place because the case lambdas refer to this same object. It also clears the
        // EXL bit and the registers left by the previous case.
        ctx = R5900Context();
        ctx.pc = 0x100200;
        EXPECT_EQ(c.access(), 0u) << std::hex << c.address;
        EXPECT_EQ(ctx.cop0[kCop0Epc], 0x100200u);
        EXPECT_EQ((ctx.cop0[kCop0Cause] >> 2) & 0x1F, c.code);
        EXPECT_EQ(ctx.cop0[kCop0BadVAddr], c.address);
        EXPECT_EQ(ctx.cop0[kCop0Status] & 2u, 2u);
        EXPECT_EQ(ctx.pc, 0x80000080u);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // The first failure is reported, later ones only now and then.
    EXPECT_NE(log.find("[mem] guest load failed: Unaligned 16-bit read at address: 0x70000001 pc=0x100200"),
              std::string::npos);
    // This address belongs to one of the later failures, which the limited reporting leaves out.
    EXPECT_EQ(log.find("0xc0001000"), std::string::npos);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(rdram[i], 0) << i; // nothing was written
    }
}

TEST_F(MemoryAccessors, SucceedingAccessesReachEveryMemory) {
    rt.guestWrite32(rdram, &ctx, 0x70000010, 0xA1B2C3D4);
    // The two addresses differ only in the top bit and reach the same memory. The byte access
    // below does the same with 0xA0000003 and 0x00000003.
    EXPECT_EQ(rt.guestRead32(rdram, &ctx, 0xF0000010), 0xA1B2C3D4u);
    rt.guestWrite64(rdram, &ctx, 0x1100C008, 0x0102030405060708ull);
    EXPECT_EQ(rt.guestRead64(rdram, &ctx, 0x1100C008), 0x0102030405060708ull);
    rt.guestWrite8(rdram, &ctx, 0xA0000003, 0x7F);
    EXPECT_EQ(rt.guestRead8(rdram, &ctx, 0x00000003), 0x7Fu);
    rt.guestWrite16(rdram, &ctx, 0x10000020, 0x55); // timer 0 COMP
    EXPECT_EQ(rt.guestRead16(rdram, &ctx, 0x10000020), 0x55u);
    EXPECT_EQ(ctx.pc, 0x100200u); // no exception on the way
}

TEST_F(MemoryAccessors, Write128CopiesItsSourceBeforeWriting) {
    // Source and destination overlap inside RDRAM: the value written is the one read first.
    for (int i = 0; i < 32; ++i) {
        rdram[0x1000 + i] = static_cast<uint8_t>(i);
    }
    // The source covers 0x1008 to 0x1017 and the target 0x1010 to 0x101F, so eight bytes overlap.
    // Byte 8 of the target must become 16; copying the halves in turn would read the overwritten
    // byte and give 8.
    rt.guestWrite128(rdram, &ctx, 0x1010, rdram + 0x1008);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(rdram[0x1010 + i], i + 8) << i;
    }
}

struct RaisedCauses {
    static inline std::vector<uint32_t> seen;
    static inline int throwAt = -1;
    static void raise(uint8_t*, PS2Runtime*, uint32_t cause) {
        // throwAt counts deliveries from zero, and -1 matches none. The failing call is noted with
        // 0x100 added, so cause 1 shows up as 0x101.
        if (static_cast<int>(seen.size()) == throwAt) {
            seen.push_back(cause | 0x100);
            throw std::runtime_error("handler failed");
        }
        seen.push_back(cause);
    }
};

TEST_F(MemoryAccessors, Write32DeliversQueuedDmacCausesAfterTheStore) {
    RaisedCauses::seen.clear();
    RaisedCauses::throwAt = -1;
    rt.memory.queueDmacInterrupt(2);
    rt.guestWrite32(rdram, &ctx, 0x10003010, 1); // unbound: the causes wait
    EXPECT_TRUE(RaisedCauses::seen.empty());

    rt.dmacInterruptSink = &RaisedCauses::raise;
    rt.memory.queueDmacInterrupt(8);
    rt.guestWrite16(rdram, &ctx, 0x10003010, 1); // other widths leave them queued
    EXPECT_TRUE(RaisedCauses::seen.empty());
    rt.guestWrite32(rdram, &ctx, 0xC0000000, 1); // failed store: no delivery
    EXPECT_TRUE(RaisedCauses::seen.empty());
    // The failed store had moved pc to the exception vector.
    ctx.pc = 0x100200;
    rt.guestWrite32(rdram, &ctx, 0x10003010, 1);
    // Cause 2 was queued before a sink was bound and is still delivered, ahead of 8: the queue
    // keeps its order.
    EXPECT_EQ(RaisedCauses::seen, (std::vector<uint32_t>{2, 8}));
}

TEST_F(MemoryAccessors, AFailingInterruptIsNotTheStoresFailureAndLosesNoCause) {
    RaisedCauses::seen.clear();
    // The second delivery, cause 1, will throw.
    RaisedCauses::throwAt = 1;
    rt.dmacInterruptSink = &RaisedCauses::raise;
    for (uint32_t cause : {0u, 1u, 2u, 9u}) {
        rt.memory.queueDmacInterrupt(cause);
    }
    // The sink's exception must leave the call unchanged. Handled like a memory failure, it would
    // become a guest address error for a store that had in fact succeeded.
    EXPECT_THROW(rt.guestWrite32(rdram, &ctx, 0x100000, 0x1234), std::runtime_error);
    EXPECT_EQ(rt.memory.read32(0x100000), 0x1234u); // the store itself happened
    EXPECT_EQ(ctx.pc, 0x100200u);                   // and raised no guest exception
    EXPECT_EQ(RaisedCauses::seen, (std::vector<uint32_t>{0, 0x101}));
    // Causes 0 and 1 were handed over, and the failing one is not queued again. Those behind it
    // stay queued in order for a later delivery.
    EXPECT_EQ(rt.memory.takePendingDmaInterrupts(), (std::vector<uint32_t>{2, 9}));
}

} // namespace
} // namespace nxr
