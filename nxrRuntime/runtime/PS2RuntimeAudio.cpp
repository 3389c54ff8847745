// The host audio stream over the emulated sound output, and the process's speed report.

#include <chrono>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/runtime/RuntimeFrontEnd.h"
#include "nxrRuntime/runtime/SpeedReport.h"

namespace nxr {

void startAudioStream(RuntimeFrontEnd& frontEnd, PS2Runtime& runtime) {
    if (!frontEnd.audio.isReady() || envFlag("NXR_NO_SPU2_AUDIO")) {
        return;
    }
    // The callback copies these two pointers, so the runtime and the front end must both stay
    // alive until stopAudioStream has run.
    PS2Runtime* rt = &runtime;
    RuntimeFrontEnd* fe = &frontEnd;
    frontEnd.streamValid = frontEnd.audio.startStream([rt, fe](int16_t* samples, uint32_t frames) {
        printSpeedReport();
        // The source is loaded again for each buffer, so one stored while the stream runs is heard
        // from the next callback. The pointer may be null here and is passed on as it is.
        fe->feed.fill(rt->audioFrameSource.load(std::memory_order_acquire), samples, frames);
    });
}

void stopAudioStream(RuntimeFrontEnd& frontEnd) {
    if (frontEnd.streamValid) {
        frontEnd.audio.stopStream();
        frontEnd.streamValid = false;
    }
}

namespace {

SpeedSample sampleForReport() {
    SpeedSample sample;
    sample.vblankCount = globalVblankCount.load();
    PS2Runtime* runtime = runtimeInstance.load();
    AudioFrameSource* source = runtime ? runtime->audioFrameSource.load() : nullptr;
    sample.queuedAudioFrames = source ? source->queuedFrames() : 0;
    AudioFeedCounters& counters = audioFeedCounters();
    // Reading and clearing in one atomic step loses no event counted in between. Each sample
    // therefore holds only what happened since the last one, and a second reader would take counts
    // away from the report.
    sample.audioBacklogDrops = counters.backlogDrops.exchange(0);
    sample.audioStretched = counters.stretched.exchange(0);
    sample.audioDry = counters.dry.exchange(0);
    sampleRuntimeCounters(sample);
    return sample;
}

SpeedReport& processSpeedReport() {
    // Built on the first call, and the language makes that safe when two threads arrive together.
    static SpeedReport report(steadyNowNs, sampleForReport);
    return report;
}

} // namespace

void printSpeedReport() {
    processSpeedReport().print();
}

void pollSpeedReport() {
    printSpeedReport();
}

} // namespace nxr
