/*
 * Checks how text from environment variables becomes flags, strings and unsigned numbers, and how
 * the VU1 cycle cap is resolved from such text. One variable, set and unset in the process, drives
 * the environment readers, while the parser and the cap resolver are handed their text directly.
 * Text that is not a number gives no value from the parser, and gives the default cap plus one
 * line on stderr from the resolver.
 */
#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/Vu1CycleCap.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nxr {
namespace {

// The prefix picks the base, so 0x2000 and 020000 both give 8192, while 089 fails because 8 is not
// an octal digit. Blanks around the number and a plus sign pass; any other trailing byte rejects
// the whole text.
TEST(EnvSwitch, ParseUnsignedUsesTheAutomaticBase) {
    struct Case {
        const char* text;
        std::optional<uint64_t> value;
    };
    const Case cases[] = {
        {"8192", 8192},
        {"0x2000", 8192},
        {"0X2000", 8192},
        {"020000", 8192},
        {"0", 0},
        {" +12\n", 12},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"0x", std::nullopt},
        {"0x2000g", std::nullopt},
        {"12abc", std::nullopt},
        {"089", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseUnsigned(c.text), c.value);
    }
}

TEST(EnvSwitch, ReadsTheEnvironment) {
    ::unsetenv("NXR_TEST_SWITCH");
    EXPECT_FALSE(envFlag("NXR_TEST_SWITCH"));
    EXPECT_EQ(envString("NXR_TEST_SWITCH"), std::nullopt);
    EXPECT_EQ(envUnsigned("NXR_TEST_SWITCH", 40), 40u);
    ::setenv("NXR_TEST_SWITCH", "", 1);
    // Presence alone turns a flag on, so an empty value counts as set, and envString returns an
    // empty string rather than nullopt.
    EXPECT_TRUE(envFlag("NXR_TEST_SWITCH"));
    EXPECT_EQ(envString("NXR_TEST_SWITCH"), std::string());
    ::setenv("NXR_TEST_SWITCH", "0x10", 1);
    EXPECT_EQ(envUnsigned("NXR_TEST_SWITCH", 40), 16u);
    ::unsetenv("NXR_TEST_SWITCH");
}

TEST(Vu1CycleCap, ParsesTheSwitch) {
    EXPECT_EQ(resolveVu1CycleCap("0x2000"), 8192u);
    EXPECT_EQ(resolveVu1CycleCap("4096"), 4096u);
    EXPECT_EQ(resolveVu1CycleCap("010"), 8u);
    EXPECT_EQ(resolveVu1CycleCap(nullptr), 16777216u);
    EXPECT_EQ(resolveVu1CycleCap("0x1FFFFFFFF"), 0xFFFFFFFFu);
    // The static initialiser's result, when the test runs without the variable.
    if (!std::getenv("NXR_VU1_CYCLE_CAP")) {
        EXPECT_EQ(vu1CycleCap, 16777216u);
    }
}

TEST(Vu1CycleCap, GarbageKeepsTheDefaultAndWarns) {
    for (const char* text : {"lots", "", "0x2000q"}) {
        SCOPED_TRACE(text);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(resolveVu1CycleCap(text), kDefaultVu1CycleCap);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err,
                  std::string("[env] NXR_VU1_CYCLE_CAP=\"") + text + "\" is not a number, using 16777216\n");
    }
    ::testing::internal::CaptureStderr();
    resolveVu1CycleCap("0x2000");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace nxr
