// The CD library's read and control functions. Every read completes before the call returns; the
// game's CD callback is queued as a guest invocation afterwards.

#include "nxrRuntime/storage/CdDiscMap.h"
#include "nxrRuntime/storage/StorageHost.h"
#include "nxrRuntime/storage/StorageStubs.h"

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubLog.h"
#include "nxrRuntime/stubs/UnimplementedStub.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace ps2_stubs {

using nxr::PS2Runtime;

namespace {

using ps2_storage::CdMappedFile;
using ps2_storage::CdState;
using ps2_storage::cdState;
using ps2_storage::kCdSectorBytes;

// Requests larger than this are no CD request: a game reads a file at most in pieces of 32 MiB.
constexpr uint32_t kMaxCandidateSectors = 0x4000;
// readString is asked for one byte more than this, so a result longer than the limit shows that no
// NUL was found within it.
constexpr uint32_t kMaxDiscPathBytes = 260;
// Bounds the walk over a chain in guest memory that has no end marker: 64 entries of 16 bytes are
// 1024 bytes.
constexpr uint32_t kMaxChainEntries = 64;

// Each decimal digit takes a nibble: 59 becomes 0x59. Values of 100 and above keep their last two
// digits, so 123 becomes 0x23.
uint8_t toBcd(uint32_t value) {
    value %= 100;
    return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}
// The inverse for valid digits: 0x59 gives 5 x 10 + 9 = 59. Nibbles above 9 are not rejected.
uint32_t fromBcd(uint8_t value) {
    return (value >> 4) * 10u + (value & 0x0Fu);
}

// The bytes the game may receive at a destination: up to the end of the memory that holds it.
struct Destination {
    // Null when the address lies in no guest memory region; callers test it before they read.
    uint8_t* data = nullptr;
    uint64_t bytes = 0;
};
Destination destinationFor(uint8_t* rdram, PS2Runtime* runtime, uint32_t buffer, uint32_t sectors) {
    const GuestSpan region = GuestMemoryView(rdram, runtime).regionAt(buffer);
    if (!region) {
        return {};
    }
    // The product is formed in 64 bits because 0x200000 sectors of 2048 bytes would already
    // overflow 32. The size may come out smaller than the request, and it is passed on to
    // cdReadLbn as the room available.
    return {region.data, std::min<uint64_t>(region.size, uint64_t{sectors} * kCdSectorBytes)};
}

// The variable is read as hexadecimal, with or without 0x. Unset or without any leading digit, it
// falls back to the default floor.
uint64_t readLogFloor() {
    const std::optional<std::string> text = nxr::envString("NXR_CD_LOG_FLOOR");
    if (!text) {
        return 0x142000;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text->c_str(), &end, 16);
    return end != text->c_str() ? value : 0x142000;
}

// Does nothing unless a callback is registered, a host and kernel exist and the host knows a guest
// function at that address. The call is only queued here, not run.
void raiseCdCallback(PS2Runtime* runtime, uint32_t reason) {
    const CdState& cd = cdState();
    ps2_storage::StorageHost* host = ps2_storage::storageHostOf(runtime);
    if (cd.callbackAddress == 0 || host == nullptr || !host->hasGuestFunction(cd.callbackAddress)) {
        return;
    }
    nxr::EeKernel* kernel = host->eeKernel();
    if (kernel == nullptr) {
        return;
    }
    nxr::EeInvocation invocation;
    invocation.kind = nxr::kInvocationInterrupt;
    invocation.auxiliary = cd.callbackAddress;
    // The invocation gets its own copy of the main context, so setting its registers leaves the
    // running thread alone. gp is the value saved when the callback was registered, and a0 carries
    // the reason.
    invocation.context = host->mainContext();
    invocation.context.pc = cd.callbackAddress;
    invocation.context.setGpr32(nxr::kRegA0, reason);
    invocation.context.setGpr32(nxr::kRegGp, cd.callbackGp);
    invocation.context.setGpr32(nxr::kRegSp, 0);
    invocation.context.setGpr32(nxr::kRegRa, 0);
    kernel->queueInvocation(std::move(invocation));
}

// A read request: the LBN, its sector count and the destination address.
struct CdRequest {
    uint32_t lbn = 0;
    uint32_t sectors = 0;
    uint32_t buffer = 0;
};

// A request whose registers hold the arguments in another order: each candidate is checked
// without writing anything (its LBN known, its count plausible, its destination in memory).
std::optional<CdRequest> findReorderedRequest(uint8_t* rdram, PS2Runtime* runtime, uint32_t a0, uint32_t a1,
                                              uint32_t a2) {
    // The five orders other than the regular one, which the caller has already tried. The first
    // plausible candidate wins, so the order of this list decides between ambiguous ones.
    const CdRequest candidates[] = {{a2, a1, a0}, {a0, a2, a1}, {a1, a0, a2}, {a1, a2, a0}, {a2, a0, a1}};
    for (const CdRequest& c : candidates) {
        // A request for zero sectors writes nothing, so its destination is not checked.
        if (c.sectors <= kMaxCandidateSectors && ps2_storage::cdIsKnownLbn(c.lbn) &&
            (c.sectors == 0 || destinationFor(rdram, runtime, c.buffer, c.sectors).data != nullptr)) {
            return c;
        }
    }
    return std::nullopt;
}

// Tries the registers as they stand, then in another order, and only then fails. Success moves the
// read position, clears the error and queues the callback; a failure returns 0 and queues none.
void cdReadCommon(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    CdState& cd = cdState();
    const uint32_t a0 = argU32(ctx, 0), a1 = argU32(ctx, 1), a2 = argU32(ctx, 2);
    CdRequest request{a0, a1, a2};
    bool ok = true;
    // A read of zero sectors succeeds without looking at the destination or the disc map.
    if (request.sectors != 0) {
        const Destination dest = destinationFor(rdram, runtime, request.buffer, request.sectors);
        ok = dest.data != nullptr &&
             ps2_storage::cdReadLbn(request.lbn, request.sectors, dest.data, dest.bytes);
    }
    // When a0 is a known LBN the arguments were in their normal order and the read itself failed,
    // so no other order is tried.
    if (!ok && !ps2_storage::cdIsKnownLbn(a0)) {
        if (const std::optional<CdRequest> reordered = findReorderedRequest(rdram, runtime, a0, a1, a2)) {
            static nxr::LogRateLimiter reorderedLines(kStubLogEvery);
            if (reorderedLines.shouldLog()) {
                std::fprintf(stderr,
                             "[sceCdRead] arguments taken in another order: lbn=0x%x sectors=0x%x buf=0x%x "
                             "(%llu so far)\n",
                             reordered->lbn, reordered->sectors, reordered->buffer,
                             static_cast<unsigned long long>(reorderedLines.count()));
            }
            // From here on the log and the read position use the reordered request.
            request = *reordered;
            ok = true;
            if (request.sectors != 0) {
                const Destination dest = destinationFor(rdram, runtime, request.buffer, request.sectors);
                ok = ps2_storage::cdReadLbn(request.lbn, request.sectors, dest.data, dest.bytes);
            }
        }
    }
    if (!ok) {
        // Nothing is written for an unresolved request: its destination may not be a buffer at all.
        cd.lastError = -1;
        static nxr::LogRateLimiter unresolvedLines(kStubLogEvery);
        if (unresolvedLines.shouldLog()) {
            std::fprintf(
                stderr,
                "[sceCdRead] unresolved request pc=0x%x ra=0x%x a0=0x%x a1=0x%x a2=0x%x (%llu so far)\n",
                ctx->pc, ctx->gpr32(nxr::kRegRa), a0, a1, a2,
                static_cast<unsigned long long>(unresolvedLines.count()));
        }
    }
    // Both limits are read from the environment once, at the first read, and later changes have no
    // effect.
    static const uint64_t logFloor = readLogFloor();
    static const uint64_t logMax = nxr::envUnsigned("NXR_CD_LOG_MAX", 48);
    bool notable = false;
    // Reads at or above the floor are logged beyond the first 24 lines until logMax of them have
    // been counted.
    if (request.lbn >= logFloor && cd.notableReads < logMax) {
        notable = true;
        ++cd.notableReads;
    }
    // Failures repeat for as long as the game retries: first one, then every so many.
    static nxr::LogRateLimiter failedLines(kStubLogEvery);
    // The limiter comes last on purpose: it is consulted only for failures that neither of the
    // first two conditions logs already.
    if (cd.readLinesWritten < 24 || notable || (!ok && failedLines.shouldLog())) {
        ++cd.readLinesWritten;
        std::fprintf(stderr, "[sceCdRead] lbn=0x%x sectors=0x%x buf=0x%x ra=0x%x %s\n", request.lbn,
                     request.sectors, request.buffer, ctx->gpr32(nxr::kRegRa), ok ? "ok" : "FAILED");
    }
    if (!ok) {
        setReturnS32(ctx, 0);
        return;
    }
    // Points just behind the data read: LBN 1000 with 8 sectors leaves 1008.
    cd.readPosition = request.lbn + request.sectors;
    cd.lastError = 0;
    setReturnS32(ctx, 1);
    raiseCdCallback(runtime, 1);
}

// Replaces bytes outside 32 to 126, except tab, line feed and carriage return, so that a garbage
// path cannot disturb the log. The unsigned cast keeps bytes from 128 up from appearing negative.
std::string printable(const std::string& raw) {
    std::string out = raw;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 32 && u != 9 && u != 10 && u != 13) || u > 126) {
            c = '.';
        }
    }
    return out;
}

