/*
 * Runs the memory and string stubs against strings and fill patterns placed in guest memory, then
 * inspects the bytes, the v0 register and the error lines. The common rule is that an operation
 * ends with the memory its address lies in: it never runs on into another memory or wraps to the
 * start of RDRAM. Addresses given back to the guest keep the segment bits the guest passed.
 * Neighbouring bytes are filled with markers so that one byte too many is noticed.
 */
#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "tests/stubs/StubTestSupport.h"

#include <gtest/gtest.h>

namespace ps2_stubs::test {
namespace {

using MemoryStubs = StubTest;
using StringStubs = StubTest;

// One past the last RDRAM byte, so kEnd - n leaves exactly n bytes.
constexpr uint32_t kEnd = nxr::kRdramSize;

TEST_F(MemoryStubs, BlockOperationsStopAtTheEndOfTheirMemory) {
    rdram[0] = 0x77;
    // 0x20 bytes are asked for but 0x10 fit. Of the fill value 0x1AB just the low byte, 0xAB, is
    // used.
    call(memset, {kEnd - 0x10, 0x1AB, 0x20});
    for (uint32_t i = kEnd - 0x10; i < kEnd; ++i) {
        ASSERT_EQ(rdram[i], 0xAB);
    }
    EXPECT_EQ(rdram[0], 0x77) << "no wrap into low RDRAM";

    std::memset(scratchpad + 0x3FF8, 0x5A, 8);
    std::memset(at(0x100000), 0xEE, 16);
    call(memcpy, {0x100000, 0x70003FF8, 16});
    EXPECT_EQ(at(0x100000)[7], 0x5A);
    EXPECT_EQ(at(0x100000)[8], 0xEE) << "the scratchpad ends after 8 bytes; the rest is not copied";
    EXPECT_EQ(v0(), 0x100000u);

    // Four bytes remain here, and the last of them still holds 0x5A from above, so a zero proves
    // the clear reached the end.
    call(memclr, {0x70003FFC, 100});
    EXPECT_EQ(scratchpad[0x3FFF], 0);
}

TEST_F(MemoryStubs, FirstArgumentIsReturnedWhole) {
    // The upper half of a0 is outside the 32-bit argument, yet it has to come back in v0: the stub
    // returns the full 128-bit register.
    ctx.r[nxr::kRegA0].u64[1] = 0x1122334455667788ull;
    call(memset, {0x80100000, 0, 4});
    // 32-bit values are sign-extended in the register, hence the leading ones for a kseg0 address.
    EXPECT_EQ(v0(), 0xFFFFFFFF80100000ull);
    EXPECT_EQ(v0High(), 0x1122334455667788ull);
}

TEST_F(MemoryStubs, OverlappingCopiesMoveCorrectly) {
    for (GuestFunction stub : {memcpy, memmove}) {
        putString(0x100000, "abcdef");
        // Moving up by one overwrites source bytes before they are read if done front to back,
        // which would smear the first letter into "aaaaaa". The call with source and destination
        // exchanged has the same problem in the other direction. memcpy has to cope as well,
        // although C does not promise it.
        call(stub, {0x100001, 0x100000, 5});
        EXPECT_EQ(stringAt(0x100000), "aabcde");
        putString(0x100000, "abcdef");
        call(stub, {0x100000, 0x100001, 5});
        EXPECT_EQ(stringAt(0x100000), "bcdeff");
    }
    // A source that runs out of its memory moves only the bytes it has.
    std::memset(at(kEnd - 4), 'q', 4);
    std::memset(at(0x200000), '-', 8);
    call(memmove, {0x200000, kEnd - 4, 8});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(at(0x200000)), 8), "qqqq----");
}

TEST_F(MemoryStubs, HugeSizesAreClampedAndReported) {
    ::testing::internal::CaptureStderr();
    call(memcpy, {0x100000, 0x40000000, 0x3000000}); // unmapped source: clamps, then copies nothing
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[memcpy] size clamp from 0x3000000 to 0x2000000\n");
    // The captured call and these fifteen make sixteen, so the next one is the seventeenth. Stderr
    // is not captured meanwhile.
    for (int i = 0; i < 15; ++i) {
        call(memcpy, {0x100000, 0x40000000, 0x3000000});
    }
    ::testing::internal::CaptureStderr();
    call(memcpy, {0x100000, 0x40000000, 0x3000000});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the 17th clamp is silent";
    // A size equal to the limit passes unchanged; just larger ones are clamped.
    EXPECT_EQ(clampMemopSize(0x2000000, nullptr), 0x2000000u);
}

