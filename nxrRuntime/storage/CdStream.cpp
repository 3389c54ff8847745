// The sceCdSt* stubs over the fill model of CdStream.h. Fill arithmetic is in 1/60,000 of a sector:
// one vertical blank is 1001/60,000 s, so a rate of r sectors per second delivers r x 1001 units of
// 1/60,000 sector per vertical blank, exactly.

#include "nxrRuntime/storage/CdStream.h"

#include "nxrRuntime/storage/CdDiscMap.h"
#include "nxrRuntime/storage/StorageHost.h"
#include "nxrRuntime/storage/StorageStubs.h"

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ps2_storage {

using nxr::PS2Runtime;
using nxr::R5900Context;
using ps2_stubs::setReturnS32;

namespace {

// At 2700 sectors per second one vertical blank adds 2700 x 1001 = 2,702,700 units, which is 45
// whole sectors and 2,700 units carried over.
constexpr uint64_t kUnitsPerSector = 60000;
constexpr uint64_t kUnitsPerVblankPerRate = 1001;
// Marks a stream whose end is not known. It must be tested before any arithmetic on streamEndLbn.
constexpr uint32_t kNoEnd = 0xFFFFFFFFu;
constexpr uint32_t kStreamLogLines = 32;

// Null when there is no storage host or the host has no kernel. continueCdStRead then runs without
// a clock.
nxr::EeKernel* kernelOf(PS2Runtime* runtime) {
    StorageHost* host = storageHostOf(runtime);
    return host ? host->eeKernel() : nullptr;
}

uint64_t vblankNow(PS2Runtime* runtime) {
    const nxr::EeKernel* kernel = kernelOf(runtime);
    return kernel ? kernel->vblankCount() : 0;
}

// Also false when the read position lies past the end, so that the unsigned subtraction in
// streamLimit cannot wrap. Callers of streamLimit test this first.
bool hasEnd(const CdState& cd) {
    return cd.streamEndLbn != kNoEnd && cd.streamEndLbn >= cd.readPosition;
}

// The value filledSectors reaches once everything up to the end of the file has been delivered.
uint64_t streamLimit(const CdState& cd) {
    // A read of n sectors raises consumedSectors by n and shortens the rest by n, so the limit
    // stays put while the stream is read. With 100 sectors consumed, position 1000 and end 1050 it
    // is 150, and after 10 more sectors 110 + 40 is still 150.
    return cd.consumedSectors + (cd.streamEndLbn - cd.readPosition);
}

// Both counters only grow while a stream runs; their difference is the content of the model
// buffer.
uint32_t bufferedOf(const CdState& cd) {
    const uint64_t n = cd.filledSectors - cd.consumedSectors;
    return static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFu));
}

// Sectors left before the end of the streamed file; the request itself when there is no end.
uint32_t sectorsBeforeEnd(const CdState& cd, uint32_t wanted) {
    if (cd.streamEndLbn == kNoEnd) {
        return wanted;
    }
    return cd.readPosition >= cd.streamEndLbn ? 0 : std::min(wanted, cd.streamEndLbn - cd.readPosition);
}

void writeErrorWord(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, int32_t value) {
    if (address == 0) {
        return; // no error word asked for
    }
    if (uint8_t* word = ps2_stubs::GuestMemoryView(rdram, runtime).span(address, 4)) {
        std::memcpy(word, &value, 4);
    }
}

// v0 receives the sectors delivered so far even when the error word reports a failure, so a partly
// met request keeps its count.
void finish(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const CdStReadContinuation& c,
            int32_t error) {
    writeErrorWord(rdram, runtime, c.errorAddress, error);
    setReturnS32(ctx, static_cast<int32_t>(c.accumulated));
}

void serviceMpeg(PS2Runtime* runtime) {
    if (StorageHost* host = storageHostOf(runtime)) {
        host->serviceMpegStreams();
    }
}