// Logs the first 64 calls and then one in 512. The argument counts the calls before this one, so
// callers raise their counter afterwards.
bool shouldLogCall(uint32_t earlierCalls) {
    return earlierCalls < 64 || earlierCalls % 512 == 0;
}

} // namespace

void sceCdRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    cdReadCommon(rdram, ctx, runtime);
}

void sceCdReadIOPm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    cdReadCommon(rdram, ctx, runtime);
}

// Performs the entries in order without queuing a callback. A failure stops the walk and returns
// 0, but entries already read stay in memory and the read position stays behind the last good one.
void sceCdReadChain(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    CdState& cd = cdState();
    const GuestMemoryView view(rdram, runtime);
    const uint32_t chain = argU32(ctx, 0);
    for (uint32_t i = 0; i < kMaxChainEntries; ++i) {
        const uint8_t* entry = view.span(chain + 16 * i, 16);
        if (entry == nullptr) {
            setReturnS32(ctx, 0);
            return;
        }
        // An entry holds LBN, sector count and destination in its first 12 bytes; the last 4 are
        // ignored. Copying avoids any demand on the alignment of the guest address.
        uint32_t lbn, sectors, buffer;
        std::memcpy(&lbn, entry, 4);
        std::memcpy(&sectors, entry + 4, 4);
        std::memcpy(&buffer, entry + 8, 4);
        // Either an LBN of all ones or a zero count ends the chain successfully.
        if (lbn == 0xFFFFFFFFu || sectors == 0) {
            setReturnS32(ctx, 1);
            return;
        }
        const Destination dest = destinationFor(rdram, runtime, buffer, sectors);
        if (dest.data == nullptr || !ps2_storage::cdReadLbn(lbn, sectors, dest.data, dest.bytes)) {
            setReturnS32(ctx, 0);
            return;
        }
        cd.readPosition = lbn + sectors;
    }
    // Reached when all 64 entries were read without an end marker, which also counts as success.
    setReturnS32(ctx, 1);
}

