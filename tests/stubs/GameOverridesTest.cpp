/*
 * Checks how game overrides are registered and which of them run for a program, chosen by file
 * name, entry point and checksum. The callbacks append their tags to appliedTags; a test applies
 * the overrides, then appliedBetween picks out its own range of tags and empties the list for the
 * next load.
 */
#include "nxrRuntime/stubs/GameOverrides.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nxr {
namespace {

// The registry lives for the process, so each test's descriptors carry tags of their own range and
// the test looks only at those.
std::vector<int> appliedTags;

// The tag is a template argument so that each instance is a plain function that can serve as a
// callback without carrying state.
template <int Tag>
void record(PS2Runtime&) {
    appliedTags.push_back(Tag);
}

// Keeps the order of application, and clears the whole list, including tags outside the range.
std::vector<int> appliedBetween(int low, int high) {
    std::vector<int> tags;
    for (int tag : appliedTags) {
        if (tag >= low && tag <= high) {
            tags.push_back(tag);
        }
    }
    appliedTags.clear();
    return tags;
}

TEST(GameOverrides, RefusesADescriptorWithoutApply) {
    const size_t before = registeredGameOverrides().size();
    ::testing::internal::CaptureStderr();
    registerGameOverride({"no callback", "SLUS_990.17", 0, 0, nullptr});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[game_overrides] ignoring descriptor with null apply callback.\n");
    EXPECT_EQ(registeredGameOverrides().size(), before);
}

TEST(GameOverrides, MatchesByNameEntryAndChecksum) {
    registerGameOverride({"by name", "SLUS_990.17", 0, 0, record<1>});
    registerGameOverride({"by entry", nullptr, 0x100008, 0, record<2>});
    registerGameOverride({"by checksum", "", 0, 0xABCD1234, record<3>});
    // A zero entry or checksum sets no condition, and the conditions that are set must all hold.
    // Tag 5 therefore runs in just one case, where name, entry and a known checksum agree.
    registerGameOverride({"any", "", 0, 0, record<4>});
    registerGameOverride({"all three", "slus_990.17", 0x100008, 0xABCD1234, record<5>});
    registerGameOverride({"non-ASCII name", "\xC9LF", 0, 0, record<6>});

    struct Case {
        const char* path;
        uint32_t entry;
        uint32_t crc;
        bool crcKnown;
        std::vector<int> applied;
    };
    const Case cases[] = {
        {"/disc1/SLUS_990.17", 0x200000, 0, false, {1, 4}},
        {"C:\\games\\Slus_990.17", 0x200000, 0, false, {1, 4}},
        {"D:slus_990.17", 0x200000, 0, false, {1, 4}},
        {"a/b\\SLUS_990.17", 0x100008, 0xABCD1234, true, {1, 2, 3, 4, 5}},
        {"SLUS_990.17", 0x100008, 0xABCD1234, false, {1, 2, 4}}, // an unknown CRC never matches one named
        {"/disc1/SLUS_990.17/", 0, 0, true, {4}},
        {"/disc1/SLUS_990.170", 0, 0xABCD1234, true, {3, 4}},
        {"\xE9LF", 0, 0, true, {4}}, // case folding covers ASCII letters only
        {"/x/\xC9lf", 0, 0, true, {4, 6}},
    };
    PS2Runtime runtime;
    appliedTags.clear();
    for (const Case& c : cases) {
        applyGameOverrides(runtime, c.path, c.entry, c.crc, c.crcKnown);
        EXPECT_EQ(appliedBetween(1, 6), c.applied) << c.path;
    }
}

// The new descriptor matches the very name being applied, so it would run at once if the pass also
// visited late additions.
void registerFromInsideApply(PS2Runtime& runtime) {
    record<11>(runtime);
    registerGameOverride({"late", "LATE.ELF", 0, 0, record<12>});
}

TEST(GameOverrides, ADescriptorRegisteredWhileApplyingWaitsForTheNextLoad) {
    registerGameOverride({"registers", "LATE.ELF", 0, 0, registerFromInsideApply});
    PS2Runtime runtime;
    appliedTags.clear();
    applyGameOverrides(runtime, "LATE.ELF", 0, 0, true);
    EXPECT_EQ(appliedBetween(11, 12), (std::vector<int>{11}));
    // Tag 11 runs again here and registers a second copy of tag 12, yet 12 shows once, from the
    // copy added during the first load.
    applyGameOverrides(runtime, "late.elf", 0, 0, true);
    EXPECT_EQ(appliedBetween(11, 12), (std::vector<int>{11, 12}));
}

TEST(GameOverrides, FileNameOfAPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\game\\SLUS_990.17", "SLUS_990.17"},
        {"C:SLUS_990.17", "SLUS_990.17"},
        {"/a/b/c.elf", "c.elf"},
        {"a/b\\c.elf", "c.elf"},
        {"name", "name"},
        {"/disc/", "/disc/"},
        {"C:", "C:"},
        {"", ""},
        {"C:\\", "C:\\"},
    };
    // When nothing follows the last separator, as in "/disc/" or "C:", the whole path is the
    // answer instead of an empty name.
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(elfFileNameOf(path), name) << path;
    }
}

} // namespace
} // namespace nxr