// Blocks the calling guest thread until the sectors it lacks have arrived; the read goes on from
// the completion. False when there is no guest thread that could wait.
bool waitForSectors(uint8_t* rdram, PS2Runtime* runtime, const CdStReadContinuation& c, uint32_t remaining) {
    nxr::EeKernel* kernel = kernelOf(runtime);
    if (kernel == nullptr) {
        return false;
    }
    const CdState& cd = cdState();
    const uint32_t want = std::min(remaining, std::max<uint32_t>(1, cd.bankSectors));
    const uint32_t have = cdStreamBufferedSectors(runtime);
    // Waits for at most one bank at a time. With 40 sectors remaining, a bank of 16 and 10
    // buffered, 6 are missing. With 5 remaining and 10 buffered the bank is still incomplete and
    // cannot be read, so the wait is for one more sector.
    const uint32_t missing = want > have ? want - have : 1;
    const uint64_t target = cdStreamReadyVblank(runtime, missing);
    // The continuation is captured by value because the lambda runs after this frame is gone. It
    // re-enters continueCdStRead with the count reached so far, which may wait again.
    kernel->blockForVSync(target - 1, -1, [rdram, runtime, c](R5900Context& resumed) {
        if (static_cast<int64_t>(resumed.r[nxr::kRegV0].u64[0]) < 0) {
            return; // the wait was ended by something else: its result stands
        }
        continueCdStRead(rdram, &resumed, runtime, c);
    });
    return false; // reached only when the kernel could not block
}

} // namespace

// Code 0, which sceCdStStart passes when the mode record cannot be read, falls to the default rate
// like any other unlisted code.
uint16_t cdStreamRateForSpindle(uint8_t spindle) {
    switch (spindle) {
        case 2:
            return 675;
        case 3:
            return 1350;
        case 11:
            return 1080;
        default:
            return 2700;
    }
}

// The fill is computed lazily: nothing runs per vertical blank, and each query first catches up
// here. A stopped or paused stream returns before lastVblank moves, which is why pausing must
// advance first and resuming must reset lastVblank.
void cdStreamAdvance(PS2Runtime* runtime) {
    CdState& cd = cdState();
    const nxr::EeKernel* kernel = kernelOf(runtime);
    if (!cd.streamActive || cd.streamPaused || kernel == nullptr) {
        return;
    }
    const uint64_t now = kernel->vblankCount();
    // Several queries within one vertical blank add nothing after the first, and the subtraction
    // below cannot wrap.
    if (now <= cd.lastVblank) {
        return;
    }
    const uint64_t elapsed = now - cd.lastVblank;
    cd.lastVblank = now;
    // The remainder carries the fraction of a sector into the next call, so the result does not
    // depend on how often the fill is queried. At rate 675 one vertical blank gives 675,675 units:
    // 11 sectors are due and 15,675 units are kept.
    const uint64_t total = elapsed * cd.rateSectorsPerSecond * kUnitsPerVblankPerRate + cd.fillRemainder;
    const uint64_t due = total / kUnitsPerSector;
    cd.fillRemainder = total % kUnitsPerSector;
    if (due == 0) {
        return;
    }
    const uint64_t capacity = std::max<uint32_t>(1, cd.bufferSectors);
    const uint64_t held = cd.filledSectors - cd.consumedSectors;
    // Delivery stops at a full buffer, as though the drive were waiting for the reader. The
    // comparison comes first so that the unsigned difference cannot wrap.
    uint64_t add = std::min(held >= capacity ? 0 : capacity - held, due);
    if (hasEnd(cd)) {
        const uint64_t limit = streamLimit(cd);
        add = std::min(add, cd.filledSectors >= limit ? 0 : limit - cd.filledSectors);
    }
    cd.filledSectors += add;
    if (add < due) {
        cd.fillRemainder = 0; // a full buffer or the file's end keeps no fraction
    }
}

// Counts incomplete banks too, unlike cdStreamReadableSectors.
uint32_t cdStreamBufferedSectors(PS2Runtime* runtime) {
    cdStreamAdvance(runtime);
    return bufferedOf(cdState());
}

uint32_t cdStreamReadableSectors(PS2Runtime* runtime) {
    cdStreamAdvance(runtime);
    const CdState& cd = cdState();
    const uint32_t n = bufferedOf(cd);
    if (n == 0) {
        return 0;
    }
    // Without this case a tail shorter than a bank could never be read: the fill stops at the
    // limit, so the bank would never become complete.
    if (hasEnd(cd) && cd.filledSectors >= streamLimit(cd)) {
        return n; // the file's tail is all in the buffer
    }
    const uint32_t bank = std::max<uint32_t>(1, cd.bankSectors);
    // Rounds down to whole banks: 40 buffered sectors with a bank of 16 leave 32 readable.
    return n / bank * bank;
}

