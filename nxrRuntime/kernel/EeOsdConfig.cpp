/*
 * Answers the guest's reads and writes of the console configuration, held as a packed 32-bit word
 * and a second word that the guest sees as four bytes. Version and language are taken from the
 * first word whenever the byte image is built, so a change made through one pair of calls shows in
 * the other. The state sits behind osdMutex, and helpers ending in Locked expect the caller to
 * hold it. Defaults are built on first use unless a full write came first.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "nxrRuntime/kernel/EeGuestMemory.h"
#include "nxrRuntime/kernel/EeSyscallSupport.h"

namespace ps2_syscalls {

using namespace nxr;
using namespace detail;

namespace {

// The console's configuration words, kept for the process only.
std::mutex osdMutex;
uint32_t configWord = 0;
uint32_t secondWord = 0;
bool configInitialised = false;

int32_t clampTimeZone(int64_t minutes) {
    return static_cast<int32_t>(minutes < -1024 ? -1024 : (minutes > 1023 ? 1023 : minutes));
}

// The version (bits 13 to 15) and the signed zone (bits 21 to 31) are masked out and rebuilt: a
// version above 2 becomes 1. The two-bit field at bit 1 may not hold 3 and falls back to 0. For
// example 0xE006 has 3 in that field and version 7, and ends as 0x2000.
uint32_t sanitize(uint32_t word) {
    uint32_t out = word & 0x001F1FFFu;
    if (((out >> 1) & 3u) == 3u) {
        out &= ~0x6u;
    }
    uint32_t version = (word >> 13) & 7u;
    if (version > 2) {
        version = 1;
    }
    out |= version << 13;
    const int32_t zone = clampTimeZone(static_cast<int32_t>(word) >> 21);
    out |= static_cast<uint32_t>(zone) << 21;
    return out;
}

int32_t hostTimeZoneMinutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    std::tm utc{};
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &local) || !gmtime_r(&now, &utc)) {
        return 0;
    }
    local.tm_isdst = -1;
    utc.tm_isdst = -1;
    // mktime reads both broken-down times as local time, so their difference is the zone offset:
    // at UTC+2, 14:00 against 12:00 gives 7200 seconds, or 120 minutes.
    const std::time_t localValue = std::mktime(&local);
    const std::time_t utcValue = std::mktime(&utc);
    if (localValue == static_cast<std::time_t>(-1) || utcValue == static_cast<std::time_t>(-1)) {
        return 0;
    }
    return clampTimeZone(static_cast<int64_t>(std::trunc(std::difftime(localValue, utcValue) / 60.0)));
}

void initialiseLocked() {
    if (configInitialised) {
        return;
    }
    // A negative zone is stored as 11-bit two's complement: -60 becomes 0x7C4 in the top bits. The
    // constant holds version 1 and language 1, matching the top two bytes of the second word.
    configWord = (static_cast<uint32_t>(hostTimeZoneMinutes()) << 21) | 0x12011u;
    secondWord = 0x01010000u;
    configInitialised = true;
}

uint32_t fourByteImageLocked() {
    uint32_t low = secondWord & 0xF0FFu;
    if ((low & 0xC000u) == 0xC000u) {
        low &= ~0xC000u;
    }
    uint32_t version = (configWord >> 13) & 7u;
    if (version > 2) {
        version = 1;
    }
    const uint32_t language = (configWord >> 16) & 0x1Fu;
    return low | (version << 16) | (language << 24);
}

void reportBadAddress(const char* call, uint32_t address) {
    std::fprintf(stderr, "PS2 %s error: Invalid parameter address: 0x%x\n", call, address);
    std::fflush(stderr);
}

} // namespace

void GetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = arg(ctx, 0);
    uint8_t* destination = guestRangePtr(rdram, scratchpadOf(runtime), address, 4);
    if (!rdram || !destination) {
        reportBadAddress("GetOsdConfigParam", address);
        setKernelResult(*ctx, kEeErrorGeneric);
        return;
    }
    std::lock_guard<std::mutex> lock(osdMutex);
    initialiseLocked();
    std::memcpy(destination, &configWord, 4);
    setKernelResult(*ctx, 0);
}

void SetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = arg(ctx, 0);
    const uint8_t* source = guestRangePtr(rdram, scratchpadOf(runtime), address, 4);
    if (!rdram || !source) {
        reportBadAddress("SetOsdConfigParam", address);
        setKernelResult(*ctx, kEeErrorGeneric);
        return;
    }
    uint32_t word;
    std::memcpy(&word, source, 4);
    std::lock_guard<std::mutex> lock(osdMutex);
    configWord = sanitize(word);
    configInitialised = true;
    // This must follow the store to configWord, because the image takes version and language from
    // there.
    secondWord = fourByteImageLocked();
    setKernelResult(*ctx, 0);
}

void GetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = arg(ctx, 0);
    const uint32_t count = arg(ctx, 1) < 4 ? arg(ctx, 1) : 4;
    std::lock_guard<std::mutex> lock(osdMutex);
    initialiseLocked();
    const uint32_t image = fourByteImageLocked();
    uint8_t* spr = scratchpadOf(runtime);
    for (uint32_t i = 0; i < count; ++i) {
        // Each byte is checked on its own, so a range that runs into a bad address fails after the
        // bytes before it were written.
        uint8_t* p = rdram ? guestRangePtr(rdram, spr, address + i, 1) : nullptr;
        if (!p) {
            reportBadAddress("GetOsdConfigParam2", address + i);
            setKernelResult(*ctx, kEeErrorGeneric);
            return;
        }
        *p = static_cast<uint8_t>(image >> (8 * i));
    }
    setKernelResult(*ctx, 0);
}

void SetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = arg(ctx, 0);
    const uint32_t count = arg(ctx, 1) < 4 ? arg(ctx, 1) : 4;
    std::lock_guard<std::mutex> lock(osdMutex);
    initialiseLocked();
    if (count == 0) {
        setKernelResult(*ctx, 0);
        return;
    }
    // Starting from the current image lets a short write keep the bytes it does not supply.
    // Neither word is stored until the last byte has been read, so a bad address leaves the
    // configuration as it was.
    uint32_t image = fourByteImageLocked();
    uint8_t* spr = scratchpadOf(runtime);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = rdram ? guestRangePtr(rdram, spr, address + i, 1) : nullptr;
        if (!p) {
            reportBadAddress("SetOsdConfigParam2", address + i);
            setKernelResult(*ctx, kEeErrorGeneric);
            return;
        }
        image = (image & ~(0xFFu << (8 * i))) | (static_cast<uint32_t>(*p) << (8 * i));
    }
    const uint32_t b0 = image & 0xFFu;
    const uint32_t b1 = (image >> 8) & 0xFFu;
    const uint32_t b2 = (image >> 16) & 0xFFu;
    const uint32_t b3 = (image >> 24) & 0xFFu;
    uint32_t high = (b1 >> 6) & 3u;
    if (high == 3u) {
        high = 0;
    }
    const uint32_t version = b2 <= 2 ? b2 : 1;
    secondWord = b0 | (((b1 >> 4) & 1u) << 12) | (((b1 >> 5) & 1u) << 13) | (high << 14) | (version << 16) |
                 (b3 << 24);
    uint32_t word = configWord;
    // The first word takes a new version or language only when the guest supplied that byte, the
    // third or the fourth.
    if (count >= 3) {
        word = (word & ~(7u << 13)) | (version << 13);
    }
    if (count == 4) {
        word = (word & ~(0x1Fu << 16)) | ((b3 & 0x1Fu) << 16);
    }
    configWord = sanitize(word);
    configInitialised = true;
    setKernelResult(*ctx, 0);
}

} // namespace ps2_syscalls
