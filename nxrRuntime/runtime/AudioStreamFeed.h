#pragma once

// Carries the emulated sound output to the host stream: every request of the audio thread takes
// what the output ring holds at that moment, waits for 50 ms of sound before passing anything,
// drops the oldest frames when more than 0.2 s have piled up, and stretches a short delivery over the
// whole request. A movie player may mix its own sound into the finished output through the audio
// tap. The three event counters are read and cleared by the speed report.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nxr {

// The emulated output ring (the SPU2's, once it exists): 48 kHz stereo frames. Both calls may come
// from the audio thread while the game thread fills the ring; the ring guards itself.
class AudioFrameSource {
public:
    virtual std::size_t queuedFrames() = 0;
    // Moves up to `frames` of the oldest frames into `interleaved` (left first); returns how many.
    virtual std::size_t popFrames(int16_t* interleaved, std::size_t frames) = 0;

protected:
    ~AudioFrameSource() = default;
};

// Adds more sound into a finished output buffer of `frames` interleaved stereo frames.
using AudioTapFunction = void (*)(int16_t* interleaved, uint32_t frames);

inline constexpr std::size_t kAudioBacklogLimitFrames = 9600; // 0.2 s
inline constexpr std::size_t kAudioPrimeFrames = 2400;        // 50 ms, also what a drop leaves
inline constexpr std::size_t kAudioMinimumPopFrames = 16;

struct AudioFeedCounters {
    std::atomic<uint64_t> backlogDrops{0};
    std::atomic<uint64_t> stretched{0};
    std::atomic<uint64_t> dry{0};
};

// The process's counters, fed by the host stream's feed.
AudioFeedCounters& audioFeedCounters();

// The audio tap published in RuntimeCounters (0 when none).
AudioTapFunction currentAudioTap();

class AudioStreamFeed {
public:
    explicit AudioStreamFeed(AudioFeedCounters& counters = audioFeedCounters()) : counters_(counters) {}

    // Fills `frames` interleaved stereo frames from `source`; a null source gives silence (no
    // emulated sound output exists). Audio thread only.
    void fill(AudioFrameSource* source, int16_t* out, uint32_t frames);

    bool primed() const { return primed_; }

private:
    AudioFeedCounters& counters_;
    std::vector<int16_t> scratch_;
    bool primed_ = false;
};

} // namespace nxr
