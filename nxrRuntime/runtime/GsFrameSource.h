/*
 * Adapts GSState to the interface CpuFramePresenter reads from, forwarding both calls and
 * converting the unsigned sizes of one to the signed sizes of the other.
 */
#pragma once

// The GS front end as the present loop's picture source.

#include <cstdint>
#include <vector>

#include "nxrRuntime/gs/GSState.h"
#include "nxrRuntime/runtime/CpuFramePresenter.h"

namespace nxr {

class GsFrameSource final : public DisplayFrameSource {
public:
    explicit GsFrameSource(GSState& gs) : gs_(gs) {}

    void refreshDisplay() override { gs_.refreshDisplay(); }
    bool copyDisplayFrame(std::vector<uint8_t>& pixels, int32_t& width, int32_t& height) override {
        uint32_t w = 0;
        uint32_t h = 0;
        const bool got = gs_.copyDisplayFrame(pixels, w, h);
        width = static_cast<int32_t>(w);
        height = static_cast<int32_t>(h);
        return got;
    }

private:
    // Held by reference, so the GSState must outlive this adapter.
    GSState& gs_;
};

} // namespace nxr
