/*
 * Tests printf formatting in two layers. formatPrintf is driven directly with a list of values,
 * which checks conversions, flags and size limits without guest memory. The stubs are then called
 * with arguments in registers, on the guest stack or in a va_list, which checks where each value
 * is fetched from and how the text is stored. A double needs an aligned pair of 32-bit slots, so
 * the tests put junk in slots that must be skipped.
 */
#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/GuestPrintf.h"
#include "tests/stubs/StubTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>
#include <map>
#include <vector>

namespace ps2_stubs::test {
namespace {

// Arguments in call order: a word takes the next value's low half, a double word the whole value.
class ListArgs final : public PrintfArgSource {
public:
    explicit ListArgs(const std::vector<uint64_t>& values, std::map<uint32_t, std::string> strings = {})
        : values_(values.begin(), values.end()), strings_(std::move(strings)) {}
    uint32_t nextWord() override { return static_cast<uint32_t>(next()); }
    uint64_t nextDoubleWord() override { return next(); }
    // An unknown address yields an empty string. "(null)" for address 0 therefore has to come from
    // the formatter and not from here. The precision arrives as maxBytes, so "%.2s" of "hello"
    // gives "he".
    std::string guestString(uint32_t address, uint32_t maxBytes) override {
        return strings_[address].substr(0, maxBytes);
    }
    size_t left() const { return values_.size(); }

private:
    // An exhausted list keeps giving zeros, which OutputIsLimited uses to format twenty numbers
    // from an empty list.
    uint64_t next() {
        if (values_.empty()) {
            return 0;
        }
        const uint64_t v = values_.front();
        values_.pop_front();
        return v;
    }
    std::deque<uint64_t> values_;
    std::map<uint32_t, std::string> strings_;
};

// Floating arguments travel as their bit pattern, so a double fits in the same list as the
// integers.
uint64_t bits(double d) {
    return std::bit_cast<uint64_t>(d);
}

struct FormatCase {
    const char* format;
    // One entry for each argument, whatever its size; a 32-bit conversion ignores the upper half.
    std::vector<uint64_t> args;
    const char* expected;
};

class PrintfFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PrintfFormats, FormatAsC) {
    const FormatCase& c = GetParam();
    ListArgs args(c.args, {{0x1000, "hello"}});
    EXPECT_EQ(formatPrintf(c.format, args), c.expected) << c.format;
    EXPECT_EQ(args.left(), 0u) << c.format << ": every argument consumed, no more";
}

// The values are consumed strictly from left to right, "*" included. In "%.*s|%*.*f" the 2 cuts
// "hello" to "he", then 8 and 2 turn the second conversion into "%8.2f", and 2.5 prints as four
// spaces and "2.50". Five values are used for two conversions.
INSTANTIATE_TEST_SUITE_P(
    Conversions, PrintfFormats,
    ::testing::Values(
        // Flags and width.
        FormatCase{"%d|%5d|%-5d|%05d", {5, 42, 42, 42}, "5|   42|42   |00042"},
        FormatCase{"%+d % d %-+5d|", {7, 7, 3}, "+7  7 +3   |"},
        FormatCase{"%#o %#x %X %#X", {8, 255, 255, 255}, "010 0xff FF 0XFF"},
        // Integer lengths: h and hh do not narrow, l stays 32-bit, ll and j take a double word.
        FormatCase{"%ld %u %i", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFD}, "-1 4294967295 -3"},
        FormatCase{"%hhx %hd", {0x1FF, 0x18000}, "1ff 98304"},
        FormatCase{"%lld", {0x7FFFFFFFFFFFFFFFull}, "9223372036854775807"},
        FormatCase{"%jd %llx", {0xFFFFFFFFFFFFFFFFull, 0x123456789ull}, "-1 123456789"},
        FormatCase{"%zu %td %lx", {5, 0xFFFFFFFF, 0xABCDEF01}, "5 -1 abcdef01"},
        // Precision on integers.
        FormatCase{"[%.0d] %.3d %8.3d", {0, 7, 7}, "[] 007      007"},
        // Width and precision from the arguments; a negative width means "-", a negative precision none.
        FormatCase{"%*d|", {static_cast<uint32_t>(-6), 1}, "1     |"},
        FormatCase{"%.*s|", {static_cast<uint32_t>(-1), 0x1000}, "hello|"},
        FormatCase{"%.*s|%*.*f", {2, 0x1000, 8, 2, bits(2.5)}, "he|    2.50"},
        // Floating conversions take a double word whatever the length; L widens on the host.
        FormatCase{"%5.2f %Lf %lf", {bits(3.14159), bits(1.5), bits(-0.25)}, " 3.14 1.500000 -0.250000"},
        FormatCase{"%e %g %G %a",
                   {bits(12345.678), bits(0.0001), bits(1e-10), bits(1.0)},
                   "1.234568e+04 0.0001 1E-10 0x1p+0"},
        FormatCase{"%E %F %Le", {bits(0.5), bits(INFINITY), bits(2.0)}, "5.000000E-01 INF 2.000000e+00"},
        // Characters and strings.
        FormatCase{"%c%3c%-2c|", {'A' | 0x100, 'b', 'c'}, "A  bc |"},
        FormatCase{"%s %s %.3s %8s", {0x1000, 0, 0, 0x1000}, "hello (null) (nu    hello"},
        FormatCase{"%ls", {0x1000}, "hello"},
        // Pointers: sixteen upper-case digits, aligned by width and "-".
        FormatCase{"%p|%20p|%-18p|",
                   {0xABC, 0x1234, 0x1},
                   "0000000000000ABC|    0000000000001234|0000000000000001  |"},
        // %n takes its argument and stores nothing; unknown conversions are copied and take none.
        FormatCase{"%n%d %% %q %lb %5%", {0x2000, 3}, "3 % %q %lb %5%"}, FormatCase{"ab%-08", {}, "ab%-08"},
        FormatCase{"end%", {}, "end%"}, FormatCase{"%ll", {}, "%ll"}));

