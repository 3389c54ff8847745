/*
 * Checks the mixer's arithmetic, then the device and the WAV decoder built around it. The mixer
 * tests call render() themselves, so every output sample can be compared with an exact number and
 * no timing is involved. The stream test instead waits for callbacks from an open device and
 * shares its list with them under a mutex. WAV input is built in memory by wavImage(), and broken
 * images are made by cutting one short or filling a buffer by hand.
 */
#include "nxrRuntime/platform/AudioDevice.h"
#include "nxrRuntime/platform/AudioMixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace nxr::platform {
namespace {

// A 16-bit PCM WAV file image.
std::vector<std::uint8_t> wavImage(const std::vector<std::int16_t>& samples, std::uint32_t rate,
                                   std::uint16_t channels) {
    std::vector<std::uint8_t> out;
    // Writes the low byte first whatever the host's byte order: 22050 (0x5622) becomes 22 56 00
    // 00.
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(t[i]));
    };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    tag("RIFF");
    // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the fmt chunk and 8
    // for the data header, 36 in all, plus the samples. Three mono samples give 6 + 36 = 42.
    put32(bytes + 36);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    // Format code 1 is plain PCM.
    put16(1);
    put16(channels);
    put32(rate);
    // Bytes per second: 48000 Hz stereo gives 48000 * 2 * 2 = 192000.
    put32(rate * channels * 2);
    put16(static_cast<std::uint16_t>(channels * 2));
    put16(16);
    tag("data");
    put32(bytes);
    for (std::int16_t s : samples)
        put16(static_cast<std::uint16_t>(s));
    return out;
}

std::vector<std::int16_t> render(AudioMixer& mixer, std::uint32_t frames) {
    // The buffer starts at 12345 instead of zero, so a sample the mixer fails to write cannot pass
    // for silence.
    std::vector<std::int16_t> out(frames * 2, 12345);
    mixer.render(out.data(), frames);
    return out;
}

TEST(AudioMixerTest, StreamIsPulledInPiecesOfAtMost1024FramesAndPassedThrough) {
    AudioMixer mixer;
    std::vector<std::uint32_t> requests;
    std::int16_t next = 0;
    mixer.setStreamCallback([&](std::int16_t* samples, std::uint32_t frames) {
        requests.push_back(frames);
        // The counter runs on across requests, so a lost, repeated or swapped piece breaks the
        // ramp checked below. It ends at 4999, well inside 16 bits.
        for (std::uint32_t i = 0; i < frames * 2; ++i)
            samples[i] = next++;
    });
    const auto out = render(mixer, 2500);
    EXPECT_EQ(requests, (std::vector<std::uint32_t>{1024, 1024, 452}));
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], static_cast<std::int16_t>(i)) << i;

    // With an empty callback the mixer must write silence and must not call the old one again.
    mixer.setStreamCallback({});
    requests.clear();
    for (std::int16_t s : render(mixer, 16))
        EXPECT_EQ(s, 0);
    EXPECT_TRUE(requests.empty());
}

TEST(AudioMixerTest, MasterVolumeScalesAndTheSumSaturates) {
    AudioMixer mixer;
    mixer.setStreamCallback([](std::int16_t* samples, std::uint32_t frames) {
        for (std::uint32_t i = 0; i < frames * 2; ++i)
            samples[i] = i % 2 ? -1000 : 1000;
    });
    mixer.setMasterVolume(0.5f);
    auto out = render(mixer, 4);
    EXPECT_EQ(out[0], 500);
    EXPECT_EQ(out[1], -500);
    mixer.setMasterVolume(1.5f); // clamped to 1
    // NaN must leave the volume as it was, at 1: the next render gives the full 1000.
    mixer.setMasterVolume(std::numeric_limits<float>::quiet_NaN());
    out = render(mixer, 4);
    EXPECT_EQ(out[0], 1000);

    // The sound adds to the stream: left 32000 + 1000 = 33000 is held at 32767 instead of
    // wrapping, while right 32000 - 1000 = 31000 fits.
    const SoundId loud = mixer.addSound(std::vector<std::int16_t>(64, 32000), kAudioSampleRate);
    mixer.playSound(loud);
    out = render(mixer, 4);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 31000);
}

TEST(AudioMixerTest, SoundPlaysOnceResampledByRateAndPitchWithItsVolume) {
    AudioMixer mixer;
    // Four frames at 24 kHz: each lasts two output frames, interpolated between neighbours.
    const SoundId sound = mixer.addSound({0, 0, 100, -100, 200, -200, 300, -300}, 24000);
    ASSERT_NE(sound, 0u);
    EXPECT_FALSE(mixer.isSoundPlaying(sound));
    for (std::int16_t s : render(mixer, 8))
        EXPECT_EQ(s, 0); // loaded sounds are silent until played

    mixer.playSound(sound);
    EXPECT_TRUE(mixer.isSoundPlaying(sound));
    auto out = render(mixer, 10);
    // Output frame n reads source position n / 2: frame 1 lies halfway between 0 and 100 and gives
    // 50. Frame 7, at 3.5, has no right neighbour and holds 300; from frame 8 on the sound is
    // over.
    const std::int16_t left[] = {0, 50, 100, 150, 200, 250, 300, 300, 0, 0};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(out[i * 2], left[i]) << i;
        EXPECT_EQ(out[i * 2 + 1], -left[i]) << i;
    }
    // Rendering past the end is what clears the playing state; no stop call was made.
    EXPECT_FALSE(mixer.isSoundPlaying(sound));

    // Pitch 2 at 24 kHz steps one source frame per output frame; volume halves it.
    mixer.setSoundPitch(sound, 2.0f);
    mixer.setSoundPitch(sound, 0.0f); // ignored
    mixer.setSoundVolume(sound, 0.5f);
    mixer.playSound(sound);
    out = render(mixer, 5);
    // The source frames 0, 100, 200 and 300 come out one by one at half volume, then silence. Had
    // the zero pitch been taken, the position would not advance.
    const std::int16_t halved[] = {0, 50, 100, 150, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i * 2], halved[i]) << i;
    EXPECT_FALSE(mixer.isSoundPlaying(sound));

    mixer.playSound(sound);
    mixer.stopSound(sound);
    EXPECT_FALSE(mixer.isSoundPlaying(sound));
    mixer.removeSound(sound);
    // Playing a removed id must do nothing.
    mixer.playSound(sound);
    EXPECT_FALSE(mixer.isSoundPlaying(sound));
}

