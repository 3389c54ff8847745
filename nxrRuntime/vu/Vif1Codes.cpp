/*
 * Executes VIF1 codes in stream order, each to its end before the next is read. A run first feeds
 * any DIRECT left pending by the previous one, then an IMAGE still open on path 2 may claim the
 * data, and only then are words decoded by execute. The pending count, the open IMAGE and the
 * registers live in PS2Memory, while the bytes of a cut GIF tag wait in heldDirect. Because these
 * outlive a run, runs must arrive in order and must not overlap.
 */
#include "nxrRuntime/vu/Vif1Codes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/dma/GifPaths.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/VifSharedCodes.h"
#include "nxrRuntime/vu/VifUnpack.h"
#include "nxrRuntime/vu/VifUnpackLog.h"

namespace nxr {

namespace {

// As OFFSET and startStep leave it, DBF clear means TOPS is at BASE, and DBF set means it is at
// BASE plus OFFSET.
constexpr uint32_t kStatDbf = 0x80, kStatInt = 0x800;
constexpr uint32_t kVu1DataQwords = kVu1MemorySize / 16;

uint32_t wordAt(const uint8_t* data, uint32_t pos) {
    uint32_t v;
    std::memcpy(&v, data + pos, 4);
    return v;
}

// The first `limit` occurrences of a line, counted on the one thread that runs VIF1.
struct FirstLines {
    uint32_t seen = 0;
    bool take(uint32_t limit) {
        if (seen >= limit) {
            return false;
        }
        ++seen;
        return true;
    }
};

// Data after a DIRECT whose IMAGE is still open is taken as the rest of the image only on request:
// by default it is decoded as VIF codes, as the VIF does.
bool swallowsOpenImage() {
    // Both switches are read once, on the first call, and the strict one wins when both are set.
    static const bool swallow = envFlag("NXR_VIF_SWALLOW_IMAGE") && !envFlag("NXR_VIF_STRICT_IMAGE");
    return swallow;
}

// Where the tag lies whose PACKED or REGLIST data runs past the end of the bytes; `length` when
// every tag is whole or the last one is an IMAGE (which the path continues by itself).
uint32_t cutTagStart(const uint8_t* bytes, uint32_t length) {
    uint64_t at = 0;
    while (at + 16 <= length) {
        GifTagView tag{};
        std::memcpy(&tag.low, bytes + at, 8);
        // In 96 bytes, a first tag with 2 data quadwords ends at 48. A second with 4 would end at
        // 48 + 16 + 64 = 128, so 48 is answered, or 96 if that tag is an IMAGE. The sum is 64-bit
        // so that a large tag cannot wrap it below `length`.
        const uint64_t end = at + 16 + tag.dataQwords() * 16;
        if (end > length) {
            return tag.image() ? length : static_cast<uint32_t>(at);
        }
        at = end;
    }
    return length;
}

} // namespace

Vif1Codes::Vif1Codes(PS2Memory& mem, GifPaths& paths) : memory(mem), gif(paths) {}

void Vif1Codes::processTransfer(uint32_t address, uint32_t bytes) {
    if (bytes == 0 || address >= kRdramSize || !memory.rdram) {
        return;
    }
    processCodes(memory.rdram + address, std::min(bytes, kRdramSize - address));
}

void Vif1Codes::processCodes(const uint8_t* data, uint32_t bytes) {
    ThreadTimeScope time(kBucketVif);
    if (bytes == 0) {
        return;
    }
    if (memory.vif1PendingDirectQwords == 0) {
        heldDirect.clear(); // its DIRECT was dropped by a reset
    }
    // Must come before any decoding: the run's first bytes belong to the pending DIRECT and would
    // otherwise be read as codes.
    uint32_t pos = continueDirect(data, bytes);
    while (pos + 4 <= bytes) {
        // A true answer has moved pos, so the loop condition is tested again before the next word
        // is read.
        if (memory.path2Image.remainingQwords > 0 && takeOpenImage(data, bytes, pos)) {
            continue;
        }
        const uint32_t code = wordAt(data, pos);
        if (fifo.holdIfCut(memory.vif1Registers, data, bytes, pos, [&] { return codeLength(code); })) {
            return;
        }
        pos = execute(data, bytes, pos, code);
    }
}

void Vif1Codes::processFifoStore(const uint8_t* data, uint32_t bytes) {
    fifo.store(memory.vif1Registers, data, bytes, *this);
}

uint64_t Vif1Codes::codeLength(uint32_t code) const {
    return vifCodeLength(code, vifCommandOf(code) >= 0x60 ? unpackShape(code).dataBytes : 0);
}

uint32_t Vif1Codes::continueDirect(const uint8_t* data, uint32_t bytes) {
    uint32_t& pending = memory.vif1PendingDirectQwords;
    if (pending == 0) {
        return 0;
    }
    // With 10 quadwords pending and a 64-byte run, 4 are sent, 6 stay pending and the run is used
    // up. With 3 pending, decoding starts at byte 48 of the same run.
    const uint32_t n = std::min(bytes / 16, pending);
    static const bool log = envFlag("NXR_VIF_DIRECT_LOG");
    static FirstLines lines;
    if (log && lines.take(200)) {
        std::fprintf(stderr, "[vif1 direct] continuing %u of %u remaining qwords\n", n, pending);
    }
    // `pending` is reduced only after this call, because `n < pending` tells sendDirect whether
    // still more will follow.
    if (n > 0) {
        sendDirect(data, n, memory.vif1PendingDirectHighLow, n < pending);
    }
    pending -= n;
    if (pending == 0) {
        memory.vif1PendingDirectHighLow = false;
    }
    return pending > 0 ? bytes : n * 16;
}

// With an IMAGE open on path 2, looks at what follows: answers true when it was taken as image data
// (pos moved past it, or to the end), false when it is to be decoded as codes.
bool Vif1Codes::takeOpenImage(const uint8_t* data, uint32_t bytes, uint32_t& pos) {
    bool decode = false;
    // Looks past up to three NOPs for a DIRECT or DIRECTHL. Finding one means the stream has gone
    // on to a new transfer, so the words are decoded even when swallowing is on. Any other command
    // ends the search.
    for (uint32_t at = pos, seen = 0; seen < 4 && at + 4 <= bytes; ++seen, at += 4) {
        const uint32_t command = vifCommandOf(wordAt(data, at));
        if (command == 0x50 || command == 0x51) {
            decode = true;
            break;
        }
        if (command != 0) {
            break;
        }
    }
    if (decode) {
        return false;
    }
    const bool swallow = swallowsOpenImage();
    static const bool log = envFlag("NXR_VIF_IMAGE_LOG");
    static FirstLines lines;
    if (log && bytes - pos >= 16 && lines.take(200)) {
        std::fprintf(stderr,
                     "[vif1 image] open IMAGE qwc=%u at pos %u of %u, next words %08x %08x %08x %08x%s\n",
                     memory.path2Image.remainingQwords, pos, bytes, wordAt(data, pos), wordAt(data, pos + 4),
                     wordAt(data, pos + 8), wordAt(data, pos + 12),
                     swallow ? " (swallowed)" : " (decoded as VIFcodes)");
    }
    if (!swallow) {
        return false;
    }
    // Less than a quadword cannot be image data, so the run ends here and the IMAGE stays open.
    if (bytes - pos < 16) {
        pos = bytes;
        return true;
    }
    const uint32_t taken = gif.submitGifImageData(2, memory.path2Image, data + pos, (bytes - pos) / 16, true,
                                                  memory.path2ImageHighLow);
    if (memory.path2Image.remainingQwords == 0) {
        memory.path2ImageHighLow = false;
    }
    pos += taken * 16;
    return true;
}

uint32_t Vif1Codes::execute(const uint8_t* data, uint32_t bytes, uint32_t pos, uint32_t code) {
    VifRegisters& r = memory.vif1Registers;
    r.code = code;
    r.num = (code >> 16) & 0xFF;
    // Recorded before checkMatrixRing runs, so a dump ends with the very code that triggered it.
    codeRing[codeRingCount % kCodeRingSize] = code;
    ++codeRingCount;
    checkMatrixRing(code, pos, bytes);
    if (code & 0x80000000u) {
        noteInterruptBit(code, pos, bytes);
    }
    const uint32_t immediate = code & 0xFFFF;
    const uint32_t command = vifCommandOf(code);
    if (command >= 0x60) {
        return unpack(data, bytes, pos, code);
    }
    switch (command) {
        case 0x02: // OFFSET
            r.ofst = immediate & 0x3FF;
            // OFFSET restarts double buffering: TOPS goes back to BASE and DBF is cleared, so the
            // next program start gets the BASE buffer.
            r.tops = r.base & 0x3FF;
            r.stat &= ~kStatDbf;
            break;
        case 0x03: // BASE
            // TOPS is left alone: a new BASE shows there only after the next OFFSET or program
            // start.
            r.base = immediate & 0x3FF;
            break;
        case 0x06: // MSKPATH3
            setPath3Mask((immediate & 0x8000) != 0);
            break;
        case 0x14: // MSCAL
        case 0x15: // MSCALF
            // Has to precede the hook, which is handed the TOP and ITOP latched here. The hook's
            // address is in bytes, so an immediate of 0x10 starts at 0x80.
            startStep();
            if (startHooks.mscal) {
                startHooks.mscal(immediate * 8, r.top, r.itop);
            }
            break;
        case 0x17: // MSCNT
            startStep();
            if (startHooks.mscnt) {
                startHooks.mscnt(r.top, r.itop);
            }
            break;
        case 0x50: // DIRECT
        case 0x51: // DIRECTHL
            return direct(data, bytes, pos, code);
        default: {
            // The mask keeps all 16 address bits, so unlike on VIF0 an MPG address beyond the
            // memory does not wrap, and loads nothing.
            const VifMicroMemory micro{memory.vu1MicroMemory, kVu1MemorySize, 0xFFFF,
                                       memory.vu1MicroGeneration};
            const uint32_t next = executeSharedVifCode(r, micro, data, bytes, pos, code);
            return next == kVifCodeNotShared ? pos + 4 : next; // undefined codes are skipped as one word
        }
    }
    return pos + 4;
}

// TOP and ITOP take the values the program runs with; TOPS moves to the other buffer.
void Vif1Codes::startStep() {
    VifRegisters& r = memory.vif1Registers;
    r.top = r.tops & 0x3FF;
    r.itop = r.itops & 0x3FF;
    // DBF is read here before the flip below. With BASE 0x100, OFFSET 0x80 and DBF clear, the
    // first start runs with TOP 0x100 and leaves TOPS at 0x180. The second runs with 0x180 and
    // sets TOPS back to 0x100.
    r.tops = (r.stat & kStatDbf) ? r.base & 0x3FF : (r.base + r.ofst) & 0x3FF;
    r.stat ^= kStatDbf;
}

void Vif1Codes::setPath3Mask(bool masked) {
    // On the worker the change waits for the game thread, in order with the packets made meanwhile.
    if (!gif.deferPath3Mask(masked ? 1 : 0)) {
        gif.setPath3Masked(masked);
    }
}

uint32_t Vif1Codes::direct(const uint8_t* data, uint32_t bytes, uint32_t pos, uint32_t code) {
    const uint32_t immediate = code & 0xFFFF;
    // An immediate of 0 stands for the largest count, 65536 quadwords.
    const uint32_t total = immediate ? immediate : 65536;
    // The subtraction cannot wrap, because the caller has checked that the code word itself fits.
    // For a DIRECT of 10 with 96 bytes behind it, 6 quadwords go out now and 4 become pending.
    const uint32_t available = (bytes - (pos + 4)) / 16;
    const uint32_t n = std::min(total, available);
    const bool highLow = vifCommandOf(code) == 0x51;
    if (n > 0) {
        sendDirect(data + pos + 4, n, highLow, total > available);
    }
    if (total <= available) {
        return pos + 4 + n * 16;
    }
    memory.vif1PendingDirectQwords = total - n;
    memory.vif1PendingDirectHighLow = highLow;
    static const bool log = envFlag("NXR_VIF_DIRECT_LOG");
    static FirstLines lines;
    if (log && lines.take(200)) {
        std::fprintf(stderr,
                     "[vif1 direct] DIRECT of %u qwords cut after %u, %u continue in the next transfer\n",
                     total, n, total - n);
    }
    return bytes;
}

void Vif1Codes::sendDirect(const uint8_t* data, uint32_t qwords, bool highLow, bool more) {
    // Held bytes are the start of a tag that this data completes, so an open IMAGE is offered the
    // data only when nothing is held.
    const uint32_t taken = heldDirect.empty() ? gif.submitGifImageData(2, memory.path2Image, data, qwords,
                                                                       true, memory.path2ImageHighLow)
                                              : 0;
    if (memory.path2Image.remainingQwords == 0) {
        memory.path2ImageHighLow = false;
    }
    if (taken == qwords) {
        return;
    }
    const uint8_t* rest = data + size_t{taken} * 16;
    uint32_t length = (qwords - taken) * 16;
    if (!heldDirect.empty()) {
        // Once joined, `rest` points into heldDirect itself, so that vector must not change until
        // the packet has been submitted and the tail copied out.
        heldDirect.insert(heldDirect.end(), rest, rest + length);
        rest = heldDirect.data();
        length = static_cast<uint32_t>(heldDirect.size());
    }
    // When the DIRECT ends here nothing can complete a cut tag later, so all the bytes go out.
    // Otherwise they go only up to the tag that lacks data.
    const uint32_t whole = more ? cutTagStart(rest, length) : length;
    if (whole > 0) {
        const GifImageContinuation open = openGifImageAtEnd(rest, whole);
        gif.submitGifPacket(2, rest, whole, true, highLow);
        // The last tag was an IMAGE with data still to come, so what it lacks is recorded for the
        // next sendDirect to fill first, under this DIRECT's priority.
        if (open.remainingQwords > 0) {
            memory.path2Image = open;
            memory.path2ImageHighLow = highLow;
        }
    }
    // The tail may lie inside heldDirect, and a vector cannot be assigned from its own elements,
    // so it is copied to the spare and swapped in. With no tail, heldDirect ends up empty.
    spareDirect.assign(rest + whole, rest + length);
    heldDirect.swap(spareDirect);
}

VifUnpackShape Vif1Codes::unpackShape(uint32_t code) const {
    static const bool matrixFix = envFlag("NXR_VIF_MATRIX_FIX");
    // Matches one exact code: an unmasked UNPACK of 16 four-word elements to address 0x3F0.
    // Deciding it here gives codeLength and unpack the same shape, so the bytes waited for equal
    // the bytes consumed.
    const bool matrixOverride =
        matrixFix && (code & 0x3FF) == 0x3F0 && ((code >> 16) & 0xFF) == 16 && vifCommandOf(code) == 0x6C;
    return vifUnpackShape(code, memory.vif1Registers, kVu1DataQwords, matrixOverride);
}

uint32_t Vif1Codes::unpack(const uint8_t* data, uint32_t bytes, uint32_t pos, uint32_t code) {
    VifRegisters& r = memory.vif1Registers;
    const VifUnpackShape shape = unpackShape(code);
    const uint64_t end = uint64_t{pos} + 4 + shape.dataBytes;
    const bool whole = end <= bytes;
    // Data that is cut off is not written even in part, but the log below is still told, with
    // `whole` false.
    if (whole && memory.vu1DataMemory) {
        vifUnpackWrite(shape, r, data + pos + 4, memory.vu1DataMemory, kVu1DataQwords);
    }
    logVif1Unpack(memory, shape, data + pos + 4, whole, pos + 4, bytes);
    return whole ? static_cast<uint32_t>(end) : bytes;
}

void Vif1Codes::noteInterruptBit(uint32_t code, uint32_t pos, uint32_t bytes) {
    memory.vif1Registers.stat |= kStatInt;
    RuntimeCounters[kCounterVifIrqs].fetch_add(1, std::memory_order_relaxed);
    static const bool log = envFlag("NXR_VIF_IRQ_LOG");
    static uint64_t count = 0;
    // Prints the first 19, then one in 2000: 2001, 4001 and so on. The count advances only while
    // the log is on.
    if (log && (++count % 2000 == 1 || count < 20)) {
        std::fprintf(stderr, "[vif1 irq] #%llu cmd %08x at %u of %u\n",
                     static_cast<unsigned long long>(count), code, pos, bytes);
    }
}

void Vif1Codes::checkMatrixRing(uint32_t code, uint32_t pos, uint32_t bytes) {
    static const bool check = envFlag("NXR_VU1_CHECK34");
    if (!check || vifCommandOf(code) != 0x6C || (code & 0xFFFF) != 0x3F0 || ((code >> 16) & 0xFF) != 16) {
        return;
    }
    const uint32_t cycle = memory.vif1Registers.cycle & 0xFFFF;
    static FirstLines lines;
    // take comes last so that codes with equal cycle lengths do not use up the four reports.
    if (cycle == 0x0101 || (cycle & 0xFF) == (cycle >> 8) || !lines.take(4)) {
        return;
    }
    std::fprintf(stderr,
                 "[vif1ring] matrix unpack with cycle 0x%04x, last VIF codes (oldest first), %u bytes in "
                 "this transfer, at %u:",
                 cycle, bytes, pos);
    for (uint32_t i = 0; i < kCodeRingSize; ++i) {
        // The count has already moved past the newest entry, so its slot is the oldest. After 30
        // codes, 30 % 24 = 6, and slot 6 holds the seventh code, the first of the last 24.
        std::fprintf(stderr, " %08x", codeRing[(codeRingCount + i) % kCodeRingSize]);
    }
    std::fprintf(stderr, "\n");
}

} // namespace nxr