TEST_F(MemoryStubs, ComparesAndSearches) {
    putString(0x100000, "hello");
    putString(0x100100, "hello");
    call(memcmp, {0x100000, 0x80100100, 6});
    EXPECT_EQ(v0s(), 0);
    // Bytes compare as unsigned: 0x80 is greater than 0x7F, whereas as signed char it would be
    // -128 and the answer would flip.
    at(0x100000)[2] = 0x80;
    at(0x100100)[2] = 0x7F;
    call(memcmp, {0x100000, 0x100100, 6});
    EXPECT_EQ(v0s(), 1);
    // An unusable side counts as the smaller one, so the sign depends on which argument is
    // unmapped. strcmp answers with the opposite signs, as UnusablePointersAreReported shows.
    call(memcmp, {0x40000000, 0x100100, 6});
    EXPECT_EQ(v0s(), -1);
    call(memcmp, {0x100100, 0x40000000, 6});
    EXPECT_EQ(v0s(), 1);

    // The comparison above changed byte 2, so the string is written again.
    putString(0x100000, "hello");
    call(memchr, {0x80100000, 'o', 10});
    EXPECT_EQ(v0u(), 0x80100004u) << "the guest's own address, segment bits kept";
    call(memchr, {0x80100000, 'z' | 0x100, 3});
    EXPECT_EQ(v0u(), 0u);
    call(memchr, {kEnd - 2, 'z', 100}); // runs off RDRAM without a match
    EXPECT_EQ(v0u(), 0u);
}

TEST_F(StringStubs, LengthsAndScansEndWithTheirMemory) {
    putString(0x100000, "hello");
    call(strlen, {0x80100000});
    EXPECT_EQ(v0u(), 5u);
    // A string without a NUL before the end of RDRAM ends there.
    std::memset(at(kEnd - 16), 'A', 16);
    // A scan that wrapped around would count this letter too and return more than 16.
    rdram[0] = 'B';
    call(strlen, {kEnd - 16});
    EXPECT_EQ(v0u(), 16u);
    std::memset(scratchpad + 0x3FF0, 'C', 16);
    call(strlen, {0x70003FF0});
    EXPECT_EQ(v0u(), 16u);

    ::testing::internal::CaptureStderr();
    // A hardware register address has no host pointer to scan, so the length is 0 and the address
    // is reported.
    call(strlen, {0x10003000});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "strlen error: Invalid address provided: 0x10003000\n");
    EXPECT_EQ(v0u(), 0u);
}

TEST_F(StringStubs, SearchesAnswerTheGuestsAddresses) {
    putString(0x100000, "hello world");
    call(strchr, {0x80100000, 'o'});
    EXPECT_EQ(v0u(), 0x80100004u);
    // "hello world" has an 'o' at offsets 4 and 7; the search from the end must answer with the
    // second.
    call(strrchr, {0x80100000, 'o'});
    EXPECT_EQ(v0u(), 0x80100007u);
    call(strchr, {0x100000, 0});
    EXPECT_EQ(v0u(), 0x10000Bu) << "0 finds the terminator";
    call(strchr, {0x100000, 'z'});
    EXPECT_EQ(v0u(), 0u);
    putString(0x70000010, "xyz");
    call(strchr, {0x70000010, 'z'});
    EXPECT_EQ(v0u(), 0x70000012u) << "a match in the scratchpad is found";

    putString(0x100100, "wor");
    // "wor" starts at offset 6. The result is built on the haystack's 0xA0100000, not on the
    // needle's segment.
    call(strstr, {0xA0100000, 0x100100});
    EXPECT_EQ(v0u(), 0xA0100006u);
    putString(0x100100, "");
    // An empty needle matches at once, at the start of the haystack.
    call(strstr, {0x100000, 0x100100});
    EXPECT_EQ(v0u(), 0x100000u);
    putString(0x100100, "xx");
    call(strstr, {0x100000, 0x100100});
    EXPECT_EQ(v0u(), 0u);

    // No NUL before the end of RDRAM: the terminator is not there to find.
    std::memset(at(kEnd - 4), 'A', 4);
    call(strchr, {kEnd - 4, 0});
    EXPECT_EQ(v0u(), 0u);
}

