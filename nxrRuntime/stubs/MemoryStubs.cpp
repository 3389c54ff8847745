// memset, memclr, memcpy, memmove, memcmp, memchr over guest addresses. Work is done a memory at a
// time: a range that leaves RDRAM or the scratchpad goes on at the next guest address only where
// that address maps directly, and stops at the first address that does not.

#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubLog.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ps2_stubs {
namespace {

// Clamped calls so far, by operation name. Hold the mutex for any access to the map.
struct ClampCounts {
    std::mutex mutex;
    std::map<std::string, uint32_t> counts;
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
ClampCounts& memopClampCounts() {
    static ClampCounts counts;
    return counts;
}

// Calls work(host bytes, offset into the range, length) for each directly mapped piece of
// [address, address + count), in order, until work answers false or a piece has no mapping. Answers
// the bytes covered.
template <typename Work>
uint32_t forEachPiece(const GuestMemoryView& memory, uint32_t address, uint32_t count, Work work) {
    uint32_t done = 0;
    while (done < count) {
        const GuestSpan region = memory.regionAt(address + done);
        if (!region) {
            break;
        }
        // A piece ends at the end of its region or of the request. With count 0x100 and 0x40 bytes
        // left in the region, the first piece is 0x40 long and the next lookup is at address +
        // 0x40.
        const uint32_t piece = std::min(count - done, region.size);
        if (!work(region.data, done, piece)) {
            // The piece on which work stops is not added to the answer.
            break;
        }
        done += piece;
    }
    return done;
}

// Pieces already filled stay filled when a later address has no mapping.
void fill(const GuestMemoryView& memory, uint32_t address, uint8_t value, uint32_t count) {
    forEachPiece(memory, address, count, [&](uint8_t* p, uint32_t, uint32_t n) {
        std::memset(p, value, n);
        return true;
    });
}

// The bytes of source that map directly, up to the first that does not, in a host buffer.
std::vector<uint8_t> collect(const GuestMemoryView& memory, uint32_t source, uint32_t count) {
    std::vector<uint8_t> bytes;
    forEachPiece(memory, source, count, [&](uint8_t* p, uint32_t, uint32_t n) {
        bytes.insert(bytes.end(), p, p + n);
        return true;
    });
    return bytes;
}

// The vector's size sets the length, so if collect stopped early only the bytes it found are
// written.
void store(const GuestMemoryView& memory, uint32_t dest, const std::vector<uint8_t>& bytes) {
    forEachPiece(memory, dest, static_cast<uint32_t>(bytes.size()),
                 [&](uint8_t* p, uint32_t done, uint32_t n) {
                     std::memcpy(p, bytes.data() + done, n);
                     return true;
                 });
}

} // namespace

// Caps a guest size at the size of RDRAM, so that a garbage count such as 0xFFFFFFFF does not
// drive a huge walk. A size equal to the limit passes unchanged and is not counted.
uint32_t clampMemopSize(uint32_t size, const char* operation) {
    if (size <= nxr::kRdramSize) {
        return size;
    }
    const std::string name = operation != nullptr ? operation : "memop";
    uint32_t count;
    {
        // The inner scope drops the lock before the log line is written; count is a local copy for
        // that reason.
        ClampCounts& clamps = memopClampCounts();
        std::lock_guard<std::mutex> lock(clamps.mutex);
        count = ++clamps.counts[name];
    }
    // Each name logs its first 16 clamps; from the 17th on, sizes are still clamped but silently.
    if (count <= 16) {
        writeStubLine("[" + name + "] size clamp from " + hex(size) + " to " + hex(nxr::kRdramSize));
    }
    return nxr::kRdramSize;
}

void memset(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Only the low byte of the second argument is used as the fill value, as in C: 0x1FF fills
    // with 0xFF.
    const uint32_t count = clampMemopSize(argU32(ctx, 2), "memset");
    fill(GuestMemoryView(rdram, runtime), argU32(ctx, 0), static_cast<uint8_t>(argU32(ctx, 1)), count);
    setReturnFirstArg(ctx);
}

void memclr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t count = clampMemopSize(argU32(ctx, 1), "memclr");
    fill(GuestMemoryView(rdram, runtime), argU32(ctx, 0), 0, count);
    setReturnFirstArg(ctx);
}

void memcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const GuestMemoryView memory(rdram, runtime);
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t source = argU32(ctx, 1);
    const uint32_t count = clampMemopSize(argU32(ctx, 2), "memcpy");
    for (uint32_t done = 0; done < count;) {
        const GuestSpan to = memory.regionAt(dest + done);
        const GuestSpan from = memory.regionAt(source + done);
        if (!to || !from) {
            break;
        }
        // Both sides must cover the piece. With 100 bytes to copy, 60 left at the destination and
        // 80 at the source, the first piece is 60; the next lookups then start 60 bytes further on
        // both sides.
        const uint32_t piece = std::min({count - done, to.size, from.size});
        // Games do pass overlapping ranges; a move keeps that well defined.
        std::memmove(to.data, from.data, piece);
        done += piece;
    }
    setReturnFirstArg(ctx);
}

void memmove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const GuestMemoryView memory(rdram, runtime);
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t source = argU32(ctx, 1);
    const uint32_t count = clampMemopSize(argU32(ctx, 2), "memmove");
    // The direct path needs each whole range as one host span, so that a single memmove can deal
    // with any overlap.
    uint8_t* to = memory.span(dest, count);
    const uint8_t* from = memory.span(source, count);
    if (to != nullptr && from != nullptr) {
        std::memmove(to, from, count);
    } else {
        // Reads the whole source into a host buffer before writing anything, so an overlap cannot
        // destroy source bytes still to be read, even when the ranges are split over several
        // pieces.
        store(memory, dest, collect(memory, source, count));
    }
    setReturnFirstArg(ctx);
}

void memcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const GuestMemoryView memory(rdram, runtime);
    const uint32_t a = argU32(ctx, 0);
    const uint32_t b = argU32(ctx, 1);
    const uint32_t count = clampMemopSize(argU32(ctx, 2), "memcmp");
    int32_t result = 0;
    for (uint32_t done = 0; done < count;) {
        const GuestSpan left = memory.regionAt(a + done);
        const GuestSpan right = memory.regionAt(b + done);
        if (!left || !right) {
            // Where only one side is mapped, that side counts as the greater; where neither is,
            // the ranges count as equal up to here.
            result = left ? 1 : right ? -1 : 0;
            break;
        }
        const uint32_t piece = std::min({count - done, left.size, right.size});
        const auto diff = std::mismatch(left.data, left.data + piece, right.data);
        if (diff.first != left.data + piece) {
            // The bytes compare as unsigned: 0x80 against 0x7F gives 1. The result lies between
            // -255 and 255.
            result = static_cast<int32_t>(*diff.first) - static_cast<int32_t>(*diff.second);
            break;
        }
        done += piece;
    }
    setReturnS32(ctx, result);
}

void memchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const GuestMemoryView memory(rdram, runtime);
    const uint32_t address = argU32(ctx, 0);
    const uint8_t value = static_cast<uint8_t>(argU32(ctx, 1));
    // Taken as given, without clampMemopSize; the search ends at the first hit, at an unmapped
    // address or when count runs out.
    const uint32_t count = argU32(ctx, 2);
    uint32_t result = 0;
    forEachPiece(memory, address, count, [&](uint8_t* p, uint32_t done, uint32_t n) {
        const void* hit = std::memchr(p, value, n);
        if (hit != nullptr) {
            // The answer is a guest address, not a host one: with address 0x1000, done 0x40 and a
            // hit 3 bytes into the piece, it is 0x1043. Without a hit it stays 0, the guest's
            // null.
            result = address + done + static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - p);
        }
        // Answering false ends the walk, so a later piece cannot replace the first match.
        return hit == nullptr;
    });
    setReturnU32(ctx, result);
}

} // namespace ps2_stubs
