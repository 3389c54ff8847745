/*
 * Covers the reentrant forms of the C library stubs, whose first argument is a record that pushes
 * the real arguments one register further. The allocators share one heap with the plain malloc, so
 * blocks are released and requested again in a fixed order. Other tests cover the allocator hooks,
 * single-byte character conversion, printf_r and small stubs that return straight to the caller.
 * Where a stub must leave something alone, a marker is set first and checked afterwards.
 */
#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "tests/stubs/StubTestSupport.h"

#include <gtest/gtest.h>

namespace ps2_stubs::test {
namespace {

using ReentrantStubs = StubTest;

constexpr uint32_t kRecord = 0x1F0000; // a reentrancy record, never read

TEST_F(ReentrantStubs, HeapFormsTakeTheirArgumentsFromA1) {
    call(malloc_r, {0, 100});
    const uint32_t block = v0u();
    ASSERT_NE(block, 0u);
    EXPECT_EQ(v0High(), 0u);
    call(free_r, {kRecord, block});
    call(malloc, {100});
    EXPECT_EQ(v0u(), block) << "malloc_r with no record allocates as malloc; free_r released it";

    call(memalign_r, {kRecord, 64, 100});
    ASSERT_NE(v0u(), 0u);
    EXPECT_EQ(v0u() % 64, 0u);
    // 24 is not a power of two, so the heap's normal 16-byte alignment is all that is checked.
    call(memalign_r, {kRecord, 24, 100});
    EXPECT_EQ(v0u() % 16, 0u);

    call(calloc_r, {kRecord, 10, 10});
    const uint32_t zeroed = v0u();
    ASSERT_NE(zeroed, 0u);
    EXPECT_EQ(std::count(at(zeroed), at(zeroed) + 100, 0), 100);
    // Gives the zeroed block a recognisable pattern, so that its last byte can be followed through
    // the move to 5000 bytes.
    std::memset(at(zeroed), 0xAB, 100);
    call(realloc_r, {kRecord, zeroed, 5000});
    ASSERT_NE(v0u(), 0u);
    EXPECT_EQ(at(v0u())[99], 0xAB);
    call(realloc_r, {kRecord, v0u(), 0});
    EXPECT_EQ(v0(), 0u) << "size 0 frees";

    // Freeing address 0 does nothing, and v0 keeps the marker because free_r has no result.
    ctx.setGpr32(nxr::kRegV0, 0x1234);
    call(free_r, {kRecord, 0});
    EXPECT_EQ(v0(), 0x1234u);
    // The arguments would be valid requests, so the zero comes from the missing runtime.
    for (GuestFunction stub : {malloc_r, calloc_r, memalign_r, realloc_r}) {
        setArgs({kRecord, 16, 16});
        stub(rdram, &ctx, nullptr);
        EXPECT_EQ(v0(), 0u);
    }
}

TEST_F(ReentrantStubs, AllocatorHooks) {
    ctx.r[nxr::kRegV0].u64[0] = 0x55;
    ctx.r[nxr::kRegV0].u64[1] = 0x66;
    // The lock hooks return nothing, so both halves of v0 must survive. The two stubs in the next
    // loop do return a value and must clear the whole register.
    for (GuestFunction hook : {__malloc_lock, __malloc_unlock}) {
        hook(rdram, &ctx, runtime.get());
        EXPECT_EQ(v0(), 0x55u);
        EXPECT_EQ(v0High(), 0x66u);
    }
    for (GuestFunction zero : {malloc_extend_top, malloc_trim_r}) {
        ctx.r[nxr::kRegV0].u64[1] = 0x66;
        zero(rdram, &ctx, runtime.get());
        EXPECT_EQ(v0(), 0u);
        EXPECT_EQ(v0High(), 0u);
    }
}

TEST_F(ReentrantStubs, MbtowcConvertsOneByte) {
    constexpr uint32_t kDest = 0x120000;
    constexpr uint32_t kSource = 0x121000;
    struct Case {
        uint8_t byte;
        uint32_t dest;
        uint32_t source;
        int32_t count;
        int32_t result;
        bool stored;
    };
    // The result and the store are independent. A NUL byte is stored but returns 0, and a null
    // destination returns 1 without a store. A count of 0 or less, or a null source, gives 0,
    // while a source that cannot be read gives -1.
    const Case cases[] = {
        {'A', kDest, kSource, 1, 1, true},   {0xE9, kDest, kSource, 4, 1, true}, // zero-extended
        {0, kDest, kSource, 1, 0, true},     {'A', kDest, kSource, 0, 0, false},
        {'A', kDest, kSource, -1, 0, false}, {'A', kDest, 0, 1, 0, false},
        {'A', 0, kSource, 1, 1, false},      {'A', kDest, 0x10000000, 1, -1, false},
    };
    for (const Case& c : cases) {
        // All ones mark the word as untouched.
        putWord(kDest, 0xFFFFFFFF);
        at(kSource)[0] = c.byte;
        call(mbtowc_r, {kRecord, c.dest, c.source, static_cast<uint32_t>(c.count)});
        EXPECT_EQ(v0s(), c.result) << int(c.byte) << " count " << c.count;
        uint32_t stored;
        std::memcpy(&stored, at(kDest), 4);
        // The full word is compared: 0xE9 has to become 0x000000E9, where sign extension would
        // give 0xFFFFFFE9.
        EXPECT_EQ(stored, c.stored ? c.byte : 0xFFFFFFFFu) << int(c.byte) << " count " << c.count;
    }
    // A word that would run past the end of RDRAM is not stored.
    at(kSource)[0] = 'B';
    // Two bytes are left for a four-byte word. The store is skipped, but the character still
    // counts as converted.
    call(mbtowc_r, {kRecord, nxr::kRdramSize - 2, kSource, 1});
    EXPECT_EQ(v0(), 1u);
}

TEST_F(ReentrantStubs, PrintfRFormatsFromA2AndDropsTheText) {
    putString(0x100000, "%d-%s");
    putString(0x100100, "xy");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // "12345-xy" has 8 characters. a0 holds the record and a1 the format, so 12345 is taken from
    // a2 and the string from a3.
    call(printf_r, {kRecord, 0x100000, 12345, 0x100100});
    EXPECT_EQ(v0(), 8u) << "first conversion from a2";
    putString(0x100000, "%3000d");
    call(printf_r, {kRecord, 0x100000, 1});
    EXPECT_EQ(v0(), 2048u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::testing::internal::CaptureStderr();
    call(printf_r, {kRecord, 0});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "printf_r error: Invalid format string address provided: 0x0\n");
    EXPECT_EQ(v0s(), -1);
}

TEST_F(ReentrantStubs, PlainReturnsContinueAtRa) {
    struct Case {
        GuestFunction stub;
        uint64_t v0;
    };
    // reta0 returns the low word of a0 sign-extended: 0x80000000 becomes 0xFFFFFFFF80000000, and
    // the 0x12345678 above it is dropped.
    const Case cases[] = {{ret0, 0}, {ret1, 1}, {reta0, 0xFFFFFFFF80000000ull}};
    for (const Case& c : cases) {
        ctx.r[nxr::kRegA0].u64[0] = 0x1234567880000000ull;
        ctx.r[nxr::kRegA0].u64[1] = 0x99;
        ctx.r[nxr::kRegV0].u64[1] = 0x77;
        ctx.setGpr32(nxr::kRegRa, 0x100200);
        ctx.pc = 0x100000;
        // Copied after the inputs are set and then given the expected changes. Comparing whole
        // contexts shows that v0 and pc are all the stub modifies, with pc taken from ra.
        nxr::R5900Context expected = ctx;
        expected.r[nxr::kRegV0].u64[0] = c.v0;
        expected.r[nxr::kRegV0].u64[1] = 0;
        expected.pc = 0x100200;
        c.stub(rdram, &ctx, runtime.get());
        EXPECT_EQ(std::memcmp(&expected, &ctx, sizeof ctx), 0) << c.v0;
    }
}

} // namespace
} // namespace ps2_stubs::test
