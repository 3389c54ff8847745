#pragma once

#include "nxrRuntime/platform/AudioMixer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nxr::platform {

// Decodes a WAV file image into interleaved stereo 16-bit PCM at the file's own rate. False when the
// image cannot be read; an image without frames decodes to no samples.
bool decodeWav(const void* data, std::size_t size, std::vector<std::int16_t>& stereoPcm, std::uint32_t& rate);

// The default host audio device, playing an AudioMixer at 48 kHz, 16-bit stereo, with buffers of
// kAudioStreamFrames frames. The mixer (stream and sounds) may be used before the device opens and
// after it closes; nothing is heard then.
class AudioDevice {
public:
    AudioDevice() = default;
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Opens and starts the device; false after a "[platform]" line when there is none.
    bool open();
    // Stops the stream and closes the device; loaded sounds stay loaded.
    void close();
    bool isReady() const { return device_ != 0; }
    void setMasterVolume(float volume) { mixer_.setMasterVolume(volume); }

    // Starts pulling the stream from `callback` on the audio thread; false when the device is not open.
    bool startStream(AudioStreamCallback callback);
    // When this returns the callback is not running and is never called again.
    void stopStream() { mixer_.setStreamCallback({}); }

    // A stopped one-shot sound from a WAV file image; 0 when the image cannot be read or holds no frames.
    SoundId loadSoundWav(const void* data, std::size_t size);
    void unloadSound(SoundId sound) { mixer_.removeSound(sound); }
    void playSound(SoundId sound) { mixer_.playSound(sound); }
    void stopSound(SoundId sound) { mixer_.stopSound(sound); }
    bool isSoundPlaying(SoundId sound) const { return mixer_.isSoundPlaying(sound); }
    void setSoundPitch(SoundId sound, float pitch) { mixer_.setSoundPitch(sound, pitch); }
    void setSoundVolume(SoundId sound, float volume) { mixer_.setSoundVolume(sound, volume); }

private:
    static void fill(void* self, std::uint8_t* bytes, int length);

    AudioMixer mixer_;
    std::uint32_t device_ = 0; // SDL_AudioDeviceID
};

} // namespace nxr::platform
