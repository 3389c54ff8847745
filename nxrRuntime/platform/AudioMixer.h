#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace nxr::platform {

// The host output: 48 kHz, signed 16-bit, stereo, samples interleaved left first.
inline constexpr std::uint32_t kAudioSampleRate = 48000;
inline constexpr std::uint32_t kAudioStreamFrames = 1024; // largest request the stream callback gets

// Fills `frames` stereo frames; called on the audio thread.
using AudioStreamCallback = std::function<void(std::int16_t* samples, std::uint32_t frames)>;
using SoundId = std::uint32_t; // 0: no sound

// What the audio thread plays: the stream, pulled from its callback in pieces of at most
// kAudioStreamFrames, with the playing one-shot sounds added on top and the master volume applied.
class AudioMixer {
public:
    // An empty callback stops the stream. When this returns, the previous callback is not running
    // and is never called again. Must not be called from inside the callback.
    void setStreamCallback(AudioStreamCallback callback);
    void setMasterVolume(float volume); // 0..1; out-of-range values are clamped, NaN ignored

    // A stopped sound from interleaved stereo PCM at `rate` frames a second; 0 when empty.
    SoundId addSound(std::vector<std::int16_t> stereoPcm, std::uint32_t rate);
    void removeSound(SoundId sound);
    void playSound(SoundId sound); // from the start, also when already playing
    void stopSound(SoundId sound);
    bool isSoundPlaying(SoundId sound) const;
    // Playback speed factor (resamples); values that are not finite and positive are ignored.
    void setSoundPitch(SoundId sound, float pitch);
    void setSoundVolume(SoundId sound, float volume); // negative and NaN are ignored

    void render(std::int16_t* out, std::uint32_t frames);

private:
    struct Sound {
        std::vector<std::int16_t> pcm;
        std::uint32_t rate = 0;
        double position = 0.0; // in source frames
        float pitch = 1.0f;
        float volume = 1.0f;
        bool playing = false;
    };

    void mixSounds(std::uint32_t frames);

    std::mutex streamMutex_; // held while rendering; taken before soundMutex_
    AudioStreamCallback stream_;
    std::array<std::int16_t, kAudioStreamFrames * 2> streamBuffer_{};
    std::array<float, kAudioStreamFrames * 2> mixBuffer_{};

    mutable std::mutex soundMutex_;
    std::unordered_map<SoundId, Sound> sounds_;
    SoundId nextSound_ = 1;
    float masterVolume_ = 1.0f;
};

} // namespace nxr::platform
