// Debug outputs of the GS front end, each off unless its switch is set: GIF packet dumps
// (NXR_GIF_DUMP), draw-state statistics (NXR_GFX_STATS), the log of image transfers into a range
// of local memory (NXR_GS_TRX_*) with a one-shot look at the first image bytes.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/PrivateDumpFolder.h"
#include "nxrRuntime/gs/GSState.h"

namespace nxr {

namespace {

// ---- GIF dumps: every packet of two vertical blanks, one file every N vertical blanks ----

struct GifDumpSchedule {
    FILE* file = nullptr;
    // A file opened at vertical blank 600 takes the packets of 600 and 601; the first packet at
    // 602 or later closes it.
    uint64_t openedAt = 0;
    uint64_t nextStart = 0; // 0: not chosen yet
    // Set at the first failed open and not cleared again, so later periods keep trying without
    // repeating the message.
    bool failureReported = false;
};

GifDumpSchedule gifDump; // game thread only

// On failure gifDump.file stays null. The caller has already moved nextStart on, so the next try
// comes a whole period later and not with the next packet.
void openGifDump(uint64_t vblank) {
    std::string problem;
    const int fd = createDumpFile(
        "gifdump_" + std::to_string(static_cast<unsigned long long>(vblank)) + ".bin", problem);
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        // fdopen takes over the descriptor only when it succeeds, so after a failure it must be
        // closed here.
        if (fd >= 0) {
            ::close(fd);
        }
        if (!gifDump.failureReported) {
            gifDump.failureReported = true;
            std::fprintf(stderr, "[gs] GIF dump skipped: %s\n", problem.c_str());
        }
        return;
    }
    gifDump.file = file;
}

// ---- Draw statistics ----

struct DrawStats {
    std::mutex lock;
    // The key is the formatted state line, so draws whose printed state is equal share one count.
    std::map<std::string, uint64_t> counts;
};

DrawStats& drawStats() {
    static DrawStats stats;
    return stats;
}

// ---- Transfer log ----

struct TransferLogSettings {
    bool on;
    uint64_t lo;
    uint64_t hi;
    uint64_t fromVblank;
    bool local;
};

// The environment is read once, at the first call; later changes to it have no effect. With the
// log off, the other fields stay zero.
const TransferLogSettings& transferLogSettings() {
    static const TransferLogSettings settings = [] {
        TransferLogSettings s{};
        s.on = envFlag("NXR_GS_TRX_LOG");
        if (s.on) {
            s.lo = envUnsigned("NXR_GS_TRX_LO", 0x1C00);
            s.hi = envUnsigned("NXR_GS_TRX_HI", 0x1F00);
            s.fromVblank = envUnsigned("NXR_GS_TRX_VB", 0);
            s.local = envFlag("NXR_GS_TRX_LOCAL");
        }
        return s;
    }();
    return settings;
}

// Limits qualifying transfers, repeats included, and not printed lines. It therefore also bounds
// the size of loggedTransfers.
constexpr uint64_t kTransferLogAttempts = 200000;

// Under the state lock of the one GSState.
std::unordered_set<uint64_t> loggedTransfers;
uint64_t transferLogAttempts = 0;
// Set by logTransferStart, used up by dumpImageDataOnce.
std::atomic<bool> imageDumpArmed{false};

} // namespace

void dumpGifPacket(const uint8_t* data, uint32_t bytes, uint64_t vblank) {
    static const uint64_t period = envUnsigned("NXR_GIF_DUMP", 0);
    if (period == 0) {
        return;
    }
    GifDumpSchedule& d = gifDump;
    // Checked only when a packet arrives, so a finished file stays open until the next one.
    if (d.file && vblank >= d.openedAt + 2) {
        std::fclose(d.file);
        d.file = nullptr;
    }
    if (d.nextStart == 0) {
        d.nextStart = period;
    }
    if (!d.file) {
        if (vblank < d.nextStart) {
            return;
        }
        d.openedAt = vblank;
        // Counted from the real opening: with a period of 600, a first packet at 605 opens a file
        // and the next is due at 1205. It is set before the open so that a failure waits too.
        d.nextStart = vblank + period;
        openGifDump(vblank);
        if (!d.file) {
            return;
        }
    }
    // Each packet is preceded by its length, low byte first whatever the host's byte order: 0x120
    // bytes give 20 01 00 00.
    const uint8_t length[4] = {static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8),
                               static_cast<uint8_t>(bytes >> 16), static_cast<uint8_t>(bytes >> 24)};
    std::fwrite(length, 1, 4, d.file);
    std::fwrite(data, 1, bytes, d.file);
}

