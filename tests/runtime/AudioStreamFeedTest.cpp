/*
 * Checks how an audio feed answers fixed-size requests from a ring of queued stereo frames:
 * silence until 2,400 frames are waiting, then plain copying, stretching of a short delivery, a
 * return to priming when too little is left, and trimming of a backlog. The fake ring numbers its
 * frames, so the samples themselves show which frames came out and in what order. Tests push
 * frames, request output through the fixture's fill helper and compare samples, ring level and
 * counters. Requests build on the state left by earlier ones, so their order matters.
 */
#include "nxrRuntime/runtime/AudioStreamFeed.h"
#include "nxrRuntime/common/RuntimeCounters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace nxr {
namespace {

// A ring of stereo frames whose left sample is the frame's number and right its negation.
class FakeRing final : public AudioFrameSource {
public:
    // Numbering goes on across calls, so frames from two pushes form one unbroken ramp.
    void push(std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i, ++next_) {
            samples_.push_back(static_cast<int16_t>(next_));
            samples_.push_back(static_cast<int16_t>(-next_));
        }
    }
    std::size_t queuedFrames() override { return samples_.size() / 2; }
    // Hands over no more than is queued: asked for 1,024 frames with 352 left, it moves 704
    // samples and returns 352.
    std::size_t popFrames(int16_t* out, std::size_t frames) override {
        const std::size_t n = std::min(frames, queuedFrames());
        std::copy_n(samples_.begin(), n * 2, out);
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n * 2));
        return n;
    }
    int16_t oldestLeft() const { return samples_.empty() ? -1 : samples_.front(); }

private:
    std::deque<int16_t> samples_;
    int next_ = 0;
};

class AudioStreamFeedTest : public ::testing::Test {
protected:
    // The tap slot is global and outlives the fixture, so a tap left in it would still be set for
    // later tests.
    void TearDown() override { RuntimeCounters[kCounterAudioTap].store(0); }

    std::vector<int16_t> fill(uint32_t frames) {
        // The non-zero prefill makes silence provable: a buffer the feed left untouched would fail
        // silent().
        std::vector<int16_t> out(frames * 2, 0x7777);
        feed.fill(&ring, out.data(), frames);
        return out;
    }
    static bool silent(const std::vector<int16_t>& out) {
        return std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; });
    }
    uint64_t drops() const { return counters.backlogDrops.load(); }
    uint64_t stretched() const { return counters.stretched.load(); }
    uint64_t dry() const { return counters.dry.load(); }

    AudioFeedCounters counters;
    AudioStreamFeed feed{counters};
    FakeRing ring;
};

TEST_F(AudioStreamFeedTest, SilentUntilPrimedThenPassesFramesThrough) {
    ring.push(2399);
    EXPECT_TRUE(silent(fill(1024)));
    EXPECT_EQ(ring.queuedFrames(), 2399u); // nothing taken while priming
    EXPECT_EQ(dry(), 0u);

    ring.push(1); // 2,400 frames: primed
    const std::vector<int16_t> out = fill(1024);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(out[i * 2], i);
        ASSERT_EQ(out[i * 2 + 1], -i);
    }
    EXPECT_TRUE(feed.primed());
    EXPECT_EQ(drops() + stretched() + dry(), 0u);
}

TEST_F(AudioStreamFeedTest, ShortDeliveryIsStretchedOverTheRequest) {
    ring.push(2400);
    fill(1024);
    // 2,400 - 2 x 1,024 = 352, too few for a full request but enough to be stretched.
    fill(1024); // 352 left
    const std::size_t left = ring.queuedFrames();
    ASSERT_EQ(left, 352u);
    const int16_t first = ring.oldestLeft();
    const std::vector<int16_t> out = fill(1024);
    EXPECT_EQ(stretched(), 1u);
    EXPECT_EQ(out[0], first);
    // The stretch ends exactly on the last queued frame: 2,048 + 351 = 2,399.
    EXPECT_EQ(out[1023 * 2], first + static_cast<int16_t>(left - 1));
    EXPECT_EQ(out[1023 * 2 + 1], -(first + static_cast<int16_t>(left - 1)));
    for (int i = 1; i < 1024; ++i) {
        ASSERT_GE(out[i * 2], out[(i - 1) * 2]); // a ramp stays a ramp
    }
}

TEST_F(AudioStreamFeedTest, FewerThan16FramesGoDryAndPrimingStartsAgain) {
    ring.push(2400);
    fill(1024);
    fill(1024);
    // Asking for 342 of the 352 remaining frames is a full delivery, so it leaves 10 without any
    // stretching.
    fill(342); // 10 left
    ASSERT_EQ(ring.queuedFrames(), 10u);
    EXPECT_TRUE(silent(fill(1024)));
    EXPECT_EQ(ring.queuedFrames(), 0u); // the popped frames are gone
    EXPECT_EQ(dry(), 1u);
    EXPECT_FALSE(feed.primed());

    ring.push(2000);
    EXPECT_TRUE(silent(fill(1024)));
    EXPECT_EQ(dry(), 1u); // unprimed silence is not counted
    EXPECT_EQ(ring.queuedFrames(), 2000u);
}

TEST_F(AudioStreamFeedTest, BacklogKeepsTheNewest2400Frames) {
    ring.push(12000);
    const std::vector<int16_t> out = fill(1024);
    EXPECT_EQ(drops(), 1u);
    EXPECT_EQ(out[0], 12000 - 2400); // the oldest 9,600 were dropped
    EXPECT_EQ(ring.queuedFrames(), 2400u - 1024u);
}

int tapCalls = 0;
void addOne(int16_t* samples, uint32_t frames) {
    ++tapCalls;
    for (uint32_t i = 0; i < frames * 2; ++i) {
        samples[i] = static_cast<int16_t>(samples[i] + 1);
    }
}

TEST_F(AudioStreamFeedTest, AudioTapMixesIntoTheFinishedOutputAlsoDuringSilence) {
    RuntimeCounters[kCounterAudioTap].store(reinterpret_cast<uintptr_t>(&addOne));
    tapCalls = 0;
    std::vector<int16_t> out = fill(256);
    EXPECT_EQ(tapCalls, 1);
    // Silence is 0, so 1 throughout means the tap ran once and after the zeros were written.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 1; }));

    std::vector<int16_t> none(64, 5);
    // The buffer starts at 5: a result of 1, not 6, shows that it was cleared before the tap added
    // its 1.
    feed.fill(nullptr, none.data(), 32); // no sound output at all
    EXPECT_EQ(tapCalls, 2);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](int16_t s) { return s == 1; }));
}

} // namespace
} // namespace nxr
