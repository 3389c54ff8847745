// IOP time accounting: thread shares and slice ends, the report every ten seconds of IOP time, the
// thread filter, and the idle figure over the time that really passed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxrRuntime/iop/IopKernel.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/iop/IopProfile.h"

namespace nxr::test {
namespace {

using iop::detail::IopProfile;
using iop::detail::IopThread;
using iop::detail::kIopProfilePeriod;

struct ProfileRig {
    std::vector<std::string> out;
    iop::IopMemory memory;
    IopProfile profile;
    explicit ProfileRig(uint32_t filter)
        : profile(true, filter, [this](const std::string& t) { out.push_back(t); }) {}

    static IopThread thread(int32_t id, uint32_t entry, uint32_t pc) {
        IopThread t;
        t.id = id;
        t.entry = entry;
        t.cpu.pc = pc;
        return t;
    }
    // The numbers after each " <hex>:" of the report's slice-end line.
    std::vector<uint32_t> sliceEnds() const {
        std::vector<uint32_t> keys;
        const std::string& text = out.back();
        size_t at = text.find("slice ends:") + 10;
        while ((at = text.find(' ', at + 1)) != std::string::npos) {
            keys.push_back(uint32_t(std::stoul(text.substr(at + 1), nullptr, 16)));
        }
        return keys;
    }
};

TEST(IopProfile, ReportsEveryThreadAndSliceEndsByBlockEveryTenSecondsOfIopTime) {
    ProfileRig rig(1);
    uint64_t now = 0;
    for (int i = 0; i < 12; ++i) {
        now += 1000;
        rig.profile.recordSlice(ProfileRig::thread(i + 1, 0x10000 + 0x100 * i, 0x10000 + 0x134 * i), 1000,
                                now, rig.memory);
    }
    EXPECT_TRUE(rig.out.empty());
    rig.profile.recordSlice(ProfileRig::thread(1, 0x10000, 0x10004), 1000, kIopProfilePeriod, rig.memory);
    ASSERT_EQ(rig.out.size(), 1u);
    const std::string& text = rig.out[0];
    EXPECT_EQ(text.rfind("[iop:prof] threads (id entry: share of IOP cycles): 1@010000:15.4%", 0), 0u)
        << text;
    size_t entries = 0;
    for (size_t at = text.find('@'); at != std::string::npos && at < text.find('|');
         at = text.find('@', at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, 8u);
    const std::vector<uint32_t> ends = rig.sliceEnds();
    EXPECT_EQ(ends.size(), 10u);
    for (uint32_t key : ends) {
        EXPECT_EQ(key % 256, 0u) << key;
    }
    // Figures start again after a report: the next comes ten seconds later.
    rig.profile.recordSlice(ProfileRig::thread(1, 0x10000, 0x10004), 1000, kIopProfilePeriod + 10,
                            rig.memory);
    EXPECT_EQ(rig.out.size(), 1u);
}

TEST(IopProfile, AThreadFilterKeepsThatThreadsSliceEndsAtWordPrecision) {
    ProfileRig rig(0x12340);
    rig.profile.recordSlice(ProfileRig::thread(1, 0x80012340, 0x12346), 10, 10, rig.memory);
    rig.profile.recordSlice(ProfileRig::thread(2, 0x20000, 0x20010), 10, 20, rig.memory);
    // Only the low 8 bits of an id reach its key: 257 shares the key of thread 1.
    rig.profile.recordSlice(ProfileRig::thread(257, 0x12340, 0x12350), 10, kIopProfilePeriod, rig.memory);
    ASSERT_EQ(rig.out.size(), 1u);
    EXPECT_NE(rig.out[0].find(" 1@012340:66.7% 2@020000:33.3%"), std::string::npos) << rig.out[0];
    EXPECT_EQ(rig.sliceEnds(), (std::vector<uint32_t>{0x12350, 0x12344}));
}

TEST(IopProfile, TheIdleFigureDividesByTheIopTimeThatPassed) {
    ProfileRig rig(1);
    // Busy for one period's worth of cycles, reported after two periods: half the time was idle.
    rig.profile.recordSlice(ProfileRig::thread(1, 0x10000, 0x10000), kIopProfilePeriod / 2, 100, rig.memory);
    rig.profile.recordSlice(ProfileRig::thread(1, 0x10000, 0x10000), kIopProfilePeriod / 2,
                            2 * kIopProfilePeriod, rig.memory);
    ASSERT_EQ(rig.out.size(), 1u);
    EXPECT_NE(rig.out[0].find("| idle 50.0%"), std::string::npos) << rig.out[0];

    // After a reset IOP time starts again: the next report comes at ten seconds.
    rig.profile.reset();
    rig.profile.recordSlice(ProfileRig::thread(1, 0x10000, 0x10000), 0, kIopProfilePeriod - 1, rig.memory);
    EXPECT_EQ(rig.out.size(), 1u);
    rig.profile.recordSlice(ProfileRig::thread(1, 0x10000, 0x10000), 0, kIopProfilePeriod, rig.memory);
    ASSERT_EQ(rig.out.size(), 2u);
    EXPECT_NE(rig.out[1].find(" 1@010000:0.0% | idle 100.0%"), std::string::npos) << rig.out[1];
}

TEST(IopProfile, AThreadInTheKernelSegmentIsShownAtMostThreeTimes) {
    ProfileRig rig(1);
    rig.memory.write32(0x1000, 0x3C1FBFC0);
    for (int i = 0; i < 5; ++i) {
        rig.profile.recordSlice(ProfileRig::thread(3, 0x10000, 0x80001000), 1, uint64_t(i + 1), rig.memory);
    }
    ASSERT_EQ(rig.out.size(), 3u);
    EXPECT_EQ(
        rig.out[0].rfind("[iop:prof] thread 3 (entry 010000) runs at pc 80001000 ra 00000000 sp 00000000, "
                         "words: 3c1fbfc0 00000000",
                         0),
        0u)
        << rig.out[0];
    IopProfile off(false, 0, [&](const std::string& t) { rig.out.push_back(t); });
    off.recordSlice(ProfileRig::thread(3, 0x10000, 0x80001000), 1, kIopProfilePeriod, rig.memory);
    EXPECT_EQ(rig.out.size(), 3u);
}

} // namespace
} // namespace nxr::test
