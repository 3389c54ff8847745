// IOP time accounting by thread and by slice end.

#include "nxrRuntime/iop/IopProfile.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/iop/IopKernel.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop::detail {
namespace {

constexpr int kMaxOddPcLines = 3;
constexpr size_t kReportedThreads = 8;
constexpr size_t kReportedSliceEnds = 10;

// Entries by cycles, most first; equal cycles: the larger key first.
std::vector<std::pair<uint32_t, uint64_t>> ranked(const std::map<uint32_t, uint64_t>& figures) {
    std::vector<std::pair<uint32_t, uint64_t>> entries(figures.begin(), figures.end());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first > b.first;
    });
    return entries;
}

// Each call adds at most 95 characters, because snprintf cuts a longer piece to fit the buffer.
// Long report lines are therefore built from several calls.
template <typename... Args>
void appendf(std::string& out, const char* format, Args... args) {
    char piece[96];
    std::snprintf(piece, sizeof piece, format, args...);
    out += piece;
}

} // namespace

IopProfile::IopProfile(bool enabled, uint32_t filter, Sink sink)
    : enabled_(enabled), filter_(filter), sink_(std::move(sink)) {
    // Calling an empty std::function throws, so a missing sink is replaced here and the rest of
    // the class can call sink_ without a check.
    if (!sink_) {
        sink_ = [](const std::string& text) {
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
        };
    }
}

IopProfile& IopProfile::process() {
    static IopProfile profile = [] {
        const auto value = envString("NXR_IOP_PROF");
        std::optional<uint64_t> number;
        if (value) {
            const bool prefixed =
                value->size() > 1 && (*value)[0] == '0' && ((*value)[1] == 'x' || (*value)[1] == 'X');
            // The text is read as hexadecimal with or without a prefix: "12340" and "0x12340" both
            // give 0x12340. A set value that does not parse still enables the profile, with filter
            // 0.
            number = parseUnsigned(prefixed ? *value : "0x" + *value);
        }
        return IopProfile(value.has_value(), number ? uint32_t(*number) : 0);
    }();
    return profile;
}

// oddPcLines_ is left alone, so the limit of three odd-address lines holds for the object's whole
// life and not per reset.
void IopProfile::reset() {
    threadShares_.clear();
    sliceEnds_.clear();
    periodStart_ = 0;
    nextReport_ = kIopProfilePeriod;
}

void IopProfile::recordSlice(const IopThread& thread, uint64_t sliceCycles, uint64_t now, IopMemory& memory) {
    if (!enabled_) {
        return;
    }
    const uint32_t entry = thread.entry & 0xFFFFFF;
    // The key packs the thread id into the top 8 bits above the 24-bit entry: id 5 with entry
    // 0x80012340 gives 0x05012340. report() takes it apart the same way.
    threadShares_[uint32_t(thread.id) << 24 | entry] += sliceCycles;
    const uint32_t pc = thread.cpu.pc;
    if ((pc & 0x80000000u) != 0 && oddPcLines_ < kMaxOddPcLines) {
        ++oddPcLines_;
        std::string line;
        appendf(line,
                "[iop:prof] thread %d (entry %06x) runs at pc %08x ra %08x sp %08x, words:", int(thread.id),
                unsigned(entry), unsigned(pc), unsigned(thread.cpu.gpr[31]), unsigned(thread.cpu.gpr[29]));
        for (uint32_t i = 0; i < 8; ++i) {
            // The mask strips the MIPS segment bits, so the words are read at the physical address
            // behind pc.
            appendf(line, " %08x", unsigned(memory.read32((pc & 0x1FFFFFFF) + 4 * i)));
        }
        sink_(line + "\n");
    }
    if (filter_ < 2 || filter_ == entry) {
        // A filter below 2 admits every thread and groups by block, so pc 0x12345 counts under
        // 0x12300. Any other filter must equal the masked entry, and the same pc then counts under
        // 0x12344.
        sliceEnds_[filter_ < 2 ? pc & ~0xFFu : pc & ~3u] += sliceCycles;
    }
    if (now >= nextReport_) {
        report(now);
    }
}

void IopProfile::report(uint64_t now) {
    // The next report is due a full period after this one, not after the time it was due, so one
    // late report is not followed by a burst of others.
    nextReport_ = now + kIopProfilePeriod;
    uint64_t total = 0;
    for (const auto& [key, cycles] : threadShares_) {
        total += cycles;
    }
    // With no cycles recorded the divisor becomes 1, which avoids dividing by zero.
    const double shareBase = total == 0 ? 1.0 : double(total);
    std::string text = "[iop:prof] threads (id entry: share of IOP cycles):";
    const auto threads = ranked(threadShares_);
    for (size_t i = 0; i < threads.size() && i < kReportedThreads; ++i) {
        appendf(text, " %u@%06x:%.1f%%", unsigned(threads[i].first >> 24),
                unsigned(threads[i].first & 0xFFFFFF), 100.0 * double(threads[i].second) / shareBase);
    }
    // Idle time over the IOP time that really passed since the last report, so a period that ran
    // longer than ten seconds (a slow advance, a long nested call) cannot show a negative figure.
    const uint64_t elapsed = now > periodStart_ ? now - periodStart_ : 0;
    // For example, 276,480,000 recorded cycles in a period of 368,640,000 give 0.75 and so 25.0%
    // idle. If no time has passed, the line shows 100% idle.
    const double busy = elapsed == 0 ? 0.0 : std::min(1.0, double(total) / double(elapsed));
    appendf(text, " | idle %.1f%%\n", 100.0 - 100.0 * busy);
    text += "[iop:prof] slice ends:";
    const auto ends = ranked(sliceEnds_);
    for (size_t i = 0; i < ends.size() && i < kReportedSliceEnds; ++i) {
        appendf(text, " %06x:%llu", unsigned(ends[i].first), static_cast<unsigned long long>(ends[i].second));
    }
    text += "\n";
    sink_(text);
    threadShares_.clear();
    sliceEnds_.clear();
    periodStart_ = now;
}

} // namespace nxr::iop::detail