TEST(AudioMixerTest, EmptySoundsAreRefused) {
    AudioMixer mixer;
    EXPECT_EQ(mixer.addSound({}, 48000), 0u);
    // One sample is only half a stereo frame, so there is nothing to play. A rate of 0, below,
    // gives no step through the source.
    EXPECT_EQ(mixer.addSound({1}, 48000), 0u);
    EXPECT_EQ(mixer.addSound({1, 2}, 0), 0u);
    const SoundId a = mixer.addSound({1, 2}, 48000);
    // Equal data still gets its own id, so each copy is controlled separately.
    const SoundId b = mixer.addSound({1, 2}, 48000);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
}

TEST(AudioDeviceTest, DummyDeviceCallsTheStreamWith1024FrameRequests) {
    AudioDevice device;
    EXPECT_FALSE(device.startStream([](std::int16_t*, std::uint32_t) {})); // not open yet
    ASSERT_TRUE(device.open());
    EXPECT_TRUE(device.isReady());

    // Guards requests, which the callback may fill from another thread while the test waits.
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::uint32_t> requests;
    ASSERT_TRUE(device.startStream([&](std::int16_t* samples, std::uint32_t frames) {
        // A frame is 4 bytes: two channels of 16 bits.
        std::memset(samples, 0, frames * 4);
        std::lock_guard lock(mutex);
        requests.push_back(frames);
        wake.notify_all();
    }));
    {
        std::unique_lock lock(mutex);
        // The predicate covers calls made before the wait began as well as spurious wakeups. The
        // time limit turns a device that never calls into a failure instead of a hang.
        ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(10), [&] { return requests.size() >= 3; }));
    }
    device.stopStream();
    // Held to the end of the test, also across close(), so no callback may still need the mutex
    // once stopStream() has returned.
    std::lock_guard lock(mutex);
    for (std::uint32_t frames : requests)
        EXPECT_EQ(frames, kAudioStreamFrames);
    const std::size_t calls = requests.size();
    device.close();
    EXPECT_FALSE(device.isReady());
    EXPECT_EQ(requests.size(), calls); // never called after stopStream
}

TEST(AudioDeviceTest, WavImagesDecodeToStereo16BitAtTheirRate) {
    std::vector<std::int16_t> pcm;
    std::uint32_t rate = 0;
    const auto mono = wavImage({1000, 2000, -3000}, 22050, 1);
    ASSERT_TRUE(decodeWav(mono.data(), mono.size(), pcm, rate));
    EXPECT_EQ(rate, 22050u);
    // Each mono sample is written to both channels, so three samples become three stereo frames.
    EXPECT_EQ(pcm, (std::vector<std::int16_t>{1000, 1000, 2000, 2000, -3000, -3000}));

    const auto stereo = wavImage({400, -400, 800, -800}, 48000, 2);
    ASSERT_TRUE(decodeWav(stereo.data(), stereo.size(), pcm, rate));
    // pcm still held the mono result, so this also shows that decoding replaces the contents and
    // does not append.
    EXPECT_EQ(pcm, (std::vector<std::int16_t>{400, -400, 800, -800}));

    // The device is never opened here: loading, playing and unloading must work on its sound state
    // alone.
    AudioDevice device;
    const SoundId sound = device.loadSoundWav(stereo.data(), stereo.size());
    ASSERT_NE(sound, 0u);
    device.playSound(sound);
    EXPECT_TRUE(device.isSoundPlaying(sound));
    device.unloadSound(sound);
    EXPECT_FALSE(device.isSoundPlaying(sound));
}

TEST(AudioDeviceTest, BadOrEmptyWavImagesGiveNoSound) {
    AudioDevice device;
    // The headers are well formed but the data chunk has length 0.
    const auto empty = wavImage({}, 44100, 1);
    EXPECT_EQ(device.loadSoundWav(empty.data(), empty.size()), 0u);
    auto truncated = wavImage({1, 2, 3, 4}, 44100, 2);
    // The RIFF header takes 12 bytes and the fmt chunk header 8, so a cut at 30 falls inside the
    // 16 bytes of format fields.
    truncated.resize(30);
    EXPECT_EQ(device.loadSoundWav(truncated.data(), truncated.size()), 0u);
    // The size field claims 0x7FFFFFFF bytes in a 64-byte buffer, and zeros stand where the first
    // chunk should be.
    std::uint8_t garbage[64] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'W', 'A', 'V', 'E'};
    EXPECT_EQ(device.loadSoundWav(garbage, sizeof garbage), 0u);
    EXPECT_EQ(device.loadSoundWav(nullptr, 100), 0u);
    EXPECT_EQ(device.loadSoundWav(garbage, 0), 0u);
}

} // namespace
} // namespace nxr::platform
