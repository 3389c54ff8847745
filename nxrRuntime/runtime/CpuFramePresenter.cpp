/*
 * Keeps one reusable full-size pixel buffer and re-uploads it only when the vertical-blank count
 * changes; a repeated count gets the cached size back and no upload. A new count refreshes the
 * source, copies its frame into frame_, then crops that into staging_. Snapshots are taken from
 * frame_, so they keep the parts the texture cuts off.
 */
#include "nxrRuntime/runtime/CpuFramePresenter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "nxrRuntime/common/EnvSwitch.h"

namespace nxr {

namespace {

constexpr std::size_t kRowBytes = kCpuTextureWidth * 4;
constexpr std::size_t kStagingBytes = kRowBytes * kCpuTextureHeight;

} // namespace

CpuFramePresenter::CpuFramePresenter(Upload upload, WritePng writePng)
    : upload_(std::move(upload)), writePng_(std::move(writePng)) {}

void CpuFramePresenter::present(DisplayFrameSource* source, uint64_t vblank, int32_t& width,
                                int32_t& height) {
    if (!called_) {
        staging_.assign(kStagingBytes, 0);
    }
    if (!called_ || vblank != lastVblank_) {
        if (source) {
            source->refreshDisplay();
        }
        lastVblank_ = vblank;
    } else if (haveFrame_) {
        // The console has not shown a new picture since the last upload.
        width = cachedWidth_ ? cachedWidth_ : 640;
        height = cachedHeight_ ? cachedHeight_ : 448;
        return;
    }
    called_ = true;

    frame_.clear();
    int32_t w = 0;
    int32_t h = 0;
    if (!source || !source->copyDisplayFrame(frame_, w, h)) {
        for (std::size_t i = 0; i < kStagingBytes; i += 4) {
            staging_[i] = 255;
            staging_[i + 1] = 0;
            staging_[i + 2] = 255;
            staging_[i + 3] = 255;
        }
        upload_(staging_.data());
        width = cachedWidth_ = 640;
        height = cachedHeight_ = 448;
        haveFrame_ = true;
        return;
    }

    cachedWidth_ = w;
    cachedHeight_ = h;
    // Without the clear, a frame smaller than the last would leave old pixels, or magenta, around
    // its edges.
    std::fill(staging_.begin(), staging_.end(), uint8_t{0});
    if (!frame_.empty() && w > 0 && h > 0) {
        const std::size_t rows = std::min<std::size_t>(h, kCpuTextureHeight);
        const std::size_t rowPixels = std::min<std::size_t>(w, kCpuTextureWidth);
        for (std::size_t i = 0; i < rows; ++i) {
            // Rows are packed at the source width but spaced at the texture width: for w = 720,
            // row 1 is read from byte 2880 and written to byte 2560, and its last 80 pixels are
            // dropped.
            const std::size_t from = i * static_cast<std::size_t>(w) * 4;
            const std::size_t to = i * kRowBytes;
            // A vector shorter than w x h stops the copy; the remaining rows stay transparent.
            if (from + rowPixels * 4 > frame_.size() || to + rowPixels * 4 > staging_.size()) {
                break;
            }
            std::memcpy(staging_.data() + to, frame_.data() + from, rowPixels * 4);
        }
    }
    snapshot(vblank, w, h);
    upload_(staging_.data());
    width = w;
    height = h;
    haveFrame_ = true;
}

void CpuFramePresenter::snapshot(uint64_t vblank, int32_t width, int32_t height) {
    const std::optional<std::string> folder = envString("NXR_SCANOUT_SHOTS");
    if (!folder) {
        return;
    }
    if (!shotPeriod_) {
        // At least 1, since the period is a divisor below.
        shotPeriod_ = std::max<uint64_t>(envUnsigned("NXR_SCANOUT_SHOTS_EVERY", 120), 1);
        shotLimit_ = envUnsigned("NXR_SCANOUT_SHOTS_MAX", 60);
    }
    // With a period of 120 and a limit of 60, counts 240 to 359 share index 2 and give at most one
    // picture, and nothing is written from count 7200 on.
    const uint64_t index = vblank / *shotPeriod_;
    if (index == lastShotIndex_ || index >= shotLimit_ || width <= 0 || height <= 0 || frame_.empty()) {
        return;
    }
    // The whole frame must be there: a short vector is not written.
    if (frame_.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return;
    }
    // Set only once the frame has passed the checks above, so a rejected frame leaves its period
    // open for a later one.
    lastShotIndex_ = index;
    const std::filesystem::path path =
        std::filesystem::path(*folder) / ("tick-" + std::to_string(vblank) + ".png");
    writePng_(path, frame_.data(), width, height);
}

} // namespace nxr
