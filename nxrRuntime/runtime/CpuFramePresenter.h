#pragma once

// The CPU picture for the window: once per new vertical blank it asks the GS for the display
// circuits' current frame, copies it into the 640 x 512 window texture (cropped to that size,
// the rest transparent black) and reports its size; without a frame it shows opaque magenta. On
// request (NXR_SCANOUT_SHOTS) it writes PNG snapshots of the whole frame.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace nxr {

// Where the displayed frame comes from (the GS, once it exists).
class DisplayFrameSource {
public:
    // Brings the display frame up to date with the GS state.
    virtual void refreshDisplay() = 0;
    // The current frame as width x height RGBA8 pixels packed without gaps; false when none.
    virtual bool copyDisplayFrame(std::vector<uint8_t>& pixels, int32_t& width, int32_t& height) = 0;

protected:
    ~DisplayFrameSource() = default;
};

inline constexpr int32_t kCpuTextureWidth = 640;
inline constexpr int32_t kCpuTextureHeight = 512;

class CpuFramePresenter {
public:
    // Replaces the whole 640 x 512 RGBA8 window texture.
    using Upload = std::function<void(const uint8_t* rgba)>;
    using WritePng = std::function<void(const std::filesystem::path& path, const uint8_t* rgba, int32_t width,
                                        int32_t height)>;

    CpuFramePresenter(Upload upload, WritePng writePng);

    // One window frame at vertical-blank count `vblank`: updates the texture when there is
    // something new and reports the picture's size. Main thread only.
    void present(DisplayFrameSource* source, uint64_t vblank, int32_t& width, int32_t& height);

private:
    void snapshot(uint64_t vblank, int32_t width, int32_t height);

    Upload upload_;
    WritePng writePng_;
    std::vector<uint8_t> staging_;
    std::vector<uint8_t> frame_;
    bool called_ = false;
    uint64_t lastVblank_ = ~0ull;
    bool haveFrame_ = false;
    int32_t cachedWidth_ = 0;
    int32_t cachedHeight_ = 0;
    std::optional<uint64_t> shotPeriod_;
    uint64_t shotLimit_ = 0;
    uint64_t lastShotIndex_ = ~0ull;
};

} // namespace nxr
