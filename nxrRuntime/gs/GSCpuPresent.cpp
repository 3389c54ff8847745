// The software backend's displayed picture: one copy of local memory under the lock, the
// composition outside it.

#include <cstring>
#include <vector>

#include "nxrRuntime/gs/GSCpuBackend.h"
#include "nxrRuntime/gs/GsDisplayCompose.h"

namespace nxr {

GSFrame GSCpuBackend::present(const GSDisplaySnapshot& snapshot) {
    // Kept between frames of a thread, so a capture allocates nothing for it after the first.
    thread_local std::vector<uint8_t> copy;
    {
        std::lock_guard guard(lock_);
        if (!vram_ || vramBytes_ == 0) {
            copy.clear();
        } else {
            copy.resize(vramBytes_);
            std::memcpy(copy.data(), vram_, vramBytes_);
        }
    }
    if (copy.empty()) {
        return GSFrame{};
    }
    const bool fallback = !displayedPicture_.load(std::memory_order_relaxed);
    GsComposeResult composed =
        composeDisplay(copy.data(), static_cast<uint32_t>(copy.size()), snapshot, fallback);
    if (fallback && !composed.blackFallbackUsed && gsFrameHasColour(composed.frame)) {
        displayedPicture_.store(true, std::memory_order_relaxed);
    }
    return std::move(composed.frame);
}

} // namespace nxr
