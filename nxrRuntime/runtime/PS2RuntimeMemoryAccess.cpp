#include <cstdio>
#include <cstring>
#include <exception>

#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {

namespace {

constexpr uint32_t kAddressErrorLoad = 4;
constexpr uint32_t kAddressErrorStore = 5;

// One limiter of the runtime's for every accessor: the first failure, then every 10000th.
void reportAccessFailure(LogRateLimiter& limiter, const R5900Context& ctx, bool isStore,
                         const std::exception& e) {
    if (limiter.shouldLog()) {
        std::fprintf(stderr, "[mem] guest %s failed: %s pc=0x%x (%llu so far)\n", isStore ? "store" : "load",
                     e.what(), ctx.pc, static_cast<unsigned long long>(limiter.count()));
    }
}

// Runs one PS2Memory access; a std::exception from it becomes the guest's address error (recorded in
// the context, with BadVAddr) and false. Other exception types (the scheduler's transfer) pass.
template <typename Access>
bool guardedAccess(LogRateLimiter& limiter, R5900Context* ctx, uint32_t address, bool isStore,
                   Access&& access) {
    try {
        access();
        return true;
    } catch (const std::exception& e) {
        reportAccessFailure(limiter, *ctx, isStore, e);
        ctx->raiseException(isStore ? kAddressErrorStore : kAddressErrorLoad, false);
        ctx->cop0[kCop0BadVAddr] = address;
        return false;
    }
}

template <typename T, typename Read>
T guardedRead(LogRateLimiter& limiter, R5900Context* ctx, uint32_t address, Read&& read) {
    T value{};
    if (!guardedAccess(limiter, ctx, address, false, [&] { value = read(); })) {
        return T{};
    }
    return value;
}

} // namespace

uint8_t PS2Runtime::guestRead8(uint8_t*, R5900Context* ctx, uint32_t address) {
    return guardedRead<uint8_t>(accessFailureLimiter, ctx, address, [&] { return memory.read8(address); });
}

uint16_t PS2Runtime::guestRead16(uint8_t*, R5900Context* ctx, uint32_t address) {
    return guardedRead<uint16_t>(accessFailureLimiter, ctx, address, [&] { return memory.read16(address); });
}

uint32_t PS2Runtime::guestRead32(uint8_t*, R5900Context* ctx, uint32_t address) {
    return guardedRead<uint32_t>(accessFailureLimiter, ctx, address, [&] { return memory.read32(address); });
}

uint64_t PS2Runtime::guestRead64(uint8_t*, R5900Context* ctx, uint32_t address) {
    return guardedRead<uint64_t>(accessFailureLimiter, ctx, address, [&] { return memory.read64(address); });
}

void PS2Runtime::guestRead128(uint8_t*, R5900Context* ctx, uint32_t address, uint8_t out[16]) {
    uint8_t value[16];
    if (guardedAccess(accessFailureLimiter, ctx, address, false, [&] { memory.read128(address, value); })) {
        std::memcpy(out, value, 16);
    } else {
        std::memset(out, 0, 16);
    }
}

// An unaligned store (SWL, SWR, SDL, SDR) merges into the aligned unit it reads first; a failed read
// is the store's own address error, and `ok` false tells the store not to write.
uint32_t PS2Runtime::guestReadForStore32(uint8_t*, R5900Context* ctx, uint32_t address, bool& ok) {
    uint32_t value = 0;
    ok = guardedAccess(accessFailureLimiter, ctx, address, true, [&] { value = memory.read32(address); });
    return ok ? value : 0;
}

uint64_t PS2Runtime::guestReadForStore64(uint8_t*, R5900Context* ctx, uint32_t address, bool& ok) {
    uint64_t value = 0;
    ok = guardedAccess(accessFailureLimiter, ctx, address, true, [&] { value = memory.read64(address); });
    return ok ? value : 0;
}

void PS2Runtime::guestWrite8(uint8_t*, R5900Context* ctx, uint32_t address, uint8_t value) {
    guardedAccess(accessFailureLimiter, ctx, address, true, [&] { memory.write8(address, value); });
}

void PS2Runtime::guestWrite16(uint8_t*, R5900Context* ctx, uint32_t address, uint16_t value) {
    guardedAccess(accessFailureLimiter, ctx, address, true, [&] { memory.write16(address, value); });
}

void PS2Runtime::guestWrite32(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value) {
    // The store itself is guarded; the interrupts it caused are raised after it, so that a failure
    // while raising them neither reports the finished store as failed nor loses causes.
    if (guardedAccess(accessFailureLimiter, ctx, address, true, [&] { memory.write32(address, value); })) {
        flushPendingWriteEvents(rdram);
    }
}

void PS2Runtime::guestWrite64(uint8_t*, R5900Context* ctx, uint32_t address, uint64_t value) {
    guardedAccess(accessFailureLimiter, ctx, address, true, [&] { memory.write64(address, value); });
}

void PS2Runtime::guestWrite128(uint8_t*, R5900Context* ctx, uint32_t address, const uint8_t* value) {
    uint8_t copy[16]; // the source may alias the guest memory being written
    std::memcpy(copy, value, 16);
    guardedAccess(accessFailureLimiter, ctx, address, true, [&] { memory.write128(address, copy); });
}

void PS2Runtime::flushPendingWriteEvents(uint8_t* rdram) {
    if (!dmacInterruptSink) {
        return; // nothing to raise them through yet: the causes stay queued
    }
    raiseDmacCauses(rdram, this, memory, memory.takePendingDmaInterrupts(), dmacInterruptSink);
}

} // namespace nxr
