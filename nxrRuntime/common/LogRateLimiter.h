#pragma once

#include <atomic>
#include <cstdint>

namespace nxr {

// "First occurrence, then every Nth" for frequent log lines: counts every occurrence and says which
// ones to print, so a repeating fault stays visible without flooding the log. Lock-free.
class LogRateLimiter {
public:
    explicit constexpr LogRateLimiter(uint64_t every) : every_(every == 0 ? 1 : every) {}

    // Counts one occurrence; true for the first and for every `every`-th.
    bool shouldLog() {
        const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
        return n == 1 || n % every_ == 0;
    }

    // Occurrences counted so far (the one just counted included).
    uint64_t count() const { return count_.load(std::memory_order_relaxed); }

private:
    uint64_t every_;
    std::atomic<uint64_t> count_{0};
};

} // namespace nxr
