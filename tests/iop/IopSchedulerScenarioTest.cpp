// Scheduler scenarios written as a small IOP program (guest/tests/iop/scheduler.c): a scenario
// function starts its threads as a module's start would, the emulator runs them, and the order in
// which they noted what they did shows the scheduling.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/iop/IopEmulatorRig.h"
#include "tests/support/GuestElfImage.h"

namespace nxr::test {
namespace {

using iop::detail::IopThreadState;
using iop::detail::kIopCyclesPerSecond;

// struct ScenarioReport of the program.
constexpr uint32_t kLength = 64, kStart = 68, kTimes = 72, kWords = 104, kSpins = 136;

class IopSchedulerScenario : public testing::Test {
protected:
    void SetUp() override {
        image_ = std::make_unique<gen::ElfImage>(gen::ElfImage::fromFile(IOP_SCHEDULER_ELF));
        loadIopProgram(*image_, rig_.memory);
        report_ = guestSymbol(*image_, "report");
    }
    void start(const char* scenario) {
        const auto started =
            rig_.emu.executor().callGuestChecked(guestSymbol(*image_, scenario), 0, 0, 0, 0, 0, 1'000'000);
        ASSERT_TRUE(started.returned()) << scenario;
    }
    std::string log() {
        std::string text(std::min<uint32_t>(rig_.memory.read32(report_ + kLength), 64), '\0');
        rig_.memory.readBlock(report_, text.data(), text.size());
        return text;
    }
    uint32_t reportWord(uint32_t offset, uint32_t index = 0) {
        return rig_.memory.read32(report_ + offset + 4 * index);
    }

    EmulatorRig rig_;
    std::unique_ptr<gen::ElfImage> image_;
    uint32_t report_ = 0;
};

TEST_F(IopSchedulerScenario, PeersTakeTurnsByRotationAndTheMostUrgentReadyThreadGoesFirst) {
    start("scenarioRotation");
    rig_.emu.advance(200'000);
    // A, B and C rotate in the order they became ready; E, started by B, runs as soon as B's turn
    // ends; C, dropped below D on its third turn, finishes after D.
    EXPECT_EQ(log(), "ABCABECABCDc");
    EXPECT_EQ(rig_.kernel.currentThread(), nullptr);
}

TEST_F(IopSchedulerScenario, DelayedThreadsWakeInTimeOrderAndOnTimeWhileABusyThreadRuns) {
    start("scenarioDelays");
    rig_.emu.advance(kIopCyclesPerSecond / 100);
    EXPECT_EQ(log(), "BCA");
    const uint64_t delays[3] = {3000 * 36'864 / 1000, 1000 * 36'864 / 1000, 2000 * 36'864 / 1000};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t slept = reportWord(kTimes, i) - reportWord(kStart);
        EXPECT_GE(slept, delays[i]) << i;
        // Late by at most about one slice of the busy thread.
        EXPECT_LT(slept, delays[i] + 1000) << i;
    }
    EXPECT_GT(reportWord(kSpins), 1000u) << "the busy thread had the time in between";
}

TEST_F(IopSchedulerScenario, SemaphoreAndEventFlagWaitsReleaseTheirThreadsInOrder) {
    start("scenarioWaits");
    rig_.emu.advance(200'000);
    // t: the tail waiter parks; p/c: each signal lets the consumer take one item; s, 1: a set that
    // satisfies no waiter; A, O: one set releases the all-bits waiter and the clearing any-bit one.
    EXPECT_EQ(log(), "tpcpcpcs1AOe");
    EXPECT_EQ(reportWord(kWords, 1), 0u);
    EXPECT_EQ(reportWord(kWords, 2), 0x3u) << "the all-bits waiter's pattern";
    EXPECT_EQ(reportWord(kWords, 3), 0u);
    EXPECT_EQ(reportWord(kWords, 4), 0x3u) << "the clearing waiter's pattern";
    EXPECT_EQ(reportWord(kWords, 5), 0u) << "the clearing waiter left the flag clear";
    EXPECT_EQ(reportWord(kWords, 6), 0u) << "the gate's signal went to the thread waiting in its tail call";
    EXPECT_EQ(reportWord(kWords, 7), 0u);
    EXPECT_EQ(rig_.state(int32_t(reportWord(kWords, 0))), IopThreadState::Dormant);
}

TEST_F(IopSchedulerScenario, AnAlarmWakesASleepingThreadAtEachIntervalItAnswers) {
    start("scenarioAlarm");
    EXPECT_EQ(reportWord(kWords, 0), 0u) << "SetAlarm";
    rig_.emu.advance(36'864 * 10);
    EXPECT_EQ(log(), "www");
    const uint32_t first = reportWord(kTimes, 0) - reportWord(kStart);
    EXPECT_GE(first, 36'864u);
    EXPECT_LT(first, 36'864u + 200);
    // Re-armed from its due time: nothing else runs, so the wake-ups are an interval apart, give or
    // take the steps by which the handler's last answer takes another path.
    EXPECT_NEAR(double(reportWord(kTimes, 1) - reportWord(kTimes, 0)), 36'864, 4);
    EXPECT_NEAR(double(reportWord(kTimes, 2) - reportWord(kTimes, 1)), 36'864, 4);
    EXPECT_LT(rig_.emu.instructionsRetired(), 5000u) << "idle time between alarms was stepped";
}

} // namespace
} // namespace nxr::test
