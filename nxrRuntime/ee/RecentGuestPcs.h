#pragma once

#include <cstdint>
#include <string>

namespace nxr {

// The last 64 guest addresses looked up on one host thread, for diagnostic lines (" trace=").
// Recording is one store and one masked increment: it sits on the path of every dispatched call.
struct RecentGuestPcs {
    static constexpr uint32_t kCapacity = 64;

    uint32_t ring[kCapacity] = {};
    uint64_t recorded = 0; // addresses recorded so far: the next goes to recorded % kCapacity

    void record(uint32_t address) { ring[recorded++ & (kCapacity - 1)] = address; }

    // Oldest first, "0x<hex>" joined by " -> "; "(empty)" before the first record.
    std::string format() const;
};

// This host thread's ring. Constant-initialised, so reaching it needs no per-access init check.
inline thread_local constinit RecentGuestPcs threadRecentGuestPcs{};

inline void recordRecentGuestPc(uint32_t address) {
    threadRecentGuestPcs.record(address);
}

// The calling thread's ring as text.
std::string formatRecentGuestPcs();

} // namespace nxr