// Looks a disc path up in the map and fills a 32-byte record. Each failure goes through failWith,
// so it sets lastError and returns 0 in v0, and the read position and stream end change only on
// success.
void sceCdSearchFile(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    CdState& cd = cdState();
    const GuestMemoryView view(rdram, runtime);
    const uint32_t recordAddress = argU32(ctx, 0);
    const uint32_t pathAddress = argU32(ctx, 1);
    const std::string path = view.readString(pathAddress, kMaxDiscPathBytes + 1);
    const uint32_t ra = ctx->gpr32(nxr::kRegRa);
    auto failWith = [&] {
        cd.lastError = -1;
        setReturnS32(ctx, 0);
    };
    if (path.empty()) {
        if (shouldLogCall(cd.emptyPathCalls)) {
            std::string preview;
            // Shows the first 16 bytes at the path address, with unreadable ones printed as 0.
            for (uint32_t i = 0; i < 16; ++i) {
                uint8_t byte = 0;
                char hexByte[4];
                std::snprintf(hexByte, sizeof hexByte, "%x", view.readByte(pathAddress + i, byte) ? byte : 0);
                preview += (i ? " " : "") + std::string(hexByte);
            }
            std::fprintf(stderr, "[sceCdSearchFile] empty path at 0x%x preview=%s ra=0x%x\n", pathAddress,
                         preview.c_str(), ra);
        }
        ++cd.emptyPathCalls;
        failWith();
        return;
    }
    const std::string root = ps2_storage::cdDiscRoot().string();
    if (path.size() > kMaxDiscPathBytes) {
        // No NUL within the limit: a shorter name would be found in place of the one meant.
        std::fprintf(stderr, "sceCdSearchFile failed: path at 0x%x longer than %u bytes (root: %s)\n",
                     pathAddress, kMaxDiscPathBytes, root.c_str());
        failWith();
        return;
    }
    // The normalised form serves to reject paths with nothing left in them and to supply the
    // record's name; the search itself gets the path as the game wrote it.
    const std::string normal = ps2_storage::cdNormalizeDiscPath(path);
    if (normal.empty()) {
        if (shouldLogCall(cd.emptyKeyCalls)) {
            std::fprintf(stderr, "sceCdSearchFile failed: %s (normalized path is empty, root: %s)\n",
                         printable(path).c_str(), root.c_str());
        }
        ++cd.emptyKeyCalls;
        failWith();
        return;
    }
    CdMappedFile file;
    if (!ps2_storage::cdSearchMappedFile(path, file)) {
        // Only consecutive failures of one path count as repeats. A different failed path restarts
        // the count at 1 and is therefore logged.
        if (path != cd.lastFailedPath) {
            cd.lastFailedPath = path;
            cd.repeatCount = 1;
        } else {
            ++cd.repeatCount;
        }
        if (cd.repeatCount <= 16 || cd.repeatCount % 512 == 0) {
            std::fprintf(stderr, "sceCdSearchFile failed: %s (root: %s, repeat=%u)\n",
                         printable(path).c_str(), root.c_str(), cd.repeatCount);
        }
        failWith();
        return;
    }
    // Checked after the search, so a missing file is logged even when the record address is
    // unusable.
    uint8_t* record = recordAddress != 0 ? view.span(recordAddress, 32) : nullptr;
    if (record == nullptr) {
        failWith();
        return;
    }
    // Takes the part after the last slash, or the whole path if there is none. Cutting it to 15
    // bytes leaves a NUL in the 16 bytes from offset 8, since the record is zeroed first.
    std::string name = normal.substr(normal.rfind('/') == std::string::npos ? 0 : normal.rfind('/') + 1);
    name.resize(std::min<size_t>(name.size(), 15));
    std::memset(record, 0, 32);
    std::memcpy(record, &file.firstLbn, 4);
    std::memcpy(record + 4, &file.size, 4);
    std::memcpy(record + 8, name.data(), name.size());
    cd.readPosition = file.firstLbn;
    // The end is exclusive and also bounds later stream reads: a file at LBN 1000 with 50 sectors
    // ends the stream at 1050. Searching for another file while streaming therefore moves that
    // bound.
    cd.streamEndLbn = file.firstLbn + file.sectorCount;
    setReturnS32(ctx, 1);
}