void GSState::logDrawStats(const GSPrimitive& prim) {
    static const bool on = envFlag("NXR_GFX_STATS");
    if (!on) {
        return;
    }
    const GSContextRegs& c = prim.context;
    char line[160];
    // Text over 159 characters is cut, and states that differ only after the cut would be counted
    // together.
    std::snprintf(line, sizeof line,
                  "prim=%u tme=%u fbp=0x%x fbw=%u psm=%u fbmsk=0x%x test=0x%llx zbp=0x%x zpsm=%u zmsk=%u "
                  "scis=%u,%u-%u,%u",
                  prim.attributes.type, prim.attributes.tme ? 1u : 0u, c.fbp, c.fbw, c.psm, c.fbmsk,
                  static_cast<unsigned long long>(c.test), c.zbp, c.zpsm, c.zmsk ? 1u : 0u, c.scissorX0,
                  c.scissorY0, c.scissorX1, c.scissorY1);
    DrawStats& stats = drawStats();
    std::lock_guard<std::mutex> lock(stats.lock);
    ++stats.counts[line];
}

// Covers the draws since the previous call, because the counts are cleared at the end. With the
// statistics off the map is empty and nothing is printed.
void GSState::printFrameStats(uint64_t tick) {
    DrawStats& stats = drawStats();
    std::lock_guard<std::mutex> lock(stats.lock);
    // Holds pointers to the map's keys, so the lock must stay held and the map unchanged until the
    // lines are printed.
    std::vector<std::pair<uint64_t, const std::string*>> lines;
    lines.reserve(stats.counts.size());
    for (const auto& [line, count] : stats.counts) {
        lines.emplace_back(count, &line);
    }
    const size_t shown = std::min<size_t>(lines.size(), 12);
    std::partial_sort(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(shown), lines.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < shown; ++i) {
        std::fprintf(stderr, "[gfx] tick=%llu draws=%llu %s\n", static_cast<unsigned long long>(tick),
                     static_cast<unsigned long long>(lines[i].first), lines[i].second->c_str());
    }
    stats.counts.clear();
}

// Called by the TRXDIR write once xdir is stored; the other fields come from the BITBLTBUF, TRXPOS
// and TRXREG writes before it.
void GSState::logTransferStart() {
    const TransferLogSettings& s = transferLogSettings();
    if (!s.on) {
        return;
    }
    const GSTransferRegs& x = regs_.transfer;
    const bool inRange = x.dbp >= s.lo && x.dbp < s.hi;
    const uint64_t vblank = vblankCount();
    // The range excludes its upper end: with the defaults, dbp 0x1EFF is inside and 0x1F00 is not.
    // The local switch also admits local-to-local transfers (xdir 2) outside it.
    const bool qualifies =
        ((inRange && (x.xdir == 0 || x.xdir == 2)) || (s.local && x.xdir == 2)) && vblank >= s.fromVblank;
    if (!qualifies || ++transferLogAttempts > kTransferLogAttempts) {
        return;
    }
    // The shifts leave room for the decoded widths: dbp 14 bits, dpsm 6, rrw 12, rrh 12, then
    // dsay. Transfers that differ only in source, direction, dbw or dsax count as repeats.
    const uint64_t key = uint64_t{x.dbp} | uint64_t{x.dpsm} << 14 | uint64_t{x.rrw} << 20 |
                         uint64_t{x.rrh} << 32 | uint64_t{x.dsay} << 44;
    if (!loggedTransfers.insert(key).second) {
        return;
    }
    std::fprintf(stderr,
                 "[gs trx] vb=%llu dir=%u sbp=%#x sbw=%u spsm=%#x dbp=%#x dbw=%u dpsm=%#x pos=%u,%u->%u,%u "
                 "size=%ux%u\n",
                 static_cast<unsigned long long>(vblank), x.xdir, x.sbp, x.sbw, x.spsm, x.dbp, x.dbw, x.dpsm,
                 x.ssax, x.ssay, x.dsax, x.dsay, x.rrw, x.rrh);
    // A logged transfer of another kind also disarms a dump that is still waiting for its data.
    imageDumpArmed.store(inRange && x.xdir == 0, std::memory_order_relaxed);
}

void GSState::dumpImageDataOnce(const uint8_t* data, uint32_t bytes) {
    // Pieces under 32 bytes leave the flag set, so a later, longer piece is still shown.
    if (bytes <= 31 || !imageDumpArmed.load(std::memory_order_relaxed)) {
        return;
    }
    imageDumpArmed.store(false, std::memory_order_relaxed);
    char hex[32 * 2 + 1];
    for (int i = 0; i < 32; ++i) {
        // Writes two digits and a terminator, which the next round overwrites; the last one fills
        // the extra byte of hex.
        std::snprintf(hex + 2 * i, 3, "%02x", data[i]);
    }
    std::fprintf(stderr, "[gs trx] image data %u bytes, first 32:%s\n", bytes, hex);
}

} // namespace nxr
