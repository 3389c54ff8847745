/*
 * Turns a ring of recorded guest addresses into one line of text, oldest first.
 */
#include "nxrRuntime/ee/RecentGuestPcs.h"

#include <cstdio>

namespace nxr {

std::string RecentGuestPcs::format() const {
    const uint32_t count = recorded < kCapacity ? static_cast<uint32_t>(recorded) : kCapacity;
    const uint32_t next = static_cast<uint32_t>(recorded) & (kCapacity - 1);
    if (count == 0) {
        return "(empty)";
    }
    std::string text;
    text.reserve(count * 14);
    char buffer[16];
    for (uint32_t i = 0; i < count; ++i) {
        // Unsigned wrap-around keeps the index right: after 70 records next is 6 and count 64, so
        // i = 0 reads slot (6 - 64) & 63 = 6, the oldest.
        const uint32_t address = ring[(next - count + i) & (kCapacity - 1)];
        std::snprintf(buffer, sizeof(buffer), "0x%x", address);
        if (i != 0) {
            text += " -> ";
        }
        text += buffer;
    }
    return text;
}

std::string formatRecentGuestPcs() {
    return threadRecentGuestPcs.format();
}

} // namespace nxr
