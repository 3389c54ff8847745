/*
 * Routes GIF packets from the three paths to the GS, through a packet queue when one exists and
 * otherwise straight to the sink. Path-3 submissions first finish an IMAGE transfer left open by
 * earlier data, then every packet goes through one dispatch step that lets the VIF1 worker record
 * it, holds it while path 3 is masked, or delivers it. Recorded work comes back through the same
 * step when its batch is replayed. The open IMAGE, the mask and the held packets live in
 * PS2Memory, so they carry over from one submission to the next.
 */
#include "nxrRuntime/dma/GifPaths.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/dma/DmaConsumers.h"
#include "nxrRuntime/dma/GifPacketQueue.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

namespace {

GifTagView tagAt(const uint8_t* bytes) {
    GifTagView tag;
    std::memcpy(&tag.low, bytes, 8);
    return tag;
}

// The IMAGE transfer that the buffer's last packet leaves open: the quadwords it still expects and
// its tag's EOP; {0, false} when the last packet is complete or of another kind. Every tag in the
// buffer counts, whatever its EOP.
GifImageContinuation openImageAtEnd(const uint8_t* bytes, uint32_t length) {
    // Counts whole quadwords, so trailing bytes short of 16 are ignored and an empty buffer yields
    // {0, false}.
    uint64_t left = length / 16;
    while (left > 0) {
        const GifTagView tag = tagAt(bytes);
        const uint64_t data = tag.dataQwords();
        // left - 1 is what remains after the tag itself. With 4 quadwords left and an IMAGE tag
        // announcing 10, 3 are present and 7 are still expected.
        if (data > left - 1) {
            if (!tag.image()) {
                return {};
            }
            return {static_cast<uint32_t>(data - (left - 1)), tag.eop()};
        }
        // Here data + 1 is at most left, so the unsigned subtraction cannot wrap and the next tag
        // read stays inside the buffer.
        left -= data + 1;
        bytes += (data + 1) * 16;
    }
    return {};
}

// Used only inside an assert, which NDEBUG builds remove, hence maybe_unused.
[[maybe_unused]] bool sameContinuation(const GifImageContinuation& a, const GifImageContinuation& b) {
    return a.remainingQwords == b.remainingQwords && a.eop == b.eop;
}

// Anything other than 1 or 2 becomes 3, which keeps later path - 1 indexing within three entries.
uint8_t normalPath(uint8_t path) {
    return path == 1 || path == 2 ? path : 3;
}

} // namespace

uint32_t pendingGifImageQwords(const uint8_t* bytes, uint32_t length) {
    return openImageAtEnd(bytes, length).remainingQwords;
}

GifImageContinuation openGifImageAtEnd(const uint8_t* bytes, uint32_t length) {
    return openImageAtEnd(bytes, length);
}

GifPaths::GifPaths(PS2Memory& mem, Vif1Worker& vif1Worker) : memory(mem), worker(vif1Worker) {}

void GifPaths::submit(uint8_t path, const uint8_t* bytes, uint32_t length, bool flush, bool directHighLow,
                      const GifImageContinuation* openAtEnd) {
    // A replay can run guest code (SIGNAL handlers) that refreshes the bytes being submitted.
    const bool replays = worker.busy();
    worker.waitForVif1Thread(Vif1WaitReason::Gif);
    if (path == 3 && bytes && length >= 16) {
        const uint32_t qwords = length / 16;
        // Leading quadwords belong to the open IMAGE and carry no tag of their own, so they must
        // be taken off before the rest can be parsed as tags.
        const uint32_t taken = submitGifImageData(3, memory.path3Image, bytes, qwords, flush, false);
        if (taken == qwords) {
            return;
        }
        bytes += taken * 16;
        length -= taken * 16;
        // What the walk found holds for the bytes from their start, as long as nothing has changed
        // them since (a continuation that took quadwords was delivered, and may have run handlers).
        if (openAtEnd && taken == 0 && !replays) {
            // Debug builds walk the buffer again to check the caller's result; other builds save
            // that walk.
            assert(sameContinuation(*openAtEnd, openImageAtEnd(bytes, length)));
            memory.path3Image = *openAtEnd;
        } else {
            // Recorded before dispatch and whether or not the packet ends up held, because the
            // next submission continues this data either way.
            memory.path3Image = openImageAtEnd(bytes, length);
        }
    }
    dispatchGifPath(path, bytes, length, flush, directHighLow);
}

