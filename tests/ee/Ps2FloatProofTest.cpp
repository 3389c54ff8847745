// The range a loop nest's guard proves its float inputs in: the tests of a value and of a window of
// RDRAM, and that products and accumulations of such values are the console's with no test at all.

#include "nxrRuntime/ee/Ps2Float.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/ee/Ps2FloatPatterns.h"

namespace nxr {
namespace {

using test::bits;
using test::pat;

constexpr uint32_t kLowest = 0x26000000u;  // 2^-51
constexpr uint32_t kHighest = 0x4FFFFFFFu; // 2^33 less one place

TEST(Ps2FloatProof, RangeHoldsZerosAndMagnitudesFrom2pm51Below2p33) {
    struct Case {
        uint32_t pattern;
        bool inside;
    };
    const Case cases[] = {
        {0x00000000u, true},  {0x80000000u, true},  {0x00000001u, false}, {0x80400000u, false},
        {0x25FFFFFFu, false}, {kLowest, true},      {0xA6000000u, true},  {0x3F800000u, true},
        {kHighest, true},     {0xCFFFFFFFu, true},  {0x50000000u, false}, {0xD0000000u, false},
        {0x7F800000u, false}, {0x7FFFFFFFu, false}, {0xFFFFFFFFu, false}, {0x00800000u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pattern);
        EXPECT_EQ(ps2FloatInProvenRange(pat(c.pattern)), c.inside);
        const __m128i lanes = ps2FloatProvenLanes(_mm_setr_epi32(0, static_cast<int>(c.pattern), 0, 0));
        EXPECT_EQ(_mm_movemask_epi8(lanes), c.inside ? 0xFFFF : 0xFF0F);
    }
    // Every exponent, either sign, the ends of each mantissa.
    for (uint32_t e = 0; e < 256; ++e) {
        for (const uint32_t rest : {0u, 1u, 0x7FFFFFu, 0x80000000u, 0x807FFFFFu}) {
            const uint32_t pattern = e << 23 | rest;
            ASSERT_EQ(ps2FloatInProvenRange(pat(pattern)), (e >= 76 && e <= 159) || (pattern << 1) == 0)
                << std::hex << pattern;
        }
    }
}

// A window of any length, its words four at a time and the last ones again: one word out of the
// range anywhere in it fails it; a misaligned or oversized window is never proven.
TEST(Ps2FloatProof, WindowScanFindsAnyWordOutside) {
    std::vector<uint8_t> rdram(4096);
    auto put = [&](int64_t at, uint32_t word) { std::memcpy(rdram.data() + at, &word, 4); };
    constexpr int64_t kFrom = 256;
    for (int64_t words = 0; words <= 24; ++words) {
        SCOPED_TRACE(words);
        for (int64_t i = 0; i < words; ++i)
            put(kFrom + 4 * i, i % 3 == 0 ? 0u : kLowest + static_cast<uint32_t>(i));
        // Out-of-range words just outside the window do not count.
        put(kFrom - 4, 0x7F800000u);
        put(kFrom + 4 * words, 0x00000001u);
        EXPECT_TRUE(ps2FloatWordsInProvenRange(rdram.data(), kFrom, kFrom + 4 * words));
        for (int64_t bad = 0; bad < words; ++bad) {
            for (const uint32_t outside : {0x00000001u, 0x50000000u, 0xFF800000u}) {
                uint32_t kept;
                std::memcpy(&kept, rdram.data() + kFrom + 4 * bad, 4);
                put(kFrom + 4 * bad, outside);
                EXPECT_FALSE(ps2FloatWordsInProvenRange(rdram.data(), kFrom, kFrom + 4 * words)) << bad;
                put(kFrom + 4 * bad, kept);
            }
        }
    }
    std::fill(rdram.begin(), rdram.end(), 0);
    EXPECT_FALSE(ps2FloatWordsInProvenRange(rdram.data(), kFrom + 2, kFrom + 18));
    EXPECT_TRUE(ps2FloatWordsInProvenRange(rdram.data(), 0, kPs2ProvenScanBytes));
    EXPECT_FALSE(ps2FloatWordsInProvenRange(rdram.data(), 0, kPs2ProvenScanBytes + 4));
}

// Inputs in the range, their products and sums that add an input or a product to one accumulator:
// the host operations give what the full helpers give, and never an edge result but an exact zero.
TEST(Ps2FloatProof, AccumulationsOfProvenValuesAreTheHostOperations) {
    uint64_t state = 0xF10A7u;
    auto random = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 32);
    };
    // Exponents at both ends of the range and between, mantissas few-bit (exact sums, cancellations)
    // or any, zeros.
    auto input = [&] {
        static constexpr uint32_t kExponents[] = {76, 76, 77, 90, 127, 140, 158, 159, 159};
        const uint32_t r = random();
        if (r % 11 == 0)
            return pat((r & 0x80000000u));
        const uint32_t e = kExponents[(r >> 4) % 9];
        const uint32_t mantissa = (r >> 8) % 3 == 0 ? (random() & 0x7FF000u) : (random() & 0x7FFFFFu);
        return pat((r & 0x80000000u) | e << 23 | mantissa);
    };
    auto ordinaryOrZero = [](float x) { return isOrdinaryFloat(x) || (bits(x) & kPs2FloatMagnitude) == 0; };
    auto check = [&](float host, float console) {
        EXPECT_EQ(bits(host), bits(console));
        EXPECT_TRUE(ordinaryOrZero(host)) << std::hex << bits(host);
    };
    for (int sequence = 0; sequence < 3000; ++sequence) {
        float host = (sequence & 1) ? input() : 0.0f;
        float console = host;
        for (int term = 0; term < 64; ++term) {
            const float x = input(), y = input();
            const uint32_t shape = random() % 4;
            const float hostTerm = shape == 0 ? x : x * y;
            const float consoleTerm = shape == 0 ? x : ps2FloatMul(x, y);
            check(hostTerm, consoleTerm);
            switch (random() % 3) {
                case 0:
                    host = host + hostTerm, console = ps2FloatAdd(console, consoleTerm);
                    break;
                case 1:
                    host = host - hostTerm, console = ps2FloatSub(console, consoleTerm);
                    break;
                default:
                    host = hostTerm - host, console = ps2FloatSub(consoleTerm, console);
                    break;
            }
            check(host, console);
            if (::testing::Test::HasFailure())
                return;
        }
    }
    // At the lowest end a product minus its nearest neighbour leaves 2^-125, still a normal.
    const float a = pat(kLowest | 1u), lowest = pat(kLowest);
    check(a * lowest - lowest * lowest, ps2FloatSub(ps2FloatMul(a, lowest), ps2FloatMul(lowest, lowest)));
    EXPECT_EQ(bits(a * lowest - lowest * lowest), 0x01000000u);
    // Exact cancellation to zero, either sign of the product.
    for (const float s : {1.0f, -1.0f}) {
        const float p = s * pat(kHighest) * pat(kHighest);
        check(p - p, ps2FloatSub(p, p));
        check(p + (-p), ps2FloatAdd(p, -p));
    }
    // Many of the largest products, all of one sign: far below the top of the range.
    float host = 0.0f, console = 0.0f;
    const float big = pat(kHighest);
    for (int term = 0; term < (1 << 16); ++term) {
        host = host + big * big;
        console = ps2FloatAdd(console, ps2FloatMul(big, big));
    }
    check(host, console);
}

} // namespace
} // namespace nxr