// Does not advance the fill itself, so callers advance first; waitForSectors does so through
// cdStreamBufferedSectors. Buffer space and the file's end are not considered either.
uint64_t cdStreamReadyVblank(PS2Runtime* runtime, uint32_t sectors) {
    const CdState& cd = cdState();
    const uint64_t now = vblankNow(runtime);
    if (sectors == 0 || cd.rateSectorsPerSecond == 0) {
        return now;
    }
    const uint64_t units = uint64_t{sectors} * kUnitsPerSector;
    const uint64_t needed = units > cd.fillRemainder ? units - cd.fillRemainder : 0;
    const uint64_t step = uint64_t{cd.rateSectorsPerSecond} * kUnitsPerVblankPerRate;
    // Rounds up to the vertical blank that completes the last sector. 100 sectors at rate 2700
    // with no remainder need 6,000,000 units at 2,702,700 each, hence 3 vertical blanks. The
    // minimum of one makes a wait move forward even if the remainder nearly covers the need.
    return now + std::max<uint64_t>(1, (needed + step - 1) / step);
}

void continueCdStRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, CdStReadContinuation c) {
    CdState& cd = cdState();
    // Tested on every entry, since the game may have stopped the stream while the read was
    // waiting. The read then ends with what it had.
    if (!cd.streamActive || c.requested == 0) {
        finish(rdram, ctx, runtime, c, 0);
        return;
    }
    // Without a kernel no time passes, so the whole remainder counts as available at once.
    const bool clocked = kernelOf(runtime) != nullptr;
    for (;;) {
        uint32_t remaining = c.requested - c.accumulated;
        // Reaching the end is no error: the MPEG streams are serviced and the caller gets a short
        // count.
        if (cd.streamEndLbn != kNoEnd && cd.readPosition >= cd.streamEndLbn) {
            serviceMpeg(runtime);
            finish(rdram, ctx, runtime, c, 0);
            return;
        }
        remaining = sectorsBeforeEnd(cd, remaining);
        if (remaining == 0) {
            finish(rdram, ctx, runtime, c, 0);
            return;
        }
        const uint32_t available = clocked ? cdStreamReadableSectors(runtime) : remaining;
        if (available == 0) {
            waitForSectors(rdram, runtime, c, remaining);
            // No guest thread could wait: the caller gets what has been delivered.
            finish(rdram, ctx, runtime, c, 0);
            return;
        }
        uint32_t chunk = std::min(remaining, available);
        // The destination wraps within guest RAM. A chunk is cut to the whole sectors that fit
        // before the end of RAM, and the next pass continues at the wrapped address. If less than
        // one sector fits, the chunk is 0 and the read ends with error -1.
        const uint32_t offset = (c.accumulated * kCdSectorBytes + c.destination) & (nxr::kRdramSize - 1);
        chunk = std::min(chunk, (nxr::kRdramSize - offset) / kCdSectorBytes);
        if (chunk == 0 || rdram == nullptr) {
            cd.lastError = -1;
            finish(rdram, ctx, runtime, c, -1);
            return;
        }
        const uint32_t firstLbn = cd.readPosition;
        // The position and the counters move only after the copy has succeeded, so a failed chunk
        // leaves the stream where it was.
        if (!cdReadLbn(firstLbn, chunk, rdram + offset, uint64_t{chunk} * kCdSectorBytes)) {
            finish(rdram, ctx, runtime, c, cd.lastError);
            return;
        }
        cd.readPosition += chunk;
        // An unclocked stream has no fill, so the fill is raised together with the consumption;
        // otherwise consumedSectors would overtake filledSectors.
        if (!clocked) {
            cd.filledSectors += chunk;
        }
        cd.consumedSectors += chunk;
        c.accumulated += chunk;
        // Computed after the position has moved, so the host learns of the end together with the
        // last data.
        const bool ended = cd.streamEndLbn != kNoEnd && cd.readPosition >= cd.streamEndLbn;
        if (StorageHost* host = storageHostOf(runtime)) {
            host->noteMpegStreamRead(chunk * kCdSectorBytes, ended);
        }
        if (cd.streamReadLinesWritten < kStreamLogLines) {
            ++cd.streamReadLinesWritten;
            std::fprintf(stderr,
                         "[sceCdStRead] requested=%u accumulated=%u chunk=%u buffered=%u lbn=0x%x end=0x%x\n",
                         c.requested, c.accumulated, chunk, cdStreamReadableSectors(runtime), firstLbn,
                         cd.streamEndLbn);
        }
        if (c.accumulated >= c.requested || ended) {
            finish(rdram, ctx, runtime, c, 0);
            return;
        }
    }
}

} // namespace ps2_storage