// Wraps up to the expected number of raw quadwords in a new IMAGE tag, so the GS receives a
// self-contained packet, and returns how many it took. With 7 expected and EOP set, a call with 3
// sends 3 without EOP and leaves 4; a later call with 6 sends 4 with EOP and returns 4, leaving 2
// for the caller to parse.
uint32_t GifPaths::submitGifImageData(uint8_t path, GifImageContinuation& continuation, const uint8_t* source,
                                      uint32_t qwords, bool flush, bool directHighLow) {
    const uint32_t take = std::min(qwords, continuation.remainingQwords);
    if (take == 0) {
        return 0;
    }
    continuation.remainingQwords -= take;
    // The original tag's EOP is passed on only with the final piece, otherwise the GS would see
    // the packet end early.
    const bool last = continuation.remainingQwords == 0 && continuation.eop;
    // The count sits in the low bits, EOP is bit 15 and the value 2 at bit 58 selects IMAGE. The
    // count must stay below 0x8000 or it would run into the EOP bit.
    const uint64_t tag = uint64_t{take} | (uint64_t{2} << 58) | (last ? uint64_t{1} << 15 : 0);
    std::vector<uint8_t>& packet = imagePacket[path == 2 ? 0 : 1];
    packet.resize((size_t{take} + 1) * 16);
    // The buffer is reused between calls, so the tag quadword is cleared first; the tag word then
    // fills only its lower half.
    std::memset(packet.data(), 0, 16);
    std::memcpy(packet.data(), &tag, 8);
    std::memcpy(packet.data() + 16, source, size_t{take} * 16);
    dispatchGifPath(path, packet.data(), static_cast<uint32_t>(packet.size()), flush, directHighLow);
    return take;
}

void GifPaths::dispatchGifPath(uint8_t path, const uint8_t* bytes, uint32_t length, bool flush,
                               bool directHighLow) {
    if (!bytes || length < 16) {
        return;
    }
    path = normalPath(path);
    // When this returns true the worker has taken the packet, and counting, masking and delivery
    // are left to the replay.
    if (worker.recordGifPacket(path, bytes, length, flush, directHighLow)) {
        return;
    }
    // Earlier VIF1 work has to finish first, since it may send packets or change the mask tested
    // below.
    worker.waitForVif1Thread(Vif1WaitReason::Gif);
    countPacket(path, length);
    if (path == 3) {
        if (memory.path3Masked) {
            holdPath3Packet(bytes, length);
            return;
        }
        // No flush here, so the held packets and this one enter the queue together and the flush
        // below covers both.
        releasePath3Queue(false); // held packets go out ahead of this one
    }
    deliver(path, bytes, length, directHighLow);
    if (gifPacketQueue && flush) {
        gifPacketQueue->flush();
    }
}

void GifPaths::flushQueue() {
    if (gifPacketQueue) {
        gifPacketQueue->flush();
    }
}

void GifPaths::deliver(uint8_t path, const uint8_t* bytes, uint32_t length, bool directHighLow) {
    if (gifPacketQueue) {
        // Only the queue uses the DIRECTHL flag, for ordering; a direct sink gets packets in call
        // order. With neither present the packet is dropped.
        gifPacketQueue->push(path, bytes, length, directHighLow);
    } else if (gifPacketSink) {
        gifPacketSink->deliverGifPacket(bytes, length);
    }
}

