/*
 * Prints up to three diagnostics to stderr as guest code branches: changes of one watched 8-byte
 * value, runtime counters, and a histogram of branch targets. onTransfer drives them all, each
 * behind its own setting. The last two are paced by the kernel's vblank count and so do nothing
 * without a kernel, while the watch needs only RDRAM.
 */
#include "nxrRuntime/ee/BranchDebugAids.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/ee/GuestSchedulerHooks.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/ee/RecentGuestPcs.h"

namespace nxr {
namespace {

constexpr uint32_t kWatchMask = 0x1FFFFFF8;
constexpr uint32_t kLastWatchOffset = 0x1FFFFF8; // 8 bytes must fit inside the 32 MiB of RDRAM
constexpr uint32_t kMaxWatchLines = 64;

} // namespace

void BranchDebugSettings::setWatch(const char* text) {
    // Parsed as hexadecimal, then reduced to a physical address aligned to 8 bytes: 80123456
    // becomes 0x123450. Missing or unreadable text gives 0, which means off, so address 0 itself
    // cannot be watched.
    const uint32_t offset = text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) & kWatchMask : 0;
    watchOn = offset != 0 && offset <= kLastWatchOffset;
    watchOffset = watchOn ? offset : 0;
}

BranchDebugSettings BranchDebugSettings::fromEnvironment() {
    BranchDebugSettings settings;
    settings.setWatch(std::getenv("NXR_WATCH_ADDR"));
    settings.gfxInterval = envUnsigned("NXR_GFX_STATS", 0);
    settings.histInterval = envUnsigned("NXR_FUNC_HIST", 0);
    settings.histTop = envUnsigned("NXR_FUNC_HIST_TOP", 40);
    return settings;
}

BranchDebugAids::BranchDebugAids(const BranchDebugSettings& settings)
    : settings_(settings),
      active_(settings.watchOn || settings.gfxInterval != 0 || settings.histInterval != 0) {}

BranchDebugAids& BranchDebugAids::process() {
    // The environment is read at the first call only; later changes to it have no effect.
    static BranchDebugAids aids(BranchDebugSettings::fromEnvironment());
    return aids;
}

void BranchDebugAids::onTransfer(const uint8_t* rdram, const R5900Context& ctx, uint32_t source,
                                 uint32_t target, GuestSchedulerHooks* kernel) {
    if (settings_.watchOn && rdram != nullptr) {
        watch(rdram, ctx, source, target, kernel);
    }
    if (settings_.gfxInterval != 0 && kernel != nullptr) {
        const uint64_t vblank = kernel->vblankCount();
        // The next line is due a full interval after the vblank of the last one printed, not on a
        // fixed grid: with an interval of 60 and a line at 125, the next comes at 185 or later.
        if (vblank >= settings_.gfxInterval + gfxLast_) {
            printGfxLine(vblank);
            if (const GfxLineFollower follower = gfxFollower_.load(std::memory_order_relaxed)) {
                follower(vblank);
            }
            gfxLast_ = vblank;
        }
    }
    if (settings_.histInterval != 0 && kernel != nullptr) {
        // Counts each transfer by its target address; the table is emptied after printing, so a
        // histogram covers one interval.
        ++histogram_[target];
        const uint64_t vblank = kernel->vblankCount();
        if (vblank >= settings_.histInterval + histLast_) {
            printHistogram(vblank);
            histogram_.clear();
            histLast_ = vblank;
        }
    }
}

// Compares memory at each transfer, so a change shows up at the first branch after the store, not
// at the store itself. Several stores between two branches appear as one change, and a value that
// was changed and restored is not noticed.
void BranchDebugAids::watch(const uint8_t* rdram, const R5900Context& ctx, uint32_t source, uint32_t target,
                            GuestSchedulerHooks* kernel) {
    uint64_t value;
    std::memcpy(&value, rdram + settings_.watchOffset, sizeof(value));
    // The first look only records the starting value, as there is nothing to compare it with.
    if (!watchSeen_) {
        watchSeen_ = true;
        watchValue_ = value;
        return;
    }
    // Once the line limit is reached, changes are ignored for the rest of the run.
    if (value == watchValue_ || watchLines_ >= kMaxWatchLines) {
        return;
    }
    ++watchLines_;
    // Here -2 stands for having no kernel to ask.
    const int32_t thread = kernel ? kernel->currentThreadId() : -2;
    std::fprintf(stderr,
                 "[watch] 0x%x 0x%" PRIx64 " -> 0x%" PRIx64 " thread=%" PRId32
                 " at branch src=0x%x -> 0x%x sp=0x%x "
                 "ra=0x%x trace=%s\n",
                 settings_.watchOffset, watchValue_, value, thread, source, target, ctx.gpr32(kRegSp),
                 ctx.gpr32(kRegRa), formatRecentGuestPcs().c_str());
    std::fflush(stderr);
    watchValue_ = value;
}

void BranchDebugAids::printGfxLine(uint64_t vblank) {
    static constexpr struct {
        const char* label;
        RuntimeCounter counter;
    } kFields[] = {{"vu1calls", kCounterVu1Calls},
                   {"xgkick", kCounterXgkick},
                   {"gifpackets", kCounterGifPackets},
                   {"xgkickdone", kCounterXgkickDone},
                   {"xyzf2_packed_adc", kCounterXyzf2PackedAdc},
                   {"xyzf2_packed_kick", kCounterXyzf2PackedKick},
                   {"vu1cap", kCounterVu1Cap}};
    std::string line = "[gfx] tick=" + std::to_string(vblank);
    for (const auto& field : kFields) {
        // Read and reset in one step, so each line shows the counts since the previous one.
        line += ' ';
        line += field.label;
        line += '=';
        // The counters are shared, so any other reader of them also sees them restart from zero.
        line += std::to_string(RuntimeCounters[field.counter].exchange(0));
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void BranchDebugAids::printHistogram(uint64_t vblank) {
    // Copied out of the table so that the entries can be sorted by count, highest first; targets
    // with equal counts come in no fixed order.
    std::vector<std::pair<uint32_t, uint64_t>> entries(histogram_.begin(), histogram_.end());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string line = "[funchist] tick=" + std::to_string(vblank);
    // Asking for more targets than were seen shows them all, and asking for 0 leaves only the
    // distinct count.
    const size_t shown = std::min<uint64_t>(settings_.histTop, entries.size());
    // The longest entry needs 31 bytes: a space, 8 hex digits, a colon, 20 decimal digits and the
    // terminator.
    char buffer[48];
    for (size_t i = 0; i < shown; ++i) {
        std::snprintf(buffer, sizeof(buffer), " %x:%" PRIu64, entries[i].first, entries[i].second);
        line += buffer;
    }
    // Counts all targets seen in the interval, including those beyond the ones listed.
    line += " distinct=" + std::to_string(entries.size());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace nxr
