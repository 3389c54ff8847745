// SIF DMA: a list of copies from EE memory into IOP RAM, the copy of IOP data into EE memory, and
// the calls around them. Every transfer is complete when its call returns. Every guest range is
// checked over its whole length before a byte moves.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/sif/EeSifStubs.h"
#include "nxrRuntime/sif/SifHost.h"
#include "nxrRuntime/stubs/StubConventions.h"

namespace nxr::sif {

namespace {

// Each kind of refusal below prints at most this many lines; its counter goes on counting after
// that.
constexpr uint32_t kMessageCap = 32;
std::atomic<uint32_t> setDmaRefusals{0};
std::atomic<uint32_t> oversizedGetOtherData{0};

std::mutex sifDmaIdMutex;
uint32_t nextSifDmaId = 1;

// Ids start at 1 and skip 0, because setDma answers 0 for a refused list. After 0xFFFFFFFF the
// counter wraps to 0; the next call then answers 1 and leaves 2 for the one after it.
uint32_t takeSifDmaId() {
    std::lock_guard<std::mutex> lock(sifDmaIdMutex);
    if (nextSifDmaId == 0) {
        nextSifDmaId = 2;
        return 1;
    }
    return nextSifDmaId++;
}

uint32_t sifWatchAddress() {
    // The variable is read once, as hexadecimal, so later changes to the environment have no
    // effect. Unset or unreadable text gives 0, which turns the watch off.
    static const uint32_t watch = [] {
        const char* text = std::getenv("NXR_SIF_WATCH");
        return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) : 0u;
    }();
    return watch;
}

// One entry of the guest's list, copied byte for byte from guest memory, so the field order and
// the 16-byte size must stay as they are.
struct SifDmaElement {
    uint32_t source;
    uint32_t destination;
    int32_t size;
    uint32_t attributes;
};

void watchElement(uint8_t* rdram, const SifDmaElement& e, uint32_t ra) {
    const uint32_t watch = sifWatchAddress();
    // The destination is reduced to an offset in 2 MB, so 0x00201000 counts as 0x1000. The watch
    // address is not reduced and must itself be given as such an offset.
    const uint64_t start = e.destination & 0x1FFFFFu;
    if (watch == 0 || watch < start || watch >= start + static_cast<uint32_t>(e.size)) {
        return;
    }
    std::fprintf(stderr, "[sif:watch] SetDma src=%08x dst=%08x size=%x attr=%x ra=%08x\n", e.source,
                 e.destination, static_cast<uint32_t>(e.size), e.attributes, ra);
    // The size is rounded up to whole words and cut at 16: 6 bytes print 2 words, 100 bytes print
    // 16.
    const uint32_t words = std::min<uint32_t>(16, (static_cast<uint32_t>(e.size) + 3) / 4);
    const std::span<uint8_t> bytes = guestSpan(rdram, e.source, uint64_t(words) * 4);
    if (!bytes.data()) {
        return;
    }
    std::fprintf(stderr, "[sif:watch] first 64 bytes:");
    for (uint32_t k = 0; k < words; ++k) {
        uint32_t word;
        std::memcpy(&word, bytes.data() + k * 4, 4);
        std::fprintf(stderr, " %08x", word);
    }
    std::fprintf(stderr, "\n");
}

// Works in two passes: the first reads and checks the whole list, the second copies. A bad last
// element therefore stops the call before the first one has been copied. Answers 0 for a refusal,
// otherwise a transfer id.
int32_t setDma(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t list = ps2_stubs::argU32(ctx, 0);
    const uint32_t count = ps2_stubs::argU32(ctx, 1);
    if (list == 0 || count == 0 || count > kSifDmaListMax) {
        return 0;
    }
    SifHost* host = sifHostOf(runtime);
    std::vector<SifDmaElement> kept;
    bool refused = false;
    for (uint32_t i = 0; i < count && !refused; ++i) {
        const std::span<uint8_t> raw = guestSpan(rdram, list + 16 * i, 16);
        if (!raw.data()) {
            refused = true;
            break;
        }
        SifDmaElement e;
        std::memcpy(&e, raw.data(), 16);
        // An empty or negative element is skipped, not refused. A list of nothing else still
        // succeeds, with an interrupt and an id.
        if (e.size <= 0) {
            continue;
        }
        // The order matters: the size limit comes first, and the null checks stand before the
        // calls that use the host and RDRAM.
        refused = static_cast<uint32_t>(e.size) > kSifTransferMax || !host || !rdram ||
                  !guestSpan(rdram, e.source, static_cast<uint32_t>(e.size)).data() ||
                  !host->isValidIopRange(e.destination, static_cast<uint32_t>(e.size));
        if (!refused) {
            kept.push_back(e);
        }
    }
    sifWatchAddress();
    const uint32_t ra = ctx->gpr32(kRegRa);
    for (size_t i = 0; i < kept.size() && !refused; ++i) {
        const SifDmaElement& e = kept[i];
        watchElement(rdram, e, ra);
        const uint32_t size = static_cast<uint32_t>(e.size);
        // The notice with 0 goes out before the source bytes are read, the one with 1 after they
        // have been written, so a listener sees both sides of the copy.
        host->notifySifTransfer(rdram, {iop::kSifTransferSetDma, 0, e.source, e.destination, size});
        const std::span<uint8_t> bytes = guestSpan(rdram, e.source, size);
        if (!bytes.data() || !host->writeIopMemory(e.destination, bytes.data(), size)) {
            // A write that fails here ends the list. Elements copied before it stay in IOP RAM,
            // though the call answers 0.
            refused = true;
            break;
        }
        host->notifySifTransfer(rdram, {iop::kSifTransferSetDma, 1, e.source, e.destination, size});
    }
    if (refused) {
        if (setDmaRefusals.fetch_add(1, std::memory_order_relaxed) < kMessageCap) {
            std::fprintf(stderr, "[sif] sceSifSetDma refused list=%08x count=%u ra=%08x\n", list, count, ra);
        }
        return 0;
    }
    // One interrupt for the whole list, raised after the last copy, so a guest handler finds the
    // data in place.
    raiseDmacInterrupt(rdram, runtime, kSifDmacCause);
    return static_cast<int32_t>(takeSifDmaId());
}

// Copies from IOP RAM to EE memory and fills in the guest's receive record. Answers 0 or -1.
int32_t getOtherData(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t record = ps2_stubs::argU32(ctx, 0);
    const uint32_t source = ps2_stubs::argU32(ctx, 1);
    const uint32_t destination = ps2_stubs::argU32(ctx, 2);
    const int32_t size = ps2_stubs::argS32(ctx, 3);
    // Nothing to move counts as success: no notice is sent and the record stays as it was.
    if (size <= 0) {
        return 0;
    }
    if (static_cast<uint32_t>(size) > kSifTransferMax) {
        if (oversizedGetOtherData.fetch_add(1, std::memory_order_relaxed) < kMessageCap) {
            std::fprintf(stderr, "sceSifGetOtherData rejected oversized transfer size=0x%x\n",
                         static_cast<uint32_t>(size));
        }
        return -1;
    }
    SifHost* host = sifHostOf(runtime);
    const uint32_t n = static_cast<uint32_t>(size);
    if (!host) {
        return -1;
    }
    // This notice precedes the range checks, so a listener may get it without the closing one when
    // the transfer fails.
    host->notifySifTransfer(rdram, {iop::kSifTransferGetOtherData, 0, source, destination, n});
    const std::span<uint8_t> target = guestSpan(rdram, destination, n);
    if (!host->isValidIopRange(source, n) || !target.data() ||
        !host->readIopMemory(source, target.data(), n)) {
        return -1;
    }
    // A null record is no record, not the bottom of RDRAM.
    const std::span<uint8_t> fields = record ? guestSpan(rdram, record + 16, 12) : std::span<uint8_t>();
    if (fields.data()) {
        // Source, destination and size go to offsets 16, 20 and 24 of the record. A record outside
        // guest memory is passed over and the transfer still succeeds.
        const uint32_t words[3] = {source, destination, n};
        std::memcpy(fields.data(), words, 12);
    }
    host->notifySifTransfer(rdram, {iop::kSifTransferGetOtherData, 1, source, destination, n});
    return 0;
}

} // namespace

} // namespace nxr::sif

namespace ps2_stubs {

NXR_SIF_STUB(sceSifSetDma) {
    setReturnS32(ctx, nxr::sif::setDma(rdram, ctx, runtime));
}

NXR_SIF_STUB(isceSifSetDma) {
    setReturnS32(ctx, nxr::sif::setDma(rdram, ctx, runtime));
}

NXR_SIF_STUB(sceSifDmaStat) {
    (void)rdram;
    (void)runtime;
    // The answer is the same for any id: a negative status means the transfer is over, and here
    // the copy ended before the id was handed out.
    setReturnS32(ctx, -1);
}

NXR_SIF_STUB(sceSifSetDChain) {
    (void)rdram;
    (void)runtime;
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(isceSifSetDChain) {
    (void)rdram;
    (void)runtime;
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(sceSifStopDma) {
    (void)rdram;
    (void)runtime;
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(sceSifGetOtherData) {
    setReturnS32(ctx, nxr::sif::getOtherData(rdram, ctx, runtime));
}

} // namespace ps2_stubs
