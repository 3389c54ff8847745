/*
 * Copies and zero-fills guest memory one byte at a time, turning each guest address into a host
 * pointer. Both operations refuse a count above kEeClampedCopyCap and stop with false at the first
 * address that has no host byte. The message counters are shared by all callers.
 */
#include "nxrRuntime/sif/EeMemoryClamped.h"

#include <atomic>
#include <cstdio>

#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr::sif {

namespace {

constexpr uint32_t kMessageCap = 8;
std::atomic<uint32_t> copyMessages{0};
std::atomic<uint32_t> zeroMessages{0};

bool takeMessage(std::atomic<uint32_t>& counter) {
    // fetch_add returns the old value, so the first eight calls get true. Relaxed order is enough
    // because the counter guards no other data.
    return counter.fetch_add(1, std::memory_order_relaxed) < kMessageCap;
}

} // namespace

uint8_t* eeByteForTransfer(uint8_t* rdram, uint32_t address) {
    if (!rdram) {
        return nullptr;
    }
    // The mask ignores the top bit and the low 14 bits, so 0x70001234 and 0xF0001234 both reach
    // scratchpad offset 0x1234.
    if ((address & 0x7FFFC000u) == 0x70000000u) {
        uint8_t* scratchpad = globalScratchpad.load(std::memory_order_acquire);
        return scratchpad ? scratchpad + (address & 0x3FFF) : nullptr;
    }
    const uint32_t segment = address >> 29;
    if (segment == 0 || segment == 1 || segment == 4 || segment == 5) {
        // Only 25 bits are kept, so rdram must span 32 MB: 0x80100000 is in segment 4 and gives
        // offset 0x100000, and 0x02000000 wraps to 0.
        return rdram + (address & 0x1FFFFFFu);
    }
    return nullptr;
}

bool copyEeMemoryClamped(uint8_t* rdram, uint32_t destination, uint32_t source, uint64_t count) {
    if (!rdram || count == 0) {
        return rdram != nullptr;
    }
    if (count > kEeClampedCopyCap) {
        if (takeMessage(copyMessages)) {
            std::fprintf(stderr, "[SifCallRpc] refusing copy of %llu bytes (dst=0x%x src=0x%x)\n",
                         static_cast<unsigned long long>(count), destination, source);
        }
        return false;
    }
    // Each byte is translated anew because a range may leave its region midway; bytes copied
    // before a failure stay. Copying runs upward, so a destination one byte above the source
    // repeats the first byte.
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* to = eeByteForTransfer(rdram, destination + static_cast<uint32_t>(i));
        const uint8_t* from = eeByteForTransfer(rdram, source + static_cast<uint32_t>(i));
        if (!to || !from) {
            return false;
        }
        *to = *from;
    }
    return true;
}

bool zeroEeMemoryClamped(uint8_t* rdram, uint32_t destination, uint64_t count) {
    if (!rdram || count == 0) {
        return rdram != nullptr;
    }
    if (count > kEeClampedCopyCap) {
        if (takeMessage(zeroMessages)) {
            std::fprintf(stderr, "[SifCallRpc] refusing zero fill of %llu bytes (dst=0x%x)\n",
                         static_cast<unsigned long long>(count), destination);
        }
        return false;
    }
    // As with the copy, bytes cleared before a failure stay cleared.
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* to = eeByteForTransfer(rdram, destination + static_cast<uint32_t>(i));
        if (!to) {
            return false;
        }
        *to = 0;
    }
    return true;
}

} // namespace nxr::sif
