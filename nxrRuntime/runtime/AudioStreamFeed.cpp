/*
 * Fills each audio request from a frame source, bridging gaps with stretching or silence, and then
 * hands the buffer to an optional tap. The primed flag and the scratch buffer carry over between
 * requests.
 */
#include "nxrRuntime/runtime/AudioStreamFeed.h"

#include <algorithm>
#include <cstring>

#include "nxrRuntime/common/RuntimeCounters.h"

namespace nxr {

AudioFeedCounters& audioFeedCounters() {
    static AudioFeedCounters counters;
    return counters;
}

AudioTapFunction currentAudioTap() {
    const uint64_t bits = RuntimeCounters[kCounterAudioTap].load(std::memory_order_acquire);
    return reinterpret_cast<AudioTapFunction>(static_cast<uintptr_t>(bits));
}

void AudioStreamFeed::fill(AudioFrameSource* source, int16_t* out, uint32_t frames) {
    const std::size_t wanted = frames;
    std::size_t got = 0;
    if (source) {
        std::size_t queued = source->queuedFrames();
        if (queued > kAudioBacklogLimitFrames) {
            // Keep the newest frames: a late stream catches up instead of staying late.
            const std::size_t drop = queued - kAudioPrimeFrames;
            scratch_.resize(std::max(scratch_.size(), drop * 2));
            source->popFrames(scratch_.data(), drop);
            counters_.backlogDrops.fetch_add(1);
            queued = kAudioPrimeFrames;
        }
        if (!primed_ && queued >= kAudioPrimeFrames) {
            primed_ = true;
        }
        // Until primed, the frames stay in the source so that the backlog can build up.
        if (primed_) {
            scratch_.resize(std::max(scratch_.size(), wanted * 2));
            got = std::min(source->popFrames(scratch_.data(), wanted), wanted);
        }
    }

    if (wanted == 0) {
        // Nothing to write.
    } else if (got == wanted) {
        std::memcpy(out, scratch_.data(), wanted * 2 * sizeof(int16_t));
    } else if (got < kAudioMinimumPopFrames) {
        std::memset(out, 0, wanted * 2 * sizeof(int16_t));
        if (primed_) {
            counters_.dry.fetch_add(1);
        }
        primed_ = false;
    } else {
        counters_.stretched.fetch_add(1);
        // Maps the first and last output frames onto the first and last received ones. With 16
        // received and 31 wanted, output frame 1 lands at 0.5, halfway between frames 0 and 1.
        // Here wanted exceeds got, which is at least 16, so steps is not zero.
        const float last = static_cast<float>(got - 1);
        const float steps = static_cast<float>(wanted - 1);
        for (std::size_t i = 0; i < wanted; ++i) {
            const float p = static_cast<float>(i) * last / steps;
            const std::size_t j = std::min(static_cast<std::size_t>(p), got - 1);
            const std::size_t k = std::min(j + 1, got - 1);
            const float t = p - static_cast<float>(j);
            for (std::size_t c = 0; c < 2; ++c) {
                const float mixed = static_cast<float>(scratch_[k * 2 + c]) * t +
                                    static_cast<float>(scratch_[j * 2 + c]) * (1.0f - t);
                out[i * 2 + c] = static_cast<int16_t>(mixed);
            }
        }
    }

    // Runs after silence too, so the tap can be heard without emulated sound.
    if (AudioTapFunction tap = currentAudioTap()) {
        tap(out, frames);
    }
}

} // namespace nxr
