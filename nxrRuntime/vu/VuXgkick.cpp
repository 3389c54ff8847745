// XGKICK: a GIF packet copied out of VU1 data memory one quadword every two cycles while the
// program runs on, reading each GIF tag as it arrives to learn the packet's length, and handed to
// the GIF path 1 once the data of its EOP tag is in.

#include <algorithm>
#include <cstring>

#include "nxrRuntime/dma/DmaConsumers.h"
#include "nxrRuntime/dma/GifPaths.h"
#include "nxrRuntime/vu/VuCore.h"

namespace nxr {

void VuCore::startXgkick(uint32_t address) {
    if (unit != 1 || dataMem == nullptr || dataSize < 16) {
        return;
    }
    while (kickActive) {
        kickCredit = 0xFFFFFFF0u; // copies the rest in bulk and delivers it
        stepXgkick();
    }
    kickStaged = 0;
    kickTagEnd = 0;
    kickPacketBytes = 0;
    kickTagEop = false;
    kickSource = (address * 16u) % dataSize;
    kickCredit = 1;
    kickStartCycle = cycle;
    kickActive = true;
}

void VuCore::stepXgkick() {
    if (!kickActive || dataMem == nullptr || dataSize == 0) {
        return;
    }
    ++kickCredit;
    while (kickCredit >= 2) {
        if (kickStaged > kVuKickStagingBytes - 16) {
            break; // fault below
        }
        const uint32_t src = (kickSource + kickStaged) % dataSize;
        const uint32_t toEnd = dataSize - src;
        const bool readingTag = kickTagEnd == 0;
        const uint32_t tagOffset = kickStaged;
        if (!readingTag && kickCredit > 3 && toEnd > 31) {
            const uint32_t n =
                std::max(1u, std::min(kickCredit / 2, std::min(kickTagEnd - kickStaged, toEnd) / 16));
            std::memcpy(kickStaging + kickStaged, dataMem + src, n * 16);
            kickCredit -= 2 * n;
            kickStaged += 16 * n;
        } else {
            if (toEnd < 16) {
                std::memcpy(kickStaging + kickStaged, dataMem + src, toEnd);
                std::memcpy(kickStaging + kickStaged + toEnd, dataMem, 16 - toEnd);
            } else {
                std::memcpy(kickStaging + kickStaged, dataMem + src, 16);
            }
            kickCredit -= 2;
            kickStaged += 16;
        }
        if (readingTag) {
            uint64_t low;
            std::memcpy(&low, kickStaging + tagOffset, 8);
            const GifTagView tag{low};
            const uint64_t nloop = tag.nloop();
            uint64_t bytes;
            switch (tag.flg()) {
                case 0:
                    bytes = tag.nreg() * nloop * 16;
                    break;
                case 1:
                    bytes = ((tag.nreg() * nloop + 1) & ~uint64_t{1}) * 8;
                    break;
                default:
                    bytes = nloop * 16;
                    break;
            }
            if (uint64_t{kVuKickStagingBytes} - tagOffset < bytes + 16) {
                reportFault(false, static_cast<uint32_t>(kVuFaultKickStaging));
                kickActive = false;
                return;
            }
            kickTagEnd = tagOffset + 16 + static_cast<uint32_t>(bytes);
            kickTagEop = tag.eop();
            if (kickTagEop) {
                kickPacketBytes = kickTagEnd;
            }
        }
        if (kickStaged >= kickTagEnd) {
            if (kickTagEop) {
                deliverXgkickPacket();
                return;
            }
            kickTagEnd = 0;
            kickTagEop = false;
        }
    }
    if (kickCredit >= 2) {
        reportFault(false, static_cast<uint32_t>(kVuFaultKickStaging));
        kickActive = false;
    }
}

bool VuCore::kickInPlace(uint32_t address) {
    if (unit != 1 || dataMem == nullptr || dataSize < 16 || kickActive) {
        return false;
    }
    // A lifted program's data memory is a power of two: a mask, not a division.
    const uint32_t source =
        (dataSize & (dataSize - 1)) == 0 ? (address * 16u) & (dataSize - 1) : (address * 16u) % dataSize;
    // The staging limit and the end of data memory are the bulk step's to meet (its fault, its wrap
    // to the start): the packet must end within both.
    const uint64_t limit = std::min<uint64_t>(kVuKickStagingBytes, dataSize - source);
    const uint8_t* packet = dataMem + source;
    uint64_t bytes = 0;
    for (;;) {
        if (bytes + 16 > limit) {
            return false;
        }
        uint64_t low;
        std::memcpy(&low, packet + bytes, 8);
        const GifTagView tag{low};
        bytes += 16 + tag.dataQwords() * 16;
        if (bytes > limit) {
            return false;
        }
        if (tag.eop()) {
            break;
        }
    }
    kickSource = source;
    kickStaged = kickTagEnd = kickPacketBytes = static_cast<uint32_t>(bytes);
    kickTagEop = true;
    kickCredit =
        0xFFFFFFF1u - static_cast<uint32_t>(bytes / 8); // two cycles a quadword off the bulk step's credit
    kickStartCycle = cycle;
    deliverKickPacket(packet, static_cast<uint32_t>(bytes));
    return true;
}

void VuCore::deliverXgkickPacket() {
    deliverKickPacket(kickStaging, kickPacketBytes);
    kickActive = false;
}

void VuCore::deliverKickPacket(const uint8_t* packet, uint32_t bytes) {
    if (kickHook != nullptr) {
        kickHook(kickHookUser, packet, bytes);
    } else if (memory != nullptr && gifPaths != nullptr) {
        gifPaths->submitGifPacket(1, packet, bytes, true, false);
    } else if (gs != nullptr) {
        gs->deliverGifPacket(packet, bytes);
    }
}

} // namespace nxr