TEST(PrintfEngine, HugeFieldsAreLimited) {
    ListArgs one({1});
    // The width does not even fit in 64 bits, so it has to be capped while its digits are read,
    // before it can overflow.
    EXPECT_EQ(formatPrintf("%99999999999999999999999d", one).size(), static_cast<size_t>(kMaxPrintfField));
    ListArgs precise({1});
    const std::string digits = formatPrintf("%.100000d", precise);
    EXPECT_EQ(digits.size(), static_cast<size_t>(kMaxPrintfField));
    // The limit shortens the leading zeros, not the number: the final digit is still there.
    EXPECT_EQ(digits.back(), '1');
    // -2^31 has no positive counterpart in an int, so turning the negative width into "-" plus a
    // width must not overflow. The result is capped like any other huge width.
    ListArgs wide({0x80000000u, 1}); // "*" of the most negative int
    EXPECT_EQ(formatPrintf("%*d", wide).size(), static_cast<size_t>(kMaxPrintfField));
}

TEST(PrintfEngine, OutputIsLimited) {
    // Twenty fields of 4096 ask for 81920 characters, more than the output limit allows, though no
    // single field is too wide.
    std::string format;
    for (int i = 0; i < 20; ++i) {
        format += "%4096d";
    }
    ListArgs args({});
    EXPECT_EQ(formatPrintf(format, args).size(), kMaxPrintfOutput);
}

// The slot form through the stubs: registers, even pairs for doubles, then the guest stack.
class PrintfStubs : public StubTest {
protected:
    static constexpr uint32_t kDest = 0x200000;
    static constexpr uint32_t kFormat = 0x100000;
};

TEST_F(PrintfStubs, DoublesTakeAnEvenSlotPair) {
    putString(kFormat, "%d %5.2f");
    // sprintf: dest slot 0, format slot 1, the int in slot 2, the double raised from slot 3 to 4/5.
    ctx.setGpr32(nxr::kRegT0, doubleLow(3.14159));
    ctx.setGpr32(nxr::kRegT0 + 1, doubleHigh(3.14159));
    // The fourth argument, 0xDEAD, fills slot 3. It is padding in front of the aligned pair;
    // reading it as half of the double would spoil the second number.
    call(sprintf, {kDest, kFormat, 7, 0xDEAD});
    EXPECT_EQ(stringAt(kDest), "7  3.14");
    // "7", a space and a field of five characters make 7, without the NUL.
    EXPECT_EQ(v0s(), 7);
    EXPECT_EQ(v0High(), 0u);
}

TEST_F(PrintfStubs, PairAtSlotSevenMovesToTheStack) {
    putString(kFormat, "%d%d%d%d%d %.1f %d");
    for (int r = 0; r < 4; ++r) {
        // With the two values passed in the call, slots 2 to 6 hold 1 to 5 and slot 7 holds 6. The
        // 6 must not appear in the output: a double cannot start at an odd slot, so it moves to 8
        // and 9 on the stack, and the last integer follows in slot 10.
        ctx.setGpr32(nxr::kRegT0 + r, 3 + r); // slots 4..7
    }
    putStackSlot(8, doubleLow(2.5));
    putStackSlot(9, doubleHigh(2.5));
    putStackSlot(10, 99);
    call(sprintf, {kDest, kFormat, 1, 2});
    EXPECT_EQ(stringAt(kDest), "12345 2.5 99");
}