// Stores a copy, as the caller's buffer may be reused before path 3 is unmasked.
void GifPaths::holdPath3Packet(const uint8_t* bytes, uint32_t length) {
    std::vector<std::vector<uint8_t>>& held = memory.path3Queue;
    if (held.empty()) {
        heldPath3Bytes = 0; // emptied by a reset
    }
    size_t drop = 0;
    // Drops from the oldest end until the new packet fits. A packet larger than the whole limit
    // empties the list and is still kept.
    while (drop < held.size() && heldPath3Bytes + length > kMaxHeldPath3Bytes) {
        heldPath3Bytes -= held[drop].size();
        ++drop;
    }
    if (drop > 0) {
        static LogRateLimiter limiter(1000);
        if (limiter.shouldLog()) {
            std::fprintf(stderr,
                         "[gifpath] path 3 has held more than %llu MiB while masked: the oldest packets are "
                         "dropped (%llu so far)\n",
                         static_cast<unsigned long long>(kMaxHeldPath3Bytes >> 20),
                         static_cast<unsigned long long>(limiter.count()));
        }
        // Erased in one step after the loop, so the remaining packets shift only once.
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    held.emplace_back(bytes, bytes + length);
    heldPath3Bytes += length;
}

void GifPaths::releasePath3Queue(bool flush) {
    std::vector<std::vector<uint8_t>>& held = memory.path3Queue;
    // Does nothing while masked, so callers clear the mask before calling.
    if (memory.path3Masked || held.empty()) {
        return;
    }
    // Taken out first: a handler the GS runs may mask path 3 and hold new packets meanwhile.
    std::vector<std::vector<uint8_t>> packets;
    packets.swap(held);
    heldPath3Bytes = 0;
    for (const std::vector<uint8_t>& packet : packets) {
        if (packet.size() >= 16) {
            deliver(3, packet.data(), static_cast<uint32_t>(packet.size()), false);
        }
    }
    if (gifPacketQueue && flush) {
        gifPacketQueue->flush();
    }
}

void GifPaths::setPath3Masked(bool masked) {
    const bool wasMasked = memory.path3Masked;
    // Stored before the release, which would otherwise still see path 3 as masked and return. Only
    // the change from masked to unmasked releases anything.
    memory.path3Masked = masked;
    if (wasMasked && !masked) {
        releasePath3Queue(true);
    }
}

// Runs the operations in recorded order, so each mask change falls between the same packets as
// when it was recorded. lengthOrMask holds the mask state for a mask operation and a byte count
// for a packet, whose bytes start at offset in the batch.
void GifPaths::replayDeferredBatch(const Vif1DeferredBatch& batch) {
    for (const DeferredGifOp& op : batch.ops) {
        if (op.kind == kDeferredPath3Mask) {
            setPath3Masked(op.lengthOrMask != 0);
        } else {
            dispatchGifPath(op.path, batch.bytes.data() + op.offset, op.lengthOrMask, op.flush != 0,
                            op.directHighLow != 0);
        }
    }
}

void GifPaths::countPacket(uint8_t path, uint32_t length) {
    // The switch is read once, on the first packet, so changing it later in the process has no
    // effect.
    static const bool logOn = envFlag("NXR_GIF_PATH_LOG");
    if (!logOn) {
        return;
    }
    // Needs a path from 1 to 3, which dispatchGifPath ensures beforehand. Packets are counted on
    // arrival, so one that is then held is included and is not counted again on release.
    ++stats.packets[path - 1];
    stats.bytes[path - 1] += length;
    if (path == 3 && memory.path3Masked) {
        ++stats.maskedPath3;
    }
    if (++stats.all % 20000 == 0) {
        std::fprintf(stderr,
                     "[gifpath] path1 %llu (%llu KB) path2 %llu (%llu KB) path3 %llu (%llu KB), path3 while "
                     "masked %llu, masked fifo %zu\n",
                     static_cast<unsigned long long>(stats.packets[0]),
                     static_cast<unsigned long long>(stats.bytes[0] / 1024),
                     static_cast<unsigned long long>(stats.packets[1]),
                     static_cast<unsigned long long>(stats.bytes[1] / 1024),
                     static_cast<unsigned long long>(stats.packets[2]),
                     static_cast<unsigned long long>(stats.bytes[2] / 1024),
                     static_cast<unsigned long long>(stats.maskedPath3), memory.path3Queue.size());
    }
}

} // namespace nxr