TEST_F(StringStubs, CopiesStayInsideTheDestinationsMemory) {
    putString(0x100000, "source");
    call(strcpy, {0x200000, 0x100000});
    EXPECT_EQ(stringAt(0x200000), "source");
    EXPECT_EQ(v0u(), 0x200000u);

    // Destination near the end of the scratchpad: only what fits is written (ASan guards the rest).
    call(strcpy, {0x70003FFC, 0x100000});
    // No room is left for a NUL, so exactly four bytes are compared instead of reading a string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FFC), 4), "sour");

    std::memset(at(0x200000), 'x', 16);
    // Six letters are followed by zeros up to the count of 10: offsets 6 to 9 are cleared and
    // offset 10 keeps its 'x'.
    call(strncpy, {0x200000, 0x100000, 10});
    EXPECT_EQ(stringAt(0x200000), "source");
    EXPECT_EQ(at(0x200000)[9], 0);
    EXPECT_EQ(at(0x200000)[10], 'x');
    // Two bytes fit, 's' and 'o'; the padding is dropped along with the other letters.
    call(strncpy, {0x70003FFE, 0x100000, 10});
    EXPECT_EQ(scratchpad[0x3FFF], 'o');

    putString(0x200000, "ab");
    call(strcat, {0x200000, 0x100000});
    EXPECT_EQ(stringAt(0x200000), "absource");
    // Three characters are appended to the result of the strcat before it, followed by a NUL.
    call(strncat, {0x200000, 0x100000, 3});
    EXPECT_EQ(stringAt(0x200000), "absourcesou");

    // A source that reaches the end of RDRAM without a NUL is copied up to there and terminated.
    std::memset(at(kEnd - 3), 'z', 3);
    call(strcpy, {0x200000, kEnd - 3});
    EXPECT_EQ(stringAt(0x200000), "zzz");
}

TEST_F(StringStubs, UnusablePointersAreReported) {
    // On failure the destination register is returned whole as well, upper half included.
    ctx.r[nxr::kRegA0].u64[1] = 5;
    ::testing::internal::CaptureStderr();
    call(strcpy, {0x10000000, 0x100000});
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "strcpy error: Invalid address provided. Dest: 0x10000000 (host ptr valid: 0), Src: 0x100000 (host "
        "ptr valid: 1)\n");
    EXPECT_EQ(v0(), 0x10000000u);
    EXPECT_EQ(v0High(), 5u);

    ::testing::internal::CaptureStderr();
    call(strcmp, {0x40000000, 0x100000});
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "strcmp error: Invalid address provided. Str1: 0x40000000 (host ptr valid: 0), Str2: 0x100000 (host "
        "ptr valid: 1)\n");
    // An unusable first string counts as the greater one here, and an unusable second string gives
    // -1 below.
    EXPECT_EQ(v0s(), 1);
    ::testing::internal::CaptureStderr();
    call(strncmp, {0x100000, 0x40000000, 3});
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(v0s(), -1);

    ::testing::internal::CaptureStderr();
    call(strstr, {0x100000, 0xC0000000});
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "strstr error: Invalid address provided. Haystack: 0x100000 (host ptr valid: 1), Needle: 0xc0000000 "
        "(host ptr valid: 0)\n");
    EXPECT_EQ(v0u(), 0u);
}

TEST_F(StringStubs, Comparisons) {
    struct Case {
        const char* a;
        const char* b;
        GuestFunction stub;
        // Passed as a third argument in each case. strncmp alone depends on it: "abcX" and "abcY"
        // are equal for 3 characters and differ at the 4th. The other functions get 0, which must
        // not cut their comparison short.
        uint32_t n;
        int sign;
    };
    const Case cases[] = {
        {"abc", "abc", strcmp, 0, 0},     {"abc", "abd", strcmp, 0, -1},
        {"b", "abc", strcmp, 0, 1},       {"ab", "abc", strcmp, 0, -1},
        {"\x80", "\x7F", strcmp, 0, 1},   {"abcX", "abcY", strncmp, 3, 0},
        {"abcX", "abcY", strncmp, 4, -1}, {"ABC", "abd", strcasecmp, 0, -1},
        {"abc", "ab", strcasecmp, 0, 1},  {"HeLLo", "hello", strcasecmp, 0, 0},
    };
    for (const Case& c : cases) {
        putString(0x100000, c.a);
        putString(0x100100, c.b);
        call(c.stub, {0x100000, 0x100100, c.n});
        // Reduces the result to -1, 0 or 1, because C fixes just its sign.
        EXPECT_EQ((v0s() > 0) - (v0s() < 0), c.sign) << c.a << " vs " << c.b;
    }
    // strcasecmp is also held to the exact difference of the lower-cased letters. Without folding,
    // 'A' - 'a' would be the answer.
    putString(0x100000, "ABC");
    putString(0x100100, "abd");
    call(strcasecmp, {0x100000, 0x100100});
    EXPECT_EQ(v0s(), 'c' - 'd');

    // Strings that end with RDRAM compare as if a NUL followed.
    std::memset(at(kEnd - 2), 'q', 2);
    putString(0x100000, "qq");
    call(strcmp, {kEnd - 2, 0x100000});
    EXPECT_EQ(v0s(), 0);
}

} // namespace
} // namespace ps2_stubs::test
