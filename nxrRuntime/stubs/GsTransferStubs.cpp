/*
 * Moves images to and from GS memory by writing GIF packets into guest memory and running them
 * through the GIF DMA channel's registers. Each direction has a Set call that fills a guest record
 * and an Exec call that reads it back, so Set must come first. The upload record is itself a
 * finished packet, sent as it stands and followed by the pixels. The download record holds plain
 * fields, from which Exec builds a temporary packet on the guest heap before copying the result
 * out. The path sync polls the DMA and status registers and works independently of both.
 */
#include "nxrRuntime/stubs/GsTransferStubs.h"

#include <algorithm>
#include <cstring>

#include "nxrRuntime/memory/DmaRegisters.h"
#include "nxrRuntime/memory/GuestHeap.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubHost.h"

namespace ps2_stubs {

using namespace nxr;

namespace {

constexpr uint32_t kGifBase = kDmaChannelBases[kDmaGif];
constexpr uint32_t kVif1Base = kDmaChannelBases[kDmaVif1];
constexpr uint32_t kVif1Stat = 0x10003C00;
constexpr uint32_t kGifStat = 0x10003020;
constexpr uint32_t kVif1BusyMask = 0x1F000003; // VPS, FQC
constexpr uint32_t kGifBusyMask = 0xC00;       // OPH, APATH
// One budget for all four waits of a blocking sync together, not for each wait.
constexpr uint32_t kSyncPollLimit = 0x1000000;

constexpr uint64_t kAdTagHigh = 0xE; // one register descriptor: A+D
constexpr uint32_t kRegBitbltbuf = 0x50, kRegTrxpos = 0x51, kRegTrxreg = 0x52, kRegTrxdir = 0x53;
// NLOOP 4, PACKED, NREG 1, without and with EOP.
constexpr uint64_t kLoadHeaderTag = 0x1000000000000004ull;
// The download packet ends with its register writes, so its tag carries EOP. The upload header
// leaves EOP to the image tag that follows it.
constexpr uint64_t kStoreHeaderTag = 0x1000000000008004ull;
constexpr uint64_t kImageTagBase = 0x0800000000008000ull; // FLG IMAGE, EOP
// NLOOP is the low 15 bits of a tag, so adding a count up to this limit to kImageTagBase can't
// carry into the EOP bit. It caps one upload at 0x7FFF * 16 = 524272 bytes.
constexpr uint32_t kMaxImageQuadwords = 0x7FFF;

constexpr uint32_t kLoadRecordBytes = 96;
// Six quadwords: the header tag, four register writes and the image tag, which therefore sits at 5
// * 16 = 0x50.
constexpr uint32_t kLoadRecordQuadwords = kLoadRecordBytes / 16;
constexpr uint32_t kImageTagOffset = 0x50;
constexpr uint32_t kStoreRecordBytes = 12;
constexpr uint32_t kStorePacketQuadwords = 5;

// The stored download request.
struct GuestGsStoreImage {
    // The layout in guest memory is five 16-bit fields and then two bytes, 12 bytes in all. The
    // base counts in steps of eight BITBLTBUF base units.
    uint16_t x, y, width, height, base;
    uint8_t bufferWidth, psm;
};

void putQuad(uint8_t* at, uint64_t low, uint64_t high) {
    std::memcpy(at, &low, 8);
    std::memcpy(at + 8, &high, 8);
}

// Each field is masked to its register width, so an oversized argument loses its high bits and
// can't spill into its neighbour.
uint64_t bitbltbuf(uint32_t sbp, uint32_t sbw, uint32_t spsm, uint32_t dbp, uint32_t dbw, uint32_t dpsm) {
    return uint64_t{sbp & 0x3FFF} | uint64_t{sbw & 0x3F} << 16 | uint64_t{spsm & 0x3F} << 24 |
           uint64_t{dbp & 0x3FFF} << 32 | uint64_t{dbw & 0x3F} << 48 | uint64_t{dpsm & 0x3F} << 56;
}
// The direction bits above DSAY stay zero, which selects the upper-left to lower-right pixel
// order.
uint64_t trxpos(uint32_t ssax, uint32_t ssay, uint32_t dsax, uint32_t dsay) {
    return uint64_t{ssax & 0x7FF} | uint64_t{ssay & 0x7FF} << 16 | uint64_t{dsax & 0x7FF} << 32 |
           uint64_t{dsay & 0x7FF} << 48;
}
uint64_t trxreg(uint32_t width, uint32_t height) {
    return uint64_t{width & 0xFFF} | uint64_t{height & 0xFFF} << 32;
}

// Copying field by field at fixed offsets lets the guest record have any alignment and keeps the
// host's struct layout out of the format.
GuestGsStoreImage readStoreImage(const uint8_t* p) {
    GuestGsStoreImage r{};
    std::memcpy(&r.x, p + 0, 2);
    std::memcpy(&r.y, p + 2, 2);
    std::memcpy(&r.width, p + 4, 2);
    std::memcpy(&r.height, p + 6, 2);
    std::memcpy(&r.base, p + 8, 2);
    r.bufferWidth = p[10];
    r.psm = p[11];
    return r;
}

void writeStoreImage(uint8_t* p, const GuestGsStoreImage& r) {
    std::memcpy(p + 0, &r.x, 2);
    std::memcpy(p + 2, &r.y, 2);
    std::memcpy(p + 4, &r.width, 2);
    std::memcpy(p + 6, &r.height, 2);
    std::memcpy(p + 8, &r.base, 2);
    p[10] = r.bufferWidth;
    p[11] = r.psm;
}

bool coreReady(StubHost* host) {
    return host != nullptr && host->syncCoreSubsystems();
}

} // namespace

// A DMA channel takes a physical address, so an RDRAM address becomes its offset from the start of
// RDRAM, while a scratchpad address only loses its top bit. On failure dmaAddress is left as it
// was.
uint8_t* guestRangeToHost(uint8_t* rdram, uint32_t address, uint32_t size, uint32_t* dmaAddress) {
    uint8_t* host = guestSpan(rdram, address, size).data();
    if (host != nullptr && dmaAddress != nullptr) {
        *dmaAddress =
            isScratchpadAddress(address) ? address & 0x7FFFFFFFu : static_cast<uint32_t>(host - rdram);
    }
    return host;
}

void startGifTransfer(PS2Runtime* runtime, uint32_t dmaAddress, uint32_t count) {
    StubHost* host = stubHostOf(runtime);
    if (host == nullptr) {
        return;
    }
    PS2Memory& memory = host->memory();
    memory.writeIORegister(kGifBase + kDmaMadr, dmaAddress);
    memory.writeIORegister(kGifBase + kDmaQwc, count);
    // Address and count must be in place before this write, because STR marks the channel as
    // started. Processing the pending DMA then carries the transfer out before the caller goes on.
    memory.writeIORegister(kGifBase + kDmaChcr, kChcrStr | kChcrDir);
    memory.processPendingDma();
}

// These are sizes in the transfer stream, not in GS memory: 0x1B moves 8 bits and 0x24 and 0x2C
// move 4, although each such pixel sits in a 32-bit word there.
uint32_t gsTransferBitsPerPixel(uint32_t psm) {
    switch (psm) {
        case 0x00:
        case 0x30:
            return 32;
        case 0x01:
        case 0x31:
            return 24;
        case 0x02:
        case 0x0A:
        case 0x32:
        case 0x3A:
            return 16;
        case 0x13:
        case 0x1B:
            return 8;
        case 0x14:
        case 0x24:
        case 0x2C:
            return 4;
        default:
            return 0;
    }
}

// Arguments 1 to 7 are destination base, buffer width, pixel mode, x, y, width and height. The
// result is the record's size in quadwords, 6, or 0 when the request is refused and the record
// left untouched.
void sceGsSetDefLoadImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t psm = argU32(ctx, 3) & 0x3F;
    const uint32_t bits = gsTransferBitsPerPixel(psm);
    uint8_t* record = guestRangeToHost(rdram, argU32(ctx, 0), kLoadRecordBytes);
    const uint32_t width = argU32(ctx, 6) & 0xFFF, height = argU32(ctx, 7) & 0xFFF;
    // Dividing bits by 128 gives quadwords: 256 x 256 at 32 bits is 2097152 >> 7 = 16384. A 640 x
    // 448 image at 16 bits needs 35840 and is refused. With both sizes masked to 12 bits the
    // product fits in 32 bits.
    const uint32_t quadwords = (bits * width * height) >> 7;
    if (record == nullptr || quadwords > kMaxImageQuadwords) {
        setReturnS32(ctx, 0);
        return;
    }
    putQuad(record + 0x00, kLoadHeaderTag, kAdTagHigh);
    putQuad(record + 0x10, bitbltbuf(0, 0, 0, argU32(ctx, 1), argU32(ctx, 2), psm), kRegBitbltbuf);
    putQuad(record + 0x20, trxpos(0, 0, argU32(ctx, 4), argU32(ctx, 5)), kRegTrxpos);
    putQuad(record + 0x30, trxreg(width, height), kRegTrxreg);
    // TRXDIR must be the last register written, since writing it starts the transfer with the
    // values set before it. Zero means host to GS memory.
    putQuad(record + 0x40, 0, kRegTrxdir);
    putQuad(record + kImageTagOffset, kImageTagBase + quadwords, 0);
    setReturnS32(ctx, static_cast<int32_t>(kLoadRecordQuadwords));
}

void sceGsExecLoadImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint32_t recordDma = 0, imageDma = 0;
    const uint8_t* record = guestRangeToHost(rdram, argU32(ctx, 0), kLoadRecordBytes, &recordDma);
    if (!coreReady(stubHostOf(runtime)) || record == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    uint32_t tagWord = 0;
    std::memcpy(&tagWord, record + kImageTagOffset, 4);
    // The size comes from the record's own image tag, so the pixel range checked and sent is the
    // amount the GIF will expect.
    const uint32_t quadwords = tagWord & kMaxImageQuadwords;
    // The pixels are checked before the header goes out; otherwise the GIF would be left waiting
    // for image data that never comes.
    if (quadwords != 0 && guestRangeToHost(rdram, argU32(ctx, 1), quadwords * 16, &imageDma) == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    startGifTransfer(runtime, recordDma, kLoadRecordQuadwords);
    if (quadwords != 0) {
        startGifTransfer(runtime, imageDma, quadwords);
    }
    setReturnS32(ctx, 0);
}

// Accepts three argument layouts and stores them in one order: x, y, width, height, base, buffer
// width, pixel mode. The choice rests on which width and height slots are nonzero.
void sceGsSetDefStoreImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t sp = ctx->gpr32(kRegSp);
    auto stackWord = [&](uint32_t offset) {
        uint32_t w = 0;
        // An unreadable stack word counts as zero, which the tests below treat as an absent
        // argument.
        return readGuestWord(rdram, runtime, sp + offset, w) ? w : 0;
    };
    const uint32_t a1 = argU32(ctx, 1), a2 = argU32(ctx, 2), a3 = argU32(ctx, 3);
    const uint32_t t0 = argU32(ctx, 4), t1 = argU32(ctx, 5), t2 = argU32(ctx, 6), t3 = argU32(ctx, 7);
    const uint32_t s16 = stackWord(16), s20 = stackWord(20), s24 = stackWord(24), s28 = stackWord(28);
    uint32_t v[7];
    if (t2 != 0 || t3 != 0) {
        // All eight arguments in registers: a1 = 0x40, a2 = 10, a3 = 0 and t0 to t3 = 0, 0, 640,
        // 448 give a 640 x 448 area at (0, 0), base 0x40, buffer width 10, mode 0.
        v[0] = t0, v[1] = t1, v[2] = t2, v[3] = t3, v[4] = a1, v[5] = a2, v[6] = a3;
    } else if (s24 != 0 || s28 != 0) {
        // The same order, but with the rectangle in the caller's stack slots.
        v[0] = s16, v[1] = s20, v[2] = s24, v[3] = s28, v[4] = a1, v[5] = a2, v[6] = a3;
    } else {
        // Short form with the rectangle first. Height and base come from the stack if nonzero
        // there, else from t0 and t1. Buffer width 0 makes the Exec call derive one from the image
        // width.
        v[0] = a1, v[1] = a2, v[2] = a3, v[3] = s16 ? s16 : t0, v[4] = s20 ? s20 : t1, v[5] = 0, v[6] = 0;
    }
    if (uint8_t* record = guestRangeToHost(rdram, argU32(ctx, 0), kStoreRecordBytes)) {
        writeStoreImage(record, {static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]),
                                 static_cast<uint16_t>(v[2]), static_cast<uint16_t>(v[3]),
                                 static_cast<uint16_t>(v[4]), static_cast<uint8_t>(v[5]),
                                 static_cast<uint8_t>(v[6])});
    }
    setReturnS32(ctx, 0);
}

void sceGsExecStoreImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    StubHost* host = stubHostOf(runtime);
    const uint8_t* recordBytes = guestRangeToHost(rdram, argU32(ctx, 0), kStoreRecordBytes);
    if (!coreReady(host) || recordBytes == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    const GuestGsStoreImage record = readStoreImage(recordBytes);
    const uint32_t width = record.width & 0xFFF, height = record.height & 0xFFF;
    // Rows round up to whole bytes: 5 pixels at 4 bits take (20 + 7) / 8 = 3. An unknown mode or
    // zero width gives 0 and is refused below.
    const uint32_t rowBytes = (width * gsTransferBitsPerPixel(record.psm) + 7) / 8;
    // Buffer width counts in units of 64 pixels, so a width of 640 gives 10.
    const uint32_t bufferWidth = record.bufferWidth ? record.bufferWidth : std::max(1u, (width + 63) >> 6);
    // The whole image must fit where it goes: a short destination is refused before anything is sent.
    uint8_t* destination = guestRangeToHost(rdram, argU32(ctx, 1), height * rowBytes);
    if (rowBytes == 0 || destination == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    GuestHeap& heap = host->heap();
    // The packet must live in guest memory because the DMA channel reads it from there, and it
    // must start on a quadword. Every path after a successful allocation releases it.
    const uint32_t packet = heap.allocate(kStorePacketQuadwords * 16, 16);
    uint32_t packetDma = 0;
    uint8_t* p = packet ? guestRangeToHost(rdram, packet, kStorePacketQuadwords * 16, &packetDma) : nullptr;
    if (p == nullptr) {
        if (packet != 0) {
            heap.release(packet);
        }
        setReturnS32(ctx, -1);
        return;
    }
    putQuad(p + 0x00, kStoreHeaderTag, kAdTagHigh);
    putQuad(p + 0x10, bitbltbuf(record.base * 8u, bufferWidth, record.psm, 0, 1, 0), kRegBitbltbuf);
    putQuad(p + 0x20, trxpos(record.x, record.y, 0, 0), kRegTrxpos);
    putQuad(p + 0x30, trxreg(width, height), kRegTrxreg);
    // Direction 1 is GS memory to host, so the destination fields of the two registers above play
    // no part.
    putQuad(p + 0x40, 1, kRegTrxdir);
    startGifTransfer(runtime, packetDma, kStorePacketQuadwords);
    // The GS can supply the pixels only once the packet has been processed, so this copy has to
    // follow the transfer.
    host->readGsDownload(destination, height * rowBytes);
    heap.release(packet);
    setReturnS32(ctx, 0);
}

// A nonzero first argument asks for a snapshot, zero for a wait. The snapshot adds 1 for VIF1 DMA,
// 2 for GIF DMA, 4 for VIF1 status and 16 for GIF status, so a busy GIF channel and GIF together
// give 18.
void sceGsSyncPath(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    StubHost* host = stubHostOf(runtime);
    if (host == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    PS2Memory& memory = host->memory();
    const auto vif1Busy = [&] { return (memory.readIORegister(kVif1Base + kDmaChcr) & kChcrStr) != 0; };
    const auto gifBusy = [&] { return (memory.readIORegister(kGifBase + kDmaChcr) & kChcrStr) != 0; };
    const auto vif1StatBusy = [&] { return (memory.readIORegister(kVif1Stat) & kVif1BusyMask) != 0; };
    const auto gifStatBusy = [&] { return (memory.readIORegister(kGifStat) & kGifBusyMask) != 0; };
    if (argU32(ctx, 0) != 0) {
        setReturnS32(ctx, (vif1Busy() ? 1 : 0) + (gifBusy() ? 2 : 0) + (vif1StatBusy() ? 4 : 0) +
                              (gifStatBusy() ? 16 : 0));
        return;
    }
    // The waits below only read registers, so queued transfers have to be run first.
    memory.processPendingDma();
    uint32_t polls = 0;
    const auto waitIdle = [&](const auto& isBusy) {
        while (isBusy()) {
            if (++polls > kSyncPollLimit) {
                return false;
            }
        }
        return true;
    };
    // The first wait to exhaust the budget ends the chain, and the result is -1.
    const bool idle =
        waitIdle(vif1Busy) && waitIdle(gifBusy) && waitIdle(vif1StatBusy) && waitIdle(gifStatBusy);
    setReturnS32(ctx, idle ? 0 : -1);
}

} // namespace ps2_stubs
