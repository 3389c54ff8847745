/*
 * Runs the heap, floating-point and integer stubs as a guest would: arguments go into registers,
 * the stub is called, and the result is read from v0 or f0. Results are compared with the host's
 * math library or with exact register patterns, because the guest sees the upper register bits
 * too. Heap tests pass a block from one call to the next, so the order of their calls matters.
 * Range reduction is also tested directly, without a guest context.
 */
#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/GuestMath.h"
#include "tests/stubs/StubTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace ps2_stubs::test {
namespace {

using HeapStubs = StubTest;
using MathStubs = StubTest;
using IntegerStubs = StubTest;

TEST_F(HeapStubs, AllocatesFromTheGuestHeap) {
    call(malloc, {100});
    const uint32_t block = v0u();
    ASSERT_NE(block, 0u);
    EXPECT_EQ(block % 16, 0u);
    EXPECT_EQ(v0High(), 0u);

    // Each pair is a requested alignment and the one to expect. 64 is honoured; 24 is no power of
    // two and 8 is below the heap's 16, so both are held to 16.
    for (auto [alignment, expected] : {std::pair{64u, 64u}, {24u, 16u}, {8u, 16u}}) {
        call(memalign, {alignment, 100});
        ASSERT_NE(v0u(), 0u);
        EXPECT_EQ(v0u() % expected, 0u) << alignment;
    }

    // Byte 99 is the last one of the original block, so finding 0xCC there after growing to 4000
    // shows that the old contents were carried over to their end.
    std::memset(at(block), 0xCC, 100);
    call(realloc, {block, 4000});
    const uint32_t grown = v0u();
    ASSERT_NE(grown, 0u);
    EXPECT_EQ(at(grown)[99], 0xCC) << "contents kept";

    // Releasing a block that holds 0xCC first gives calloc a chance to reuse dirty memory, which
    // makes the zero check below meaningful.
    call(free, {grown});
    call(calloc, {10, 10});
    ASSERT_NE(v0u(), 0u);
    for (uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(at(v0u())[i], 0);
    }
}

TEST_F(HeapStubs, RefusesEmptyRequestsAndMissingRuntime) {
    call(malloc, {0});
    EXPECT_EQ(v0(), 0u);
    call(calloc, {0, 16});
    EXPECT_EQ(v0(), 0u);
    call(calloc, {16, 0});
    EXPECT_EQ(v0(), 0u);

    // A marker in v0 shows whether a stub writes the register. free has no result and must leave
    // it, while the allocators below must replace it with 0.
    ctx.setGpr32(nxr::kRegV0, 0x1234);
    call(free, {0});
    EXPECT_EQ(v0(), 0x1234u) << "free leaves v0 alone";

    for (GuestFunction stub : {malloc, calloc, memalign, realloc}) {
        ctx.setGpr32(nxr::kRegV0, 0x1234);
        setArgs({16, 16});
        stub(rdram, &ctx, nullptr);
        EXPECT_EQ(v0(), 0u);
    }
    // With no runtime there is no heap to release into; the call just has to return.
    free(rdram, &ctx, nullptr);
}

TEST_F(MathStubs, FunctionsOfF12AndF14) {
    struct Case {
        GuestFunction stub;
        float x;
        float y;
        double expected;
    };
    const Case cases[] = {
        {sin, 0.5f, 0, std::sin(0.5)},   {cos, 0.5f, 0, std::cos(0.5)},
        {tan, 0.5f, 0, std::tan(0.5)},   {atan2, 1.0f, -1.0f, std::atan2(1.0, -1.0)},
        {exp, 1.5f, 0, std::exp(1.5)},   {log, 10.0f, 0, std::log(10.0)},
        {log10, 1000.0f, 0, 3.0},        {pow, 2.0f, 0.5f, std::sqrt(2.0)},
        {sqrt, 2.0f, 0, std::sqrt(2.0)}, {floor, -0.5f, 0, -1.0},
        {ceil, 1.25f, 0, 2.0},           {fabs, -3.5f, 0, 3.5},
    };
    for (const Case& c : cases) {
        setF(12, c.x);
        setF(14, c.y);
        c.stub(rdram, &ctx, runtime.get());
        // Single-precision results carry about seven digits, so the tolerance is absolute up to 1
        // and relative above it: for log10(1000) = 3 it is 6e-7.
        EXPECT_NEAR(f0(), c.expected, 2e-7 * std::max(1.0, std::fabs(c.expected))) << c.x;
    }
}

TEST_F(MathStubs, SignsOfZeroAndNaN) {
    setF(12, -0.5f);
    ceil(rdram, &ctx, nullptr);
    // ceil(-0.5) is negative zero. It compares equal to 0.0f, so the sign bit needs its own check.
    EXPECT_TRUE(f0() == 0.0f && std::signbit(f0()));
    setF(12, -0.0f);
    fabs(rdram, &ctx, nullptr);
    // The raw register is compared because -0.0f == 0.0f would hide a sign that was left in place.
    EXPECT_EQ(ctx.f[0], 0u);
    setF(12, -1.0f);
    sqrt(rdram, &ctx, nullptr);
    EXPECT_TRUE(std::isnan(f0()));
}

TEST_F(MathStubs, AtanOfZeroReadsA0AndAnswersInBothPlaces) {
    setF(12, 0.0f);
    // 0x3F800000 is the bit pattern of 1.0f. With f12 zero the argument comes from a0, and atan(1)
    // = pi/4 is returned as a float in f0 and as its bits, 0x3F490FDB, in v0.
    call(atan, {0x3F800000});
    EXPECT_FLOAT_EQ(f0(), 0.7853982f);
    EXPECT_EQ(v0u(), 0x3F490FDBu);
    EXPECT_EQ(v0High(), 0u);
    // A nonzero f12 wins: had a0 = 0 been used, the result would be 0.
    setF(12, 1.0f);
    call(atan, {0});
    EXPECT_EQ(v0u(), 0x3F490FDBu);
}

TEST_F(MathStubs, KernelFunctionsAddTheTail) {
    setF(12, 0.25f);
    setF(13, 0.25f);
    // f12 + f13 = 0.5 here although a0 is 0. The cosine has no switch for the tail; the sine does.
    call(__kernel_cosf, {0});
    EXPECT_FLOAT_EQ(f0(), std::cos(0.5f));
    call(__kernel_sinf, {0});
    EXPECT_FLOAT_EQ(f0(), std::sin(0.25f)) << "a0 = 0: the tail is ignored";
    call(__kernel_sinf, {1});
    EXPECT_FLOAT_EQ(f0(), std::sin(0.5f));
}

TEST_F(MathStubs, RangeReductionStoresTheRecord) {
    const uint32_t record = 0x100000;
    // The second word starts as all ones so that the zero found later must have been stored by the
    // stub.
    putWord(record + 4, 0xFFFFFFFF);
    setF(12, 3.0f);
    call(__ieee754_rem_pio2f, {0x80000000 | record});
    // 3.0 / (pi/2) is about 1.91, which rounds to quadrant 2, and 3.0 - 2 * (pi/2) leaves
    // -0.14159. The record address carries kseg0 bits, which the store has to strip.
    EXPECT_EQ(v0s(), 2);
    float y;
    std::memcpy(&y, at(record), 4);
    EXPECT_FLOAT_EQ(y, -0.14159274f);
    uint32_t tail;
    std::memcpy(&tail, at(record + 4), 4);
    EXPECT_EQ(tail, 0u);

    setF(12, 1.0f);
    call(__ieee754_rem_pio2f, {nxr::kRdramSize - 2}); // record does not fit: not stored, no overrun
    EXPECT_EQ(v0s(), 1);
}

TEST(RangeReduction, HugeAndNonFiniteArguments) {
    for (float x : {INFINITY, -INFINITY, NAN}) {
        const ReducedAngle r = reduceAngle(x);
        EXPECT_EQ(r.n, 0);
        // There is no angle to reduce, so the remainder is NaN and the quadrant a harmless 0.
        EXPECT_TRUE(std::isnan(r.y));
    }
    // Far beyond 32-bit quadrant counts: no overflow, a finite remainder.
    for (float x : {1e10f, -1e10f, 1e30f, FLT_MAX, -FLT_MAX}) {
        const ReducedAngle r = reduceAngle(x);
        EXPECT_TRUE(std::isfinite(r.y)) << x;
    }
    // Where single precision still resolves the quadrant, n and y rebuild x.
    const ReducedAngle r = reduceAngle(1000.0f);
    // 1000 / (pi/2) is about 636.62 and rounds to the nearest quadrant, 637, so y is negative,
    // about -0.597.
    EXPECT_EQ(r.n, 637);
    EXPECT_NEAR(r.n * 1.5707963267948966 + r.y, 1000.0, 1e-3);
    EXPECT_EQ(reduceAngle(-3.0f).n, -2);
}

TEST_F(IntegerStubs, AbsAndDivision) {
    call(abs, {static_cast<uint32_t>(-5)});
    EXPECT_EQ(v0(), 5u);
    // +2^31 does not fit in 32 bits, so the result saturates at the largest positive int instead
    // of staying negative.
    call(abs, {0x80000000});
    EXPECT_EQ(v0(), 0x7FFFFFFFu);

    struct Case {
        int64_t a;
        int64_t b;
        uint64_t v0;
        uint64_t v1;
    };
    // v0 takes the 64-bit quotient and v1 its upper 32 bits, zero-extended. 7 / -2 truncates to
    // -3, so v1 is 0xFFFFFFFF. Division by zero gives 0, and INT64_MIN / -1 wraps to INT64_MIN;
    // both would trap or be undefined as a plain host division.
    const Case cases[] = {
        {7, -2, 0xFFFFFFFFFFFFFFFDull, 0xFFFFFFFFull},
        {123, 0, 0, 0},
        {INT64_MIN, -1, 0x8000000000000000ull, 0x80000000ull},
        {0x100000000ll * 10, 5, 0x200000000ull, 2},
    };
    for (const Case& c : cases) {
        ctx.setGpr64(nxr::kRegA0, static_cast<uint64_t>(c.a));
        ctx.setGpr64(nxr::kRegA1, static_cast<uint64_t>(c.b));
        __divdi3(rdram, &ctx, runtime.get());
        EXPECT_EQ(ctx.r[nxr::kRegV0].u64[0], c.v0) << c.a << "/" << c.b;
        EXPECT_EQ(ctx.r[nxr::kRegV1].u64[0], c.v1);
        EXPECT_EQ(ctx.r[nxr::kRegV0].u64[1] | ctx.r[nxr::kRegV1].u64[1], 0u);
    }
}

TEST_F(IntegerStubs, RandomNumbersAreFifteenBitsAndSeeded) {
    call(srand, {42});
    EXPECT_EQ(v0(), 0u);
    uint32_t first[8];
    for (uint32_t& v : first) {
        call(rand, {});
        v = v0u();
        EXPECT_LE(v, 0x7FFFu);
    }
    // Seeding again with the same value must restart the sequence, so the eight numbers repeat in
    // order.
    call(srand, {42});
    for (uint32_t v : first) {
        call(rand, {});
        EXPECT_EQ(v0u(), v);
    }
}

} // namespace
} // namespace ps2_stubs::test
