// sceMcGetDir: what a pattern lists, in which order, with which records, and the listing's errors.

#include "nxrRuntime/storage/McDirectory.h"
#include "tests/storage/McTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <vector>

namespace ps2_storage::test {
namespace {

namespace fs = std::filesystem;
using namespace ps2_stubs;

// Lists a card folder through sceMcGetDir and checks the names, their order, the records' fields
// and the result codes; the wildcard matcher is also tested by itself. SetUp fills port 0 with
// files, a folder and a leftover temporary file that no listing may show. list runs one call and
// copies the records out of guest memory, and names keeps just their names.
class McDirectoryTest : public McTest {
protected:
    void SetUp() override {
        McTest::SetUp();
        tree.temp().write("disc/mc0/save01", "12345");
        tree.temp().write("disc/mc0/Beta.bin", "b");
        tree.temp().write("disc/mc0/alpha.sys", "aa");
        tree.temp().write("disc/mc0/SAVE/icon.sys", "icon");
        tree.temp().write("disc/mc0/" + std::string(kMcTemporaryPrefix) + "abc", "half");
    }
    // The records a pattern yields (at most `maximum`).
    std::vector<McDirEntry> list(const std::string& pattern, int32_t& result, uint32_t maximum = 16) {
        // Fills room for 16 records with 0xEE, so that fields the call leaves unwritten do not
        // look like zeros. A larger maximum would need more room.
        std::memset(at(kTable), 0xEE, 16 * sizeof(McDirEntry));
        result = mc(sceMcGetDir, {0, 0, name(pattern), 0, maximum, kTable});
        // An error code is negative and gives an empty vector instead of a huge size.
        std::vector<McDirEntry> records(result > 0 ? result : 0);
        if (!records.empty()) {
            std::memcpy(records.data(), at(kTable), records.size() * sizeof(McDirEntry));
        }
        return records;
    }
    std::vector<std::string> names(const std::string& pattern, uint32_t maximum = 16) {
        int32_t result;
        std::vector<std::string> out;
        for (const McDirEntry& e : list(pattern, result, maximum)) {
            out.emplace_back(e.name);
        }
        return out;
    }
    static constexpr uint32_t kTable = 0x00300000;
};

using Names = std::vector<std::string>;

TEST_F(McDirectoryTest, PatternsChooseTheFolderAndTheNames) {
    // The dot entries come first, then the names sorted without regard to case; a plain byte order
    // would put "Beta.bin" before "alpha.sys".
    EXPECT_EQ(names("*"), (Names{".", "..", "alpha.sys", "Beta.bin", "SAVE", "save01"}));
    EXPECT_EQ(names(""), names("/*"));
    // A folder's bare name lists what is in it, whereas "SAVE*" below matches the folder as an
    // entry of the root.
    EXPECT_EQ(names("SAVE"), (Names{".", "..", "icon.sys"}));
    EXPECT_EQ(names("/SAVE/*.sys"), (Names{"icon.sys"}));
    EXPECT_EQ(names("alpha.sys"), (Names{"alpha.sys"}));
    EXPECT_EQ(names("SAVE*"), (Names{"SAVE"})); // letter case counts
    EXPECT_EQ(names("?"), (Names{"."}));
    EXPECT_EQ(names("*", 2), (Names{".", ".."}));
    EXPECT_EQ(names("*", 0), Names{});
    // The maximum is taken as signed: -3 yields no records, just as 0 does.
    EXPECT_EQ(names("*", static_cast<uint32_t>(-3)), Names{});
}

TEST_F(McDirectoryTest, RecordsCarrySizeAttributesAndLocalTime) {
    const std::time_t t = localTime(2021, 12, 24, 18, 5, 9);
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    // Sets the host times before the listing reads them.
    ASSERT_EQ(::utimensat(AT_FDCWD, (port0() / "save01").c_str(), times, 0), 0);
    const std::string longName(40, 'L');
    tree.temp().write("disc/mc0/" + longName, "");
    int32_t result;
    const std::vector<McDirEntry> records = list("*", result);
    // The long name sorts between "Beta.bin" and "SAVE", which puts it at index 4, the folder at 5
    // and save01 at 6.
    ASSERT_EQ(result, 7);
    const McDirEntry& folder = records[5];
    EXPECT_STREQ(folder.name, "SAVE");
    EXPECT_EQ(folder.attributes, 0x80A3);
    EXPECT_EQ(folder.size, 0u);
    const McDirEntry& file = records[6];
    EXPECT_STREQ(file.name, "save01");
    EXPECT_EQ(file.attributes, 0x8093);
    EXPECT_EQ(file.size, 5u);
    // Second, minute, hour, day and month follow a zero byte; the year comes last with its low
    // byte first, so 2021 = 0x07E5 is stored as E5 07.
    const uint8_t expected[8] = {0, 9, 5, 18, 24, 12, 2021 & 0xFF, 2021 >> 8};
    EXPECT_EQ(std::memcmp(file.created, expected, 8), 0);
    EXPECT_EQ(std::memcmp(file.modified, expected, 8), 0);
    // A name of 40 characters is cut to 31, which leaves room for the terminator.
    EXPECT_EQ(std::string(records[4].name), std::string(31, 'L'));
}

TEST_F(McDirectoryTest, ErrorsBecomeResultCodes) {
    int32_t result;
    list("NOWHERE/*", result);
    EXPECT_EQ(result, -4);
    list("NOWHERE/name", result);
    EXPECT_EQ(result, -4);
    list("NOWHERE", result); // a name in the root that matches nothing
    EXPECT_EQ(result, 0);
    // The table starts 64 bytes before the end of guest memory, too little for the six matching
    // records.
    EXPECT_EQ(mc(sceMcGetDir, {0, 0, name("*"), 0, 16, nxr::kRdramSize - 64}), -5);
    EXPECT_EQ(mc(sceMcGetDir, {0, 0, name("*"), 0, 16, 0}), 6); // no table: the count only
    EXPECT_EQ(mc(sceMcGetDir, {2, 0, name("*"), 0, 16, kTable}), -4);
    // Stays last, because after it the card answers -2 to a listing.
    EXPECT_EQ(mc(sceMcUnformat, {0, 0}), 0);
    EXPECT_EQ(mc(sceMcGetDir, {0, 0, name("*"), 0, 16, kTable}), -2);
}

TEST(McWildcard, MatchesBytesExactly) {
    // The pattern has to cover the whole name, so "a*c" fails on "abcd". A star may stand for
    // nothing, as in "a**b" on "ab", and must be able to take more when a later part fails: "*a*a"
    // reaches the last letter of "banana".
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "", true},      {"*", "abc", true},       {"a*c", "abbbc", true},      {"a*c", "abcd", false},
        {"?", ".", true},     {"?", "..", false},       {"*.sys", "icon.sys", true}, {"S*", "save", false},
        {"a**b", "ab", true}, {"*a*a", "banana", true}, {"a?c", "ac", false},        {"", "", true},
        {"", "x", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(mcWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    }
}

} // namespace
} // namespace ps2_storage::test
