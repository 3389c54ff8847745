#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>

namespace nxr {

struct R5900Context;
class GuestSchedulerHooks;

// Switches of the dispatcher's debugging aids (all off by default).
struct BranchDebugSettings {
    bool watchOn = false;
    uint32_t watchOffset = 0;  // 8-byte-aligned RDRAM offset whose 64-bit value is watched
    uint64_t gfxInterval = 0;  // vertical blanks between "[gfx]" lines, 0 = off
    uint64_t histInterval = 0; // vertical blanks between "[funchist]" lines, 0 = off
    uint64_t histTop = 40;     // entries per histogram line

    // NXR_WATCH_ADDR (hexadecimal), NXR_GFX_STATS, NXR_FUNC_HIST, NXR_FUNC_HIST_TOP (decimal).
    static BranchDebugSettings fromEnvironment();
    // The watch from NXR_WATCH_ADDR's text (null = unset): masked to an 8-byte-aligned RDRAM
    // offset; off for 0 and for offsets without 8 bytes of RDRAM behind them.
    void setWatch(const char* text);
};

// The memory watch, the graphics statistics line and the function histogram, run by the
// dispatcher at every transfer while any is on. Game thread only.
class BranchDebugAids {
public:
    explicit BranchDebugAids(const BranchDebugSettings& settings);

    // The process's aids, built from the environment on first use.
    static BranchDebugAids& process();

    bool active() const { return active_; }

    // Called with the tick after each "[gfx]" line, so that a block above this one (the GS's draw
    // table) prints its own lines at the same interval. Set while binding, before the guest runs.
    using GfxLineFollower = void (*)(uint64_t tick);
    void setGfxLineFollower(GfxLineFollower follower) {
        gfxFollower_.store(follower, std::memory_order_relaxed);
    }

    // One dispatched transfer (ctx's pc already the target). `kernel` may be null: the interval
    // aids then do nothing and the watch names thread -2.
    void onTransfer(const uint8_t* rdram, const R5900Context& ctx, uint32_t source, uint32_t target,
                    GuestSchedulerHooks* kernel);

private:
    void watch(const uint8_t* rdram, const R5900Context& ctx, uint32_t source, uint32_t target,
               GuestSchedulerHooks* kernel);
    void printGfxLine(uint64_t vblank);
    void printHistogram(uint64_t vblank);

    BranchDebugSettings settings_;
    bool active_;
    bool watchSeen_ = false;
    uint64_t watchValue_ = 0;
    uint32_t watchLines_ = 0;
    uint64_t gfxLast_ = 0;
    // Atomic: every runtime sets it on the process's aids, and tests make runtimes on several threads.
    std::atomic<GfxLineFollower> gfxFollower_{nullptr};
    uint64_t histLast_ = 0;
    std::unordered_map<uint32_t, uint64_t> histogram_;
};

} // namespace nxr
