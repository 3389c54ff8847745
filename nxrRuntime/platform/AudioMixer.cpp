/*
 * Mixes a pulled stream and a table of one-shot sounds into signed 16-bit stereo. render works
 * block by block: the stream callback writes integers, these are widened to float, mixSounds adds
 * the playing sounds, and the sum is scaled and clamped once at the end. render holds streamMutex_
 * throughout, so setStreamCallback waits for it to finish. The sound controls take only
 * soundMutex_, which is free while the callback runs.
 */
#include "nxrRuntime/platform/AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nxr::platform {

void AudioMixer::setStreamCallback(AudioStreamCallback callback) {
    std::lock_guard lock(streamMutex_);
    stream_ = std::move(callback);
}

void AudioMixer::setMasterVolume(float volume) {
    if (std::isnan(volume))
        return;
    std::lock_guard lock(soundMutex_);
    masterVolume_ = std::clamp(volume, 0.0f, 1.0f);
}

SoundId AudioMixer::addSound(std::vector<std::int16_t> stereoPcm, std::uint32_t rate) {
    if (stereoPcm.size() < 2 || rate == 0)
        return 0;
    // Drops a trailing odd sample so the data is whole left/right pairs: 7 samples become 6, which
    // is 3 frames.
    stereoPcm.resize(stereoPcm.size() & ~std::size_t{1});
    Sound sound;
    sound.pcm = std::move(stereoPcm);
    sound.rate = rate;
    std::lock_guard lock(soundMutex_);
    // After the counter wraps, this skips 0, which means no sound, and ids still in the table.
    while (nextSound_ == 0 || sounds_.count(nextSound_))
        ++nextSound_;
    const SoundId id = nextSound_++;
    sounds_.emplace(id, std::move(sound));
    return id;
}

void AudioMixer::removeSound(SoundId sound) {
    std::lock_guard lock(soundMutex_);
    sounds_.erase(sound);
}

void AudioMixer::playSound(SoundId sound) {
    std::lock_guard lock(soundMutex_);
    if (auto it = sounds_.find(sound); it != sounds_.end()) {
        it->second.position = 0.0;
        it->second.playing = true;
    }
}

void AudioMixer::stopSound(SoundId sound) {
    std::lock_guard lock(soundMutex_);
    if (auto it = sounds_.find(sound); it != sounds_.end()) {
        it->second.position = 0.0;
        it->second.playing = false;
    }
}

bool AudioMixer::isSoundPlaying(SoundId sound) const {
    std::lock_guard lock(soundMutex_);
    auto it = sounds_.find(sound);
    return it != sounds_.end() && it->second.playing;
}

void AudioMixer::setSoundPitch(SoundId sound, float pitch) {
    if (!std::isfinite(pitch) || pitch <= 0.0f)
        return;
    std::lock_guard lock(soundMutex_);
    if (auto it = sounds_.find(sound); it != sounds_.end())
        it->second.pitch = pitch;
}

void AudioMixer::setSoundVolume(SoundId sound, float volume) {
    // Written as a negated comparison so that NaN, which fails every ordered comparison, is
    // rejected along with negatives.
    if (!(volume >= 0.0f))
        return;
    std::lock_guard lock(soundMutex_);
    if (auto it = sounds_.find(sound); it != sounds_.end())
        it->second.volume = volume;
}

void AudioMixer::render(std::int16_t* out, std::uint32_t frames) {
    std::lock_guard lock(streamMutex_);
    while (frames > 0) {
        const std::uint32_t n = std::min(frames, kAudioStreamFrames);
        // With no callback, or one that fills fewer than n frames, the rest is silence instead of
        // the previous block.
        std::memset(streamBuffer_.data(), 0, n * 2 * sizeof(std::int16_t));
        if (stream_)
            stream_(streamBuffer_.data(), n);
        for (std::uint32_t i = 0; i < n * 2; ++i)
            mixBuffer_[i] = streamBuffer_[i];
        mixSounds(n);
        float master;
        {
            std::lock_guard soundLock(soundMutex_);
            master = masterVolume_;
        }
        for (std::uint32_t i = 0; i < n * 2; ++i) {
            // Clamping waits until the sum is complete: two samples of 30000 add up to 60000 and
            // come out as 32767 instead of wrapping.
            const float v = std::clamp(mixBuffer_[i] * master, -32768.0f, 32767.0f);
            out[i] = static_cast<std::int16_t>(std::lrint(v));
        }
        out += n * 2;
        frames -= n;
    }
}

void AudioMixer::mixSounds(std::uint32_t frames) {
    std::lock_guard lock(soundMutex_);
    for (auto& [id, sound] : sounds_) {
        if (!sound.playing)
            continue;
        const std::size_t count = sound.pcm.size() / 2;
        // Source frames per output frame: 24000 Hz at pitch 1 gives 0.5, so each source frame
        // spans two output frames.
        const double step = static_cast<double>(sound.rate) * sound.pitch / kAudioSampleRate;
        const std::int16_t* pcm = sound.pcm.data();
        for (std::uint32_t i = 0; i < frames; ++i) {
            const auto j = static_cast<std::size_t>(sound.position);
            if (j >= count) {
                sound.playing = false;
                sound.position = 0.0;
                break;
            }
            // The last frame is interpolated with itself, so nothing past the end is read.
            // Position 2.25 blends frames 2 and 3 with t = 0.25.
            const std::size_t k = std::min(j + 1, count - 1);
            const float t = static_cast<float>(sound.position - static_cast<double>(j));
            for (int c = 0; c < 2; ++c) {
                const float a = pcm[j * 2 + c];
                const float b = pcm[k * 2 + c];
                mixBuffer_[i * 2 + c] += (a + (b - a) * t) * sound.volume;
            }
            sound.position += step;
        }
        // A sound that runs out exactly at the end of a block stops here; otherwise isSoundPlaying
        // would report it until the next block.
        if (sound.playing && sound.position >= static_cast<double>(count)) {
            sound.playing = false;
            sound.position = 0.0;
        }
    }
}

} // namespace nxr::platform
