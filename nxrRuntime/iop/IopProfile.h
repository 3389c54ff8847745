#pragma once

// IOP time accounting for NXR_IOP_PROF: the IOP cycles of every thread's slices and the program
// addresses at which slices ended, reported to standard error every ten seconds of IOP time. Set to
// 0 or 1 (or any non-number) it covers every thread with slice ends grouped by 256-byte blocks; set
// to a thread's entry address in hexadecimal, slice ends of that thread only, at word precision.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace nxr::iop {
class IopMemory;
}

namespace nxr::iop::detail {

struct IopThread;

constexpr uint64_t kIopProfilePeriod = 368'640'000; // ten seconds of IOP time

class IopProfile {
public:
    using Sink = std::function<void(const std::string&)>;
    // `filter` is the switch's value read as hexadecimal (0 when it is not a number).
    IopProfile(bool enabled, uint32_t filter, Sink sink = {});

    // The process-wide profile, from NXR_IOP_PROF read once; its lines go to standard error.
    static IopProfile& process();

    bool enabled() const { return enabled_; }
    // After every thread slice; `now` is IOP time after the slice.
    void recordSlice(const IopThread& thread, uint64_t sliceCycles, uint64_t now, IopMemory& memory);
    // At an IOP reset: IOP time starts again at 0, so the period and the figures do too.
    void reset();

private:
    void report(uint64_t now);

    bool enabled_;
    uint32_t filter_;
    Sink sink_;
    std::map<uint32_t, uint64_t> threadShares_;
    std::map<uint32_t, uint64_t> sliceEnds_;
    uint64_t periodStart_ = 0;
    uint64_t nextReport_ = kIopProfilePeriod;
    int oddPcLines_ = 0;
};

} // namespace nxr::iop::detail