TEST_F(PrintfStubs, VaListAlignsDoubles) {
    putString(kFormat, "%d %.2f %s");
    const uint32_t list = 0x300000;
    putWord(list, 5);
    // Skipped for alignment: the double starts at the next multiple of 8, list + 8, and the string
    // pointer follows at list + 16.
    putWord(list + 4, 0xBAD);
    putWord(list + 8, doubleLow(-1.25));
    putWord(list + 12, doubleHigh(-1.25));
    putWord(list + 16, 0x80300100); // a kseg0 string pointer
    putString(0x300100, "ok");
    call(vsprintf, {kDest, kFormat, list});
    EXPECT_EQ(stringAt(kDest), "5 -1.25 ok");
    EXPECT_EQ(v0s(), 10);
}

TEST_F(PrintfStubs, SprintfStoresTheWholeText) {
    // A field of 300 plus the bar gives 301 characters, all of which have to be stored, not just
    // counted.
    putString(kFormat, "%300d|");
    call(sprintf, {kDest, kFormat, 1});
    EXPECT_EQ(v0s(), 301);
    EXPECT_EQ(stringAt(kDest).size(), 301u);
}

TEST_F(PrintfStubs, SnprintfStoresWhatFitsAndReturnsTheFullLength) {
    putString(kFormat, "%020d");
    std::memset(at(kDest), 'x', 32);
    // The text is eighteen zeros and "42". A size of 10 keeps nine characters and the NUL, while
    // the return value still reports all 20.
    call(snprintf, {kDest, 10, kFormat, 42});
    EXPECT_EQ(v0s(), 20);
    EXPECT_EQ(stringAt(kDest), "000000000");
    EXPECT_EQ(at(kDest)[10], 'x');

    std::memset(at(kDest), 'x', 32);
    // With size 0 not even a NUL is written, but the length is still computed.
    call(snprintf, {kDest, 0, kFormat, 42});
    EXPECT_EQ(v0s(), 20);
    EXPECT_EQ(at(kDest)[0], 'x');
}

TEST_F(PrintfStubs, PrintfCountsAtMost2048AndWritesNothing) {
    putString(kFormat, "%3000d");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    call(printf, {kFormat, 1});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The field asks for 3000 characters, but printf's count stops at 2048.
    EXPECT_EQ(v0s(), 2048);
}

TEST_F(PrintfStubs, NullFormatIsAnError) {
    struct Case {
        GuestFunction stub;
        std::initializer_list<uint32_t> args;
        const char* line;
    };
    const Case cases[] = {
        {printf, {0}, "printf error: Invalid format string address provided: 0x0\n"},
        {sprintf, {0x1234, 0}, "sprintf error: Invalid format address provided. Dest: 0x1234, Format: 0x0\n"},
        {vsprintf, {0x1234, 0}, "vsprintf error: Invalid address provided. Dest: 0x1234, Format: 0x0\n"},
        {snprintf,
         {0x1234, 8, 0},
         "snprintf error: Invalid address provided or size is zero. Dest: 0x1234, Format: 0x0, Size: 8\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        call(c.stub, c.args);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        // -1 is sign-extended, so all 64 bits are set.
        EXPECT_EQ(v0(), ~uint64_t{0});
    }
}

TEST_F(PrintfStubs, DestinationAtTheEndOfRdramIsNotWrapped) {
    putString(kFormat, "hello world");
    const uint32_t dest = nxr::kRdramSize - 4;
    call(sprintf, {dest, kFormat});
    // Four of the eleven letters fit and no NUL does, so the bytes are compared by length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(dest)), 4), "hell");
    EXPECT_EQ(rdram[0], 0) << "nothing wrapped to the start of RDRAM";
}

TEST_F(PrintfStubs, UnmappedDestinationFails) {
    putString(kFormat, "x");
    ::testing::internal::CaptureStderr();
    // The format is readable and the text is built; the failure comes when it is stored, and it
    // turns the result into -1.
    call(sprintf, {0xC0000000, kFormat});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "sprintf error: Failed to write destination buffer at 0xc0000000\n");
    EXPECT_EQ(v0s(), -1);
}

} // namespace
} // namespace ps2_stubs::test
