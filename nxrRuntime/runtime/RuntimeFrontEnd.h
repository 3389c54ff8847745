#pragma once

// What the runtime shows and plays through the host platform: the game window with its presenter,
// the audio device and the feed of its stream. Only PS2Runtime's own sources include this.

#include "nxrRuntime/platform/AudioDevice.h"
#include "nxrRuntime/platform/GlPresenter.h"
#include "nxrRuntime/platform/Window.h"
#include "nxrRuntime/runtime/AudioStreamFeed.h"

namespace nxr {

class PS2Runtime;

struct RuntimeFrontEnd {
    platform::Window window;
    platform::GlPresenter presenter;
    bool presenterReady = false;
    platform::AudioDevice audio;
    bool streamValid = false;
    AudioStreamFeed feed;
};

// Opens the host stream over the runtime's sound source, unless there is no device or
// NXR_NO_SPU2_AUDIO is set; then the game runs without sound.
void startAudioStream(RuntimeFrontEnd& frontEnd, PS2Runtime& runtime);
// When this returns the stream's callback is not running and is never called again.
void stopAudioStream(RuntimeFrontEnd& frontEnd);

// The "[speed]" report: prints when ten seconds or more have passed since the last one.
void printSpeedReport();
void pollSpeedReport();

} // namespace nxr
