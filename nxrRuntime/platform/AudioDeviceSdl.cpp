/*
 * Plays the mixer through an SDL audio device and decodes WAV images into samples the mixer can
 * take. SDL calls fill on its own thread whenever it needs a buffer, and fill has mixer_ render
 * into it; the stream and the loaded sounds are heard only by that path. A device_ other than 0
 * stands for two things that go together: an open device and one count on SDL's audio subsystem,
 * both given back by close. decodeWav uses none of this state.
 */
#include "nxrRuntime/platform/AudioDevice.h"

#include <SDL2/SDL.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace nxr::platform {

// SDL holds `this` as the callback's user data, so the device has to be closed before mixer_ is
// destroyed.
AudioDevice::~AudioDevice() {
    close();
}

bool AudioDevice::open() {
    // A second call must not start the subsystem again: SDL counts the starts, and close gives
    // back just one.
    if (isReady())
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "[platform] cannot start the audio subsystem: %s\n", SDL_GetError());
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kAudioSampleRate);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = static_cast<Uint16>(kAudioStreamFrames);
    wanted.callback = &AudioDevice::fill;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No format changes allowed: SDL converts to whatever the hardware wants.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        std::fprintf(stderr, "[platform] cannot open the audio device: %s\n", SDL_GetError());
        // Gives back the count taken above, since close does nothing while device_ is 0.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    device_ = device;
    // SDL opens a device paused, so without this call fill would never run.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void AudioDevice::close() {
    if (!isReady())
        return;
    stopStream();
    // SDL no longer calls fill once this returns. The subsystem is given up only after the device
    // is gone.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool AudioDevice::startStream(AudioStreamCallback callback) {
    if (!isReady())
        return false;
    mixer_.setStreamCallback(std::move(callback));
    return true;
}

void AudioDevice::fill(void* self, std::uint8_t* bytes, int length) {
    // A frame is 4 bytes, two channels of 2 bytes. A length of 1026 gives 256 frames and leaves 2
    // bytes, which are zeroed below because SDL2 expects the callback to fill the whole buffer.
    const auto frames = static_cast<std::uint32_t>(length / 4);
    static_cast<AudioDevice*>(self)->mixer_.render(reinterpret_cast<std::int16_t*>(bytes), frames);
    std::memset(bytes + frames * 4, 0, static_cast<std::size_t>(length) - frames * 4);
}

SoundId AudioDevice::loadSoundWav(const void* data, std::size_t size) {
    std::vector<std::int16_t> pcm;
    std::uint32_t rate = 0;
    if (!decodeWav(data, size, pcm, rate))
        return 0;
    return mixer_.addSound(std::move(pcm), rate);
}

bool decodeWav(const void* data, std::size_t size, std::vector<std::int16_t>& stereoPcm,
               std::uint32_t& rate) {
    // Cleared before the first check, so every false return leaves no samples and a rate of 0.
    stereoPcm.clear();
    rate = 0;
    // SDL takes the size as an int, so a larger image is refused before the cast.
    if (!data || size == 0 || size > static_cast<std::size_t>(INT_MAX))
        return false;
    SDL_RWops* stream = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (!stream)
        return false;
    SDL_AudioSpec spec{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    // The 1 makes SDL close the stream, also on failure, so no path here has to do it.
    if (!SDL_LoadWAV_RW(stream, 1, &spec, &samples, &length))
        return false;
    // Mono stays mono through the conversion and is doubled here: SDL's channel conversion goes
    // through floats and would not give the samples back exactly.
    const int channels = spec.channels == 1 ? 1 : 2;
    SDL_AudioCVT convert{};
    // The result is negative when the conversion is impossible, 0 when the samples already fit and
    // positive when work is needed. The same frequency goes in on both sides, so nothing is
    // resampled.
    const int needed = SDL_BuildAudioCVT(&convert, spec.format, spec.channels, spec.freq, AUDIO_S16SYS,
                                         static_cast<Uint8>(channels), spec.freq);
    if (needed < 0 || spec.freq <= 0) {
        SDL_FreeWAV(samples);
        return false;
    }
    // SDL converts in place, so the buffer needs room for the largest stage: 1000 bytes of 8-bit
    // mono become 2000 bytes of 16-bit.
    std::vector<Uint8> bytes(static_cast<std::size_t>(length) * static_cast<std::size_t>(convert.len_mult));
    if (length > 0)
        std::memcpy(bytes.data(), samples, length);
    SDL_FreeWAV(samples);
    std::size_t converted = length;
    if (needed > 0 && length > 0) {
        convert.buf = bytes.data();
        convert.len = static_cast<int>(length);
        if (SDL_ConvertAudio(&convert) != 0)
            return false;
        converted = static_cast<std::size_t>(convert.len_cvt);
    }
    // The division drops an incomplete last frame: 4002 bytes of stereo give 1000 frames.
    const std::size_t frames = converted / (2 * static_cast<std::size_t>(channels));
    stereoPcm.resize(frames * 2);
    if (channels == 2) {
        std::memcpy(stereoPcm.data(), bytes.data(), frames * 2 * sizeof(std::int16_t));
    } else {
        for (std::size_t i = 0; i < frames; ++i) {
            std::int16_t sample;
            // Copied byte by byte because a byte buffer should not be read through an int16_t
            // pointer.
            std::memcpy(&sample, bytes.data() + i * sizeof sample, sizeof sample);
            stereoPcm[i * 2] = stereoPcm[i * 2 + 1] = sample;
        }
    }
    rate = static_cast<std::uint32_t>(spec.freq);
    return true;
}

} // namespace nxr::platform