void sceCdSeek(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_storage::StorageHost* host = ps2_storage::storageHostOf(runtime);
    ps2_storage::cdSeekLbn(argU32(ctx, 0), host ? host->eeKernel() : nullptr);
    setReturnS32(ctx, 1);
}

void sceCdIntToPos(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, 1);
    uint8_t* pos = address != 0 ? GuestMemoryView(rdram, runtime).span(address, 4) : nullptr;
    if (pos == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    // A disc address counts 75 sectors per second and 4500 per minute, and LBN 0 lies at second 2,
    // hence the 150. LBN 10000 becomes 10150, which is 2 minutes, 15 seconds and 25 sectors,
    // stored as 0x02, 0x15, 0x25.
    const uint32_t n = argU32(ctx, 0) + 150;
    pos[0] = toBcd((n / 4500) % 100);
    pos[1] = toBcd((n % 4500) / 75);
    pos[2] = toBcd(n % 75);
    pos[3] = 0;
    setReturnS32(ctx, 1);
}

void sceCdPosToInt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, 0);
    const uint8_t* pos = address != 0 ? GuestMemoryView(rdram, runtime).span(address, 3) : nullptr;
    if (pos == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    // The inverse of sceCdIntToPos: 02:15:25 gives (2 x 60 + 15) x 75 + 25 - 150 = 10000.
    // Positions before second 2 come out negative, which is why the result is signed.
    const int32_t lbn =
        static_cast<int32_t>((fromBcd(pos[0]) * 60 + fromBcd(pos[1])) * 75 + fromBcd(pos[2])) - 150;
    setReturnS32(ctx, lbn);
}

