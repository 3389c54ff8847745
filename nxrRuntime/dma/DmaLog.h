#pragma once

// The DMA block's trace lines: each kind prints at most a fixed number of lines per process.

#include <atomic>
#include <cstdint>

namespace nxr {

class LogLineBudget {
public:
    explicit constexpr LogLineBudget(uint32_t lines) : left_(lines) {}

    // True while lines are left, counting this one.
    bool take() {
        uint32_t left = left_.load(std::memory_order_relaxed);
        while (left != 0 && !left_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
        }
        return left != 0;
    }

private:
    std::atomic<uint32_t> left_;
};

} // namespace nxr
