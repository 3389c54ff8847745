/*
 * Checks the lookup from a disc serial to a game title, first on small tables built in the test
 * and then on the built-in one. A repeated key keeps its first title, and a key must match in full
 * and in case.
 */
#include "nxrRuntime/runtime/GameTitleTable.h"

#include <gtest/gtest.h>

#include <string>

namespace nxr {
namespace {

TEST(GameTitleTable, FirstRowForAKeyWins) {
    const GameTitleRow rows[] = {
        {"SLUS-00001", "First (USA)"},  {"?", "Placeholder A"}, {"SLUS-00002", "Other (USA)"},
        {"SLUS-00001", "Second (USA)"}, {"?", "Placeholder B"},
    };
    const GameTitleTable table(rows);
    // Five rows hold three distinct keys, and the size counts keys.
    EXPECT_EQ(table.size(), 3u);
    EXPECT_STREQ(table.find("SLUS-00001"), "First (USA)");
    EXPECT_STREQ(table.find("SLUS-00002"), "Other (USA)");
    EXPECT_STREQ(table.find("?"), "Placeholder A");
}

TEST(GameTitleTable, LookupIsExact) {
    const GameTitleRow rows[] = {{"SLUS-00001", "First (USA)"}};
    const GameTitleTable table(rows);
    EXPECT_EQ(table.find(""), nullptr);
    EXPECT_EQ(table.find("slus-00001"), nullptr);
    EXPECT_EQ(table.find("SLUS-0000"), nullptr);
    EXPECT_EQ(table.find("SLUS-000011"), nullptr);
    EXPECT_EQ(table.find("GAMEELF"), nullptr);
}

TEST(GameTitleTable, BuiltInTableFollowsItsRows) {
    // The game's own serial must never be named after another product.
    EXPECT_EQ(lookupGameTitle("SLUS-99017"), nullptr);
    EXPECT_EQ(lookupGameTitle(""), nullptr);
    for (const GameTitleRow& row : builtInGameTitleRows()) {
        SCOPED_TRACE(row.key);
        // Presence is enough here: for a repeated key the lookup gives the first row's title,
        // which may differ from this row's.
        ASSERT_NE(lookupGameTitle(row.key), nullptr);
        std::string lower = row.key;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // A key without capitals, such as "?", equals its lower-case form and has nothing to test.
        if (lower != row.key) {
            EXPECT_EQ(lookupGameTitle(lower), nullptr);
        }
    }
}

} // namespace
} // namespace nxr