// Gives the host's local time in BCD. The eight bytes are assembled first, so the guest record
// stays untouched when the conversion fails.
void sceCdReadClock(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, 0);
    uint8_t* clock = address != 0 ? GuestMemoryView(rdram, runtime).span(address, 8) : nullptr;
    if (clock == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    // tm_mon starts at 0, so one is added. tm_year counts from 1900, so 124 is stored as 0x24.
    const uint8_t bytes[8] = {0,
                              toBcd(static_cast<uint32_t>(local.tm_sec)),
                              toBcd(static_cast<uint32_t>(local.tm_min)),
                              toBcd(static_cast<uint32_t>(local.tm_hour)),
                              0,
                              toBcd(static_cast<uint32_t>(local.tm_mday)),
                              toBcd(static_cast<uint32_t>(local.tm_mon + 1)),
                              toBcd(static_cast<uint32_t>(local.tm_year % 100))};
    std::memcpy(clock, bytes, sizeof bytes);
    setReturnS32(ctx, 1);
}

// Reports success with an all-zero table, and also when the address is zero or unmapped and
// nothing is written.
void sceCdGetToc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, 0);
    if (uint8_t* toc = address != 0 ? GuestMemoryView(rdram, runtime).span(address, 1024) : nullptr) {
        std::memset(toc, 0, 1024);
    }
    setReturnS32(ctx, 1);
}

void sceCdMmode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    cdState().mediaMode = argS32(ctx, 0);
    setReturnS32(ctx, 1);
}

// Returns the previous handler so that the game can restore it. Registering 0 turns callbacks off,
// because raiseCdCallback skips that address.
void sceCdCallback(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    CdState& cd = cdState();
    const uint32_t previous = cd.callbackAddress;
    cd.callbackAddress = argU32(ctx, 0);
    // The registering code's gp is kept because the handler runs later in a copy of the main
    // context, whose gp may differ.
    cd.callbackGp = ctx->gpr32(nxr::kRegGp);
    std::fprintf(stderr, "[sceCdCallback] func=0x%x previous=0x%x\n", cd.callbackAddress, previous);
    setReturnU32(ctx, previous);
}

// Reading the error does not clear it; a later successful read does.
void sceCdGetError(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, cdState().lastError);
}

void sceCdGetReadPos(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnU32(ctx, cdState().readPosition);
}

void sceCdStatus(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, cdState().discInitialised ? 6 : 0);
}

// Clears the result word if one is given and succeeds either way.
void sceCdTrayReq(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, 1);
    if (uint8_t* word = address != 0 ? GuestMemoryView(rdram, runtime).span(address, 4) : nullptr) {
        std::memset(word, 0, 4);
    }
    setReturnS32(ctx, 1);
}

// Puts the stream model into its idle state with 64 sectors in four banks of 16, values that
// sceCdStInit and sceCdStStart replace. The registered callback, the read position and the stream
// end are left as they are.
void sceCdInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    CdState& cd = cdState();
    cd.streamActive = false;
    cd.streamPaused = false;
    cd.bufferSectors = 64;
    cd.bankSectors = 16;
    cd.rateSectorsPerSecond = 2700;
    cd.filledSectors = 0;
    cd.consumedSectors = 0;
    cd.fillRemainder = 0;
    cd.lastVblank = 0;
    cd.discInitialised = true;
    cd.lastError = 0;
    setReturnS32(ctx, 1);
}

// The constant stubs that follow set v0 and touch no CD state. sceCdSync can answer 0 at once
// because each read is complete before its call returns.
NXR_UNIMPLEMENTED_STUB(sceCdRI)
NXR_UNIMPLEMENTED_STUB(sceCdRM)

#define NXR_CONSTANT_STUB(name, value)                                                                       \
    void name(uint8_t*, R5900Context* ctx, PS2Runtime*) {                                                    \
        setReturnS32(ctx, value);                                                                            \
    }
NXR_CONSTANT_STUB(sceCdApplyNCmd, 1)
NXR_CONSTANT_STUB(sceCdBreak, 1)
NXR_CONSTANT_STUB(sceCdChangeThreadPriority, 1)
NXR_CONSTANT_STUB(sceCdDelayThread, 0)
NXR_CONSTANT_STUB(sceCdDiskReady, 2)
NXR_CONSTANT_STUB(sceCdGetDiskType, 0x14)
NXR_CONSTANT_STUB(sceCdInitEeCB, 1)
NXR_CONSTANT_STUB(sceCdNcmdDiskReady, 2)
NXR_CONSTANT_STUB(sceCdPause, 1)
NXR_CONSTANT_STUB(sceCdStandby, 1)
NXR_CONSTANT_STUB(sceCdStop, 1)
NXR_CONSTANT_STUB(sceCdStream, 1)
NXR_CONSTANT_STUB(sceCdSync, 0)
NXR_CONSTANT_STUB(sceCdSyncS, 0)
#undef NXR_CONSTANT_STUB

} // namespace ps2_stubs