namespace ps2_stubs {

using nxr::PS2Runtime;
using ps2_storage::cdState;
using ps2_storage::CdState;

// The buffer address only has to be nonzero and is not kept, because reads copy directly to their
// own destination. More banks than sectors would make a bank of 0 and are refused; 100 sectors in
// 3 banks give banks of 33.
void sceCdStInit(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t bufferSectors = argU32(ctx, 0), banks = argU32(ctx, 1), buffer = argU32(ctx, 2);
    if (bufferSectors == 0 || banks == 0 || buffer == 0 || bufferSectors / banks == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    CdState& cd = cdState();
    cd.streamActive = false;
    cd.streamPaused = false;
    cd.bufferSectors = bufferSectors;
    cd.bankSectors = bufferSectors / banks;
    cd.filledSectors = cd.consumedSectors = cd.fillRemainder = 0;
    cd.lastVblank = ps2_storage::vblankNow(runtime);
    setReturnS32(ctx, 1);
}

// The second byte of the mode record selects the rate. The log budget starts anew with each
// stream.
void sceCdStStart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    CdState& cd = cdState();
    const uint8_t* mode = GuestMemoryView(rdram, runtime).span(argU32(ctx, 1), 4);
    ps2_storage::cdSeekLbn(argU32(ctx, 0), ps2_storage::kernelOf(runtime));
    cd.streamActive = true;
    cd.streamPaused = false;
    cd.rateSectorsPerSecond = ps2_storage::cdStreamRateForSpindle(mode ? mode[1] : 0);
    cd.streamReadLinesWritten = 0;
    if (ps2_storage::StorageHost* host = ps2_storage::storageHostOf(runtime)) {
        host->restartMpegStreams();
    }
    std::fprintf(stderr,
                 "[sceCdStStart] lbn=0x%x endLbn=0x%x rate=%u sectors/s buffer=%u sectors bank=%u sectors\n",
                 cd.readPosition, cd.streamEndLbn, cd.rateSectorsPerSecond, cd.bufferSectors, cd.bankSectors);
    setReturnS32(ctx, 1);
}

void sceCdStRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t requested = argU32(ctx, 0), destination = argU32(ctx, 1), errorAddress = argU32(ctx, 3);
    ps2_storage::writeErrorWord(rdram, runtime, errorAddress, 0);
    CdState& cd = cdState();
    if (!cd.streamActive || requested == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    // Only the value 1 blocks. Any other mode takes what is readable now.
    if (argU32(ctx, 2) == 1) {
        ps2_storage::continueCdStRead(rdram, ctx, runtime, {requested, destination, errorAddress, 0});
        return;
    }
    uint32_t n = ps2_storage::sectorsBeforeEnd(cd, requested);
    // The request is cut to the readable amount before the shared loop runs, so its first pass
    // finds data at once. Asking for 40 with 40 buffered and a bank of 16 delivers 32.
    n = std::min(n, ps2_storage::cdStreamReadableSectors(runtime));
    if (n > 0) {
        ps2_storage::continueCdStRead(rdram, ctx, runtime, {n, destination, errorAddress, 0});
        return;
    }
    if (cd.streamEndLbn != 0xFFFFFFFFu && cd.readPosition >= cd.streamEndLbn) {
        ps2_storage::serviceMpeg(runtime);
    }
    setReturnS32(ctx, 0);
}

// The advance has to precede clearing streamActive, or the time since the last query would be
// lost. The counters are kept, so buffered sectors still show in sceCdStStat.
void sceCdStStop(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_storage::cdStreamAdvance(runtime);
    CdState& cd = cdState();
    cd.streamActive = false;
    cd.streamPaused = false;
    ps2_storage::serviceMpeg(runtime);
    setReturnS32(ctx, 1);
}

void sceCdStPause(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    // Credits the time before the pause while the stream still counts as running.
    ps2_storage::cdStreamAdvance(runtime);
    cdState().streamPaused = true;
    setReturnS32(ctx, 1);
}

// The fraction in fillRemainder survives the pause; only the clock's starting point moves.
void sceCdStResume(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    CdState& cd = cdState();
    cd.streamPaused = false;
    cd.lastVblank = ps2_storage::vblankNow(runtime); // nothing arrives for the paused time
    setReturnS32(ctx, 1);
}

void sceCdStSeek(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_storage::cdSeekLbn(argU32(ctx, 0), ps2_storage::kernelOf(runtime));
    setReturnS32(ctx, 1);
}

void sceCdStSeekF(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sceCdStSeek(rdram, ctx, runtime);
}

// Rounds down to whole banks even for the file's tail, so it can report less than
// cdStreamReadableSectors allows.
void sceCdStStat(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t buffered = ps2_storage::cdStreamBufferedSectors(runtime);
    const uint32_t bank = std::max<uint32_t>(1, cdState().bankSectors);
    setReturnS32(ctx, static_cast<int32_t>(buffered / bank * bank));
}

} // namespace ps2_stubs
