// The lane helpers behind the translated multimedia instructions, on values whose lanes are easy
// to tell apart.

#include "nxrRuntime/ee/TranslatedCodeHelpers.h"

#include <gtest/gtest.h>

namespace nxr {
namespace {

// Checks the 128-bit lane helpers by feeding them registers whose lanes hold distinct values, so a
// swapped or dropped lane shows up in the result. Two builders fill a register by words or by
// halfwords, lane 0 first, and a third helper compares all four words. Most cases are pure calls
// on registers; the multiply, divide and move cases also pass state through the HI/LO fields of
// one context, so their order matters.
Reg128 words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    Reg128 r;
    r.u32[0] = w0, r.u32[1] = w1, r.u32[2] = w2, r.u32[3] = w3;
    return r;
}
// Lanes beyond the list stay zero, so a short list is fine; more than eight values would write
// past the register.
Reg128 halves(std::initializer_list<uint16_t> h) {
    Reg128 r{};
    int i = 0;
    for (uint16_t v : h)
        r.u16[i++] = v;
    return r;
}
void expectWords(const Reg128& r, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    EXPECT_EQ(r.u32[0], w0);
    EXPECT_EQ(r.u32[1], w1);
    EXPECT_EQ(r.u32[2], w2);
    EXPECT_EQ(r.u32[3], w3);
}

TEST(MmiHelpers, InterleavesPacksAndPermutations) {
    const Reg128 rs = words(0xA0, 0xA1, 0xA2, 0xA3), rt = words(0xB0, 0xB1, 0xB2, 0xB3);
    expectWords(mmi::interleave<uint32_t>(rs, rt, false), 0xB0, 0xA0, 0xB1, 0xA1); // PEXTLW
    expectWords(mmi::interleave<uint32_t>(rs, rt, true), 0xB2, 0xA2, 0xB3, 0xA3);  // PEXTUW
    expectWords(mmi::packEven<uint32_t>(rs, rt), 0xB0, 0xB2, 0xA0, 0xA2);          // PPACW
    // Each pair of arguments is given high word first, so 1 lands in word 1 and 2 in word 0.
    expectWords(packWords128(1, 2, 3, 4), 2, 1, 4, 3);
    expectWords(mmi::permute<uint32_t>(rt, {0, 2, 1, 3}), 0xB0, 0xB2, 0xB1, 0xB3); // PEXCW
    expectWords(mmi::permute<uint32_t>(rt, {1, 2, 0, 3}), 0xB1, 0xB2, 0xB0, 0xB3); // PROT3W
    const Reg128 hs = halves({0, 1, 2, 3, 4, 5, 6, 7}), ht = halves({10, 11, 12, 13, 14, 15, 16, 17});
    // The low four halfwords of ht fill the even lanes and the high four of hs the odd ones.
    const Reg128 pinth = mmi::interleaveHalfwords(hs, ht, false);
    const uint16_t expected[8] = {10, 4, 11, 5, 12, 6, 13, 7};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(pinth.u16[i], expected[i]) << i;
}

TEST(MmiHelpers, SaturationAndComparisons) {
    // As signed halfwords, 0x7FF0 + 0x20 passes the maximum and 0x8000 + 0xFFFF is -32768 - 1, so
    // lanes 0 and 1 clamp at opposite ends.
    const Reg128 a = halves({0x7FF0, 0x8000, 5, 0}), b = halves({0x20, 0xFFFF, 7, 0});
    const Reg128 sum = mmi::addSaturate<int16_t>(a, b); // PADDSH
    EXPECT_EQ(sum.u16[0], 0x7FFF);
    EXPECT_EQ(sum.u16[1], 0x8000);
    EXPECT_EQ(sum.u16[2], 12);
    EXPECT_EQ(mmi::subSaturate<uint16_t>(a, b).u16[2], 0); // PSUBUH floors at zero
    expectWords(mmi::absolute<int32_t>(words(0x80000000u, 0xFFFFFFFFu, 3, 0)), 0x7FFFFFFF, 1, 3, 0);
    // The comparison is signed: 0xFFFFFFFF is -1, hence not greater than 0, and equal words give
    // 0.
    expectWords(mmi::compareGreater<int32_t>(words(1, 0xFFFFFFFF, 5, 5), words(0, 0, 5, 4)), ~0u, 0, 0, ~0u);
    expectWords(addWordsUnsignedSaturate128(words(0xFFFFFFF0u, 1, 0, 0), words(0x20, 2, 0, 0)), 0xFFFFFFFF, 3,
                0, 0);
}

TEST(MmiHelpers, ShiftsAndTheFunnelShift) {
    const Reg128 v = words(0x80000001u, 0x12345678u, 0xF0000000u, 0x9u);
    // PSRAVW: the even words shifted, each sign-extended into its doubleword.
    const Reg128 s = mmi::shiftWordsVariable(v, words(4, 0, 28, 0), mmi::VariableShift::RightArithmetic);
    EXPECT_EQ(s.u64[0], 0xFFFFFFFFF8000000ull);
    EXPECT_EQ(s.u64[1], 0xFFFFFFFFFFFFFFFFull);
    // QFSRV by 24 bits: bytes 3.. of rt then the low bytes of rs.
    const Reg128 f = mmi::funnelShiftRight(words(0xAABBCCDD, 0, 0, 0),
                                           words(0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C), 24);
    expectWords(f, 0x06050403, 0x0A090807, 0x0E0D0C0B, 0xBBCCDD0F);
    // The sign bit itself is not counted: all ones gives 31, and 1, with 31 leading zeros, gives
    // 30.
    EXPECT_EQ(mmi::leadingSignBits(0xFFFFFFFF00000001ull), (uint64_t{31} << 32) | 30);
}

TEST(MmiHelpers, HiLoMultiplyDivideAndMoves) {
    R5900Context c;
    const Reg128 p = mmi::multiplyWords(c, words(0x80000000u, 0, 3, 0), words(2, 0, 0xFFFFFFFFu, 0),
                                        mmi::WordMultiply::Multiply);
    EXPECT_EQ(p.u64[0], 0xFFFFFFFF00000000ull); // -2^31 * 2
    EXPECT_EQ(p.u64[1], static_cast<uint64_t>(-3));
    EXPECT_EQ(c.lo, 0u);
    EXPECT_EQ(c.hi, ~uint64_t{0});
    EXPECT_EQ(c.lo1, static_cast<uint64_t>(-3));
    // Dividing by zero yields a quotient of all ones and leaves the dividend as remainder; the
    // overflowing quotient wraps to INT_MIN, sign-extended to 64 bits.
    mmi::divideWords(c, words(7, 0, 0x80000000u, 0), words(0, 0, 0xFFFFFFFFu, 0), false);
    EXPECT_EQ(c.lo, ~uint64_t{0}); // 7 / 0
    EXPECT_EQ(c.hi, 7u);
    EXPECT_EQ(c.lo1, 0xFFFFFFFF80000000ull); // INT_MIN / -1
    EXPECT_EQ(c.hi1, 0u);
    c.lo = 0x0000000100007FFFull, c.hi = 0xFFFFFFFFFFFF8000ull, c.lo1 = 5, c.hi1 = 6;
    const Reg128 sh = mmi::moveFromHiLo(c, 4); // PMFHL.SH: each word saturated to a halfword
    const uint16_t expected[8] = {0x7FFF, 1, 0x8000, 0xFFFF, 5, 0, 6, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(sh.u16[i], expected[i]) << i;
    expectWords(mmi::moveFromHiLo(c, 0), 0x7FFF, 0xFFFF8000u, 5, 6); // PMFHL.LW
    // Five-bit channels move up by three bits (31 becomes 0xF8) and the top bit goes to bit 31;
    // packing drops those three zero bits, so the round trip is exact.
    const Reg128 e = mmi::expand5551(words(0x8000 | (31 << 10) | (1 << 5) | 2, 0, 0, 0));
    EXPECT_EQ(e.u32[0], 0x80000000u | (0xF8u << 16) | (0x08u << 8) | 0x10u);
    EXPECT_EQ(mmi::pack5551(e).u32[0], 0x8000u | (31u << 10) | (1u << 5) | 2u);
}

} // namespace
} // namespace nxr
